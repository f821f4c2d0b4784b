#include "frame_source.h"
#include "frame_stream.h"
#include "index_cache.h"
#include "parallel_index.h"
#include "decoder.h"
#include "rgb_conversion.h"
#include "test_clips.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <thread>

namespace kalvimo::test {
namespace {

using media::FrameSource;
using media::MediaError;

constexpr int ClipWidth = 176, ClipHeight = 144, ClipFrames = 1000;

std::uint64_t Hash(const FrameView& p)
{
    return PictureHash(p.bits, p.stride, p.width, p.height);
}

// Points the index cache at a folder of its own, emptied, while it lives.
class ScopedCacheFolder {
public:
    explicit ScopedCacheFolder(const std::string& name)
        : m_folder(std::filesystem::path(ClipFolder()) / ("cache-" + name + "-" + std::to_string(getpid())))
    {
        const char* old = std::getenv("XDG_CACHE_HOME");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        std::filesystem::remove_all(m_folder);
        setenv("XDG_CACHE_HOME", m_folder.c_str(), 1);
    }
    ~ScopedCacheFolder()
    {
        if (m_old)
            setenv("XDG_CACHE_HOME", m_old->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        std::filesystem::remove_all(m_folder);
    }
    std::filesystem::path Entries() const { return m_folder / "kalvimo"; }

private:
    std::filesystem::path m_folder;
    std::optional<std::string> m_old;
};

class FrameSourceExactness : public testing::TestWithParam<std::string> {};

// Frame n from any order of requests is the n-th picture of a decode from
// the start, which for these clips shows the number firstNumber + n.
// restartsAllowed bounds the decodes started over from the beginning, which
// only frames before the first key frame shown need.
void ExpectEveryOrderExact(const std::string& path, const std::string& name, int frames, int firstNumber = 0, int restartsAllowed = 2)
{
    // Indexed afresh, not taken from an earlier run's cache.
    const ScopedCacheFolder cache("exact-" + name);
    auto linear = FrameSource::Open(path);
    // A decoded index comes from as many parts as the machine runs at once,
    // every part joined to the next.
    const int parts = linear->Statistics().indexParts;
    if (parts > 0) {
        EXPECT_EQ(parts, media::IndexParts(static_cast<std::int64_t>(std::filesystem::file_size(path))));
    }
    ASSERT_EQ(linear->FrameCount(), frames);
    EXPECT_EQ(FfprobeFrameCount(path), frames);
    EXPECT_EQ(linear->Width(), ClipWidth);
    EXPECT_EQ(linear->Height(), ClipHeight);
    std::vector<std::uint64_t> reference(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
        const FrameView p = linear->Frame(n);
        reference[static_cast<std::size_t>(n)] = Hash(p);
        ASSERT_EQ(ReadFrameNumber(p.bits, p.stride), firstNumber + n) << "the linear decode itself is off at frame " << n;
    }
    EXPECT_EQ(linear->Statistics().seeks, 0);
    EXPECT_EQ(linear->Statistics().restarts, 0);

    std::vector<std::pair<std::string, std::vector<int>>> orders;
    std::vector<int> comparison1, comparison2, reverse, random, zigzag;
    for (int n = 10; n < frames; n += 50) {
        comparison1.push_back(n);
        comparison2.push_back(n - 1);
    }
    for (int n = frames - 1; n >= 0; n -= 3)
        reverse.push_back(n);
    std::mt19937 rng(5);
    for (int i = 0; i < 150; ++i)
        random.push_back(static_cast<int>(rng() % static_cast<unsigned>(frames)));
    for (int n : {frames / 2, frames / 2 - 1, frames / 2 + 1, 0, frames - 1, frames - 2, 1, 14, 15, 16, 13, 12})
        zigzag.push_back(n);
    orders = {{"comparison, clip 1", comparison1}, {"comparison, clip 2", comparison2}, {"reverse", reverse}, {"random", random}, {"back and forth", zigzag}};

    auto source = FrameSource::Open(path);
    for (const auto& [order, requests] : orders) {
        for (int n : requests) {
            const FrameView p = source->Frame(n);
            ASSERT_EQ(Hash(p), reference[static_cast<std::size_t>(n)])
                << order << ": frame " << n << " requested, the picture shows frame " << ReadFrameNumber(p.bits, p.stride) - firstNumber;
        }
    }
    // Exact by seeking, not by decoding everything again from the start.
    const media::SourceStatistics& stats = source->Statistics();
    std::printf("%s: %lld decoded, %lld seeks, %lld restarts\n", name.c_str(), static_cast<long long>(stats.framesDecoded),
                static_cast<long long>(stats.seeks), static_cast<long long>(stats.restarts));
    EXPECT_LE(stats.restarts, restartsAllowed);
}

TEST_P(FrameSourceExactness, EveryOrderOfRequestsGivesTheLinearDecode)
{
    const ClipFormat& format = ClipFormatNamed(GetParam());
    ExpectEveryOrderExact(MakeNumberedClip(format, ClipWidth, ClipHeight, ClipFrames), format.name, ClipFrames);
}

// An MP4 cut without re-encoding starts at a key frame before the cut and
// holds an edit list that hides the pictures before it: frame 0 is the first
// picture shown, as in any player.
TEST(FrameSource, AnEditListHidesThePicturesBeforeTheCut)
{
    const std::string numbered = MakeNumberedClip(ClipFormatNamed("h264-mp4"), ClipWidth, ClipHeight, ClipFrames);
    const std::string cut = (std::filesystem::path(ClipFolder()) / "h264-edit-list-from-55.mp4").string();
    if (!std::filesystem::exists(cut)) {
        const std::string partial = cut + ".part" + std::to_string(getpid()) + ".mp4";
        // 2.2 s at 25 frames per second: frame 55, within the group that starts at 0.
        ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-ss", "2.2", "-i", numbered, "-c", "copy", partial}), 0);
        std::filesystem::rename(partial, cut);
    }
    // Frames 0 to 4 (55 to 59) come before the first key frame shown (60):
    // each request for them that does not follow on decodes from the start.
    ExpectEveryOrderExact(cut, "h264-edit-list", ClipFrames - 55, 55, 8);
}

// The hash (as Hash gives it) of every picture of ffmpeg's own decode of a
// 4:2:0 clip from the start with one thread, converted to RGB as the frame
// source converts: a damaged picture's number cannot be read reliably, its
// every pixel can be compared.
std::vector<std::uint64_t> HashesOfOneThreadDecode(const std::string& path, int width, int height)
{
    const std::string samples = ProgramOutput({"ffmpeg", "-hide_banner", "-loglevel", "quiet", "-threads", "1", "-i", path, "-fps_mode",
                                               "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"});
    const std::size_t lumaBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t frameBytes = lumaBytes * 3 / 2;
    std::unique_ptr<AVFrame, media::FrameFreer> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    media::RgbConverter converter;
    media::RgbBuffer rgb;
    std::vector<std::uint64_t> hashes;
    for (std::size_t at = 0; at + frameBytes <= samples.size(); at += frameBytes) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(const_cast<char*>(samples.data() + at));
        frame->data[0] = bytes;
        frame->data[1] = bytes + lumaBytes;
        frame->data[2] = bytes + lumaBytes * 5 / 4;
        frame->linesize[0] = width;
        frame->linesize[1] = frame->linesize[2] = width / 2;
        converter.Convert(*frame, static_cast<int>(hashes.size()), path, rgb);
        hashes.push_back(Hash(rgb.picture));
    }
    return hashes;
}

// Damage decodes differently depending on where a decoder started and on
// its threads, so a damaged file's frame n is the n-th picture of one decode
// from the start with one thread (as ffmpeg's own gives it, and as the frame
// stream reads it), wherever the damage lies and whatever the container,
// in every order of requests, at every opening.
TEST(FrameSource, ADamagedFileIsIndexedAsOneDecodeFromTheStartGivesIt)
{
    const auto zeros = [](const char* format, double at) {
        const ClipFormat& f = ClipFormatNamed(format);
        std::ifstream in(MakeNumberedClip(f, ClipWidth, ClipHeight, ClipFrames), std::ios::binary);
        std::string damaged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(damaged.size()) * at), 16384, '\0');
        const std::string path = (std::filesystem::path(ClipFolder()) / ("zeros-" + std::to_string(static_cast<int>(at * 10)) + "-" + f.name + f.extension)).string();
        std::ofstream(path, std::ios::binary) << damaged;
        return path;
    };
    // Random bytes in the last three quarters, few and many.
    const auto random = [](const char* format, unsigned seed, int bytes) {
        const ClipFormat& f = ClipFormatNamed(format);
        return MakeDamagedClip(MakeNumberedClip(f, ClipWidth, ClipHeight, 150),
                               "random-" + std::to_string(seed) + "x" + std::to_string(bytes) + "-" + f.name + f.extension, seed, bytes);
    };
    const struct {
        std::string name, path;
    } cases[] = {
        {"mpeg2-ts, zeros at 0.3", zeros("mpeg2-ts", 0.3)},
        {"h264-ts, zeros at 0.7", zeros("h264-ts", 0.7)},
        {"mpeg4-bframes-avi, zeros at 0.3", zeros("mpeg4-bframes-avi", 0.3)},
        {"h264-mp4, 20 random bytes", random("h264-mp4", 1, 20)},
        {"h264-mp4, 200 random bytes", random("h264-mp4", 2, 200)},
        {"h264-opengop-mkv, 20 random bytes", random("h264-opengop-mkv", 3, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedCacheFolder cache("damaged");
        const std::vector<std::uint64_t> expected = HashesOfOneThreadDecode(c.path, ClipWidth, ClipHeight);
        const int count = static_cast<int>(expected.size());
        std::vector<int> requests;
        for (int n = 0; n < count; ++n)
            requests.push_back(n);
        for (int n = count - 1; n >= 0; n -= 9)
            requests.push_back(n);
        std::mt19937 rng(3);
        for (int i = 0; i < 40; ++i)
            requests.push_back(static_cast<int>(rng() % static_cast<unsigned>(count)));
        // Indexed afresh, then from the stored index.
        for (const char* opening : {"first opening", "opening again"}) {
            SCOPED_TRACE(opening);
            auto source = FrameSource::Open(c.path);
            ASSERT_EQ(source->FrameCount(), count);
            for (int n : requests) {
                const FrameView p = source->Frame(n);
                ASSERT_EQ(Hash(p), expected[static_cast<std::size_t>(n)]) << "frame " << n << ", showing " << ReadFrameNumber(p.bits, p.stride);
            }
        }
    }
}

// A clip joined to itself holds every picture twice at the same timestamps:
// the index still has both copies, each frame in its place.
TEST(FrameSource, AClipJoinedToItselfKeepsBothCopies)
{
    for (const char* format : {"mpeg2-ts", "mpeg1-mpg"}) {
        SCOPED_TRACE(format);
        const ClipFormat& f = ClipFormatNamed(format);
        std::ifstream in(MakeNumberedClip(f, ClipWidth, ClipHeight, ClipFrames), std::ios::binary);
        const std::string once((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string path = (std::filesystem::path(ClipFolder()) / ("twice-" + f.name + f.extension)).string();
        std::ofstream(path, std::ios::binary) << once << once;

        const ScopedCacheFolder cache(std::string("twice-") + format);
        auto source = FrameSource::Open(path);
        ASSERT_EQ(source->FrameCount(), 2 * ClipFrames);
        EXPECT_EQ(FfprobeFrameCount(path), 2 * ClipFrames);
        for (int n = 0; n < source->FrameCount(); ++n) {
            const FrameView p = source->Frame(n);
            ASSERT_EQ(ReadFrameNumber(p.bits, p.stride), n % ClipFrames) << "frame " << n;
        }
    }
}

// Where a stream has no timestamps of its own (elementary streams), parts of
// the indexing decode are joined by their pictures alone; still stretches
// (the same picture 20 times, longer than the run that joins parts) wherever
// the parts meet must not shift the frames after them.
TEST(FrameSource, StillStretchesInAnElementaryStreamShiftNoFrame)
{
    const auto shown = [](int n) { return n % 100 >= 40 && n % 100 < 60 ? n - n % 100 + 40 : n; };
    for (const char* format : {"h264-raw", "mpeg2-raw"}) {
        SCOPED_TRACE(format);
        const ClipFormat& f = ClipFormatNamed(format);
        const std::string path = MakeClip("stills-every-100-" + f.name + f.extension, f, ClipWidth, ClipHeight, ClipFrames,
                                          [&](int n, std::uint32_t* pixels) { PaintNumberedFrame(shown(n), ClipWidth, ClipHeight, pixels); });
        const ScopedCacheFolder cache(std::string("still-") + format);
        auto source = FrameSource::Open(path);
        ASSERT_EQ(source->FrameCount(), ClipFrames);
        for (int n = 0; n < ClipFrames; ++n) {
            const FrameView p = source->Frame(n);
            ASSERT_EQ(ReadFrameNumber(p.bits, p.stride), shown(n)) << "frame " << n;
        }
    }
}

// A lossless elementary stream of a sequence that repeats every 120 frames,
// with key frames only at 0 and 600: the parts of the indexing decode meet
// between them, among pictures that all come again 120 frames on. Joined
// at a repetition, whole stretches would go missing.
TEST(FrameSource, ARepeatingSequenceBetweenFarKeyFramesLosesNoFrame)
{
    const ClipFormat lossless{"h264-lossless-raw", ".264",
                              {"-c:v", "libx264", "-preset", "veryfast", "-qp", "0", "-g", "600", "-bf", "3", "-x264-params", "scenecut=0",
                               "-pix_fmt", "yuv444p", "-f", "h264"},
                              false};
    const std::string path = MakeClip("repeating-120-" + lossless.name + lossless.extension, lossless, ClipWidth, ClipHeight, ClipFrames,
                                      [](int n, std::uint32_t* pixels) { PaintNumberedFrame(n % 120, ClipWidth, ClipHeight, pixels); });
    const ScopedCacheFolder cache("repeating");
    auto source = FrameSource::Open(path);
    ASSERT_EQ(source->FrameCount(), ClipFrames);
    for (int n = 0; n < ClipFrames; ++n) {
        const FrameView p = source->Frame(n);
        ASSERT_EQ(ReadFrameNumber(p.bits, p.stride), n % 120) << "frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FrameSourceExactness, testing::ValuesIn([] {
                             std::vector<std::string> names;
                             for (const ClipFormat& f : ClipFormats())
                                 names.push_back(f.name);
                             return names;
                         }()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST(FrameSource, LosslessClipsKeepEveryPixel)
{
    const int w = 64, h = 48;
    for (const char* name : {"raw-bgr24-avi", "ffv1-avi"}) {
        SCOPED_TRACE(name);
        const std::string path = MakeNumberedClip(ClipFormatNamed(name), w, h, 30);
        auto source = FrameSource::Open(path);
        std::vector<std::uint32_t> expected(static_cast<std::size_t>(w * h));
        for (int n : {29, 3, 17}) {
            PaintNumberedFrame(n, w, h, expected.data());
            const FrameView p = source->Frame(n);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(p.bits + y * p.stride, &expected[static_cast<std::size_t>(y * w)], static_cast<std::size_t>(w) * 4), 0)
                    << "frame " << n << ", row " << y;
        }
    }
}

TEST(FrameSource, RequestsOutsideTheClipAreRefused)
{
    auto source = FrameSource::Open(MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 64, 48, 30));
    EXPECT_THROW(source->Frame(-1), MediaError);
    EXPECT_THROW(source->Frame(30), MediaError);
    EXPECT_NO_THROW(source->Frame(29));
}

TEST(FrameSource, BadFilesGiveAMessageAUserUnderstands)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(ClipFolder()) / "bad-files";
    fs::create_directories(folder);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return (folder / name).string();
    };
    const std::string good = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), ClipWidth, ClipHeight, ClipFrames);
    std::string header(200, '\0');
    std::ifstream(good, std::ios::binary).read(header.data(), static_cast<std::streamsize>(header.size()));

    const std::string audio = (folder / "tone.wav").string();
    if (!fs::exists(audio))
        RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", audio});
    const std::string fifo = (folder / "pipe.avi").string();
    if (!fs::exists(fifo))
        mkfifo(fifo.c_str(), 0600);

    const struct {
        const char* name;
        std::string path;
        const char* says;
    } cases[] = {
        {"missing", (folder / "nowhere.avi").string(), "does not exist"},
        {"empty", write("empty.avi", ""), "is empty"},
        {"a folder", folder.string(), "is a folder"},
        {"a text file", write("notes.avi", "These are not the frames you are looking for.\n"), "Cannot open"},
        {"cut inside the header", write("header.avi", header), "Cannot open"},
        {"no video stream", audio, "no video stream"},
        {"a pipe", fifo, "not a regular file"},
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

TEST(FrameSource, PathsWithSpacesAndCyrillicOpen)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(ClipFolder()) / "с пробелами и кириллицей";
    fs::create_directories(folder);
    const fs::path copy = folder / "клип номер 1.avi";
    fs::copy_file(MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 64, 48, 30), copy, fs::copy_options::overwrite_existing);
    auto source = FrameSource::Open(copy.string());
    EXPECT_EQ(source->FrameCount(), 30);
}

