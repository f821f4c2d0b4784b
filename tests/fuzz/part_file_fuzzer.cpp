// libFuzzer target over merge's reading of part files: the input bytes
// become one part file, which is joined as `kalvimo-compare merge` joins it,
// with the digest and the clips' identities left unchecked so that the
// changes reach the checks behind them. UsageError and BatchError are the
// expected answers to a file that is not a share (or names clips that are
// not there); any other exception, crash, hang, leak or undefined behaviour
// is a finding.
#include "errors.h"
#include "option_table.h"
#include "shares.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The file each input becomes, removed when the run ends.
const std::string& InputPath()
{
    static const std::string* path = [] {
        const auto* p = new std::string(
            (std::filesystem::temp_directory_path() / ("kalvimo-fuzz-part-" + std::to_string(getpid()) + ".json")).string());
        std::atexit([] { std::remove(InputPath().c_str()); });
        return p;
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kalvimo::batch;
    if (std::FILE* f = std::fopen(InputPath().c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        ComparisonOptions options;
        JoinShareFiles({InputPath()}, options, PartOptions(), MergeChecks{.digest = false, .clipFiles = false});
    } catch (const UsageError&) {
    } catch (const BatchError&) {
    }
    return 0;
}
