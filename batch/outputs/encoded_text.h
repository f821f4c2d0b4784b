// Text and bytes as the tool's files carry them: JSON strings, HTML text,
// URL paths, base64, and the CRC of PNG chunks; one writer of each for every output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::batch {

// text is valid UTF-8 throughout.
bool IsUtf8(const std::string& text);

// How many columns text takes on a terminal: a character one, a combining
// mark none, a wide (East Asian, emoji) character two, a byte that is not
// UTF-8 one (shown as a replacement).
std::size_t DisplayWidth(const std::string& text);

// text as a JSON string, quotes included: '"', '\' and control characters
// escaped ("\n", "\r", "\t", else "\u00XX"); bytes that are not UTF-8 (a
// file name from another encoding) become U+FFFD, so that the document
// stays valid. Every JSON the tool writes quotes its strings with this.
std::string JsonString(const std::string& text);

// text for an HTML page, in an element or a quoted attribute: '&', '<',
// '>', '"' and '\'' as character references.
std::string HtmlText(const std::string& text);

// A relative path as a URL's path: every byte but letters, digits, '-',
// '.', '_', '~' and '/' percent-encoded.
std::string UrlPath(const std::string& path);

// Standard base64 with padding (RFC 4648), as libavutil writes it.
std::string Base64(const std::uint8_t* bytes, std::size_t size);
// The bytes of a base64 text; nullopt when it is not base64.
std::optional<std::vector<std::uint8_t>> FromBase64(const std::string& text);

// CRC-32 as PNG chunks and zip files carry it (ISO 3309, reflected).
std::uint32_t Crc32(const std::string& bytes);

} // namespace kalvimo::batch
