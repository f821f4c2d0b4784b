// Part files (--part K/N) as merge reads them: parts made with different
// options, for every option the option table says parts must agree on, and
// part files damaged or written otherwise than the tool writes them.
#include "tool_fixture.h"

#include "option_table.h"

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <cstdio>
#include <functional>
#include <regex>

namespace kalvimo::test {
namespace {

constexpr int Frames = 10;

fs::path Folder()
{
    const fs::path folder = fs::path(ClipFolder()) / "parts";
    fs::create_directories(folder);
    return folder;
}

// The source and four encodings of it, short and small.
struct Clips {
    std::string source;
    std::vector<std::string> encodings;
};

const Clips& TheClips()
{
    static const Clips clips = [] {
        Clips c{NoisyClip(0, Frames), {}};
        for (int amplitude : {1, 2, 3, 4})
            c.encodings.push_back(NoisyClip(amplitude, Frames));
        return c;
    }();
    return clips;
}

// Each option parts must agree on, taken from the option table: two parts
// of one comparison but for that option are refused, the option named.
TEST(CompareToolParts, MergeRefusesPartsThatDifferInAnOptionTheyMustAgreeOn)
{
    const Clips& c = TheClips();
    std::vector<std::string> plain{c.source};
    plain.insert(plain.end(), c.encodings.begin(), c.encodings.end());
    std::string encodings;
    for (const std::string& e : c.encodings)
        encodings += (encodings.empty() ? "" : ",") + e;
    const std::string first = PartFile(plain, 1, 2, Folder() / "agree-plain");

    std::size_t tried = 0;
    for (const batch::OptionEntry& entry : batch::OptionTable()) {
        if (entry.parts != batch::PartRule::Agreed && entry.parts != batch::PartRule::AgreedAllowed)
            continue;
        SCOPED_TRACE(entry.name);
        ASSERT_FALSE(entry.example.empty()) << "an option parts agree on needs an example value";
        // With --set the encodings are given in the set, so the clips stay the same.
        std::vector<std::string> arguments{c.source};
        if (entry.name != "--set")
            arguments.insert(arguments.end(), c.encodings.begin(), c.encodings.end());
        for (std::string word : entry.example)
            arguments.push_back(std::regex_replace(word, std::regex("@ENCODINGS@"), encodings));
        const std::string second = PartFile(arguments, 2, 2, Folder() / ("agree" + entry.name));
        const ProgramRun merge = RunTool({"merge", first, second});
        EXPECT_EQ(merge.exitCode, 2) << merge.err;
        EXPECT_NE(merge.err.find("was made with another "), std::string::npos) << merge.err;
        const std::string named = merge.err.substr(std::min(merge.err.find("another "), merge.err.size()));
        EXPECT_NE(named.substr(0, named.find(" than ")).find(entry.name), std::string::npos) << merge.err;
        ++tried;
    }
    EXPECT_GE(tried, 8u) << "the table lost the options parts agree on";
}

// A double's text in exponent form ("%.17e" reads back to the same bits).
std::string Exponent(const std::string& number)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17e", std::stod(number));
    return text;
}

// A part's digest as the tool documents it: the SHA-256, in hex, of
// nlohmann's dump of the parsed file without its "digest".
std::string PartDigest(const std::string& text)
{
    nlohmann::json contents = nlohmann::json::parse(text, nullptr, false);
    if (!contents.is_object())
        return {};
    contents.erase("digest");
    const std::string dump = contents.dump();
    AVSHA* sha = av_sha_alloc();
    std::uint8_t digest[32];
    av_sha_init(sha, 256);
    av_sha_update(sha, reinterpret_cast<const std::uint8_t*>(dump.data()), dump.size());
    av_sha_final(sha, digest);
    av_free(sha);
    std::string hex;
    for (const std::uint8_t byte : digest)
        hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    return hex;
}

// The text with its digest made again for what it holds now: an edit made
// by someone who knew the rule, which the checks behind the digest catch.
std::string Resigned(const std::string& text)
{
    const std::string key = "\"digest\": \"";
    const std::size_t at = text.find(key);
    const std::string digest = PartDigest(text);
    if (at == std::string::npos || digest.empty())
        return text;
    return text.substr(0, at + key.size()) + digest + text.substr(at + key.size() + 64);
}

// Part files that were damaged or written by something else: each is
// refused with a message that says so, or read as the tool's own writing
// of the same values; never a crash. Edits that change what a part holds
// are refused by its digest, and, made with the digest made again, by the
// checks of the values themselves.
TEST(CompareToolParts, DamagedOrForeignPartFilesAreRefusedOrReadExactly)
{
    const Clips& c = TheClips();
    // A clip named in Cyrillic, whose name a JSON writer may escape.
    const std::string cyrillic = (Folder() / "кадр-ё.avi").string();
    fs::copy_file(c.encodings[1], cyrillic, fs::copy_options::overwrite_existing);
    const std::string part = PartFile({c.source, c.encodings[0], cyrillic, "--psnr"}, 1, 1, Folder() / "foreign");
    const std::string written = Slurp(part);
    ASSERT_NE(written.find("кадр-ё.avi"), std::string::npos) << "the name is expected as UTF-8";
    const std::string merged = (Folder() / "foreign-merged.json").string(), baseline = (Folder() / "foreign-baseline.json").string();
    fs::remove(baseline);
    ASSERT_EQ(RunTool({"merge", part, "--json", baseline}).exitCode, 0);

    const auto replaced = [](const std::string& text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
    };
    // Every pair's values (after the two frame numbers, before the encoded
    // frame's type and bits and the two fingerprints) in exponent form.
    const auto exponents = [](const std::string& text) {
        const std::regex pair(R"(\[(\d+),(\d+),\[([^\]\[]*)\](,"[^"]*",-?\d+,"[0-9a-f]{16}","[0-9a-f]{16}")\])");
        std::string out;
        auto from = text.cbegin();
        std::size_t changed = 0;
        for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
            out.append(from, (*it)[0].first);
            std::string values;
            std::stringstream list((*it)[3].str());
            for (std::string v; std::getline(list, v, ',');)
                values += (values.empty() ? "" : ",") + (v.front() == '"' ? v : (++changed, Exponent(v)));
            out += "[" + (*it)[1].str() + "," + (*it)[2].str() + ",[" + values + "]" + (*it)[4].str() + "]";
            from = (*it)[0].second;
        }
        EXPECT_GT(changed, 0u);
        return out.append(from, text.cend());
    };
    const std::string escaped = "\\u043a\\u0430\\u0434\\u0440-\\u0451.avi"; // кадр-ё.avi
    const std::string notAShare = "is not a share of a comparison";
    const struct {
        std::string name;
        std::function<std::string(const std::string&)> edit;
        std::string message; // empty: merged as the file as written
        bool resign = true;  // the digest made again after the edit
    } cases[] = {
        {"as written", [](const std::string& t) { return t; }, ""},
        {"names escaped", [&](const std::string& t) { return std::regex_replace(t, std::regex("кадр-ё\\.avi"), escaped); }, ""},
        {"numbers in exponent form", exponents, ""},
        {"cut short", [](const std::string& t) { return t.substr(0, t.size() / 2); }, notAShare},
        {"empty", [](const std::string&) { return std::string(); }, notAShare},
        {"an older version", [](const std::string& t) { return std::regex_replace(t, std::regex("\"format\": [0-9]+"), "\"format\": 1"); },
         "make the parts again with this version"},
        {"a number past 64 bits", [&](const std::string& t) { return replaced(t, "\"shares\": 1", "\"shares\": 123456789012345678901"); },
         notAShare},
        {"a number as a string", [&](const std::string& t) { return replaced(t, "\"shares\": 1", "\"shares\": \"1\""); }, notAShare},
        {"a whole number in exponent form", [&](const std::string& t) { return replaced(t, "\"shares\": 1", "\"shares\": 1e0"); }, notAShare},
        {"a flag as a number", [&](const std::string& t) { return replaced(t, "\"whole\": ", "\"whole\": 0, \"was\": "); }, notAShare},
        {"an option of another type", [&](const std::string& t) { return replaced(t, "\"skip_missing\":false", "\"skip_missing\":\"no\""); },
         "--skip-missing"},
        {"an unknown measure", [&](const std::string& t) { return replaced(t, "\"measures\":[\"psnr\"]", "\"measures\":[\"psnr\",\"x\"]"); },
         notAShare},
        {"a lone surrogate", [&](const std::string& t) { return std::regex_replace(t, std::regex("кадр-ё\\.avi"), "\\ud800.avi"); }, notAShare},
        {"bytes that are not UTF-8", [&](const std::string& t) { return std::regex_replace(t, std::regex("кадр"), "\xff\xfe"); }, notAShare},
        {"a pair short of values", [&](const std::string& t) { return std::regex_replace(t, std::regex(R"(\[0,0,\[[^,\]]*,)"), "[0,0,["); },
         "do not make up one comparison"},
        {"a pair without values", [&](const std::string& t) { return std::regex_replace(t, std::regex(R"(\[1,1,\[[^\]\[]*\])"), "[1,1,[]", std::regex_constants::format_first_only); },
         "do not make up one comparison"},
        {"a fingerprint not in hexadecimal",
         [&](const std::string& t) { return std::regex_replace(t, std::regex(R"(,"[0-9a-f]{16}"\])"), ",\"0x1\"]", std::regex_constants::format_first_only); },
         "do not make up one comparison"},
        {"a pair renumbered", [&](const std::string& t) { return replaced(t, "[2,2,[", "[0,2,["); }, "pairs out of order"},
        {"a frame type unknown", [&](const std::string& t) { return std::regex_replace(t, std::regex(R"(\],"[IPB]",)"), "],\"X\",", std::regex_constants::format_first_only); },
         "do not make up one comparison"},
        {"a value changed", [&](const std::string& t) { return replaced(t, "[3,3,[", "[3,3,[512,"); }, "its digest does not match", false},
        {"no digest", [&](const std::string& t) { return std::regex_replace(t, std::regex(R"(,\s*"digest": "[0-9a-f]*")"), ""); }, notAShare, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string edited = (Folder() / "foreign-edited.json").string();
        std::ofstream(edited, std::ios::binary | std::ios::trunc) << (test.resign ? Resigned(test.edit(written)) : test.edit(written));
        fs::remove(merged);
        const ProgramRun run = RunTool({"merge", edited, "--json", merged});
        if (test.message.empty()) {
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(Slurp(merged), Slurp(baseline));
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.err;
            EXPECT_NE(run.err.find(test.message), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(merged));
        }
    }
}

