/*
 * Turns text and bytes into forms that files, web pages and terminals accept, each function
 * building a new value and sharing no state. The UTF-8 check, the width count and the JSON quoting
 * walk the text by whole characters, handling ASCII themselves and leaving the rest to one strict
 * sequence decoder that answers 0 for a bad byte. HTML and URL escaping work byte by byte. Base64
 * and the checksum are computed by libavutil, with sizes bounded here before they are narrowed to
 * int.
 */
#include "encoded_text.h"

extern "C" {
#include <libavutil/base64.h>
#include <libavutil/crc.h>
}

#include <cstdio>
#include <utility>
#include <limits>
#include <stdexcept>

namespace kalvimo::batch {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t i)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the text fails the checks below without a bounds test of its own.
    const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned lead = byte(i);
    const auto continuation = [&](std::size_t k) { return (byte(k) & 0xc0) == 0x80; };
    // Leads 0xc0 and 0xc1 are left out because they could only spell ASCII in two bytes.
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        const unsigned second = byte(i + 1);
        // After 0xe0, a second byte under 0xa0 would be an overlong form; after 0xed, one from
        // 0xa0 up would encode a surrogate, U+D800 to U+DFFF.
        const bool valid = continuation(i + 1) && continuation(i + 2) && !(lead == 0xe0 && second < 0xa0) && !(lead == 0xed && second >= 0xa0);
        return valid ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        const unsigned second = byte(i + 1);
        // After 0xf0, a second byte under 0x90 is overlong; after 0xf4, one from 0x90 up passes
        // U+10FFFF.
        const bool valid = continuation(i + 1) && continuation(i + 2) && continuation(i + 3) && !(lead == 0xf0 && second < 0x90)
                           && !(lead == 0xf4 && second >= 0x90);
        return valid ? 4 : 0;
    }
    // ASCII ends here too, so callers must deal with bytes under 0x80 before they take 0 to mean
    // invalid.
    return 0;
}

} // namespace

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8Length(text, i);
        if (!length)
            return false;
        i += length;
    }
    return true;
}

std::size_t DisplayWidth(const std::string& text)
{
    // The common ranges of zero-width combining marks and of double-width
    // characters (Unicode's East Asian Width W and F), as terminals draw them.
    static constexpr std::pair<char32_t, char32_t> Combining[] = {
        {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x0610, 0x061a}, {0x064b, 0x065f}, {0x1ab0, 0x1aff},
        {0x1dc0, 0x1dff}, {0x200b, 0x200f}, {0x20d0, 0x20ff}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f}};
    static constexpr std::pair<char32_t, char32_t> Wide[] = {
        {0x1100, 0x115f}, {0x2e80, 0x303e}, {0x3041, 0x33ff}, {0x3400, 0x4dbf}, {0x4e00, 0x9fff}, {0xa000, 0xa4cf},
        {0xac00, 0xd7a3}, {0xf900, 0xfaff}, {0xfe30, 0xfe4f}, {0xff00, 0xff60}, {0xffe0, 0xffe6}, {0x1f300, 0x1f64f},
        {0x1f900, 0x1f9ff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd}};
    const auto in = [](char32_t c, const auto& ranges) {
        for (const auto& [first, last] : ranges)
            if (c >= first && c <= last)
                return true;
        return false;
    };
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : Utf8Length(text, i);
        // An invalid byte has length 0; stepping over it alone lets decoding resume at the next
        // byte.
        if (length <= 1) {
            ++width;
            ++i;
            continue;
        }
        // The mask keeps the lead's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For
        // C3 A9, 0xc3 gives 3, then 3 << 6 | 0x29 is U+00E9.
        char32_t c = lead & (0xff >> (length + 1));
        for (std::size_t k = 1; k < length; ++k)
            c = c << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        width += in(c, Combining) ? 0 : in(c, Wide) ? 2 : 1;
        i += length;
    }
    return width;
}

std::string HtmlText(const std::string& text)
{
    std::string out;
    // One pass over the input, so the '&' of a reference just written is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string UrlPath(const std::string& path)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 0x7f as
        // well; a space, 0x20, becomes %20.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~'
            || c == '/')
            out += c;
        else
            out += {'%', Hex[byte >> 4], Hex[byte & 15]};
    }
    return out;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = Utf8Length(text, i);
            out += length ? text.substr(i, length) : "\xef\xbf\xbd";
            // Each invalid byte gets its own replacement character, and valid text right after it
            // is kept.
            i += length ? length : 1;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + '"';
}

std::string Base64(const std::uint8_t* bytes, std::size_t size)
{
    // Keeps the encoded size, four characters per three bytes begun plus a NUL, within int for the
    // casts below.
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4 * 3 - 3))
        throw std::length_error("too many bytes for base64");
    // Five bytes need 9: two groups of four characters and the NUL, which is cut off at the end to
    // leave 8.
    std::string out(AV_BASE64_SIZE(size), '\0');
    if (!av_base64_encode(out.data(), static_cast<int>(out.size()), bytes, static_cast<int>(size)))
        throw std::length_error("too many bytes for base64");
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

std::optional<std::vector<std::uint8_t>> FromBase64(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // The size is an upper bound, with one byte more so that empty text still has a buffer;
    // padding makes the result shorter, so it is cut to the count decoded.
    std::vector<std::uint8_t> out(AV_BASE64_DECODE_SIZE(text.size()) + 1);
    const int got = av_base64_decode(out.data(), text.c_str(), static_cast<int>(out.size()));
    if (got < 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(got));
    return out;
}

std::uint32_t Crc32(const std::string& bytes)
{
    const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
    // av_crc inverts neither its start value nor its result, so both inversions of the standard
    // CRC-32 are done here; empty input gives 0.
    return av_crc(table, 0xffffffffu, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ^ 0xffffffffu;
}

} // namespace kalvimo::batch
