// Paths as the tool's messages and tables name them.
#pragma once

#include <string>

namespace kalvimo::batch {

// A path's file name, for messages; the path itself when it has none.
std::string FileNameOf(const std::string& path);

// path as the user gave it, for a line of text: control characters written
// as escapes ("\n", "\t", "\x1b"), so that a name cannot break a line or
// forge one.
std::string PathText(const std::string& path);
// PathText in single quotes, as messages name files.
std::string QuotedPath(const std::string& path);

} // namespace kalvimo::batch
