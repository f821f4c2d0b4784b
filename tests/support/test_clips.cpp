/*
 * Makes video clips for the tests by painting pictures and encoding them with ffmpeg, and keeps
 * them in a folder for later runs. MakeClip is the centre: a painter fills one BGRA picture at a
 * time, which goes through a pipe to the ffmpeg process. Other functions build on it or derive new
 * files by transcoding, joining, copying or damaging clips. A clip that MakeClip or TranscodeClip
 * finds under its name is returned as it is, so the name has to tell apart whatever changes the
 * content. PaintNumberedFrame and ReadFrameNumber must agree on the block layout, since a test
 * identifies a decoded picture by it.
 */
#include "test_clips.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that children
// inherit the environment.
extern char** environ;

namespace kalvimo::test {
namespace {

namespace fs = std::filesystem;

// The number's bits, 12 of them, as a 4 x 3 grid of 16 x 16 blocks at the
// top-left corner: white for 1, black for 0.
constexpr int BlockSize = 16;
constexpr int BitsAcross = 4;
// Twelve bits count from 0 to 4095. With four blocks across they take three rows, so the grid
// covers 64 x 48 pixels.
constexpr int NumberBits = 12;

// The pointers refer to the strings in argv, which must outlive them and stay unchanged until the
// spawn. The null at the end is how the child finds the end of its arguments; the const_cast is
// there because posix_spawnp's parameter type is not const.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    for (const std::string& a : argv)
        pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Reaps the child and gives its exit code, or -1 if a signal ended it. A wait interrupted by a
// signal is simply started again.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

const std::vector<ClipFormat>& ClipFormats()
{
    // The list is built once and lives until the program ends, so references to its entries stay
    // valid. The arguments are ffmpeg output options: MakeClip puts them after the input and
    // before the output file. Where they have no -f, ffmpeg picks the container from the
    // extension.
    static const std::vector<ClipFormat> formats = {
        {"mpeg1-mpg", ".mpg", {"-c:v", "mpeg1video", "-q:v", "4", "-g", "12", "-bf", "2", "-f", "mpeg"}, false},
        // Open GOPs with B-frames: leading pictures that need the group before.
        {"mpeg2-mpg", ".mpg", {"-c:v", "mpeg2video", "-q:v", "4", "-g", "15", "-bf", "2", "-f", "vob"}, false},
        {"mpeg2-ts", ".ts", {"-c:v", "mpeg2video", "-q:v", "4", "-g", "15", "-bf", "2", "-f", "mpegts"}, false},
        {"mpeg4-avi", ".avi", {"-c:v", "mpeg4", "-q:v", "5", "-g", "50", "-bf", "0"}, false},
        {"mpeg4-bframes-avi", ".avi", {"-c:v", "mpeg4", "-q:v", "5", "-g", "50", "-bf", "2"}, false},
        {"h264-mp4", ".mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "3", "-pix_fmt", "yuv420p"}, false},
        {"h264-opengop-mkv", ".mkv",
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "3", "-x264-params", "open-gop=1", "-pix_fmt", "yuv420p"}, false},
        // A transport stream has timestamps but no index: sought by bytes.
        {"h264-ts", ".ts", {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "3", "-pix_fmt", "yuv420p", "-f", "mpegts"}, false},
        // Elementary streams, as encoders write them: no container, no
        // timestamps of their own.
        {"h264-raw", ".264", {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "3", "-pix_fmt", "yuv420p", "-f", "h264"}, false},
        {"mpeg2-raw", ".m2v", {"-c:v", "mpeg2video", "-q:v", "4", "-g", "15", "-bf", "2", "-f", "mpeg2video"}, false},
        {"hevc-raw", ".hevc",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:bframes=3:log-level=error", "-pix_fmt", "yuv420p",
          "-f", "hevc"},
         false},
        // As broadcast streams are: open groups (recovery points, no IDR) in a
        // transport stream.
        {"h264-opengop-ts", ".ts",
         {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-bf", "3", "-x264-params", "open-gop=1", "-pix_fmt", "yuv420p", "-f", "mpegts"},
         false},
        // HEVC with open groups: CRA pictures whose leading pictures need the group before.
        {"hevc-mp4", ".mp4",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:bframes=3:open-gop=1:log-level=error", "-pix_fmt",
          "yuv420p", "-tag:v", "hvc1"},
         false},
        {"hevc-mkv", ".mkv",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=60:min-keyint=60:bframes=3:open-gop=1:log-level=error", "-pix_fmt",
          "yuv420p"},
         false},
        // VP9 and AV1 with alternate reference frames: pictures decoded but never shown.
        {"vp9-webm", ".webm",
         {"-c:v", "libvpx-vp9", "-deadline", "good", "-cpu-used", "5", "-g", "60", "-auto-alt-ref", "1", "-lag-in-frames", "16", "-b:v", "300k"},
         false},
        {"av1-mkv", ".mkv", {"-c:v", "libsvtav1", "-preset", "12", "-g", "60", "-pix_fmt", "yuv420p", "-svtav1-params", "verbosity=0"}, false},
        {"mjpeg-avi", ".avi", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}, false},
        {"raw-bgr24-avi", ".avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, true},
        {"ffv1-avi", ".avi", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, true},
    };
    return formats;
}

