/*
 * Turns paths and error texts into strings that fit on one line of output. QuotedPath puts quotes
 * round what PathText escapes, while FileNameOf only cuts the path and escapes nothing.
 */
#include "path_text.h"

#include <filesystem>

namespace kalvimo::batch {

std::string FileNameOf(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

std::string PathText(const std::string& path)
{
    std::string text;
    for (const char c : path) {
        // Compared as unsigned, so that bytes from 0x80 up, as in UTF-8 names, are kept even where
        // char is signed.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            text += c;
            continue;
        }
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default: {
            static const char digits[] = "0123456789abcdef";
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
        }
    }
    return text;
}

std::string QuotedPath(const std::string& path)
{
    return "'" + PathText(path) + "'";
}

} // namespace kalvimo::batch