// The index is stored at the first open and used at the next while the file
// is unchanged; a file replaced at the same path, or a damaged entry, is
// indexed again and its frames stay exact. For a decoded index and a
// demuxed one.
TEST(IndexCache, IsUsedOnlyWhileItMatchesTheFile)
{
    const ScopedCacheFolder cache("reuse");
    for (const char* name : {"mpeg4-avi", "h264-mp4"}) {
        SCOPED_TRACE(name);
        const ClipFormat& format = ClipFormatNamed(name);
        const std::string path = CopyClip(MakeNumberedClip(format, ClipWidth, ClipHeight, 100), "-cached");
        const auto expectFrames = [&](FrameSource& source, int count) {
            ASSERT_EQ(source.FrameCount(), count);
            for (int n : {count - 1, 0, count / 2}) {
                const FrameView p = source.Frame(n);
                EXPECT_EQ(ReadFrameNumber(p.bits, p.stride), n);
            }
        };
        EXPECT_FALSE(FrameSource::Open(path)->Statistics().indexFromCache);
        auto again = FrameSource::Open(path);
        EXPECT_TRUE(again->Statistics().indexFromCache);
        expectFrames(*again, 100);

        // Another clip at the same path.
        std::filesystem::copy_file(MakeNumberedClip(format, ClipWidth, ClipHeight, 60), path, std::filesystem::copy_options::overwrite_existing);
        auto replaced = FrameSource::Open(path);
        EXPECT_FALSE(replaced->Statistics().indexFromCache);
        expectFrames(*replaced, 60);

        // Every entry damaged in one byte.
        for (const auto& entry : std::filesystem::directory_iterator(cache.Entries())) {
            std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
            const auto middle = static_cast<std::streamoff>(std::filesystem::file_size(entry.path()) / 2);
            file.seekg(middle);
            const char byte = static_cast<char>(file.get() ^ 0x10);
            file.seekp(middle);
            file.put(byte);
        }
        auto repaired = FrameSource::Open(path);
        EXPECT_FALSE(repaired->Statistics().indexFromCache);
        expectFrames(*repaired, 60);
        EXPECT_TRUE(FrameSource::Open(path)->Statistics().indexFromCache);
    }
}