const ClipFormat& ClipFormatNamed(const std::string& name)
{
    for (const ClipFormat& f : ClipFormats())
        if (f.name == name)
            return f;
    // An unknown name is a mistake in the test, so it throws rather than returning some default.
    throw std::invalid_argument("no clip format " + name);
}

std::string ClipFolder()
{
    const char* configured = std::getenv("KALVIMO_TEST_CLIPS");
    // A variable that is set but empty counts as not set, so the clips then go to the temporary
    // folder.
    const fs::path folder = configured && *configured ? fs::path(configured) : fs::temp_directory_path() / "kalvimo-test-clips";
    fs::create_directories(folder);
    return folder.string();
}

// Runs a program to its end and returns its exit code with both outputs. The program is looked up
// on the PATH, and argv must have at least its name. If it cannot be started, the exit code stays
// -1.
ProgramRun RunCollecting(const std::vector<std::string>& argv)
{
    // Through files, so that neither output can fill a pipe and stall the child.
    const fs::path folder = fs::temp_directory_path();
    // The process id separates test processes that run at once, and the address of argv separates
    // calls within one process whose arguments exist at the same time.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(&argv));
    const fs::path outFile = folder / ("kalvimo-run-" + tag + ".out"), errFile = folder / ("kalvimo-run-" + tag + ".err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto pointers = ArgvPointers(argv);
    pid_t pid = 0;
    ProgramRun run{-1, {}, {}};
    // The wait comes before the files are read, so the outputs are complete by then.
    if (posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0)
        run.exitCode = WaitFor(pid);
    posix_spawn_file_actions_destroy(&actions);
    // Reads a file whole and deletes it, so no outputs pile up in the temporary folder. A file
    // that was not created gives an empty string.
    const auto slurp = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(file);
        return text;
    };
    run.out = slurp(outFile);
    run.err = slurp(errFile);
    return run;
}

int RunProgram(const std::vector<std::string>& argv)
{
    return RunCollecting(argv).exitCode;
}

// Returns standard output alone and drops the exit code, so a caller cannot tell a failed program
// from one that printed nothing.
std::string ProgramOutput(const std::vector<std::string>& argv)
{
    return RunCollecting(argv).out;
}

// Counts by decoding the first video stream, not by trusting a number in the container. If ffprobe
// fails and prints nothing, atoi makes that 0.
int FfprobeFrameCount(const std::string& path)
{
    const std::string out = ProgramOutput({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                           "stream=nb_read_frames", "-of", "csv=p=0", path});
    return std::atoi(out.c_str());
}