// An encoding replaced after the parts were made, under the same name:
// merge would put the old measures beside the new file's size and bit
// rate, so it refuses, naming the clip.
TEST(CompareToolParts, MergeRefusesAClipReplacedSinceThePartsWereMade)
{
    const Clips& c = TheClips();
    const std::string encoding = (Folder() / "replaced.avi").string();
    fs::copy_file(c.encodings[0], encoding, fs::copy_options::overwrite_existing);
    const std::string first = PartFile({c.source, encoding}, 1, 2, Folder() / "replaced"),
                      second = PartFile({c.source, encoding}, 2, 2, Folder() / "replaced");
    const std::string merged = (Folder() / "replaced-merged.json").string();
    fs::remove(merged);
    ASSERT_EQ(RunTool({"merge", first, second, "--json", merged}).exitCode, 0);
    fs::remove(merged);
    fs::copy_file(c.encodings[3], encoding, fs::copy_options::overwrite_existing);
    const ProgramRun run = RunTool({"merge", first, second, "--json", merged});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("'" + encoding + "' is not the file the parts compared"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(merged));
}

// A clip's name that is not UTF-8 (Latin-1 here) cannot be a JSON string
// as it is; it travels in the part file as its bytes, and merge names the
// clip exactly as a whole run does.
TEST(CompareToolParts, NamesThatAreNotUtf8TravelInPartsByteForByte)
{
    const Clips& c = TheClips();
    const std::string latin1 = (Folder() / "latin1-\xe9t\xe9.avi").string();
    fs::copy_file(c.encodings[2], latin1, fs::copy_options::overwrite_existing);
    const std::string wholeCsv = (Folder() / "latin1-whole.csv").string(), mergedCsv = (Folder() / "latin1-merged.csv").string();
    fs::remove(wholeCsv);
    fs::remove(mergedCsv);
    const ProgramRun whole = RunTool({c.source, latin1, "--csv", wholeCsv});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::string part = PartFile({c.source, latin1}, 1, 1, Folder() / "latin1");
    const ProgramRun merged = RunTool({"merge", part, "--csv", mergedCsv});
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_NE(whole.out.find("latin1-\xe9t\xe9.avi"), std::string::npos) << whole.out;
    EXPECT_EQ(merged.out, whole.out);
    EXPECT_EQ(Slurp(mergedCsv), Slurp(wholeCsv));
}

} // namespace
} // namespace kalvimo::test

