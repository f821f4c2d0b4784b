// kalvimo-compare on several workers, and in shares joined by merge: the
// same table, warnings, CSV and JSON, byte for byte, as one worker reading
// every clip from its start.
#include "tool_fixture.h"

#include <fstream>
#include <map>

namespace kalvimo::test {
namespace {

// Key frames every 8 frames, so that a 48-frame source splits into several
// segments; B-frames, so that decoding order differs from showing order.
const ClipFormat ShortGops{"h264-g8-mp4", ".mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "8", "-bf", "2", "-crf", "12", "-pix_fmt", "yuv420p"},
                           false};

struct Written {
    ProgramRun run;
    std::string json, csv, report;
    std::map<std::string, std::string> pictures; // the report's and --worst-dir's files, by folder and name
};

// A run of the tool with --json, --csv, --report and --worst-dir into a
// folder named after tag, the files' names the same for every tag.
Written RunWritten(std::vector<std::string> arguments, const std::string& tag)
{
    const fs::path folder = fs::temp_directory_path() / ("segments-" + tag);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string json = (folder / "run.json").string(), csv = (folder / "run.csv").string(), report = (folder / "report.html").string();
    arguments.insert(arguments.end(), {"--json", json, "--csv", csv, "--report", report, "--worst-dir", (folder / "worst").string()});
    Written written{RunTool(arguments), Slurp(json), Slurp(csv), Slurp(report), {}};
    for (const char* pictures : {"report_files", "worst"})
        if (fs::is_directory(folder / pictures))
            for (const auto& entry : fs::directory_iterator(folder / pictures))
                written.pictures[std::string(pictures) + "/" + entry.path().filename().string()] = Slurp(entry.path().string());
    return written;
}

struct Clips {
    std::string source, encoded, dropped, shorter;
    std::string damaged; // encoded with bytes of its pictures overwritten
    std::string x264Set, mpeg4Set; // --set values: four rates of each encoder
};

const Clips& TheClips()
{
    static const Clips clips = [] {
        Clips c;
        // Pictures that move by a different amount from each frame to the
        // next, so that VMAF's motion at a cut depends on the frames either
        // side of it.
        c.source = MakeClip("segments-source-g8.mp4", ShortGops, 176, 144, 48,
                            [](int n, std::uint32_t* pixels) { PaintNumberedFrame(n * n % 61, 176, 144, pixels); });
        // Key frames elsewhere than the source's, a frame lost, a clip that ends early.
        c.encoded = TranscodeClip(c.source, "segments-g12.mp4", {"-c:v", "libx264", "-g", "12", "-crf", "32", "-pix_fmt", "yuv420p"});
        c.dropped = TranscodeClip(c.source, "segments-without-20.mp4",
                                  {"-vf", "select='not(eq(n\\,20))',setpts=N/25/TB", "-c:v", "libx264", "-g", "8", "-crf", "26", "-pix_fmt", "yuv420p"});
        c.shorter = TranscodeClip(c.source, "segments-first40.mkv", {"-frames:v", "40", "-c:v", "libx264", "-g", "10", "-crf", "28", "-pix_fmt", "yuv420p"});
        c.damaged = MakeDamagedClip(c.encoded, "segments-g12-damaged.mp4", 7, 64);
        for (const char* q : {"18", "24", "30", "36"}) {
            c.x264Set += (c.x264Set.empty() ? "x264=" : ",")
                         + TranscodeClip(c.source, std::string("segments-x264-crf") + q + ".mp4", {"-c:v", "libx264", "-g", "8", "-crf", q, "-pix_fmt", "yuv420p"});
            const std::string mpeg4Q = std::to_string(std::stoi(q) / 6);
            c.mpeg4Set += (c.mpeg4Set.empty() ? "mpeg4=" : ",")
                          + TranscodeClip(c.source, "segments-mpeg4-q" + mpeg4Q + ".mkv", {"-c:v", "mpeg4", "-g", "8", "-q:v", mpeg4Q});
        }
        return c;
    }();
    return clips;
}

TEST(CompareToolSegments, WorkersAndSharesWriteWhatOneReadingWrites)
{
    const Clips& c = TheClips();
    const struct {
        std::string name;
        std::vector<std::string> options;
        bool damaged = false; // the damaged copy in place of the encoding
        bool sets = false;    // two sets of four rates, with their costs and deltas, instead of the encodings
    } cases[] = {
        {"whole", {}},
        {"sampled", {"--start", "3", "--step", "4", "--count", "10"}},
        {"dist-auto", {"--dist", "auto"}},
        {"skip-missing", {"--start", "30", "--step", "3", "--count", "10", "--skip-missing"}},
        // Stops at the first frame missing in source order, with its message.
        {"past-the-end", {"--start", "20", "--step", "2", "--count", "20"}},
        // Read from the start by one decode, as stretches cannot vouch for it.
        {"damaged", {}, true},
        // The worst pairs picked by another measure, one whose values come
        // after their pair's (VMAF's motion reads the next source frame);
        // a damaged clip's frames shown again from its start.
        {"rank-psnr", {"--rank-by", "psnr", "--worst", "4"}},
        {"damaged-rank-vmaf", {"--rank-by", "vmaf", "--worst", "4"}, true},
        {"sets", {"--bd-method", "cubic"}, false, true},
        // The codec groups' measures, several VMAF models from one meter and
        // APSNR from errors summed over the pairs.
        {"ctc", {"--ctc", "aom", "--vmaf-4k"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments{c.source, test.damaged ? c.damaged : c.encoded, c.dropped, c.shorter, "--psnr", "--ssim", "--vmaf"};
        if (test.sets)
            arguments = {c.source, "--set", c.x264Set, "--set", c.mpeg4Set, "--psnr"};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        const auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), arguments.begin(), arguments.end());
            return more;
        };
        const Written one = RunWritten(with({"--threads", "1", "--frames"}), test.name + "-one");
        ASSERT_EQ(one.run.exitCode, test.name == "past-the-end" ? 2 : 0) << one.run.err;
        ASSERT_EQ(one.json.empty(), one.run.exitCode != 0);
        if (test.sets) {
            EXPECT_NE(one.json.find("\"anchor\": \"x264\""), std::string::npos) << one.json;
        }
        const Written three = RunWritten(with({"--threads", "3", "--frames"}), test.name + "-three");
        std::vector<std::string> shares;
        for (int k = 1; k <= 3; ++k) {
            shares.push_back(PartFile(with({"--threads", "2"}), k, 3, fs::temp_directory_path() / ("segments-" + test.name)));
            // Every share compared segments of its own: the comparison was
            // split (but for a damaged clip).
            const std::string share = Slurp(shares.back());
            if (!test.damaged) {
                EXPECT_NE(share.find("\"whole\": false"), std::string::npos) << shares.back();
                EXPECT_NE(share.find("{\"index\":"), std::string::npos) << shares.back();
            }
        }
        std::vector<std::string> merge{"merge"};
        merge.insert(merge.end(), shares.begin(), shares.end());
        merge.push_back("--frames");
        const Written merged = RunWritten(merge, test.name + "-merged");
        for (const Written* other : {&three, &merged}) {
            EXPECT_EQ(other->run.exitCode, one.run.exitCode);
            EXPECT_EQ(other->run.out, one.run.out);
            EXPECT_EQ(WithoutProgress(other->run.err), WithoutProgress(one.run.err));
            EXPECT_EQ(other->json, one.json);
            EXPECT_EQ(other->csv, one.csv);
            EXPECT_TRUE(other->report == one.report) << "the reports differ";
            EXPECT_TRUE(other->pictures == one.pictures) << "the pictures differ";
        }
        if (one.run.exitCode == 0) {
            EXPECT_FALSE(one.pictures.empty());
        }
    }
}

// Clips of one key frame cannot be cut along their timeline: parts share
// out the encodings instead, each part's merged with the others' giving
// what one reading of every clip gives. Encodings of different lengths do
// not pair the same source frames, which sharing them out needs: the parts
// say why they do not, and still merge exactly.
TEST(CompareToolSegments, EncodingsSharedOutWriteWhatOneReadingWrites)
{
    const Clips& c = TheClips();
    const auto oneKeyFrame = [](const std::vector<std::string>& codec) {
        std::vector<std::string> arguments(codec);
        arguments.insert(arguments.end(), {"-g", "1000", "-pix_fmt", "yuv420p"});
        return arguments;
    };
    const std::string source = TranscodeClip(c.source, "segments-one-key.mp4", oneKeyFrame({"-c:v", "libx264", "-crf", "8"}));
    std::vector<std::string> x264, mpeg4;
    for (const char* q : {"18", "24", "30", "36"}) {
        x264.push_back(TranscodeClip(source, std::string("segments-one-key-crf") + q + ".mp4", oneKeyFrame({"-c:v", "libx264", "-crf", q})));
        const std::string mpeg4Q = std::to_string(std::stoi(q) / 6);
        mpeg4.push_back(TranscodeClip(source, "segments-one-key-q" + mpeg4Q + ".mkv", oneKeyFrame({"-c:v", "mpeg4", "-q:v", mpeg4Q})));
    }
    const std::string shorter = TranscodeClip(source, "segments-one-key-first40.mp4", oneKeyFrame({"-frames:v", "40", "-c:v", "libx264", "-crf", "28"}));
    const std::string damaged = MakeDamagedClip(x264[1], "segments-one-key-damaged.mp4", 7, 64);
    const auto joined = [](const std::vector<std::string>& files) {
        std::string list;
        for (const std::string& f : files)
            list += (list.empty() ? "" : ",") + f;
        return list;
    };
    const struct {
        std::string name;
        std::vector<std::string> arguments;
        int parts;
        std::string said; // by the last part
    } cases[] = {
        {"encodings", {source, x264[0], x264[1], x264[2], x264[3], "--psnr", "--ssim", "--vmaf"}, 3,
         "part 3 of 3 compares encodings 3 to 4 of 4 over the whole source (its key frames do not cut it into shares; the encodings shared out "
         "in 3 groups)"},
        {"sampled", {source, x264[0], x264[1], x264[2], "--psnr", "--start", "3", "--step", "4", "--count", "10"}, 2, "part 2 of 2 compares encodings 2 to 3 of 3"},
        {"sets", {source, "--set", "x264=" + joined(x264), "--set", "mpeg4=" + joined(mpeg4), "--psnr"}, 2, "part 2 of 2 compares encodings 5 to 8 of 8"},
        {"damaged", {source, x264[0], damaged, x264[2], "--psnr"}, 2, "part 2 of 2 compares"},
        {"lengths", {source, x264[0], shorter, "--psnr"}, 2,
         "part 2 of 2 has nothing to compare: its clips cannot be read from their key frames (no timestamps of their own, damage, or a single key "
         "frame), so the first part compares everything; the encodings are not shared out instead: the encodings do not all pair the same source "
         "frames (their lengths differ)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto with = [&](std::vector<std::string> more) {
            more.insert(more.begin(), test.arguments.begin(), test.arguments.end());
            return more;
        };
        const Written one = RunWritten(with({"--threads", "1", "--frames"}), "one-key-" + test.name + "-one");
        ASSERT_EQ(one.run.exitCode, 0) << one.run.err;
        std::vector<std::string> merge{"merge"};
        for (int k = 1; k <= test.parts; ++k) {
            const std::string part = (fs::temp_directory_path() / ("segments-one-key-" + test.name + "-" + std::to_string(k) + ".json")).string();
            const ProgramRun run = RunTool(with({"--part", std::to_string(k) + "/" + std::to_string(test.parts), "--json", part}));
            ASSERT_EQ(run.exitCode, 0) << run.err;
            if (k == test.parts) {
                EXPECT_NE(run.err.find("kalvimo-compare: " + test.said), std::string::npos) << run.err;
            }
            merge.push_back(part);
        }
        merge.push_back("--frames");
        const Written merged = RunWritten(merge, "one-key-" + test.name + "-merged");
        EXPECT_EQ(merged.run.exitCode, 0);
        EXPECT_EQ(merged.run.out, one.run.out);
        EXPECT_EQ(WithoutProgress(merged.run.err), WithoutProgress(one.run.err));
        EXPECT_EQ(merged.json, one.json);
        EXPECT_EQ(merged.csv, one.csv);
        EXPECT_TRUE(merged.report == one.report) << "the reports differ";
    }
}

// Every codec the program reads, damaged by a fixed seed in the part of the
// file that holds pictures: the tool measures the same, byte for byte, in
// every run and on any number of threads (what a damaged picture leaves
// undecoded must not depend on which buffer it was decoded into, nor on when
// a reading thread let go of one).
TEST(CompareToolSegments, DamagedClipsMeasureTheSameInEveryRun)
{
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 60);
    for (const ClipFormat& format : ClipFormats()) {
        SCOPED_TRACE(format.name);
        const std::string encoded = MakeNumberedClip(format, 176, 144, 60);
        const std::string damaged = MakeDamagedClip(encoded, "every-run-" + format.name + "-damaged" + format.extension, 23, 48);
        const ProgramRun first = RunTool({source, damaged, "--threads", "1", "--frames", "--psnr", "--ssim"});
        for (const char* threads : {"1", "2", "4"}) {
            for (int again = 0; again < 2; ++again) {
                const ProgramRun run = RunTool({source, damaged, "--threads", threads, "--frames", "--psnr", "--ssim"});
                EXPECT_EQ(run.exitCode, first.exitCode) << threads << " threads";
                EXPECT_EQ(run.out, first.out) << threads << " threads";
                EXPECT_EQ(WithoutProgress(run.err), WithoutProgress(first.err)) << threads << " threads";
            }
        }
    }
}

