// Damaged and hostile files: opening either works, with a frame count the
// source can honour, or fails with a message; every frame request either
// gives a frame or fails with a message; nothing crashes or hangs (the test
// harness bounds the time).
#include "frame_source.h"
#include "frame_stream.h"
#include "test_clips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace kalvimo::test {
namespace {

namespace fs = std::filesystem;
using media::FrameSource;
using media::MediaError;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WriteDamaged(const std::string& name, const std::string& bytes)
{
    const fs::path folder = fs::path(ClipFolder()) / "damaged";
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return (folder / name).string();
}

// Opens the file and asks for every frame in order, then some backwards and
// at random. Returns what happened, for the trace.
std::string Exercise(const std::string& path)
{
    std::unique_ptr<FrameSource> source;
    try {
        source = FrameSource::Open(path);
    } catch (const MediaError& e) {
        EXPECT_GT(std::string(e.what()).size(), 10u);
        return std::string("refused: ") + e.what();
    }
    const int count = source->FrameCount();
    EXPECT_GE(count, 1);
    std::vector<int> requests;
    for (int n = 0; n < count; ++n)
        requests.push_back(n);
    for (int n = count - 1; n >= 0; n -= 7)
        requests.push_back(n);
    std::mt19937 rng(11);
    for (int i = 0; i < 30; ++i)
        requests.push_back(static_cast<int>(rng() % static_cast<unsigned>(count)));
    int failed = 0;
    for (int n : requests) {
        try {
            const FrameView p = source->Frame(n);
            EXPECT_GT(p.width, 0);
        } catch (const MediaError& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u);
            ++failed;
        }
    }
    return "opened with " + std::to_string(count) + " frames, " + std::to_string(failed) + " of " + std::to_string(requests.size())
           + " requests failed";
}

TEST(DamagedFiles, OpenAndEveryRequestEndCleanly)
{
    for (const char* format : {"mpeg2-mpg", "mpeg2-ts", "mpeg4-bframes-avi", "h264-mp4", "h264-opengop-mkv", "mjpeg-avi"}) {
        const ClipFormat& f = ClipFormatNamed(format);
        const std::string whole = ReadAll(MakeNumberedClip(f, 176, 144, 120));
        const auto cut = [&](double share) { return whole.substr(0, static_cast<std::size_t>(static_cast<double>(whole.size()) * share)); };
        std::string overwritten = whole, zeroed = whole;
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < 4096; ++i)
            overwritten[whole.size() * 2 / 5 + i] = static_cast<char>(rng());
        std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 5), 16384, '\0');

        const struct {
            const char* name;
            std::string bytes;
        } damages[] = {
            {"cut in the header", whole.substr(0, 100)},
            {"cut in the first group", cut(0.03)},
            {"cut in the middle", cut(0.5)},
            {"cut one byte short", whole.substr(0, whole.size() - 1)},
            {"bytes overwritten in the middle", overwritten},
            {"zeros in the middle", zeroed},
        };
        for (const auto& d : damages) {
            SCOPED_TRACE(std::string(format) + ", " + d.name);
            const std::string path = WriteDamaged(std::string(format) + "-" + d.name + f.extension, d.bytes);
            const std::string outcome = Exercise(path);
            SCOPED_TRACE(outcome);
            // Read once as a stream too.
            try {
                auto stream = media::FrameStream::Open(path, media::FrameSelection{0, 1});
                for (int n = 0; stream->Frame(n); ++n) {
                }
            } catch (const MediaError&) {
            }
        }
    }
}

// Dimensions from the header are checked before anything of that size is
// allocated.
TEST(DamagedFiles, AbsurdFrameSizesAreRefusedFromTheHeader)
{
    // Uncompressed video takes its size from the container (a codec with its
    // own headers would correct it).
    std::string avi = ReadAll(MakeNumberedClip(ClipFormatNamed("raw-bgr24-avi"), 64, 48, 10));
    const auto patch = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            avi[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    const std::size_t avih = avi.find("avih"), strf = avi.find("strf");
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    patch(avih + 8 + 32, 100000); // main header width and height
    patch(avih + 8 + 36, 100000);
    patch(strf + 8 + 4, 100000); // the stream's bitmap header
    patch(strf + 8 + 8, 100000);

    // A YUV4MPEG header with such a size is refused by the demuxer itself.
    const struct {
        const char* name;
        std::string path;
        const char* says;
    } cases[] = {
        {"AVI", WriteDamaged("huge.avi", avi), "claims a frame size of 100000 x 100000 pixels"},
        {"YUV4MPEG", WriteDamaged("huge.y4m", "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(1000, '\x80')),
         "huge.y4m' as a video file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            FrameSource::Open(c.path);
            ADD_FAILURE() << "opened";
        } catch (const MediaError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Inputs that once made the fuzzer find a fault: each must now open or fail
// cleanly.
TEST(DamagedFiles, FuzzerFindingsStayFixed)
{
    const fs::path folder = KALVIMO_FUZZ_REGRESSIONS;
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".md")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        Exercise(entry.path().string());
        ++cases;
    }
    std::printf("%d fuzzer findings replayed\n", cases);
}

} // namespace
} // namespace kalvimo::test
