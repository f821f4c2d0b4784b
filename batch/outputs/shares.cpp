#include "shares.h"

#include "path_text.h"
#include "png.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace kalvimo::batch {
namespace {

// Bumped whenever a share file's contents change meaning.
constexpr int ShareFormat = 1;

// Bytes hashed at each end of a clip for its fingerprint.
constexpr std::size_t FingerprintBytes = 1 << 20;

// FNV-1a over the first and the last MiB of the file: cheap, and enough to
// tell two clips of one size apart that were encoded differently.
std::string Fingerprint(const std::string& path, std::int64_t& bytes)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    bytes = static_cast<std::int64_t>(in.tellg());
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto eat = [&](std::int64_t from) {
        std::string block(FingerprintBytes, '\0');
        in.clear();
        in.seekg(from);
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        block.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        for (const char c : block)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    };
    eat(0);
    eat(std::max<std::int64_t>(0, bytes - static_cast<std::int64_t>(FingerprintBytes)));
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

// ---- writing ----

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A double exactly: C's hexadecimal form ("nan", "inf" as they are).
std::string Exact(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return "\"" + std::string(text) + "\"";
}

const char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes as a JSON string in base64.
std::string Base64(const std::uint8_t* bytes, std::size_t size)
{
    std::string out = "\"";
    out.reserve(size / 3 * 4 + 8);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t n = bytes[i] << 16 | (i + 1 < size ? bytes[i + 1] << 8 : 0) | (i + 2 < size ? bytes[i + 2] : 0);
        out += Base64Digits[n >> 18 & 63];
        out += Base64Digits[n >> 12 & 63];
        out += i + 1 < size ? Base64Digits[n >> 6 & 63] : '=';
        out += i + 2 < size ? Base64Digits[n & 63] : '=';
    }
    return out + "\"";
}

template <typename T, typename F>
std::string List(const std::vector<T>& items, F write)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + write(items[i]);
    return out + "]";
}

