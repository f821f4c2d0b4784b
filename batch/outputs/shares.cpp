/*
 * Writes what one share of a comparison found as a JSON text, and joins a full set of such texts
 * back into one BatchResult. ShareJson builds the text from small writers and seals it with a
 * digest. On the way back ReadShareText parses and checks each text into a ShareFile, and
 * JoinShares checks that the shares belong together, takes the options from the first, rebuilds
 * each segment's outcome and hands everything on. Writers and readers come in pairs that must
 * agree on keys, positions and number forms, and ShareFormat stands for that agreement. Bad input
 * ends as a UsageError that says what is wrong.
 */
#include "shares.h"

#include "encoded_text.h"
#include "index_cache.h"
#include "path_text.h"
#include "rate_curves.h"
#include "reports.h"

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

namespace kalvimo::batch {
namespace {

using Json = nlohmann::json;

// Bumped whenever a share file's contents change meaning. 1: a reader of
// the tool's own, doubles in C's hexadecimal form; 2: read by nlohmann's
// parser, doubles as shortest round-trip decimals, options by the option
// table, every warning kind; 3: a digest of the contents; 4: the damage
// warning's error count; 5: pairs of two depths measured at the deeper;
// 6: the encodings a share compared, and each clip's damage on its own;
// 7: each pair's encoded frame type and packet bits; 8: no pictures: each
// pair's fingerprints of its two pictures instead
// (media::FrameStream::Fingerprint, so a change of media::HashPicture bumps
// this too), the worst pairs picked at the merge.
constexpr int ShareFormat = 8;

// ---- writing ----

// A double exactly: the shortest decimal that reads back to the same bits
// (always with a '.' or an exponent, so that a reader keeps -0 apart from
// 0); the non-finite values as strings.
std::string Exact(double value)
{
    // JSON has no literal for NaN or the infinities, so they leave as strings before to_chars is
    // reached; Real turns the same three strings back.
    if (std::isnan(value))
        return "\"nan\"";
    if (std::isinf(value))
        return value > 0 ? "\"inf\"" : "\"-inf\"";
    // The shortest round-trip form of a double takes at most 24 characters, so 40 are enough and
    // ec needs no look.
    char text[40];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    std::string out(text, end);
    // to_chars writes 5.0 as "5" and negative zero as "-0", which a parser would take for whole
    // numbers; they become "5.0" and "-0.0". A text such as "1e+22" already has its exponent and
    // stays as it is.
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

// The base64 alphabet holds neither quotes nor backslashes, so the text goes between quotes
// without escaping.
std::string Base64Json(const std::uint8_t* bytes, std::size_t size)
{
    return "\"" + Base64(bytes, size) + "\"";
}

// Joins what write returns for each item, with a comma before all but the first; an empty vector
// gives "[]". write has to return a std::string, since the comma in front of it is a plain C
// string.
template <typename T, typename F>
std::string List(const std::vector<T>& items, F write)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + write(items[i]);
    return out + "]";
}

// No value becomes null, which keeps it apart from every number, 0 and -1 included; MaybeInteger
// reads it back.
std::string Optional(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "null";
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

// A stretch has an offset of its own and its match has another; both are kept, under "offset" and
// "match". StretchOf reads the same keys, so a key renamed here must be renamed there.
std::string StretchJson(const OffsetStretch& s)
{
    return "{\"first\":" + std::to_string(s.firstFrame) + ",\"offset\":" + std::to_string(s.offset) + ",\"clear\":" + Bool(s.match.clear)
           + ",\"match\":" + std::to_string(s.match.offset) + ",\"confidence\":" + Exact(s.match.confidence)
           + ",\"distances\":" + List(s.match.distances, Exact) + "}";
}

// The SHA-256 of a part's contents, as hex: of their canonical JSON text
// (nlohmann's dump of the parsed file without its "digest"), so that what
// a part holds, not how it is spaced, is what the digest proves.
std::string Digest(const Json& contents)
{
    // nlohmann's objects keep their keys sorted, so the order in which the keys were written does
    // not change this text. dump throws on a string that is not UTF-8, one reason why names go
    // through PartText.
    const std::string text = contents.dump();
    AVSHA* sha = av_sha_alloc();
    // av_sha_alloc gives null when memory runs out. Nothing has been allocated by then that would
    // need freeing.
    if (!sha)
        throw std::bad_alloc();
    std::uint8_t digest[32];
    av_sha_init(sha, 256);
    av_sha_update(sha, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    av_sha_final(sha, digest);
    av_free(sha);
    std::string hex;
    for (const std::uint8_t byte : digest) {
        // Two digits and the closing zero. The "%02x" keeps a leading zero, so byte 10 gives "0a"
        // and the hex always has 64 characters.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// ---- reading: every value checked for its type, or a runtime_error ----

const Json& At(const Json& j, const char* key)
{
    // Looks up a key that has to be there. The result refers into j, so j must outlive it; the key
    // goes into the message because that message is what finally tells the user what is wrong with
    // the file.
    if (!j.is_object())
        throw std::runtime_error(std::string("an object expected for \"") + key + "\"");
    const auto it = j.find(key);
    if (it == j.end())
        throw std::runtime_error(std::string("no \"") + key + "\"");
    return *it;
}

// Gives the list inside j without copying it, so the reference lasts only as long as j. At, Item
// and String work the same way.
const Json::array_t& Items(const Json& j)
{
    if (!j.is_array())
        throw std::runtime_error("a list expected");
    return j.get_ref<const Json::array_t&>();
}

// For the lists whose positions carry the meaning, such as a pair or a state: a list that ends too
// early raises an error here instead of being read past its end.
const Json& Item(const Json& j, std::size_t i)
{
    const Json::array_t& items = Items(j);
    if (i >= items.size())
        throw std::runtime_error("a list too short");
    return items[i];
}

std::int64_t Integer(const Json& j)
{
    // The parser keeps numbers without a minus sign as unsigned 64-bit values. One above
    // 9223372036854775807 would turn negative in the conversion below, so it is refused first.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::runtime_error("a whole number out of range");
    // True for signed and unsigned whole numbers alike, false for 3.0, and also false for digits
    // too many for 64 bits, which the parser turns into a double.
    if (!j.is_number_integer())
        throw std::runtime_error("a whole number expected");
    return j.get<std::int64_t>();
}

std::optional<std::int64_t> MaybeInteger(const Json& j)
{
    return j.is_null() ? std::nullopt : std::optional(Integer(j));
}

bool Flag(const Json& j)
{
    if (!j.is_boolean())
        throw std::runtime_error("true or false expected");
    return j.get<bool>();
}

const std::string& String(const Json& j)
{
    if (!j.is_string())
        throw std::runtime_error("a string expected");
    return j.get_ref<const std::string&>();
}

// What Exact wrote; a number in any JSON form is read as its double.
double Real(const Json& j)
{
    // A plain number comes first; anything else has to be one of the three strings that Exact
    // writes, and String refuses what is not a string at all.
    if (j.is_number())
        return j.get<double>();
    const std::string& text = String(j);
    if (text == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "inf" || text == "-inf")
        return text == "inf" ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    throw std::runtime_error("a number expected, not \"" + text + "\"");
}

std::vector<std::uint8_t> BytesOf(const Json& j)
{
    // FromBase64 reports a bad text by returning no value; that becomes an exception here like
    // every other reading error, so callers need no check of their own.
    const std::optional<std::vector<std::uint8_t>> bytes = FromBase64(String(j));
    if (!bytes)
        throw std::runtime_error("base64 expected");
    return *bytes;
}

OffsetStretch StretchOf(const Json& j)
{
    // Braces evaluate their items from left to right, so the frame is read before the offset. The
    // match starts empty and is filled from the other keys below.
    OffsetStretch s{Integer(At(j, "first")), Integer(At(j, "offset")), OffsetMatch{}};
    s.match.clear = Flag(At(j, "clear"));
    s.match.offset = Integer(At(j, "match"));
    s.match.confidence = Real(At(j, "confidence"));
    for (const Json& d : Items(At(j, "distances")))
        s.match.distances.push_back(Real(d));
    return s;
}

// ---- warnings: each kind's name and fields, so that writing and reading
// cover every kind the result model has (a kind without a form does not
// compile) ----

std::string FieldJson(const std::string& v) { return PartText(v); }
// The overload is chosen by the type of the warning's member, so a field's type in the result
// model decides its JSON form. Every FieldJson needs a ReadField for the same type, or its warning
// could be written but not read.
std::string FieldJson(double v) { return Exact(v); }
std::string FieldJson(std::int64_t v) { return std::to_string(v); }
std::string FieldJson(bool v) { return Bool(v); }
std::string FieldJson(const OffsetStretch& v) { return StretchJson(v); }
// The lambda is needed because a set of overloads cannot be passed by name; it picks the FieldJson
// for the item's type.
template <typename T>
std::string FieldJson(const std::vector<T>& v)
{
    return List(v, [](const T& item) { return FieldJson(item); });
}

void ReadField(const Json& j, std::string& v) { v = PartTextOf(j); }
void ReadField(const Json& j, double& v) { v = Real(j); }
void ReadField(const Json& j, std::int64_t& v) { v = Integer(j); }
void ReadField(const Json& j, bool& v) { v = Flag(j); }
void ReadField(const Json& j, OffsetStretch& v) { v = StretchOf(j); }
// Empties v first, so what it held before does not mix with what is read. Each new item is
// appended empty and filled in place by the overload for its type.
template <typename T>
void ReadField(const Json& j, std::vector<T>& v)
{
    v.clear();
    for (const Json& item : Items(j))
        ReadField(item, v.emplace_back());
}

// Declared without a body, so only the specialisations below can be used.
template <typename W>
struct Form;
// Ties a warning type to its name in the file and to pointers to its members. The alias W lets the
// lists below say &W::file without repeating the type.
#define KALVIMO_WARNING_FORM(Type, Kind, ...)                                                                                              \
    template <>                                                                                                                            \
    struct Form<warning::Type> {                                                                                                           \
        using W = warning::Type;                                                                                                           \
        static constexpr const char* kind = Kind;                                                                                          \
        static constexpr auto fields = std::tuple{__VA_ARGS__};                                                                            \
    };
// Fields are stored by position, not by name, in the order listed here. Swapping, adding or
// removing one changes what existing files mean, which calls for a new ShareFormat. Each kind
// needs a name of its own, because WarningOf stops at the first that matches.
KALVIMO_WARNING_FORM(ColoursDiffer, "colours", &W::file, &W::colours, &W::source, &W::sourceColours)
KALVIMO_WARNING_FORM(RateDiffers, "rate", &W::file, &W::rate, &W::sourceRate)
KALVIMO_WARNING_FORM(Damaged, "damaged", &W::file, &W::packets, &W::pictures, &W::errors)
KALVIMO_WARNING_FORM(ReadingStopped, "stopped", &W::file, &W::error)
KALVIMO_WARNING_FORM(OffsetChanges, "offset changes", &W::file, &W::stretches)
KALVIMO_WARNING_FORM(BetterOffset, "better offset", &W::file, &W::dist, &W::found)
KALVIMO_WARNING_FORM(NotComputed, "not computed", &W::file, &W::measures, &W::reason)
KALVIMO_WARNING_FORM(NotPooled, "not pooled", &W::file, &W::measure)
KALVIMO_WARNING_FORM(NoPairs, "no pairs", &W::file, &W::sampled)
KALVIMO_WARNING_FORM(LengthDiffers, "length", &W::file, &W::frames, &W::sourceFrames, &W::firstPair, &W::lastPair, &W::pairs)
KALVIMO_WARNING_FORM(NoDelta, "no delta", &W::set, &W::anchor, &W::measure, &W::missing, &W::reason)
KALVIMO_WARNING_FORM(SampledCurves, "sampled curves", &W::start, &W::step, &W::count)
KALVIMO_WARNING_FORM(DepthWidened, "depth widened", &W::file, &W::measures, &W::depth, &W::sourceDepth)
#undef KALVIMO_WARNING_FORM

std::string WarningJson(const Warning& warning)
{
    // visit calls the lambda with the warning's actual type, and that type selects the Form whose
    // kind and fields are written.
    return std::visit(
        [](const auto& w) {
            using F = Form<std::decay_t<decltype(w)>>;
            // The fold puts a comma before each field, so three fields give ",x,y,z". The next
            // line turns the leading comma into the bracket, "[x,y,z", and the closing one
            // follows. This relies on every form having at least one field.
            std::string fields = std::apply([&](auto... member) { return (("," + FieldJson(w.*member)) + ...); }, F::fields);
            fields[0] = '[';
            return "{\"kind\":" + JsonString(F::kind) + ",\"fields\":" + fields + "]}";
        },
        warning);
}

template <std::size_t I = 0>
Warning WarningOf(const std::string& kind, const Json& fields)
{
    if constexpr (I == std::variant_size_v<Warning>) {
        throw std::runtime_error("an unknown warning \"" + kind + "\"");
    } else {
        using W = std::variant_alternative_t<I, Warning>;
        if (kind != Form<W>::kind)
            return WarningOf<I + 1>(kind, fields);
        W w{};
        // The comma fold runs from left to right, so at counts up in the same order in which
        // WarningJson wrote the fields. A list with too few fields ends in Item's error.
        std::size_t at = 0;
        std::apply([&](auto... member) { (ReadField(Item(fields, at++), w.*member), ...); }, Form<W>::fields);
        return w;
    }
}

Warning WarningOf(const Json& j)
{
    return WarningOf(String(At(j, "kind")), At(j, "fields"));
}

std::string PrintJson(std::uint64_t print)
{
    // Two quotes, 16 digits and the closing zero make 19. The value goes out as text because
    // Integer refuses numbers above the signed 64-bit range, and a double could not hold all 64
    // bits.
    char text[19];
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(print));
    return text;
}

// A list instead of an object. Positions 0 to 6 are source frame, encoded frame, values, frame
// type, bits, source fingerprint and encoded fingerprint; PairOf picks them by these numbers.
std::string PairJson(const PairResult& p)
{
    return "[" + std::to_string(p.sourceFrame) + "," + std::to_string(p.encodedFrame) + "," + List(p.values, Exact) + ",\"" + p.encodedType + "\","
           + std::to_string(p.encodedBits) + "," + PrintJson(p.sourcePrint) + "," + PrintJson(p.encodedPrint) + "]";
}

std::string OutcomeJson(std::size_t index, const SegmentOutcome& o)
{
    std::ostringstream out;
    out << "{\"index\":" << index << ",\"error\":";
    // An exception_ptr can only be looked into by throwing it again. A BatchError keeps its own
    // exit code, while any other std::exception gets ExitUnreadableClip, so after reading every
    // error is a BatchError with a code and a message.
    if (o.error) {
        try {
            std::rethrow_exception(o.error);
        } catch (const BatchError& e) {
            out << "{\"code\":" << e.exitCode << ",\"message\":" << PartText(e.what()) << "}";
        } catch (const std::exception& e) {
            out << "{\"code\":" << ExitUnreadableClip << ",\"message\":" << PartText(e.what()) << "}";
        }
    } else {
        out << "null";
    }
    const BatchResult& r = o.result;
    out << ",\"stopped\":" << Bool(o.stopped) << ",\"sampled\":" << o.sampledDone << ",\"width\":" << r.sourceWidth << ",\"height\":" << r.sourceHeight
        << ",\"stream\":" << PartText(r.sourceStream) << ",\"warnings\":" << List(r.warnings, WarningJson)
        << ",\"pair_warnings\":" << List(o.pairWarnings, [](const std::pair<std::size_t, Warning>& w) {
               return "[" + std::to_string(w.first) + "," + WarningJson(w.second) + "]";
           })
        << ",\"damage\":" << List(o.damage, [](const std::vector<Warning>& clip) { return List(clip, WarningJson); });
    // The source's state goes in front of the encodings', one list for all clips; OutcomeOf takes
    // item 0 as the source again.
    std::vector<ReaderState> states{o.source};
    states.insert(states.end(), o.encodings.begin(), o.encodings.end());
    out << ",\"states\":" << List(states, [](const ReaderState& s) { return "[" + std::to_string(s.lastAsked) + "," + Bool(s.ended) + "]"; });
    // "inactive" has one entry per encoding, while OutcomeOf expects "lengths" and "decoded" to
    // have one per clip, the source included.
    out << ",\"inactive\":" << List(o.inactive, [](bool b) { return Bool(b); }) << ",\"lengths\":" << List(o.lengths, [](std::int64_t n) {
        return std::to_string(n);
    }) << ",\"decoded\":" << List(o.decoded, [](std::int64_t n) { return std::to_string(n); });
    out << ",\"thumbnails\":" << List(o.thumbnails, [](const std::unordered_map<std::int64_t, Thumbnail>& map) {
        // An unordered_map has no fixed order, so the frames are sorted first and the same
        // thumbnails give the same text. The map holds pointers, which avoids copying the
        // pictures.
        std::map<std::int64_t, const Thumbnail*> sorted;
        for (const auto& [frame, t] : map)
            sorted.emplace(frame, &t);
        std::string text = "[";
        // While the text is only the opening bracket its size is 1, which marks the first
        // thumbnail, the one without a comma. Each becomes a list of frame, base64 picture, mean
        // and norm.
        for (const auto& [frame, t] : sorted)
            text += (text.size() > 1 ? "," : "") + std::string("[") + std::to_string(frame) + "," + Base64Json(t->luma.data(), t->luma.size()) + ","
                    + Exact(t->mean) + "," + Exact(t->norm) + "]";
        return text + "]";
    });
    // The layout of the values is not written here; JoinShares works it out again from the
    // measures in the options.
    out << ",\"encodings\":" << List(r.encodings, [](const EncodingResult& e) {
        return "{\"file\":" + PartText(e.file) + ",\"stream\":" + PartText(e.stream) + ",\"offsets\":" + List(e.offsets, StretchJson)
               + ",\"offset_found\":" + Bool(e.offsetFound) + ",\"pairs\":" + List(e.pairs, PairJson) + "}";
    });
    out << "}";
    return out.str();
}


std::string FingerprintText(const media::FileIdentity& id)
{
    // Sixteen digits and the closing zero. Leading zeros are kept, so CheckClipFiles can compare
    // two fingerprints as texts.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id.fingerprint));
    return text;
}

std::string ClipJson(const std::string& file)
{
    // The frame source's identity of a file (its size and the fingerprint
    // of its ends), as its index cache knows a clip: one hash for both.
    const std::optional<media::FileIdentity> id = media::IdentityOf(file);
    // A file whose identity cannot be found is written with -1 bytes. No real size equals that, so
    // if the file can be reached at the merge, CheckClipFiles refuses it.
    return "{\"file\":" + PartText(file) + ",\"bytes\":" + (id ? std::to_string(id->size) : "-1") + ",\"fingerprint\":\""
           + (id ? FingerprintText(*id) : std::string()) + "\"}";
}

// ---- reading ----

// Pairs with the values of the measures turned on, and every per-clip list
// as long as the clips: what the join indexes without looking.
struct Shape {
    // The source counts too, so this is never below 1: two encodings make 3 clips.
    std::size_t clips = 0; // the source and the encodings
    std::size_t slots = 0; // values per pair
};

// A fingerprint as PrintJson writes it.
std::uint64_t PrintOf(const Json& j)
{
    const std::string text = String(j);
    std::uint64_t print = 0;
    // from_chars alone would also take a shorter text such as "ab", or stop at the first character
    // that is no digit. The length and end checks below rule out both, and 16 hexadecimal digits
    // cannot overflow 64 bits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), print, 16);
    if (text.size() != 16 || ec != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("a fingerprint \"" + text + "\" that is not 16 hexadecimal digits");
    return print;
}

// The counterpart of PairJson, with the positions given there. Whether a pair follows the one
// before it is checked by the caller, which sees the whole list.
PairResult PairOf(const Json& j, const Shape& shape)
{
    PairResult p{Integer(Item(j, 0)), Integer(Item(j, 1)), {}};
    p.sourcePrint = PrintOf(Item(j, 5));
    p.encodedPrint = PrintOf(Item(j, 6));
    for (const Json& v : Items(Item(j, 2)))
        p.values.push_back(Real(v));
    // The join reads a pair's values by slot without looking at the count, so a pair with too few
    // or too many has to stop here.
    if (p.values.size() != shape.slots)
        throw std::runtime_error("a pair with " + std::to_string(p.values.size()) + " values, not " + std::to_string(shape.slots));
    const std::string& type = String(Item(j, 3));
    // The length is checked first, so that type[0] exists and a longer text cannot pass on its
    // first letter alone.
    if (type.size() != 1 || std::string_view("IPBSipb?").find(type[0]) == std::string_view::npos)
        throw std::runtime_error("a pair whose frame type is none of FFmpeg's letters");
    p.encodedType = type[0];
    p.encodedBits = Integer(Item(j, 4));
    // -1 is the lowest value that passes; -2 and below are refused.
    if (p.encodedBits < -1)
        throw std::runtime_error("a pair whose frame has " + std::to_string(p.encodedBits) + " bits");
    return p;
}

// A list of `size` items; with `padded`, fewer are filled up with empty ones
// (a segment that failed stopped before it described every clip).
template <typename T, typename F>
std::vector<T> ListOf(const Json& j, F read, std::size_t size, bool padded = false)
{
    std::vector<T> out;
    for (const Json& item : Items(j))
        out.push_back(read(item));
    // Padding only adds. With 3 clips, a failed segment's list of 1 grows to 3, the new items
    // being 0, false or empty, while a list of 4 is still refused below.
    if (padded && out.size() < size)
        out.resize(size);
    if (out.size() != size)
        throw std::runtime_error("a list of " + std::to_string(out.size()) + ", not " + std::to_string(size));
    return out;
}

// Rebuilds what OutcomeJson wrote. The shape is that of the share's own run of encodings, which
// may be fewer than the comparison has, so every index and count in here is relative to that run.
SegmentOutcome OutcomeOf(const Json& j, const Shape& shape)
{
    SegmentOutcome o;
    const std::size_t encodings = shape.clips - 1;
    // The error is read first because it decides how strictly the lists further down are checked.
    if (const Json& error = At(j, "error"); !error.is_null()) {
        const std::int64_t code = Integer(At(error, "code"));
        // Only codes above ExitDone and up to ExitOutputFailed pass, so an error cannot come back
        // with the code of a run that went well.
        if (code <= ExitDone || code > ExitOutputFailed)
            throw std::runtime_error("an error with exit code " + std::to_string(code));
        o.error = std::make_exception_ptr(BatchError(static_cast<int>(code), PartTextOf(At(error, "message"))));
    }
    const bool failed = o.error != nullptr;
    o.stopped = Flag(At(j, "stopped"));
    o.sampledDone = Integer(At(j, "sampled"));
    BatchResult& r = o.result;
    r.sourceWidth = static_cast<int>(Integer(At(j, "width")));
    r.sourceHeight = static_cast<int>(Integer(At(j, "height")));
    r.sourceStream = PartTextOf(At(j, "stream"));
    for (const Json& w : Items(At(j, "warnings")))
        r.warnings.push_back(WarningOf(w));
    for (const Json& w : Items(At(j, "pair_warnings"))) {
        // k counts the encodings of this piece from 0. It is later used as an index, so a negative
        // one or one past the end is refused.
        const std::int64_t k = Integer(Item(w, 0));
        if (k < 0 || static_cast<std::size_t>(k) >= encodings)
            throw std::runtime_error("a warning of encoding " + std::to_string(k) + " of " + std::to_string(encodings));
        o.pairWarnings.emplace_back(static_cast<std::size_t>(k), WarningOf(Item(w, 1)));
    }
    for (const Json& clip : Items(At(j, "damage"))) {
        o.damage.emplace_back();
        for (const Json& w : Items(clip))
            o.damage.back().push_back(WarningOf(w));
    }
    // Either no damage was recorded at all or there is one list for each clip, empty for a clip
    // without any; a count in between could not be matched to the clips.
    if (!o.damage.empty() && o.damage.size() != shape.clips)
        throw std::runtime_error("damage of " + std::to_string(o.damage.size()) + " clips, not " + std::to_string(shape.clips));
    const std::vector<ReaderState> states = ListOf<ReaderState>(
        At(j, "states"), [](const Json& s) { return ReaderState{Integer(Item(s, 0)), Flag(Item(s, 1))}; }, shape.clips, failed);
    // There is always an item 0: the list has exactly shape.clips items, and that is at least 1.
    o.source = states[0];
    o.encodings.assign(states.begin() + 1, states.end());
    o.inactive = ListOf<bool>(At(j, "inactive"), Flag, encodings, failed);
    o.lengths = ListOf<std::int64_t>(At(j, "lengths"), Integer, shape.clips, failed);
    o.decoded = ListOf<std::int64_t>(At(j, "decoded"), Integer, shape.clips, failed);
    o.thumbnails = ListOf<std::unordered_map<std::int64_t, Thumbnail>>(
        At(j, "thumbnails"),
        [](const Json& clip) {
            std::unordered_map<std::int64_t, Thumbnail> map;
            for (const Json& t : Items(clip)) {
                Thumbnail thumbnail;
                const std::vector<std::uint8_t> luma = BytesOf(Item(t, 1));
                // The picture inside a Thumbnail has a fixed size, so a longer text would be
                // copied past its end and a shorter one would leave part of it unset.
                if (luma.size() != thumbnail.luma.size())
                    throw std::runtime_error("a thumbnail of another size");
                std::copy(luma.begin(), luma.end(), thumbnail.luma.begin());
                thumbnail.mean = Real(Item(t, 2));
                thumbnail.norm = Real(Item(t, 3));
                // If a frame is listed twice, emplace keeps the first.
                map.emplace(Integer(Item(t, 0)), thumbnail);
            }
            return map;
        },
        shape.clips, failed);
    r.encodings = ListOf<EncodingResult>(
        At(j, "encodings"),
        [&](const Json& e) {
            EncodingResult er;
            er.file = PartTextOf(At(e, "file"));
            er.stream = PartTextOf(At(e, "stream"));
            for (const Json& s : Items(At(e, "offsets")))
                er.offsets.push_back(StretchOf(s));
            er.offsetFound = Flag(At(e, "offset_found"));
            for (const Json& p : Items(At(e, "pairs"))) {
                PairResult pair = PairOf(p, shape);
                // Source frames must rise strictly: after frame 48, both 47 and a second 48 are
                // refused. Encoded frames are only checked for being negative.
                if (!er.pairs.empty() && pair.sourceFrame <= er.pairs.back().sourceFrame)
                    throw std::runtime_error("pairs out of order (source frame " + std::to_string(pair.sourceFrame) + " after "
                                             + std::to_string(er.pairs.back().sourceFrame) + ")");
                if (pair.sourceFrame < 0 || pair.encodedFrame < 0)
                    throw std::runtime_error("a pair before the first frame");
                er.pairs.push_back(std::move(pair));
            }
            return er;
        },
        encodings, failed);
    return o;
}

// One share's file as read.
struct ShareFile {
    std::string path;
    Json json;
    int share = 0, shares = 0;
    // With this set, JoinShares takes all outcomes from this file and leaves those of the others
    // aside.
    bool whole = false;     // its one segment is the whole comparison
    // Both are dumps of parsed JSON, so comparing two strings compares the contents whatever the
    // spacing in the files.
    std::string clips, segments; // canonical texts, equal for shares of one comparison
};

// Nesting deeper than a share's own (about ten levels) marks a file that is
// no share; refused while parsing, before it can exhaust the stack.
constexpr int MaxDepth = 64;

// A clip without its name: the same by its size and fingerprint, wherever
// it lies.
Json Unnamed(const Json& clip)
{
    Json copy = clip;
    // Erasing a key from anything but an object would throw, so other values are passed on as they
    // are.
    if (copy.is_object())
        copy.erase("file");
    return copy;
}

ShareFile ReadShareText(const std::string& path, const std::string& text, const MergeChecks& checks);

ShareFile ReadShare(const std::string& path, const MergeChecks& checks)
{
    std::error_code ec;
    // The error_code overload does not throw; a path that does not exist just gives false here and
    // fails at the opening below.
    if (std::filesystem::is_directory(path, ec))
        throw UsageError(QuotedPath(path) + " is a folder, not a part file (kalvimo-compare ... --part K/N --json FILE writes one)");
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without being at its end. An empty
    // file gets past this and is refused by the parser as no JSON.
    if (!in && !in.eof())
        throw UsageError("cannot read " + QuotedPath(path) + " (" + std::strerror(errno) + ")");
    return ReadShareText(path, text, checks);
}

// A part file's text; path names it in messages.
ShareFile ReadShareText(const std::string& path, const std::string& text, const MergeChecks& checks)
{
    ShareFile f;
    f.path = path;
    const std::string notShare = QuotedPath(path) + " is not a share of a comparison written by kalvimo-compare --part";
    try {
        // Returning true keeps every value. A throw from the callback ends the parse at once and
        // is reworded by the catch below, together with the parser's own errors.
        f.json = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > MaxDepth)
                throw std::runtime_error("values nested too deeply");
            return true;
        });
    } catch (const std::exception& e) {
        throw UsageError(notShare + " (" + e.what() + ")");
    }
    try {
        // The format comes before every other key, because a file of another format may lay out
        // the rest differently. Its user should hear about the version, not about some key that is
        // not there.
        const std::int64_t format = Integer(At(f.json, "format"));
        if (format != ShareFormat)
            throw UsageError(QuotedPath(path) + " was written by " + (format < ShareFormat ? "an older" : "a newer")
                             + " version of kalvimo-compare (part format " + std::to_string(format) + ", this one reads "
                             + std::to_string(ShareFormat) + "): make the parts again with this version (kalvimo-compare ... --part K/N --json FILE)");
        if (checks.digest) {
            // A copy, since the digest was made over the contents without it and f.json should
            // keep all its keys. ShareJson computes it from parsed text in the same way.
            Json contents = f.json;
            contents.erase("digest");
            if (String(At(f.json, "digest")) != Digest(contents))
                throw UsageError(QuotedPath(path) + " was changed after kalvimo-compare wrote it (its digest does not match what it holds): "
                                 "make that part again (kalvimo-compare ... --part K/N --json FILE)");
        }
        // The clamp keeps the conversion to int from wrapping: -7 becomes -1, and 5000000000
        // becomes 2147483647. JoinShares then refuses a share below 1 or above the number of
        // shares.
        f.share = static_cast<int>(std::clamp<std::int64_t>(Integer(At(f.json, "share")), -1, std::numeric_limits<int>::max()));
        f.shares = static_cast<int>(std::clamp<std::int64_t>(Integer(At(f.json, "shares")), -1, std::numeric_limits<int>::max()));
        f.whole = Flag(At(f.json, "whole"));
        // The source first, then the encodings in their order, all without names. Shares made on
        // machines that keep the clips in different folders still match, while the same encodings
        // in another order do not.
        Json clips = Json::array({Unnamed(At(f.json, "source"))});
        for (const Json& e : Items(At(f.json, "encodings")))
            clips.push_back(Unnamed(e));
        f.clips = clips.dump();
        // Only checks that the key is there; the options themselves are read in JoinShares.
        At(f.json, "options");
        f.segments = At(f.json, "segments").dump();
    } catch (const UsageError&) {
        // These already carry a message for the user and pass unchanged. The next catch words
        // everything else, such as a wrong type, as a file that is no share.
        throw;
    } catch (const std::exception& e) {
        throw UsageError(notShare + " (" + e.what() + ")");
    }
    return f;
}

// The clips merge reads (each encoding's size and bit rate, the source's
// name) must be the ones the parts compared: a clip replaced since, under
// the same name, is refused. A clip that cannot be reached is left to the
// step that reads it.
void CheckClipFiles(const Json& share)
{
    // The pointers lead into share, so no clip is copied; the source and the encodings are then
    // checked alike.
    std::vector<const Json*> clips{&At(share, "source")};
    for (const Json& e : Items(At(share, "encodings")))
        clips.push_back(&e);
    for (const Json* clip : clips) {
        const std::string file = PartTextOf(At(*clip, "file"));
        const std::optional<media::FileIdentity> now = media::IdentityOf(file);
        if (!now)
            continue;
        if (Integer(At(*clip, "bytes")) != static_cast<std::int64_t>(now->size) || String(At(*clip, "fingerprint")) != FingerprintText(*now))
            throw UsageError(QuotedPath(file) + " is not the file the parts compared (its size or contents changed since): make the parts "
                             "again, or merge where the clips are the ones compared");
    }
}

// The options of the part file's clips and "options" into `into`.
void ReadOptions(const ShareFile& f, const std::vector<PartOption>& partOptions, ComparisonOptions& into)
{
    into.source = PartTextOf(At(At(f.json, "source"), "file"));
    // The clips are taken from the file's own lists, not from its "options". Encodings the caller
    // had set before are dropped, not added to.
    into.encodings.clear();
    for (const Json& e : Items(At(f.json, "encodings")))
        into.encodings.push_back(PartTextOf(At(e, "file")));
    for (const PartOption& option : partOptions) {
        // The reader's error would not say which option it met, so it is thrown again with the
        // option's name in front.
        try {
            option.read(At(At(f.json, "options"), option.key.c_str()), into);
        } catch (const std::exception& e) {
            throw std::runtime_error("its " + option.name + " (" + e.what() + ")");
        }
    }
    // The names are checked once here, before JoinShares builds a MeasureLayout from the measures.
    if (!FindMeasure(into.rankBy))
        throw std::runtime_error("ranked by an unknown measure");
    for (const std::string& m : into.measures)
        if (!FindMeasure(m))
            throw std::runtime_error("an unknown measure");
}

} // namespace

// PartValue and ReadPartValue are overloaded by an option's type, each pair writing and reading
// one form. A type needs both before an option can use it. The readers throw on a wrong type, and
// ReadOptions adds the option's name.
std::string PartValue(const std::optional<std::int64_t>& value)
{
    return Optional(value);
}
void ReadPartValue(const Json& j, std::optional<std::int64_t>& value)
{
    value = MaybeInteger(j);
}
// A bare string literal would end up here, because C++ prefers turning a pointer into a bool over
// making a std::string from it. Pass a std::string to have text written.
std::string PartValue(bool value)
{
    return Bool(value);
}
void ReadPartValue(const Json& j, bool& value)
{
    value = Flag(j);
}
std::string PartValue(int value)
{
    return std::to_string(value);
}
void ReadPartValue(const Json& j, int& value)
{
    const std::int64_t v = Integer(j);
    // Checked on the 64-bit value, before the cast could change it: 3000000000 is refused, not
    // turned into a negative number.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw std::runtime_error("a number out of range");
    value = static_cast<int>(v);
}
std::string PartValue(const std::string& value)
{
    return PartText(value);
}
void ReadPartValue(const Json& j, std::string& value)
{
    value = PartTextOf(j);
}
std::string PartValue(const std::vector<std::string>& value)
{
    return List(value, PartText);
}
void ReadPartValue(const Json& j, std::vector<std::string>& value)
{
    value.clear();
    for (const Json& item : Items(j))
        value.push_back(PartTextOf(item));
}
std::string PartValue(BdMethod value)
{
    // Stored by name, so the enum's numbers may change without touching the files, while a changed
    // MethodName would make them unreadable.
    return JsonString(MethodName(value));
}
void ReadPartValue(const Json& j, BdMethod& value)
{
    // A new BdMethod has to be added to this list as well, or it would be written but refused as
    // unknown on reading.
    for (const BdMethod method : {BdMethod::Pchip, BdMethod::Cubic})
        if (String(j) == MethodName(method)) {
            value = method;
            return;
        }
    throw std::runtime_error("an unknown method \"" + String(j) + "\"");
}
std::string PartValue(const std::vector<EncodingSet>& value)
{
    return List(value, [](const EncodingSet& set) { return "{\"name\":" + PartText(set.name) + ",\"files\":" + PartValue(set.files) + "}"; });
}
void ReadPartValue(const Json& j, std::vector<EncodingSet>& value)
{
    value.clear();
    for (const Json& set : Items(j)) {
        // The reference holds for this round only, since the next emplace_back may move the sets.
        // Name and files are filled in place.
        EncodingSet& named = value.emplace_back();
        named.name = PartTextOf(At(set, "name"));
        ReadPartValue(At(set, "files"), named.files);
    }
}

// A JSON string must be valid Unicode, but a file name on some systems may be any bytes. UTF-8
// becomes a normal string; everything else becomes an object with its bytes in base64, so the
// exact name survives.
std::string PartText(const std::string& text)
{
    if (IsUtf8(text))
        return JsonString(text);
    return "{\"bytes\":" + Base64Json(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) + "}";
}

std::string PartTextOf(const Json& value)
{
    // An object means bytes and a string means text. The two forms cannot be confused, so a name
    // that happens to look like base64 stays a name.
    if (value.is_object()) {
        const std::vector<std::uint8_t> bytes = BytesOf(At(value, "bytes"));
        return std::string(bytes.begin(), bytes.end());
    }
    return String(value);
}

std::string ShareJson(const ComparisonOptions& options, int share, int shares, const ShareOutcome& outcome, const std::vector<PartOption>& partOptions)
{
    std::string optionsJson;
    // The text being empty marks the first option, which brings the opening brace: two options
    // give {"a":1,"b":2}. With no options nothing was opened, so the line after the loop writes
    // "{}".
    for (const PartOption& option : partOptions)
        optionsJson += (optionsJson.empty() ? "{" : ",") + JsonString(option.key) + ":" + option.write(options);
    optionsJson += optionsJson.empty() ? "{}" : "}";
    std::ostringstream out;
    // share counts from 0 here and from 1 in the file, so share 0 of 3 is written as 1 of 3.
    // "whole" is only true if the share also has at least one segment, so an empty share is never
    // chosen as the whole result.
    out << "{\n  \"source\": " << ClipJson(options.source) << ",\n  \"encodings\": " << List(options.encodings, ClipJson)
        << ",\n  \"format\": " << ShareFormat << ",\n  \"share\": " << share + 1 << ",\n  \"shares\": " << shares
        << ",\n  \"whole\": " << Bool(outcome.whole && !outcome.indices.empty())
        << ",\n  \"compared_encodings\": [" << outcome.encodingsFrom << "," << outcome.encodingsTo << "]"
        << ",\n  \"options\": " << optionsJson << ",\n  \"found\": " << List(outcome.found, [](const std::vector<OffsetStretch>& s) {
               return List(s, StretchJson);
           })
        << ",\n  \"segments\": " << List(outcome.jobs, [](const SegmentJob& job) {
               return "{\"first\":" + std::to_string(job.first) + ",\"paired_before\":" + List(job.pairedBefore, [](bool b) { return Bool(b); })
                      + ",\"last_encoded_before\":" + List(job.lastEncodedBefore, Optional) + "}";
           })
        << ",\n  \"compared\": [";
    // indices and outcomes run side by side: outcomes[i] is the result of segment indices[i], and
    // that number is what the merge places it by.
    for (std::size_t i = 0; i < outcome.outcomes.size(); ++i)
        out << (i ? ",\n    " : "\n    ") << OutcomeJson(outcome.indices[i], outcome.outcomes[i]);
    out << "\n  ]\n}\n";
    // The digest last, of everything above.
    std::string text = out.str();
    // The text ends in a line break, a brace and another line break. Stepping back those 3
    // characters puts the digest behind the last list and inside the object; a changed ending
    // needs a changed number. Parsing the text first gives the same canonical form that
    // ReadShareText hashes.
    text.insert(text.size() - 3, ",\n  \"digest\": \"" + Digest(Json::parse(text)) + "\"");
    return text;
}

namespace {

// Declared ahead because both public functions below end in it, while its body comes after them.
BatchResult JoinShares(const std::vector<ShareFile>& files, ComparisonOptions& into, const std::vector<PartOption>& partOptions,
                       const MergeChecks& checks);

} // namespace

BatchResult JoinShareFiles(const std::vector<std::string>& paths, ComparisonOptions& into, const std::vector<PartOption>& partOptions,
                           const MergeChecks& checks)
{
    std::vector<ShareFile> files;
    // Every file is read and checked alone before any two are compared, so a broken file is
    // reported as such and not as a difference between shares. At least one path is needed,
    // because JoinShares starts from the first.
    for (const std::string& path : paths)
        files.push_back(ReadShare(path, checks));
    return JoinShares(files, into, partOptions, checks);
}

// The same for shares already in memory; the first of each pair stands in for the path in
// messages.
BatchResult JoinShareTexts(const std::vector<std::pair<std::string, std::string>>& texts, ComparisonOptions& into,
                           const std::vector<PartOption>& partOptions, const MergeChecks& checks)
{
    std::vector<ShareFile> files;
    for (const auto& [name, text] : texts)
        files.push_back(ReadShareText(name, text, checks));
    return JoinShares(files, into, partOptions, checks);
}

namespace {

BatchResult JoinShares(const std::vector<ShareFile>& files, ComparisonOptions& into, const std::vector<PartOption>& partOptions,
                       const MergeChecks& checks)
{
    const ShareFile& first = files.front();
    // Sorted by share number, with pointers into files, which stays unchanged for the whole call.
    std::map<int, const ShareFile*> byShare;
    for (const ShareFile& f : files) {
        const std::string named = QuotedPath(f.path) + " (share " + std::to_string(f.share) + " of " + std::to_string(f.shares) + ")";
        // The clips come first: shares of different clips have nothing else worth comparing, so
        // that is the message to give.
        if (f.clips != first.clips)
            throw UsageError(named + " compares other clips than " + QuotedPath(first.path));
        std::vector<std::string> differing;
        for (const PartOption& option : partOptions) {
            // mine is looked up first. If it is still null in the catch, f lacks the option;
            // otherwise the first file does, and the message names the right one.
            const Json* mine = nullptr;
            const Json* theirs = nullptr;
            try {
                mine = &At(At(f.json, "options"), option.key.c_str());
                theirs = &At(At(first.json, "options"), option.key.c_str());
            } catch (const std::exception& e) {
                throw UsageError(QuotedPath(mine ? first.path : f.path) + " is not a share of a comparison written by kalvimo-compare --part ("
                                 + e.what() + ")");
            }
            // The values are compared as parsed JSON, so their spacing does not count. Several
            // options may share one display name, which is then listed once. The first file is
            // compared with itself and never differs.
            if (*mine != *theirs && std::find(differing.begin(), differing.end(), option.name) == differing.end())
                differing.push_back(option.name);
        }
        if (!differing.empty())
            throw UsageError(named + " was made with another " + ListedWith(differing, "and") + " than " + QuotedPath(first.path));
        if (f.shares != first.shares || f.share < 1 || f.share > f.shares)
            throw UsageError(named + " belongs to a split into " + std::to_string(f.shares) + " shares, " + QuotedPath(first.path) + " to one into "
                             + std::to_string(first.shares));
        // emplace leaves an existing entry alone and points to it, so both files with the same
        // share number can be named.
        if (const auto [at, added] = byShare.emplace(f.share, &f); !added)
            throw UsageError(QuotedPath(at->second->path) + " and " + QuotedPath(f.path) + " are both share " + std::to_string(f.share) + " of "
                             + std::to_string(f.shares));
    }
    // The numbers are known to lie between 1 and first.shares and to be different, so only gaps
    // are left to find. With shares 1 and 3 of 3, the message asks for --part 2/3.
    for (int k = 1; k <= first.shares; ++k)
        if (!byShare.count(k))
            throw UsageError("share " + std::to_string(k) + " of " + std::to_string(first.shares) + " is missing (kalvimo-compare ... --part "
                             + std::to_string(k) + "/" + std::to_string(first.shares) + " --json FILE)");
    try {
        // Any share would do, as all were found to have the same options. The clip names may
        // differ between shares, and those of the first are used.
        ReadOptions(first, partOptions, into);
    } catch (const std::exception& e) {
        throw UsageError(QuotedPath(first.path) + " is not a share of a comparison written by kalvimo-compare --part (" + e.what() + ")");
    }
    if (checks.clipFiles)
        CheckClipFiles(first.json);
    const Shape shape{into.encodings.size() + 1, MeasureLayout(into.measures).PairSlots()};
    // A share that met a clip its stretches could not vouch for compared the
    // whole; its result is the run's. Else every share split alike.
    const ShareFile* whole = nullptr;
    // There is no break, so of several whole shares the last one given counts.
    for (const ShareFile& f : files)
        if (f.whole)
            whole = &f;
    const ShareFile& plan = whole ? *whole : first;
    // Every share works out the segments for itself. Unless they agree, segment 4 of one share
    // could be other frames than segment 4 of another, and the pieces could not be put side by
    // side.
    if (!whole)
        for (const ShareFile& f : files)
            if (f.segments != first.segments)
                throw UsageError(QuotedPath(f.path) + " split the comparison otherwise than " + QuotedPath(first.path)
                                 + ": its clips were read differently; run every share again");
    std::vector<SegmentJob> jobs;
    std::vector<std::vector<OffsetStretch>> found;
    std::vector<SegmentOutcome> outcomes;
    std::vector<std::vector<SegmentOutcome>> ordered; // each segment's pieces, in the encodings' order
    try {
        const std::size_t encodings = into.encodings.size();
        found = ListOf<std::vector<OffsetStretch>>(
            At(plan.json, "found"),
            [&](const Json& s) {
                std::vector<OffsetStretch> stretches;
                for (const Json& stretch : Items(s))
                    stretches.push_back(StretchOf(stretch));
                // With distAuto the offsets come from these stretches, so every encoding must have
                // at least one; otherwise an empty list is accepted.
                if (into.distAuto && stretches.empty())
                    throw std::runtime_error("an encoding without offsets");
                return stretches;
            },
            encodings);
        for (const Json& s : Items(At(plan.json, "segments"))) {
            SegmentJob job;
            job.first = Integer(At(s, "first"));
            job.pairedBefore = ListOf<bool>(At(s, "paired_before"), Flag, encodings);
            job.lastEncodedBefore = ListOf<std::optional<std::int64_t>>(At(s, "last_encoded_before"), MaybeInteger, encodings);
            jobs.push_back(std::move(job));
        }
        // Each segment in pieces, each of a run of the encodings: together
        // every encoding once.
        std::vector<std::map<std::size_t, std::pair<std::size_t, SegmentOutcome>>> pieces(jobs.size()); // by first encoding: the end, the outcome
        for (const ShareFile& f : files) {
            // The other shares' outcomes would cover segments that the whole one already has, and
            // would be refused as given twice.
            if (whole && &f != whole)
                continue;
            const Json& range = At(f.json, "compared_encodings");
            const std::int64_t from = Integer(Item(range, 0)), to = Integer(Item(range, 1));
            // The range includes from and leaves out to, so 0 to 2 means encodings 0 and 1. An
            // empty or backward range is refused, which also keeps the subtraction below from
            // going negative.
            if (from < 0 || to <= from || static_cast<std::size_t>(to) > encodings || Items(range).size() != 2)
                throw std::runtime_error("encodings " + std::to_string(from) + " to " + std::to_string(to) + " of " + std::to_string(encodings));
            // The share's lists cover only its own encodings and the source: a range of 2 to 5
            // means 3 encodings and 4 clips. The values per pair are the same for all.
            const Shape own{static_cast<std::size_t>(to - from) + 1, shape.slots};
            for (const Json& o : Items(At(f.json, "compared"))) {
                const std::int64_t i = Integer(At(o, "index"));
                if (i < 0 || static_cast<std::size_t>(i) >= jobs.size())
                    throw std::runtime_error("segment " + std::to_string(i) + " out of range");
                auto& segment = pieces[static_cast<std::size_t>(i)];
                const bool overlaps = std::any_of(segment.begin(), segment.end(), [&](const auto& piece) {
                    // Two ranges overlap if each starts before the other ends. 0 to 2 and 2 to 4
                    // do not, since 2 is not below 2; 0 to 3 and 2 to 4 do.
                    return static_cast<std::int64_t>(piece.first) < to && from < static_cast<std::int64_t>(piece.second.first);
                });
                if (overlaps)
                    throw std::runtime_error("segment " + std::to_string(i) + " twice");
                segment.emplace(static_cast<std::size_t>(from), std::make_pair(static_cast<std::size_t>(to), OutcomeOf(o, own)));
            }
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            std::size_t reached = 0;
            ordered.emplace_back();
            // The map gives the pieces by their first encoding, and each must start where the one
            // before ended. With 4 encodings, 0 to 2 and 2 to 4 reach 4; with 0 to 2 and 3 to 4 it
            // stays at 2, and the segment is refused.
            for (auto& [from, piece] : pieces[i])
                if (from == reached) {
                    reached = piece.first;
                    ordered.back().push_back(std::move(piece.second));
                }
            if (reached != encodings)
                throw std::runtime_error("segment " + std::to_string(i) + " compared by no share" + (reached ? " with some of its encodings" : ""));
        }
    } catch (const std::exception& e) {
        throw UsageError("the shares do not make up one comparison (" + std::string(e.what()) + ")");
    }
    // From here on there is one outcome per segment, in the order of jobs, which the join needs to
    // match the two lists.
    for (std::vector<SegmentOutcome>& segment : ordered)
        outcomes.push_back(JoinEncodingPieces(std::move(segment)));
    // Each outcome's result carries the run's layout for the join.
    for (SegmentOutcome& o : outcomes)
        o.result.layout = MeasureLayout(into.measures);
    // Not a call to itself: the types of the arguments pick another overload, which gets the
    // segments and their outcomes without knowing about files.
    return JoinShares(into, found, jobs, outcomes);
}

} // namespace

} // namespace kalvimo::batch