namespace kalvimo::test {
namespace {

// Each part says what it compares, and a part with nothing to compare says
// so and why: 150 frames with key frames every 60 make three segments; a
// clip of one key frame cannot be cut at all.
TEST(CompareToolParts, EachPartSaysHowTheWorkWasShared)
{
    const std::string source = MakeNumberedClip(ClipFormatNamed("ffv1-avi"), 176, 144, 150);
    const std::string keyed = MakeNumberedClip(ClipFormatNamed("hevc-mp4"), 176, 144, 150);
    const std::string single = TranscodeClip(source, "one-key-frame.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-g", "1000", "-pix_fmt", "yuv420p"});
    const struct {
        std::string encoding;
        int k, n;
        std::string says;
    } cases[] = {
        {keyed, 1, 4, "part 1 of 4 compares source frames 0 to 59 (1 of 3 segments cut at the clips' key frames)"},
        {keyed, 3, 4, "part 3 of 4 has nothing to compare: the clips' key frames cut the source into 3 segments only"},
        {keyed, 4, 4, "part 4 of 4 compares source frames 120 to the end (1 of 3 segments"},
        {single, 1, 2, "part 1 of 2 compares the whole comparison: its clips cannot be read from their key frames"},
        {single, 2, 2, "part 2 of 2 has nothing to compare: its clips cannot be read from their key frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string part = (Folder() / "shared.json").string();
        const ProgramRun run = RunTool({source, c.encoding, "--part", std::to_string(c.k) + "/" + std::to_string(c.n), "--json", part});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("kalvimo-compare: " + c.says), std::string::npos) << run.err;
        const ProgramRun quiet = RunTool({source, c.encoding, "--part", std::to_string(c.k) + "/" + std::to_string(c.n), "--json", part, "--quiet"});
        EXPECT_EQ(quiet.err.find("part " + std::to_string(c.k)), std::string::npos) << quiet.err;
    }
}

} // namespace
} // namespace kalvimo::test