std::string Optional(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "null";
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

std::string StretchJson(const OffsetStretch& s)
{
    return "{\"first\":" + std::to_string(s.firstFrame) + ",\"offset\":" + std::to_string(s.offset) + ",\"clear\":" + Bool(s.match.clear)
           + ",\"match\":" + std::to_string(s.match.offset) + ",\"confidence\":" + Exact(s.match.confidence)
           + ",\"distances\":" + List(s.match.distances, Exact) + "}";
}

std::string StringList(const std::vector<std::string>& items)
{
    return List(items, Quoted);
}

std::string WarningJson(const Warning& w)
{
    if (const auto* x = std::get_if<warning::ColoursDiffer>(&w))
        return "{\"kind\":\"colours\",\"text\":" + StringList({x->file, x->colours, x->source, x->sourceColours}) + "}";
    if (const auto* x = std::get_if<warning::RateDiffers>(&w))
        return "{\"kind\":\"rate\",\"text\":" + StringList({x->file}) + ",\"values\":[" + Exact(x->rate) + "," + Exact(x->sourceRate) + "]}";
    if (const auto* x = std::get_if<warning::NotComputed>(&w))
        return "{\"kind\":\"not computed\",\"text\":" + StringList({x->file, x->reason}) + ",\"measures\":" + StringList(x->measures) + "}";
    if (const auto* x = std::get_if<warning::Damaged>(&w))
        return "{\"kind\":\"damaged\",\"text\":" + StringList({x->file}) + ",\"counts\":[" + std::to_string(x->packets) + ","
               + std::to_string(x->pictures) + "]}";
    if (const auto* x = std::get_if<warning::ReadingStopped>(&w))
        return "{\"kind\":\"stopped\",\"text\":" + StringList({x->file, x->error}) + "}";
    throw std::logic_error("a warning a segment does not give");
}

std::string PairJson(const PairResult& p)
{
    return "[" + std::to_string(p.sourceFrame) + "," + std::to_string(p.encodedFrame) + "," + List(p.values, Exact) + "]";
}

// A picture as its PNG file's bytes: lossless, and a fraction of the size.
std::string ImageJson(const Rgb24Image& image)
{
    if (image.pixels.empty())
        return "\"\"";
    const std::string png = media::EncodePng(image.pixels.data(), image.width, image.height);
    return Base64(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
}

std::string OutcomeJson(std::size_t index, const SegmentOutcome& o)
{
    std::ostringstream out;
    out << "{\"index\":" << index << ",\"error\":";
    if (o.error) {
        try {
            std::rethrow_exception(o.error);
        } catch (const BatchError& e) {
            out << "{\"code\":" << e.exitCode << ",\"message\":" << Quoted(e.what()) << "}";
        } catch (const std::exception& e) {
            out << "{\"code\":" << ExitUnreadableClip << ",\"message\":" << Quoted(e.what()) << "}";
        }
    } else {
        out << "null";
    }
    const BatchResult& r = o.result;
    out << ",\"stopped\":" << Bool(o.stopped) << ",\"sampled\":" << o.sampledDone << ",\"width\":" << r.sourceWidth << ",\"height\":" << r.sourceHeight
        << ",\"stream\":" << Quoted(r.sourceStream) << ",\"warnings\":" << List(r.warnings, WarningJson)
        << ",\"pair_warnings\":" << List(o.pairWarnings, [](const std::pair<std::size_t, Warning>& w) {
               return "[" + std::to_string(w.first) + "," + WarningJson(w.second) + "]";
           })
        << ",\"damage\":" << List(o.damage, WarningJson);
    std::vector<ReaderState> states{o.source};
    states.insert(states.end(), o.encodings.begin(), o.encodings.end());
    out << ",\"states\":" << List(states, [](const ReaderState& s) { return "[" + std::to_string(s.lastAsked) + "," + Bool(s.ended) + "]"; });
    out << ",\"inactive\":" << List(o.inactive, [](bool b) { return Bool(b); }) << ",\"lengths\":" << List(o.lengths, [](std::int64_t n) {
        return std::to_string(n);
    }) << ",\"decoded\":" << List(o.decoded, [](std::int64_t n) { return std::to_string(n); });
    out << ",\"thumbnails\":" << List(o.thumbnails, [](const std::unordered_map<std::int64_t, Thumbnail>& map) {
        std::map<std::int64_t, const Thumbnail*> sorted;
        for (const auto& [frame, t] : map)
            sorted.emplace(frame, &t);
        std::string text = "[";
        for (const auto& [frame, t] : sorted)
            text += (text.size() > 1 ? "," : "") + std::string("[") + std::to_string(frame) + "," + Base64(t->luma.data(), t->luma.size()) + ","
                    + Exact(t->mean) + "," + Exact(t->norm) + "]";
        return text + "]";
    });
    // A worst pair's source picture is the same for every encoding: written
    // once, by its source frame.
    std::map<std::int64_t, const Rgb24Image*> sources;
    for (const EncodingResult& e : r.encodings)
        for (const WorstPair& w : e.worst)
            sources.emplace(w.pair.sourceFrame, &w.source);
    out << ",\"sources\":[";
    for (auto it = sources.begin(); it != sources.end(); ++it)
        out << (it == sources.begin() ? "" : ",") << "[" << it->first << "," << ImageJson(*it->second) << "]";
    out << "]";
    out << ",\"encodings\":" << List(r.encodings, [](const EncodingResult& e) {
        return "{\"file\":" + Quoted(e.file) + ",\"stream\":" + Quoted(e.stream) + ",\"offsets\":" + List(e.offsets, StretchJson)
               + ",\"offset_found\":" + Bool(e.offsetFound) + ",\"pairs\":" + List(e.pairs, PairJson) + ",\"worst\":" + List(e.worst, [](const WorstPair& w) {
                     return "[" + PairJson(w.pair) + "," + ImageJson(w.encoded) + "," + ImageJson(w.difference) + "]";
                 }) + "}";
    });
    out << "}";
    return out.str();
}

// The options that shape a comparison's result, in one canonical form.
std::string OptionsJson(const ComparisonOptions& o)
{
    return "{\"start\":" + Optional(o.start) + ",\"step\":" + Optional(o.step) + ",\"count\":" + Optional(o.count) + ",\"dist\":" + Optional(o.dist)
           + ",\"dist_auto\":" + Bool(o.distAuto) + ",\"skip_missing\":" + Bool(o.skipMissing) + ",\"measures\":" + StringList(o.measures)
           + ",\"rank_by\":" + Quoted(o.rankBy) + ",\"worst\":" + std::to_string(o.worstKept) + ",\"sets\":"
           + List(o.sets, [](const EncodingSet& set) { return "{\"name\":" + Quoted(set.name) + ",\"files\":" + StringList(set.files) + "}"; })
           + ",\"bd_method\":" + Quoted(o.bdMethod == BdMethod::Pchip ? "pchip" : "cubic") + "}";
}

std::string ClipJson(const std::string& file)
{
    std::int64_t bytes = 0;
    const std::string print = Fingerprint(file, bytes);
    return "{\"file\":" + Quoted(file) + ",\"bytes\":" + std::to_string(bytes) + ",\"fingerprint\":\"" + print + "\"}";
}

// ---- reading ----

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    std::string text; // a number's or string's
    bool flag = false;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    const Json& operator[](const std::string& key) const
    {
        for (const auto& [name, value] : members)
            if (name == key)
                return value;
        throw std::runtime_error("no \"" + key + "\"");
    }
    const Json& operator[](std::size_t i) const
    {
        if (i >= items.size())
            throw std::runtime_error("a list too short");
        return items[i];
    }
    std::int64_t Integer() const
    {
        if (type != Type::Number)
            throw std::runtime_error("a number expected");
        return std::stoll(text);
    }
    std::optional<std::int64_t> MaybeInteger() const { return type == Type::Null ? std::nullopt : std::optional(Integer()); }
    bool Flag() const
    {
        if (type != Type::Bool)
            throw std::runtime_error("true or false expected");
        return flag;
    }
    const std::string& String() const
    {
        if (type != Type::String)
            throw std::runtime_error("a string expected");
        return text;
    }
    double Double() const { return std::strtod(String().c_str(), nullptr); }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}
    Json Read()
    {
        Json value = Value();
        Space();
        if (m_at != m_text.size())
            throw std::runtime_error("text after the end");
        return value;
    }

private:
    void Space()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    char Peek()
    {
        Space();
        if (m_at >= m_text.size())
            throw std::runtime_error("the text ends early");
        return m_text[m_at];
    }
    void Expect(char c)
    {
        if (Peek() != c)
            throw std::runtime_error(std::string("'") + c + "' expected");
        ++m_at;
    }
    std::string StringText()
    {
        Expect('"');
        std::string out;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            char c = m_text[m_at++];
            if (c == '\\' && m_at < m_text.size()) {
                c = m_text[m_at++];
                if (c == 'u' && m_at + 4 <= m_text.size()) {
                    c = static_cast<char>(std::stoi(m_text.substr(m_at, 4), nullptr, 16));
                    m_at += 4;
                }
            }
            out += c;
        }
        Expect('"');
        return out;
    }
    Json Value()
    {
        // A share nests about ten levels deep; a file nested far deeper is no
        // share, and must not exhaust the stack.
        if (++m_depth > MaxDepth)
            throw std::runtime_error("values nested too deeply");
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        Json v;
        const char c = Peek();
        if (c == '{') {
            v.type = Json::Type::Object;
            ++m_at;
            if (Peek() == '}') {
                ++m_at;
                return v;
            }
            for (;;) {
                std::string key = StringText();
                Expect(':');
                v.members.emplace_back(std::move(key), Value());
                if (Peek() == ',') {
                    ++m_at;
                    continue;
                }
                Expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = Json::Type::Array;
            ++m_at;
            if (Peek() == ']') {
                ++m_at;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                if (Peek() == ',') {
                    ++m_at;
                    continue;
                }
                Expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = Json::Type::String;
            v.text = StringText();
            return v;
        }
        for (const auto& [word, type, flag] : {std::tuple{"true", Json::Type::Bool, true}, {"false", Json::Type::Bool, false}, {"null", Json::Type::Null, false}})
            if (m_text.compare(m_at, std::strlen(word), word) == 0) {
                m_at += std::strlen(word);
                v.type = type;
                v.flag = flag;
                return v;
            }
        const std::size_t from = m_at;
        while (m_at < m_text.size() && (std::isdigit(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '-'))
            ++m_at;
        if (from == m_at)
            throw std::runtime_error("a value expected");
        v.type = Json::Type::Number;
        v.text = m_text.substr(from, m_at - from);
        return v;
    }

    static constexpr int MaxDepth = 64;
    const std::string& m_text;
    std::size_t m_at = 0;
    int m_depth = 0;
};

std::vector<std::uint8_t> Bytes(const std::string& base64)
{
    std::vector<std::uint8_t> out;
    std::uint32_t n = 0;
    int bits = 0;
    for (const char c : base64) {
        const char* at = std::strchr(Base64Digits, c);
        if (c == '=' || !c || !at)
            break;
        n = n << 6 | static_cast<std::uint32_t>(at - Base64Digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(n >> bits & 255));
        }
    }
    return out;
}

OffsetStretch StretchOf(const Json& j)
{
    OffsetStretch s{j["first"].Integer(), j["offset"].Integer(), OffsetMatch{}};
    s.match.clear = j["clear"].Flag();
    s.match.offset = j["match"].Integer();
    s.match.confidence = j["confidence"].Double();
    for (const Json& d : j["distances"].items)
        s.match.distances.push_back(d.Double());
    return s;
}

Warning WarningOf(const Json& j)
{
    const std::string& kind = j["kind"].String();
    const Json& t = j["text"];
    if (kind == "colours")
        return warning::ColoursDiffer{t[0].String(), t[1].String(), t[2].String(), t[3].String()};
    if (kind == "rate")
        return warning::RateDiffers{t[0].String(), j["values"][0].Double(), j["values"][1].Double()};
    if (kind == "not computed") {
        warning::NotComputed w{t[0].String(), {}, t[1].String()};
        for (const Json& m : j["measures"].items)
            w.measures.push_back(m.String());
        return w;
    }
    if (kind == "damaged")
        return warning::Damaged{t[0].String(), j["counts"][0].Integer(), j["counts"][1].Integer()};
    if (kind == "stopped")
        return warning::ReadingStopped{t[0].String(), t[1].String()};
    throw std::runtime_error("an unknown warning");
}

PairResult PairOf(const Json& j)
{
    PairResult p{j[0].Integer(), j[1].Integer(), {}};
    for (const Json& v : j[2].items)
        p.values.push_back(v.Double());
    return p;
}

Rgb24Image ImageOf(const Json& j)
{
    Rgb24Image image;
    if (j.String().empty())
        return image;
    const std::vector<std::uint8_t> png = Bytes(j.String());
    try {
        image.pixels = media::DecodePng(std::string(png.begin(), png.end()), image.width, image.height);
    } catch (const media::MediaError& e) {
        throw std::runtime_error(e.what());
    }
    return image;
}

SegmentOutcome OutcomeOf(const Json& j)
{
    SegmentOutcome o;
    if (j["error"].type != Json::Type::Null)
        o.error = std::make_exception_ptr(BatchError(static_cast<int>(j["error"]["code"].Integer()), j["error"]["message"].String()));
    o.stopped = j["stopped"].Flag();
    o.sampledDone = j["sampled"].Integer();
    BatchResult& r = o.result;
    r.sourceWidth = static_cast<int>(j["width"].Integer());
    r.sourceHeight = static_cast<int>(j["height"].Integer());
    r.sourceStream = j["stream"].String();
    for (const Json& w : j["warnings"].items)
        r.warnings.push_back(WarningOf(w));
    for (const Json& w : j["pair_warnings"].items)
        o.pairWarnings.emplace_back(static_cast<std::size_t>(w[0].Integer()), WarningOf(w[1]));
    for (const Json& w : j["damage"].items)
        o.damage.push_back(WarningOf(w));
    const auto state = [](const Json& s) { return ReaderState{s[0].Integer(), s[1].Flag()}; };
    o.source = state(j["states"][0]);
    for (std::size_t k = 1; k < j["states"].items.size(); ++k)
        o.encodings.push_back(state(j["states"][k]));
    for (const Json& b : j["inactive"].items)
        o.inactive.push_back(b.Flag());
    for (const Json& n : j["lengths"].items)
        o.lengths.push_back(n.Integer());
    for (const Json& n : j["decoded"].items)
        o.decoded.push_back(n.Integer());
    for (const Json& clip : j["thumbnails"].items) {
        std::unordered_map<std::int64_t, Thumbnail> map;
        for (const Json& t : clip.items) {
            Thumbnail thumbnail;
            const std::vector<std::uint8_t> luma = Bytes(t[1].String());
            if (luma.size() != thumbnail.luma.size())
                throw std::runtime_error("a thumbnail of another size");
            std::copy(luma.begin(), luma.end(), thumbnail.luma.begin());
            thumbnail.mean = t[2].Double();
            thumbnail.norm = t[3].Double();
            map.emplace(t[0].Integer(), thumbnail);
        }
        o.thumbnails.push_back(std::move(map));
    }
    std::map<std::int64_t, Rgb24Image> sources;
    for (const Json& picture : j["sources"].items)
        sources.emplace(picture[0].Integer(), ImageOf(picture[1]));
    for (const Json& e : j["encodings"].items) {
        EncodingResult er;
        er.file = e["file"].String();
        er.stream = e["stream"].String();
        for (const Json& s : e["offsets"].items)
            er.offsets.push_back(StretchOf(s));
        er.offsetFound = e["offset_found"].Flag();
        for (const Json& p : e["pairs"].items)
            er.pairs.push_back(PairOf(p));
        for (const Json& w : e["worst"].items) {
            PairResult pair = PairOf(w[0]);
            const auto source = sources.find(pair.sourceFrame);
            if (source == sources.end())
                throw std::runtime_error("a worst pair without its source picture");
            er.worst.push_back(WorstPair{std::move(pair), source->second, ImageOf(w[1]), ImageOf(w[2])});
        }
        r.encodings.push_back(std::move(er));
    }
    return o;
}

// One share's file as read.
struct ShareFile {
    std::string path;
    Json json;
    int share = 0, shares = 0;
    bool whole = false; // its one segment is the whole comparison
    std::string clips, options, segments; // canonical texts, equal for shares of one comparison
};

std::string Canonical(const Json& j)
{
    switch (j.type) {
    case Json::Type::Null: return "null";
    case Json::Type::Bool: return Bool(j.flag);
    case Json::Type::Number: return j.text;
    case Json::Type::String: return Quoted(j.text);
    case Json::Type::Array: return List(j.items, Canonical);
    case Json::Type::Object: {
        std::string out = "{";
        for (const auto& [key, value] : j.members)
            out += (out.size() > 1 ? "," : "") + Quoted(key) + ":" + Canonical(value);
        return out + "}";
    }
    }
    return {};
}

ShareFile ReadShare(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read " + QuotedPath(path));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ShareFile f;
    f.path = path;
    try {
        f.json = JsonReader(text).Read();
        if (f.json["format"].Integer() != ShareFormat)
            throw std::runtime_error("written by another version");
        f.share = static_cast<int>(f.json["share"].Integer());
        f.shares = static_cast<int>(f.json["shares"].Integer());
        f.whole = f.json["whole"].Flag();
        Json clips;
        clips.type = Json::Type::Array;
        clips.items.push_back(f.json["source"]);
        for (const Json& e : f.json["encodings"].items)
            clips.items.push_back(e);
        // A clip is the same by its size and fingerprint, wherever it lies.
        for (Json& clip : clips.items)
            std::erase_if(clip.members, [](const auto& m) { return m.first == "file"; });
        f.clips = Canonical(clips);
        f.options = Canonical(f.json["options"]);
        f.segments = Canonical(f.json["segments"]);
    } catch (const std::exception& e) {
        throw UsageError(QuotedPath(path) + " is not a share of a comparison written by kalvimo-compare --part (" + e.what() + ")");
    }
    return f;
}

ComparisonOptions OptionsOf(const Json& clips, const Json& o, ComparisonOptions into)
{
    into.source = clips[0]["file"].String();
    into.encodings.clear();
    for (std::size_t k = 1; k < clips.items.size(); ++k)
        into.encodings.push_back(clips[k]["file"].String());
    into.start = o["start"].MaybeInteger();
    into.step = o["step"].MaybeInteger();
    into.count = o["count"].MaybeInteger();
    into.dist = o["dist"].MaybeInteger();
    into.distAuto = o["dist_auto"].Flag();
    into.skipMissing = o["skip_missing"].Flag();
    into.measures.clear();
    for (const Json& m : o["measures"].items)
        into.measures.push_back(m.String());
    into.rankBy = o["rank_by"].String();
    into.worstKept = static_cast<int>(o["worst"].Integer());
    into.sets.clear();
    for (const Json& set : o["sets"].items) {
        EncodingSet named{set["name"].String(), {}};
        for (const Json& file : set["files"].items)
            named.files.push_back(file.String());
        into.sets.push_back(std::move(named));
    }
    into.bdMethod = o["bd_method"].String() == "cubic" ? BdMethod::Cubic : BdMethod::Pchip;
    return into;
}

} // namespace