// Damaged HEVC with open groups of 60 frames over 150, so that runs on
// several threads split at key frames. Some seeds' damage the decoder never
// reports, yet it changes the pictures after a key frame that a decode from
// the file's start makes (those a split run's later segments decode from
// the key frame); others' it reports only in its log. A split run must give
// what one from the start gives either way.
TEST(CompareToolSegments, DamagedHevcSplitMeasuresAsAWholeRun)
{
    const fs::path source = fs::path(ClipFolder()) / "busy-176x144-150.avi";
    if (!fs::exists(source)) {
        ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
                              "-frames:v", "150", "-c:v", "ffv1", source.string()}),
                  0);
    }
    const struct {
        const char* format;
        unsigned seed;
    } cases[] = {{"hevc-mp4", 2}, {"hevc-mp4", 9}, {"hevc-mp4", 28}, {"hevc-mkv", 4}};
    for (const auto& c : cases) {
        const ClipFormat& format = ClipFormatNamed(c.format);
        SCOPED_TRACE(std::string(c.format) + ", seed " + std::to_string(c.seed));
        const std::string encoded = TranscodeClip(source.string(), std::string("busy-") + c.format + format.extension, format.arguments);
        const std::string damaged =
            MakeDamagedClip(encoded, "busy-" + std::string(c.format) + "-" + std::to_string(c.seed) + format.extension, c.seed, 48);
        const ProgramRun whole = RunTool({source.string(), damaged, "--threads", "1", "--frames", "--psnr"});
        EXPECT_EQ(whole.exitCode, 0) << whole.err;
        for (const char* threads : {"2", "3"}) {
            const ProgramRun split = RunTool({source.string(), damaged, "--threads", threads, "--frames", "--psnr"});
            EXPECT_EQ(split.exitCode, whole.exitCode) << threads << " threads";
            EXPECT_EQ(split.out, whole.out) << threads << " threads";
            EXPECT_EQ(WithoutProgress(split.err), WithoutProgress(whole.err)) << threads << " threads";
        }
        // In parts too, where a part's last segment hands over to the next
        // part's first.
        std::vector<std::string> merge{"merge"};
        for (int k = 1; k <= 3; ++k)
            merge.push_back(PartFile({source.string(), damaged, "--psnr"}, k, 3,
                                     fs::temp_directory_path() / ("busy-" + std::string(c.format) + "-" + std::to_string(c.seed))));
        merge.push_back("--frames");
        const ProgramRun merged = RunTool(merge);
        EXPECT_EQ(merged.exitCode, whole.exitCode);
        EXPECT_EQ(merged.out, whole.out);
        EXPECT_EQ(WithoutProgress(merged.err), WithoutProgress(whole.err));
    }
}