// Hashes just the width * 4 visible bytes of each row, so equal pictures with different strides or
// padding give equal hashes. The fourth byte of each pixel counts too.
std::uint64_t PictureHash(const std::uint8_t* bits, std::ptrdiff_t stride, int width, int height)
{
    std::uint64_t h = 14695981039346656037ull; // FNV-1a
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + y * stride;
        for (int i = 0; i < width * 4; ++i)
            h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

// Encodes the given number of frames at 25 per second and returns the path. The painter gets the
// frame's index and a packed width x height picture to fill. A file that ffmpeg could not finish
// is removed and the failure thrown.
std::string MakeClip(const std::string& fileName, const ClipFormat& format, int width, int height, int frames, const Painter& paint)
{
    // The file name alone decides whether a clip exists already; format, size and painter are not
    // looked at.
    const fs::path target = fs::path(ClipFolder()) / fileName;
    if (fs::exists(target))
        return target.string();
    // Written under a name of this process, then renamed: a concurrent maker
    // of the same clip never sees a half-written file.
    const fs::path partial = target.string() + ".part" + std::to_string(getpid()) + format.extension;

    // Raw video has no header, so the pixel format, size and rate must be given on the command
    // line. Painted integers of the form 0xAARRGGBB lie in memory as BGRA on a little-endian
    // machine.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",    "-f",
                                     "rawvideo", "-pix_fmt", "bgra", "-s", std::to_string(width) + "x" + std::to_string(height),
                                     "-r", "25", "-i", "pipe:0"};
    argv.insert(argv.end(), format.arguments.begin(), format.arguments.end());
    // The partial name ends in the real extension, as ffmpeg may choose the container by it.
    argv.push_back(partial.string());

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // The child must not keep a write end of its own pipe: it would then wait for an end of input
    // that never comes.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    auto pointers = ArgvPointers(argv);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the reading end to ffmpeg alone. If this process kept it open, a write after ffmpeg
    // had died could fill the pipe and block forever.
    close(pipeFds[0]);
    if (spawned != 0) {
        close(pipeFds[1]);
        throw std::runtime_error("cannot start ffmpeg to make test clips");
    }
    // From here the stream owns the descriptor, and fclose closes it.
    std::FILE* input = fdopen(pipeFds[1], "wb");
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int n = 0; n < frames; ++n) {
        // The picture is reused and not cleared, so a painter that sets only some pixels leaves
        // the previous frame in the others.
        paint(n, pixels.data());
        // A short write means ffmpeg stopped reading. The loop just ends, and the exit code
        // checked below decides whether that was a failure.
        if (std::fwrite(pixels.data(), 4, pixels.size(), input) != pixels.size())
            break;
    }
    // Closing flushes the last picture and ends ffmpeg's input. It has to come before the wait, or
    // each process would wait for the other.
    std::fclose(input);
    if (WaitFor(pid) != 0) {
        fs::remove(partial);
        throw std::runtime_error("ffmpeg failed to make " + fileName);
    }
    fs::rename(partial, target);
    return target.string();
}

// Paints the texture first and the number over it. The picture must be at least 64 x 48, or the
// blocks run past its rows or its end.
void PaintNumberedFrame(int n, int width, int height, std::uint32_t* pixels)
{
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Smooth texture that drifts with n, so codecs see motion.
            const int u = x + 3 * n, v = y + 2 * n;
            // The masks bound the texture: red stays within 96 to 159, green within 80 to 207 and
            // blue within 64 to 127.
            const std::uint32_t r = static_cast<std::uint32_t>(96 + ((u * 5 + v * 3) & 63));
            const std::uint32_t g = static_cast<std::uint32_t>(80 + ((u * 2 + v * 7) & 127));
            const std::uint32_t b = static_cast<std::uint32_t>(64 + (((u ^ v) * 3) & 63));
            pixels[static_cast<std::size_t>(y * width + x)] = 0xff000000u | (r << 16) | (g << 8) | b;
        }
    }
    for (int bit = 0; bit < NumberBits; ++bit) {
        // Bit 0 is the top-left block and the bits run along the row. For n = 5, blocks 0 and 2
        // are white. Bits above the twelfth are dropped, so 4096 looks like 0.
        const std::uint32_t colour = (n >> bit) & 1 ? 0xffffffffu : 0xff000000u;
        // Bit 6, for example, has its block at left (6 % 4) * 16 = 32 and top (6 / 4) * 16 = 16.
        const int left = (bit % BitsAcross) * BlockSize, top = (bit / BitsAcross) * BlockSize;
        for (int y = top; y < top + BlockSize; ++y)
            for (int x = left; x < left + BlockSize; ++x)
                pixels[static_cast<std::size_t>(y * width + x)] = colour;
    }
}

