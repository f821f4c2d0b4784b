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

// The file's first bytes, up to size.
std::string Head(const std::string& path, std::size_t size)
{
    std::string head(size, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = read(fd, head.data(), size);
    close(fd);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return head;
}

// Whether head begins as the tool writes option's file: an older result of
// the tool may be replaced, any other file may be somebody's work.
bool WrittenByUs(const std::string& option, const std::string& head)
{
    if (option == "--csv")
        return head.rfind("encoding,kind,", 0) == 0;
    if (option == "--json") {
        const std::size_t at = head.find_first_not_of(" \t\r\n", head.empty() ? 0 : 1);
        return head.rfind('{', 0) == 0 && at != std::string::npos && head.compare(at, 8, "\"source\"") == 0;
    }
    return head.rfind("<!DOCTYPE html>", 0) == 0 && head.find("<title>Kalvimo: ") != std::string::npos;
}

// A path under /dev or /proc (/dev/stdout, /proc/self/fd/1): a stream the
// caller opened, to be written in place and at its end, never replaced.
bool IsSystemPath(const std::string& path)
{
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    return absolute.rfind("/dev/", 0) == 0 || absolute.rfind("/proc/", 0) == 0;
}

} // namespace

OutputFile::OutputFile(std::string option, std::string path, const std::vector<std::string>& inputs)
    : m_option(std::move(option)), m_path(std::move(path)), m_target(m_path)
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
        if (!fs::is_regular_file(status) || IsSystemPath(m_path)) {
            // A device, a pipe, or standard output however it was redirected:
            // written in place.
            if (access(m_path.c_str(), W_OK) != 0)
                throw UsageError("cannot write " + named + " (" + ErrorText(errno) + ")");
            m_special = true;
            return;
        }
        struct stat existing {};
        if (access(m_path.c_str(), W_OK) != 0 || (stat(m_path.c_str(), &existing) == 0 && (existing.st_mode & S_IWUSR) == 0))
            throw UsageError(named + " exists and is read-only: give another file name, or make it writable first");
        const std::string head = Head(m_path, 4096);
        if (head.find('\0') != std::string::npos)
            throw UsageError(named + " exists and is not a text file (a clip?), and writing it would destroy it: give another file name, "
                                     "or remove the file first");
        if (!head.empty() && !WrittenByUs(m_option, head))
            throw UsageError(named + " exists and is not a file that kalvimo-compare wrote, and writing it would destroy it: give "
                                     "another file name, or remove the file first");
        // Through a link, the file it names is replaced and the link stays.
        m_target = fs::canonical(m_path, ec).string();
        if (ec)
            m_target = m_path;
    }
    if (const int error = TryCreatingIn(FolderOf(m_target).string()))
        throw UsageError("cannot create " + named + " (" + ErrorText(error) + "): give a file in a folder that exists and can be written");
}

int TryCreatingIn(const std::string& folder)
{
    std::string probe = (fs::path(folder) / ".kalvimo-compare.XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return errno;
    close(fd);
    unlink(probe.c_str());
    return 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::weakly_canonical(fs::absolute(a, ec), ec) == fs::weakly_canonical(fs::absolute(b, ec), ec);
}

std::string OutputFile::Write(const std::string& contents) const
{
    const std::string cannot = "cannot write '" + m_path + "'";
    if (m_special) {
        // At the end: standard output redirected to a file already holds the
        // table, which a write from its start would overwrite.
        const int fd = open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0)
            return cannot + " (" + ErrorText(errno) + ")";
        const int error = WriteAll(fd, contents);
        const bool closed = close(fd) == 0;
        if (error || !closed)
            return cannot + " (" + ErrorText(error ? error : errno) + ")";
        return {};
    }

    std::string temporary;
    const int fd = MakeTemporary(m_target, temporary);
    if (fd < 0)
        return cannot + " (" + ErrorText(errno) + ")";
    const auto fail = [&](int error) {
        unlink(temporary.c_str());
        return cannot + " (" + ErrorText(error) + "); a file of that name that was there is left as it was";
    };
    // The permissions a new file gets, or those of the file it replaces.
    struct stat existing {};
    mode_t mode = 0;
    if (stat(m_target.c_str(), &existing) == 0) {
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
    if (rename(temporary.c_str(), m_target.c_str()) != 0)
        return fail(errno);
    return {};
}

} // namespace kalvimo::batch
