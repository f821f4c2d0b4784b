// The temporary files that outputs are written through: gone when the
// process is interrupted, the files they would replace left as they were.
#include "output_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two outputs under way, one of them half written, when signal comes.
void WriteHalfAndInterrupt(const fs::path& folder, int signal)
{
    RemoveTemporariesOnSignals();
    TemporaryFile json((folder / "results.json").string()), csv((folder / "results.csv").string());
    const std::string half = "{\"source\": ";
    if (write(json.Descriptor(), half.data(), half.size()) < 0)
        std::abort();
    std::raise(signal);
}

TEST(TemporaryFileDeathTest, AnInterruptRemovesTheFilesUnderWay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Named by this test's process: the death test's child runs this
        // body too, and must write into the folder its parent removes.
        const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
        const fs::path folder = fs::temp_directory_path() / ("kalvimo-interrupted-" + std::to_string(child ? getppid() : getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(folder / "results.json") << "an earlier result\n";
        EXPECT_EXIT(WriteHalfAndInterrupt(folder, signal), testing::KilledBySignal(signal), "");
        std::ostringstream left;
        for (const auto& entry : fs::directory_iterator(folder))
            left << entry.path().filename().string() << " ";
        EXPECT_EQ(left.str(), "results.json ");
        EXPECT_EQ(Slurp(folder / "results.json"), "an earlier result\n");
        fs::remove_all(folder);
    }
}

} // namespace
} // namespace kalvimo::batch
