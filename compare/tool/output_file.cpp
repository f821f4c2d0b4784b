#include "output_file.h"

#include "batch_comparison.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;

std::string ErrorText(int error)
{
    return std::strerror(error);
}

fs::path FolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// A new file beside path, "<folder>/.<name>.XXXXXX", made with mkstemp; its
// descriptor, or -1 with errno set.
int MakeTemporary(const std::string& path, std::string& name)
{
    name = (FolderOf(path) / ("." + fs::path(path).filename().string() + ".XXXXXX")).string();
    return mkstemp(name.data());
}

// Writes all of contents to fd; 0, or the errno of the failure.
int WriteAll(int fd, const std::string& contents)
{
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

// No NUL byte in the file's first 4 KB: a table or a document, not a clip
// that --csv took for its file because its value was forgotten.
bool LooksLikeText(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char head[4096];
    const ssize_t size = read(fd, head, sizeof head);
    close(fd);
    return size <= 0 || std::memchr(head, '\0', static_cast<std::size_t>(size)) == nullptr;
}

} // namespace

OutputFile::OutputFile(std::string option, std::string path, const std::vector<std::string>& inputs)
    : m_option(std::move(option)), m_path(std::move(path))
{
    if (m_path.empty())
        throw UsageError(m_option + " needs a file name");
    const std::string named = "'" + m_path + "' (" + m_option + ")";
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            throw UsageError(named + " is a folder: give the name of a file to write");
        for (const std::string& input : inputs)
            if (fs::equivalent(m_path, input, ec))
                throw UsageError(named + " is one of the clips to compare, and writing it would destroy the clip: give another file name");
        if (fs::is_regular_file(status) && !LooksLikeText(m_path))
            throw UsageError(named + " exists and is not a text file (a clip?), and writing it would destroy it: give another file name, "
                                     "or remove the file first");
        if (!fs::is_regular_file(status)) {
            // A device or a pipe (/dev/stdout, a named pipe): written in place.
            if (access(m_path.c_str(), W_OK) != 0)
                throw UsageError("cannot write " + named + " (" + ErrorText(errno) + ")");
            m_special = true;
            return;
        }
    }
    // Make a file beside it and remove it again now, so that a path that
    // cannot be written costs no decoding.
    std::string probe;
    const int fd = MakeTemporary(m_path, probe);
    if (fd < 0)
        throw UsageError("cannot create " + named + " (" + ErrorText(errno) + "): give a file in a folder that exists and can be written");
    close(fd);
    unlink(probe.c_str());
}

bool OutputFile::SameFileAs(const OutputFile& other) const
{
    std::error_code ec;
    if (fs::equivalent(m_path, other.m_path, ec))
        return true;
    const fs::path a = fs::weakly_canonical(fs::absolute(m_path, ec), ec), b = fs::weakly_canonical(fs::absolute(other.m_path, ec), ec);
    return a == b;
}

std::string OutputFile::Write(const std::string& contents) const
{
    const std::string cannot = "cannot write '" + m_path + "'";
    if (m_special) {
        const int fd = open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return cannot + " (" + ErrorText(errno) + ")";
        const int error = WriteAll(fd, contents);
        const bool closed = close(fd) == 0;
        if (error || !closed)
            return cannot + " (" + ErrorText(error ? error : errno) + ")";
        return {};
    }

    std::string temporary;
    const int fd = MakeTemporary(m_path, temporary);
    if (fd < 0)
        return cannot + " (" + ErrorText(errno) + ")";
    const auto fail = [&](int error) {
        unlink(temporary.c_str());
        return cannot + " (" + ErrorText(error) + "); a file of that name that was there is left as it was";
    };
    // The permissions a new file gets, or those of the file it replaces.
    struct stat existing {};
    mode_t mode = 0;
    if (stat(m_path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int error = WriteAll(fd, contents);
    if (!error && fsync(fd) != 0)
        error = errno;
    if (!error && fchmod(fd, mode) != 0)
        error = errno;
    if (close(fd) != 0 && !error)
        error = errno;
    if (error)
        return fail(error);
    if (rename(temporary.c_str(), m_path.c_str()) != 0)
        return fail(errno);
    return {};
}

} // namespace kalvimo::batch