// Recovers the number that PaintNumberedFrame drew, from a 32-bit BGRA picture at its original
// size. The pixels are not checked to be a numbered frame: another picture still gives some
// number.
int ReadFrameNumber(const std::uint8_t* bits, std::ptrdiff_t stride)
{
    int n = 0;
    for (int bit = 0; bit < NumberBits; ++bit) {
        const int left = (bit % BitsAcross) * BlockSize, top = (bit / BitsAcross) * BlockSize;
        // The block's inner part, away from edges that codecs blur.
        long sum = 0;
        for (int y = top + 4; y < top + BlockSize - 4; ++y)
            for (int x = left + 4; x < left + BlockSize - 4; ++x)
                sum += bits[y * stride + 4 * x + 1]; // green
        // Averages 8 x 8 = 64 green values and splits at 128, so coding noise in single pixels
        // does not flip a bit.
        if (sum / ((BlockSize - 8) * (BlockSize - 8)) > 128)
            n |= 1 << bit;
    }
    return n;
}

// Draws strong colours that move and have hard edges: ten bars, 5 pixels wide, with a pattern of
// blocks drifting over them in another direction.
void PaintColourFrame(int n, int width, int height, std::uint32_t* pixels)
{
    static const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0xff00ff, 0x00ffff, 0xffffff, 0x000000, 0xff8000, 0x8000ff};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The bars move left by 3 pixels per frame. At n = 0, pixel 7 is in bar 1.
            const int bar = ((x + 3 * n) / 5) % 10;
            const bool square = ((x - 2 * n) / 7 + (y + n) / 6) % 3 == 0;
            // Blocks take the colours in reverse and shift by one every 9 rows. At n = 0, the
            // pixel (0, 0) is in a block and gets colour 9, while (7, 0) is not and gets colour 1.
            // Both indices stay within 0 to 9.
            const std::uint32_t colour = square ? colours[(9 - bar + y / 9) % 10] : colours[bar];
            pixels[static_cast<std::size_t>(y * width + x)] = 0xff000000u | colour;
        }
    }
}

// Runs an existing clip through ffmpeg with the given output options. The result is kept by file
// name only, so other arguments or another source need another name.
std::string TranscodeClip(const std::string& from, const std::string& fileName, const std::vector<std::string>& arguments)
{
    const fs::path target = fs::path(ClipFolder()) / fileName;
    if (fs::exists(target))
        return target.string();
    // The extension is repeated at the end so that ffmpeg still recognises the container; the
    // process id keeps concurrent makers apart.
    const fs::path partial = target.string() + ".part" + std::to_string(getpid()) + target.extension().string();
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", from};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(partial.string());
    if (RunProgram(argv) != 0) {
        fs::remove(partial);
        throw std::runtime_error("ffmpeg failed to make " + fileName);
    }
    fs::rename(partial, target);
    return target.string();
}