// Another clip put at the same path with the same size, modification time
// and first and last 64 KiB (only a picture in its middle differs): the
// stored index is used, and the first frame that does not match it makes
// the source drop it, index the file again and go on, saying so once.
TEST(IndexCache, AnEntryAFrameProvesWrongIsMadeAgain)
{
    const ScopedCacheFolder cache("proved-wrong");
    // Uncompressed frames of 76 KiB each, every one a key frame: frame 5's
    // bytes lie wholly between the file's first and last 64 KiB.
    const std::string original = MakeNumberedClip(ClipFormatNamed("raw-bgr24-avi"), ClipWidth, ClipHeight, 12);
    const std::string path = CopyClip(original, "-replaced");
    std::string bytes;
    {
        std::ifstream in(original, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::size_t> chunks; // where each frame's bytes begin
    for (std::size_t at = bytes.find("00dc", bytes.find("movi")); at != std::string::npos && chunks.size() < 12; at = bytes.find("00dc", at + 8))
        chunks.push_back(at + 8);
    ASSERT_GE(chunks.size(), 12u);
    const std::size_t frameBytes = static_cast<std::size_t>(ClipWidth) * ClipHeight * 3;
    // The other clip: frame 5 shows what frame 7 shows.
    std::string other = bytes;
    other.replace(chunks[5], frameBytes, bytes, chunks[7], frameBytes);

    EXPECT_FALSE(FrameSource::Open(path)->Statistics().indexFromCache);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    auto source = FrameSource::Open(path);
    ASSERT_TRUE(source->Statistics().indexFromCache);
    EXPECT_EQ(source->TakeNotice(), "");
    for (int n : {0, 5, 6, 5, 11}) {
        const FrameView p = source->Frame(n);
        EXPECT_EQ(ReadFrameNumber(p.bits, p.stride), n == 5 ? 7 : n) << "frame " << n;
    }
    const std::string notice = source->TakeNotice();
    EXPECT_NE(notice.find("indexed again"), std::string::npos) << notice;
    EXPECT_EQ(source->TakeNotice(), "") << "told more than once";
    // The entry made again serves the next opening.
    auto again = FrameSource::Open(path);
    EXPECT_TRUE(again->Statistics().indexFromCache);
    const FrameView p = again->Frame(5);
    EXPECT_EQ(ReadFrameNumber(p.bits, p.stride), 7);
    EXPECT_EQ(again->TakeNotice(), "");
}

// An entry made by other versions of the FFmpeg libraries or of the picture
// fingerprint is not used: they may number or fingerprint the same file's
// pictures otherwise.
TEST(IndexCache, AnEntryOfOtherLibrariesIsNotUsed)
{
    const ScopedCacheFolder cache("versions");
    const std::string path = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), ClipWidth, ClipHeight, 30);
    const std::string absolute = std::filesystem::absolute(path).string();
    // After the magic and the path, each a 32-bit version.
    const struct {
        const char* name;
        std::size_t field;
    } makers[] = {{"libavformat", 0}, {"libavcodec", 1}, {"libavutil", 2}, {"libswscale", 3}, {"picture fingerprint", 4}};
    for (const auto& m : makers) {
        SCOPED_TRACE(m.name);
        FrameSource::Open(path);
        ASSERT_TRUE(FrameSource::Open(path)->Statistics().indexFromCache);
        for (const auto& entry : std::filesystem::directory_iterator(cache.Entries())) {
            std::string bytes;
            {
                std::ifstream in(entry.path(), std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            // Another version, under a checksum that is right.
            bytes[8 + 4 + absolute.size() + 4 * m.field] ^= 1;
            const std::size_t body = bytes.size() - 8;
            const std::uint64_t checksum = media::HashBytes(bytes.data(), body);
            bytes.replace(body, 8, reinterpret_cast<const char*>(&checksum), 8);
            std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
        }
        auto source = FrameSource::Open(path);
        EXPECT_FALSE(source->Statistics().indexFromCache);
        const FrameView p = source->Frame(17);
        EXPECT_EQ(ReadFrameNumber(p.bits, p.stride), 17);
    }
}

// The entries name the clips opened: a cache folder others can read is made
// the user's alone before it is used; one that cannot be (another user's,
// no folder at all) is not used, and says why; clips still open.
TEST(IndexCache, TheFolderIsTheUsersAlone)
{
    const std::string path = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), ClipWidth, ClipHeight, 30);
    const struct {
        const char* name;
        std::function<bool(const std::filesystem::path&)> make; // false: cannot be made here
        const char* refusal;                                     // nullptr: used
    } cases[] = {
        {"open to all", [](const auto& f) { return std::filesystem::create_directories(f) && chmod(f.c_str(), 0777) == 0; }, nullptr},
        {"readable by the group", [](const auto& f) { return std::filesystem::create_directories(f) && chmod(f.c_str(), 0750) == 0; }, nullptr},
        {"another user's",
         [](const auto& f) { return std::filesystem::create_directories(f) && chmod(f.c_str(), 0700) == 0 && chown(f.c_str(), 65534, 65534) == 0; },
         "belongs to another user"},
        {"a file", [](const auto& f) { std::filesystem::create_directories(f.parent_path()); return static_cast<bool>(std::ofstream(f) << "x"); },
         "is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedCacheFolder cache("private");
        if (!c.make(cache.Entries())) {
            std::printf("%s: cannot be made by this user, not tried\n", c.name);
            continue;
        }
        const media::CacheFolder folder = media::PrepareCacheFolder(true);
        auto first = FrameSource::Open(path);
        auto second = FrameSource::Open(path);
        const FrameView p = second->Frame(12);
        EXPECT_EQ(ReadFrameNumber(p.bits, p.stride), 12);
        if (c.refusal) {
            EXPECT_EQ(folder.path, "");
            EXPECT_NE(folder.problem.find(c.refusal), std::string::npos) << folder.problem;
            EXPECT_FALSE(second->Statistics().indexFromCache);
        } else {
            EXPECT_EQ(folder.problem, "");
            struct stat st {};
            ASSERT_EQ(stat(cache.Entries().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
            EXPECT_TRUE(second->Statistics().indexFromCache);
        }
    }
}

// Storing an entry keeps the folder within its bound, removing the entries
// used longest ago; the new entry stays.
TEST(IndexCache, StaysWithinItsBound)
{
    const ScopedCacheFolder cache("bounded");
    std::filesystem::create_directories(cache.Entries());
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (int i = 0; i < 10; ++i) {
        const auto entry = cache.Entries() / ("index-old-" + std::to_string(i) + ".bin");
        std::ofstream(entry).put('x');
        std::filesystem::resize_file(entry, media::MaxCacheBytes / 8);
        std::filesystem::last_write_time(entry, old + std::chrono::minutes(i));
    }
    const std::string path = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), ClipWidth, ClipHeight, 30);
    FrameSource::Open(path);
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache.Entries()))
        total += entry.file_size();
    EXPECT_LE(total, media::MaxCacheBytes);
    EXPECT_FALSE(std::filesystem::exists(cache.Entries() / "index-old-0.bin")) << "the oldest entry stays";
    EXPECT_TRUE(std::filesystem::exists(cache.Entries() / "index-old-9.bin")) << "more was removed than needed";
    EXPECT_TRUE(FrameSource::Open(path)->Statistics().indexFromCache);
}