TEST(CompareToolSegments, MergeRefusesFilesThatAreNotEveryShareOnce)
{
    const Clips& c = TheClips();
    const std::vector<std::string> arguments{c.source, c.encoded, c.dropped};
    std::vector<std::string> own;
    for (int k = 1; k <= 3; ++k)
        own.push_back(PartFile(arguments, k, 3, fs::temp_directory_path() / "segments-refusals"));
    const std::string otherClips = PartFile({c.source, c.encoded, c.shorter}, 2, 3, fs::temp_directory_path() / "segments-other-clips");
    const std::string otherOptions = PartFile({c.source, c.encoded, c.dropped, "--psnr"}, 2, 3, fs::temp_directory_path() / "segments-other-options");
    // Not a share at all: arrays nested deeper than any stack would recurse.
    const std::string nested = (fs::temp_directory_path() / "segments-nested.json").string();
    std::ofstream(nested) << std::string(1'000'000, '[');
    const struct {
        std::string name;
        std::vector<std::string> files;
        std::string message;
    } cases[] = {
        {"missing", {own[0], own[2]}, "share 2 of 3 is missing"},
        {"twice", {own[0], own[1], own[1], own[2]}, "are both share 2 of 3"},
        {"other clips", {own[0], otherClips, own[2]}, "'" + otherClips + "'" + " (share 2 of 3) compares other clips"},
        {"other options", {own[0], otherOptions, own[2]}, "'" + otherOptions + "'" + " (share 2 of 3) was made with another --psnr"},
        {"not a share", {own[0], nested, own[2]}, "'" + nested + "' is not a share of a comparison"},
        {"a folder", {own[0], ".", own[2]}, "'.' is a folder, not a part file"},
        {"not there", {own[0], own[1] + ".gone", own[2]}, "cannot read '" + own[1] + ".gone' (No such file or directory)"},
        {"an output over a part", {own[0], own[1], own[2], "--json", own[1]}, "is one of the part files to merge"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> merge{"merge"};
        merge.insert(merge.end(), test.files.begin(), test.files.end());
        const ProgramRun run = RunTool(merge);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

} // namespace
} // namespace kalvimo::test
