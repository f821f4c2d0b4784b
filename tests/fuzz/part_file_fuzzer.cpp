// libFuzzer target over merge's reading of part files: the input bytes
// become one part file, which is joined as `kalvimo-compare merge` joins it,
// with the digest and the clips' identities left unchecked so that the
// changes reach the checks behind them. UsageError and BatchError are the
// expected answers to a file that is not a share (or names clips that are
// not there); any other exception, crash, hang, leak or undefined behaviour
// is a finding.
#include "errors.h"
#include "fuzz_input.h"
#include "option_table.h"
#include "shares.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kalvimo::batch;
    kalvimo::fuzz::WriteInput(data, size);
    try {
        ComparisonOptions options;
        JoinShareFiles({kalvimo::fuzz::InputPath()}, options, PartOptions(), MergeChecks{.digest = false, .clipFiles = false});
    } catch (const UsageError&) {
    } catch (const BatchError&) {
    }
    return 0;
}