TEST(FrameSource, ProgressReportsAndCancels)
{
    const std::string path = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), ClipWidth, ClipHeight, ClipFrames);
    double last = -1;
    bool monotonic = true;
    FrameSource::Open(path, [&](double f) {
        monotonic = monotonic && f >= last;
        last = f;
        return true;
    });
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last, 1.0);
    // Not from the index cache: the file is indexed again, and cancelled.
    const ScopedCacheFolder empty("progress");
    EXPECT_THROW(FrameSource::Open(path, [](double f) { return f < 0.3; }), media::OpenCancelled);
}

} // namespace
} // namespace kalvimo::test

namespace kalvimo::test {
namespace {

using media::FrameSelection;
using media::FrameStream;
using media::StreamReading;

// A stream read along a selection gives the pictures the random-access source
// gives for the same frames, and nothing past the end; whether the caller
// converts them or, when the caller lags (pauses here), the stream's worker.
TEST(FrameStream, GivesTheSourcesPicturesInOrder)
{
    for (const char* name : {"mpeg2-mpg", "h264-mp4", "ffv1-avi"}) {
        SCOPED_TRACE(name);
        const std::string path = MakeNumberedClip(ClipFormatNamed(name), ClipWidth, ClipHeight, ClipFrames);
        auto source = FrameSource::Open(path);
        const struct {
            std::int64_t first, step;
            bool lagging;
        } selections[] = {{0, 1, false}, {0, 1, true}, {3, 50, false}, {-41, 50, false}};
        for (const auto& s : selections) {
            auto stream = FrameStream::Open(path, FrameSelection{s.first, s.step});
            EXPECT_EQ(stream->Width(), ClipWidth);
            EXPECT_EQ(stream->FrameCount(), -1);
            std::int64_t n = s.first;
            for (; n < ClipFrames; n += s.step) {
                if (s.lagging && n % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(15));
                const auto p = stream->Frame(n);
                if (n < 0) {
                    EXPECT_FALSE(p);
                    continue;
                }
                ASSERT_TRUE(p) << "frame " << n;
                ASSERT_EQ(Hash(*p), Hash(source->Frame(static_cast<int>(n)))) << "frame " << n;
            }
            EXPECT_FALSE(stream->Frame(n)) << "frame " << n << " lies past the end";
            EXPECT_EQ(stream->FrameCount(), ClipFrames);
            EXPECT_EQ(stream->FramesDecoded(), ClipFrames);
        }
    }
}

// A picture too large for the stream's thread to convert ahead, read with
// rows on demand, comes without bits; its bands, asked for out of order
// and of uneven heights, are the rows of the picture the frame source gives.
TEST(FrameStream, LargePicturesComeBandByBandOnDemand)
{
    const int width = 2560, height = 1440, frames = 3;
    const std::string path = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), width, height, frames);
    auto source = FrameSource::Open(path);
    auto stream = FrameStream::Open(path, FrameSelection{0, 1}, StreamReading{.rowsOnDemand = true});
    std::vector<std::uint32_t> assembled(static_cast<std::size_t>(width) * height);
    for (int n = 0; n < frames; ++n) {
        const auto p = stream->Frame(n);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->bits, nullptr);
        EXPECT_EQ(p->width, width);
        std::fill(assembled.begin(), assembled.end(), 0);
        for (int bottom = height, band = 1; bottom > 0; bottom -= band, band = band % 40 + 7) {
            const int top = std::max(0, bottom - band);
            const FrameView rows = stream->Rows(top, bottom);
            ASSERT_EQ(rows.height, bottom - top);
            for (int y = 0; y < rows.height; ++y)
                std::memcpy(&assembled[static_cast<std::size_t>(top + y) * width], rows.bits + y * rows.stride, static_cast<std::size_t>(width) * 4);
        }
        EXPECT_EQ(Hash(FrameView{reinterpret_cast<const std::uint8_t*>(assembled.data()), width * 4, width, height}), Hash(source->Frame(n)))
            << "frame " << n;
    }
}

// Streams and sources destroyed while their read-ahead works or waits on a
// full queue, many times over, so that a lost wake-up would hang the test
// (the sanitizer run also sees anything left behind).
TEST(ReadAhead, DestroyingAnyTimeEndsCleanly)
{
    const std::string path = MakeNumberedClip(ClipFormatNamed("mpeg4-avi"), ClipWidth, ClipHeight, ClipFrames);
    for (int i = 0; i < 40; ++i) {
        auto stream = FrameStream::Open(path, FrameSelection{0, 1 + i % 3});
        if (i % 4) {
            ASSERT_TRUE(stream->Frame(0));
        }
        if (i % 4 == 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the queue is full by now
    }
    for (int i = 0; i < 20; ++i) {
        auto source = FrameSource::Open(path);
        source->Frame(i);
        source->Frame(i + 2); // the worker starts on i + 4, i + 6, ...
    }
    EXPECT_THROW(FrameStream::Open((std::filesystem::path(ClipFolder()) / "bad-files").string(), FrameSelection{}), MediaError);
}

} // namespace
} // namespace kalvimo::test