std::string MakeSizeChangingClip(int width0, int height0, int width1, int height1, int frames)
{
    const std::string name = "size-change-" + std::to_string(width0) + "x" + std::to_string(height0) + "-" + std::to_string(width1) + "x"
                             + std::to_string(height1) + "-" + std::to_string(frames) + ".ts";
    const fs::path target = fs::path(ClipFolder()) / name;
    if (fs::exists(target))
        return target.string();
    // A transport stream is a run of self-contained packets, so two of them joined byte for byte
    // still play as one stream, in which the picture size changes midway.
    const ClipFormat& ts = ClipFormatNamed("mpeg2-ts");
    const auto paint = [](int width, int height) {
        // Captures the size by value, because the returned painter is used after this lambda's
        // parameters are gone.
        return [=](int n, std::uint32_t* pixels) { PaintColourFrame(n, width, height, pixels); };
    };
    const std::string first = MakeClip("size-change-part-" + std::to_string(width0) + "x" + std::to_string(height0) + ".ts", ts, width0, height0,
                                       frames, paint(width0, height0));
    const std::string second = MakeClip("size-change-part-" + std::to_string(width1) + "x" + std::to_string(height1) + ".ts", ts, width1,
                                        height1, frames, paint(width1, height1));
    const fs::path partial = target.string() + ".part" + std::to_string(getpid());
    {
        // The block closes the output, writing out what is buffered, before the rename makes the
        // clip visible.
        std::ofstream out(partial, std::ios::binary);
        for (const std::string& part : {first, second}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
    }
    fs::rename(partial, target);
    return target.string();
}

// Uses FFV1 with bgr0, which is lossless and has no chroma subsampling, so a single coloured pixel
// survives the encoding exactly.
std::string MakeOnePixelClip(const std::string& fileName, std::uint32_t colour, int frames)
{
    return MakeClip(fileName, ClipFormatNamed("ffv1-avi"), 352, 288, frames, [&](int, std::uint32_t* pixels) {
        std::fill(pixels, pixels + 352 * 288, 0xff000000u);
        // The pixel is at x = 200, y = 120; the rest of the picture is opaque black.
        pixels[120 * 352 + 200] = 0xff000000u | colour;
    });
}

// Puts the copy beside the original with the suffix before the extension: clip.avi with "-b"
// becomes clip-b.avi. An earlier copy is overwritten, so a test that altered its copy starts
// afresh.
std::string CopyClip(const std::string& path, const std::string& suffix)
{
    const fs::path from = path;
    const fs::path to = from.parent_path() / (from.stem().string() + suffix + from.extension().string());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
}

// Overwrites up to the given number of bytes at random places. The same seed and source give the
// same damage, and the file is written anew on each call.
std::string MakeDamagedClip(const std::string& path, const std::string& fileName, unsigned seed, int bytes)
{
    std::string data;
    {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // An MP4's index of its samples sits after them: bytes there would make
    // the file unreadable, not damaged.
    std::size_t end = data.size();
    const std::size_t mdat = data.find("mdat");
    if (mdat != std::string::npos && mdat >= 4) {
        std::uint32_t size = 0;
        // An MP4 box starts with its size as four big-endian bytes, followed by the type, so the
        // size is read from just before "mdat". It counts from its own first byte, which puts the
        // box's end at mdat - 4 + size.
        for (int i = 0; i < 4; ++i)
            size = (size << 8) | static_cast<unsigned char>(data[mdat - 4 + static_cast<std::size_t>(i)]);
        // Sizes 0 and 1 have special meanings in MP4, to the end of the file and a 64-bit size,
        // and are not lengths; the limit then stays at the end of the file.
        if (size > 8)
            end = std::min(end, mdat - 4 + size);
    }
    // The first quarter is spared, so the headers there still open. In a 1000-byte file without an
    // mdat box, damage falls on bytes 250 to 999.
    const std::size_t from = data.size() / 4;
    std::mt19937 rng(seed);
    for (int i = 0; i < bytes && end > from; ++i)
        data[from + rng() % (end - from)] = static_cast<char>(rng());
    // Written beside and renamed: a test process running at once sees the
    // whole file or none.
    const fs::path to = fs::path(ClipFolder()) / fileName;
    const fs::path temporary = to.string() + "." + std::to_string(getpid());
    // The unnamed stream is destroyed at the end of this statement, so the file is closed before
    // it is renamed.
    std::ofstream(temporary, std::ios::binary) << data;
    fs::rename(temporary, to);
    return to.string();
}

std::string MakeNumberedClip(const ClipFormat& format, int width, int height, int frames)
{
    // Format, size and length all go into the name, as MakeClip reuses a clip by name alone.
    const std::string name = "numbered-" + format.name + "-" + std::to_string(width) + "x" + std::to_string(height) + "-"
                             + std::to_string(frames) + format.extension;
    return MakeClip(name, format, width, height, frames, [&](int n, std::uint32_t* pixels) { PaintNumberedFrame(n, width, height, pixels); });
}

// Makes a numbered clip whose numbers run late by shift and may have a gap. With shift 3, dropped
// 10 and droppedCount 2, frames 0 to 3 show 0, frame 12 shows 9 and frame 13 shows 12. A negative
// dropped means no gap.
std::string MakeShiftedClip(const ClipFormat& format, int width, int height, int frames, int shift, int dropped, int droppedCount)
{
    const std::string name = "shifted-" + format.name + "-" + std::to_string(width) + "x" + std::to_string(height) + "-" + std::to_string(frames)
                             + "-by" + std::to_string(shift)
                             + (dropped >= 0 ? "-drop" + std::to_string(dropped) + "x" + std::to_string(droppedCount) : "") + format.extension;
    return MakeClip(name, format, width, height, frames, [=](int g, std::uint32_t* pixels) {
        // Holding at 0 repeats the first picture while the shift lasts. A negative shift starts
        // further in instead: -3 makes frame 0 show 3.
        int n = std::max(0, g - shift);
        if (dropped >= 0 && n >= dropped)
            n += droppedCount;
        PaintNumberedFrame(n, width, height, pixels);
    });
}

} // namespace kalvimo::test