std::string ShareJson(const ComparisonOptions& options, int share, int shares, const ShareOutcome& outcome)
{
    std::ostringstream out;
    out << "{\n  \"source\": " << ClipJson(options.source) << ",\n  \"encodings\": " << List(options.encodings, ClipJson)
        << ",\n  \"format\": " << ShareFormat << ",\n  \"share\": " << share + 1 << ",\n  \"shares\": " << shares
        << ",\n  \"whole\": " << Bool(outcome.whole && !outcome.indices.empty())
        << ",\n  \"options\": " << OptionsJson(options) << ",\n  \"found\": " << List(outcome.found, [](const std::vector<OffsetStretch>& s) {
               return List(s, StretchJson);
           })
        << ",\n  \"segments\": " << List(outcome.jobs, [](const SegmentJob& job) {
               return "{\"first\":" + std::to_string(job.first) + ",\"paired_before\":" + List(job.pairedBefore, [](bool b) { return Bool(b); })
                      + ",\"last_encoded_before\":" + List(job.lastEncodedBefore, Optional) + "}";
           })
        << ",\n  \"compared\": [";
    // The share's largest pairs are all the join can want of its segments'.
    std::vector<SegmentOutcome> outcomes;
    for (const SegmentOutcome& o : outcome.outcomes)
        outcomes.push_back(o);
    if (!outcomes.empty()) {
        for (std::size_t k = 0; k < outcomes[0].result.encodings.size(); ++k) {
            std::vector<WorstPair> all;
            for (SegmentOutcome& o : outcomes)
                if (k < o.result.encodings.size()) {
                    all.insert(all.end(), o.result.encodings[k].worst.begin(), o.result.encodings[k].worst.end());
                    o.result.encodings[k].worst.clear();
                }
            KeepLargest(all, outcomes[0].result.layout, options.worstKept);
            for (SegmentOutcome& o : outcomes)
                if (k < o.result.encodings.size()) {
                    o.result.encodings[k].worst = std::move(all);
                    break;
                }
        }
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        out << (i ? ",\n    " : "\n    ") << OutcomeJson(outcome.indices[i], outcomes[i]);
    out << "\n  ]\n}\n";
    return out.str();
}

BatchResult JoinShareFiles(const std::vector<std::string>& paths, ComparisonOptions& into)
{
    std::vector<ShareFile> files;
    for (const std::string& path : paths)
        files.push_back(ReadShare(path));
    const ShareFile& first = files.front();
    std::map<int, const ShareFile*> byShare;
    for (const ShareFile& f : files) {
        const std::string named = QuotedPath(f.path) + " (share " + std::to_string(f.share) + " of " + std::to_string(f.shares) + ")";
        if (f.clips != first.clips)
            throw UsageError(named + " compares other clips than " + QuotedPath(first.path));
        if (f.options != first.options)
            throw UsageError(named + " was made with other options than " + QuotedPath(first.path));
        if (f.shares != first.shares || f.share < 1 || f.share > f.shares)
            throw UsageError(named + " belongs to a split into " + std::to_string(f.shares) + " shares, " + QuotedPath(first.path) + " to one into "
                             + std::to_string(first.shares));
        if (const auto [at, added] = byShare.emplace(f.share, &f); !added)
            throw UsageError(QuotedPath(at->second->path) + " and " + QuotedPath(f.path) + " are both share " + std::to_string(f.share) + " of "
                             + std::to_string(f.shares));
    }
    for (int k = 1; k <= first.shares; ++k)
        if (!byShare.count(k))
            throw UsageError("share " + std::to_string(k) + " of " + std::to_string(first.shares) + " is missing (kalvimo-compare ... --part "
                             + std::to_string(k) + "/" + std::to_string(first.shares) + " --json FILE)");
    into = OptionsOf(first.json["encodings"].items.empty() ? Json{} : [&] {
        Json clips;
        clips.type = Json::Type::Array;
        clips.items.push_back(first.json["source"]);
        for (const Json& e : first.json["encodings"].items)
            clips.items.push_back(e);
        return clips;
    }(), first.json["options"], into);
    // A share that met a clip its stretches could not vouch for compared the
    // whole; its result is the run's. Else every share split alike.
    const ShareFile* whole = nullptr;
    for (const ShareFile& f : files)
        if (f.whole)
            whole = &f;
    const ShareFile& plan = whole ? *whole : first;
    if (!whole)
        for (const ShareFile& f : files)
            if (f.segments != first.segments)
                throw UsageError(QuotedPath(f.path) + " split the comparison otherwise than " + QuotedPath(first.path)
                                 + ": its clips were read differently; run every share again");
    std::vector<SegmentJob> jobs;
    std::vector<std::vector<OffsetStretch>> found;
    std::vector<SegmentOutcome> outcomes;
    try {
        for (const Json& s : plan.json["found"].items) {
            found.emplace_back();
            for (const Json& stretch : s.items)
                found.back().push_back(StretchOf(stretch));
        }
        for (const Json& s : plan.json["segments"].items) {
            SegmentJob job;
            job.first = s["first"].Integer();
            for (const Json& b : s["paired_before"].items)
                job.pairedBefore.push_back(b.Flag());
            for (const Json& n : s["last_encoded_before"].items)
                job.lastEncodedBefore.push_back(n.MaybeInteger());
            jobs.push_back(std::move(job));
        }
        outcomes.resize(jobs.size());
        std::vector<bool> have(jobs.size(), false);
        for (const ShareFile& f : files) {
            if (whole && &f != whole)
                continue;
            for (const Json& o : f.json["compared"].items) {
                const auto i = static_cast<std::size_t>(o["index"].Integer());
                if (i >= jobs.size() || have[i])
                    throw std::runtime_error("segment " + std::to_string(i) + " twice or out of range");
                outcomes[i] = OutcomeOf(o);
                have[i] = true;
            }
        }
        for (std::size_t i = 0; i < jobs.size(); ++i)
            if (!have[i])
                throw std::runtime_error("segment " + std::to_string(i) + " compared by no share");
    } catch (const std::runtime_error& e) {
        throw UsageError("the shares do not make up one comparison (" + std::string(e.what()) + ")");
    }
    // Each outcome's result carries the run's layout for the join.
    for (SegmentOutcome& o : outcomes)
        o.result.layout = MeasureLayout(into.measures);
    return JoinShares(into, found, jobs, outcomes);
}

} // namespace kalvimo::batch
