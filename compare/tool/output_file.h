// An output file of kalvimo-compare (--csv, --json), written whole or not at
// all: checked before any decoding, written at the end through a temporary
// file beside it that replaces it only once complete, flushed and closed.
#pragma once

#include <string>
#include <vector>

namespace kalvimo::batch {

// Both paths name one file (also through links or other spellings).
bool SameFile(const std::string& a, const std::string& b);

// Makes a file in folder and removes it again, so that a folder that cannot
// be written is found before any decoding: 0, or the errno of the failure.
int TryCreatingIn(const std::string& folder);

class OutputFile {
public:
    // Checks that path can be written for option (e.g. "--csv"): not empty,
    // not a folder, not one of the inputs, in a folder where a file can be
    // made; an existing file only when it is writable and empty or an
    // earlier result of the tool of the same kind. Throws UsageError naming
    // the file and what to do.
    OutputFile(std::string option, std::string path, const std::vector<std::string>& inputs);

    // Writes contents. Returns an empty string, or what went wrong; then the
    // file of that name, if one was there, is left as it was.
    std::string Write(const std::string& contents) const;

    const std::string& Option() const { return m_option; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_option, m_path;
    std::string m_target;   // the file replaced: m_path, or the file a link at m_path names
    bool m_special = false; // an existing device or pipe, or a path under /dev or /proc: written in place
};

} // namespace kalvimo::batch
