// An output file of kalvimo-compare (--csv, --json, --report, the worst
// pairs' pictures), written whole or not at all: checked before any decoding, written at the end through a temporary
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

// A file being written beside the one it will replace, "<folder>/.<name>.XXXXXX":
// renamed over that file by Commit, removed when destroyed uncommitted, and
// removed on SIGINT, SIGTERM or SIGHUP while it exists (RemoveTemporariesOnSignals).
class TemporaryFile {
public:
    // Creates the file; throws std::system_error when it cannot.
    explicit TemporaryFile(const std::string& replacing);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // Closes the file and renames it over the file it replaces: 0, or the
    // errno of the failure (the file is then removed).
    int Commit();

private:
    std::string m_path, m_replacing;
    int m_fd = -1;
    int m_slot = -1; // its place among the files the signal handler removes
};

// From now on SIGINT, SIGTERM and SIGHUP (a closed terminal or a dropped
// remote session) first remove the temporary files under way,
// then end the process as those signals do.
void RemoveTemporariesOnSignals();

// png with a text chunk that marks it as the tool's picture, so that a later
// run may replace it and nothing else.
std::string MarkedPng(const std::string& png);

// What an output file holds, as the tool recognises its own earlier results.
enum class FileKind { Csv, Json, Report, WorstPicture };

class OutputFile {
public:
    // Checks that path can be written with a file of the kind, for option
    // (e.g. "--csv"; "--worst-dir" for one of the worst pairs' PNG pictures,
    // named in messages): not empty, not a folder, not
    // one of the inputs, in a folder where a file can be made; an existing
    // file only when it is writable and empty or an earlier result of the
    // tool of the same kind. A link is followed to the file it names, which
    // is then the one checked and replaced, also when it does not exist yet.
    // Throws UsageError naming the file and what to do; inputsAre says what
    // the inputs are, for that message.
    OutputFile(FileKind kind, std::string option, std::string path, const std::vector<std::string>& inputs,
               const std::string& inputsAre = "one of the clips to compare");

    // Writes contents. Returns an empty string, or what went wrong; then the
    // file of that name, if one was there, is left as it was.
    std::string Write(const std::string& contents) const;

    const std::string& Option() const { return m_option; }
    const std::string& Path() const { return m_path; }

private:
    FileKind m_kind;
    std::string m_option, m_path;
    std::string m_target;   // the file replaced: m_path, or the file a link at m_path names
    bool m_special = false; // an existing device or pipe, or a path under /dev or /proc: written in place
};

} // namespace kalvimo::batch
