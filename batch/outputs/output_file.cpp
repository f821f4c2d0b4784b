#include "output_file.h"

#include "encoded_text.h"
#include "errors.h"
#include "path_text.h"
#include "result.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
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

// The temporary files under way, for the signal handler, which may only
// read plain memory and call unlink: a slot is Free, Filling while its name
// is copied in, Ready once the handler may remove the file it names.
enum SlotState : int { Free, Filling, Ready };
constexpr int TemporarySlots = 16;
char g_temporaries[TemporarySlots][PATH_MAX];
std::atomic<int> g_slots[TemporarySlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int Register(const std::string& name)
{
    if (name.size() >= PATH_MAX)
        return -1;
    for (int slot = 0; slot < TemporarySlots; ++slot) {
        int expected = Free;
        if (g_slots[slot].compare_exchange_strong(expected, Filling)) {
            std::memcpy(g_temporaries[slot], name.c_str(), name.size() + 1);
            g_slots[slot].store(Ready);
            return slot;
        }
    }
    return -1; // more writes at once than slots: that file is not removed on a signal
}

void Unregister(int slot)
{
    if (slot >= 0)
        g_slots[slot].store(Free);
}

extern "C" void RemoveTemporariesAndDie(int signal)
{
    const int saved = errno;
    for (int slot = 0; slot < TemporarySlots; ++slot)
        if (g_slots[slot].load() == Ready)
            unlink(g_temporaries[slot]);
    errno = saved;
    // The handler was installed to run once: the signal now ends the
    // process as it would have without it, for the caller to see.
    raise(signal);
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

// Marks the worst pairs' PNG pictures as the tool's: a tEXt chunk right
// after the header, within the first bytes that KindWritten reads.
const std::string PngSignature = "\x89PNG\r\n\x1a\n";
const std::string PngMark = std::string("tEXtSoftware") + '\0' + "kalvimo-compare";

// Which of the tool's outputs head begins as, if any: an older result of
// the tool may be replaced by one of the same kind, any other file may be
// somebody's work. (A part file begins as the JSON does: the two may
// replace each other, as they are written to the file --json names.)
std::optional<FileKind> KindWritten(const std::string& head)
{
    // A comparison's, or a test set's (kalvimo-compare run).
    if (head.rfind("encoding,kind,", 0) == 0 || head.rfind("kind,class,source,", 0) == 0)
        return FileKind::Csv;
    const std::size_t at = head.find_first_not_of(" \t\r\n", head.empty() ? 0 : 1);
    if (head.rfind('{', 0) == 0 && at != std::string::npos && (head.compare(at, 8, "\"source\"") == 0 || head.compare(at, 10, "\"test_set\"") == 0
                                                                        || head.compare(at, 15, "\"test_set_part\"") == 0))
        return FileKind::Json;
    if (head.rfind("<!DOCTYPE html>", 0) == 0 && head.find("<title>Kalvimo: ") != std::string::npos)
        return FileKind::Report;
    if (head.rfind(PngSignature, 0) == 0 && head.find(PngMark) != std::string::npos)
        return FileKind::WorstPicture;
    return std::nullopt;
}

std::string BigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8), static_cast<char>(value)};
}

// What each kind is, for a message that names another kind.
std::string KindName(FileKind kind)
{
    switch (kind) {
    case FileKind::Csv: return "CSV";
    case FileKind::Json: return "JSON";
    case FileKind::Report: return "HTML report";
    case FileKind::WorstPicture: return "worst-pair picture";
    }
    return {};
}

// Where a chain of symbolic links at path ends, also when the file it names
// does not exist (yet); path itself when it is no link. Relative links are
// taken from the folder of the link.
fs::path LinkTarget(const fs::path& path)
{
    fs::path at = fs::absolute(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path next = fs::read_symlink(at, ec);
        if (ec)
            break;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    const fs::path resolved = fs::weakly_canonical(at, ec);
    return ec ? at.lexically_normal() : resolved;
}

// A path under /dev or /proc (/dev/stdout, /proc/self/fd/1): a stream the
// caller opened, to be written in place and at its end, never replaced.
// The longest file name, in bytes, that folder's file system takes.
long LongestName(const fs::path& folder)
{
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? longest : 255;
}

bool IsSystemPath(const std::string& path)
{
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    return absolute.rfind("/dev/", 0) == 0 || absolute.rfind("/proc/", 0) == 0;
}

} // namespace

TemporaryFile::TemporaryFile(const std::string& replacing) : m_replacing(replacing)
{
    // A name near the file system's limit leaves no room for the marks
    // around it: such a file is written under the tool's own name.
    const fs::path folder = FolderOf(replacing);
    std::string hidden = "." + fs::path(replacing).filename().string() + ".XXXXXX";
    if (hidden.size() > static_cast<std::size_t>(LongestName(folder)))
        hidden = ".kalvimo-compare.XXXXXX";
    m_path = (folder / hidden).string();
    m_fd = mkostemp(m_path.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw std::system_error(errno, std::generic_category());
    m_slot = Register(m_path);
}

TemporaryFile::~TemporaryFile()
{
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
    Unregister(m_slot);
}

int TemporaryFile::Commit()
{
    const int fd = m_fd;
    m_fd = -1;
    int error = close(fd) == 0 ? 0 : errno;
    if (!error && rename(m_path.c_str(), m_replacing.c_str()) != 0)
        error = errno;
    if (error)
        unlink(m_path.c_str());
    Unregister(m_slot);
    m_slot = -1;
    return error;
}

void RemoveTemporariesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

std::string MarkedPng(const std::string& png)
{
    // The header chunk is first and 25 bytes long: length, type, 13 data bytes, CRC.
    constexpr std::size_t AfterHeader = 8 + 25;
    if (png.size() < AfterHeader || png.rfind(PngSignature, 0) != 0)
        return png;
    const std::string data = PngMark.substr(4); // the chunk's data, without its type
    const std::string chunk = BigEndian(static_cast<std::uint32_t>(data.size())) + PngMark + BigEndian(Crc32(PngMark));
    return png.substr(0, AfterHeader) + chunk + png.substr(AfterHeader);
}

OutputFile::OutputFile(FileKind kind, std::string option, std::string path, const std::vector<std::string>& inputs, const std::string& inputsAre)
    : m_kind(kind), m_option(std::move(option)), m_path(std::move(path)), m_target(m_path)
{
    if (m_path.empty())
        throw UsageError(m_option + " needs a file name");
    const std::string named = QuotedPath(m_path) + " (" + m_option + ")";
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    if (fs::exists(status)) {
        if (fs::is_directory(status))
            throw UsageError(named + " is a folder: give the name of a file to write");
        for (const std::string& input : inputs)
            if (fs::equivalent(m_path, input, ec))
                throw UsageError(named + " is " + inputsAre + ", and writing it would destroy it: give another file name");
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
        const std::optional<FileKind> kind = KindWritten(head);
        if (!head.empty() && kind != m_kind) {
            if (kind)
                throw UsageError(named + " exists and is kalvimo-compare's " + KindName(*kind) + ", not its " + KindName(m_kind)
                                 + ", and writing it would destroy it: give another file name, or remove the file first");
            if (head.find('\0') != std::string::npos)
                throw UsageError(named + " exists and is not a text file (a clip?), and writing it would destroy it: give another file name, "
                                         "or remove the file first");
            throw UsageError(named + " exists and is not a file that kalvimo-compare wrote, and writing it would destroy it: give "
                                     "another file name, or remove the file first");
        }
    }
    // Through a link, the file it names is replaced and the link stays; a
    // link to a file that does not exist yet makes that file.
    m_target = LinkTarget(m_path).string();
    if (const int error = TryCreatingIn(FolderOf(m_target).string()))
        throw UsageError("cannot create " + named + " (" + ErrorText(error) + "): give a file in a folder that exists and can be written");
    const long longest = LongestName(FolderOf(m_target));
    if (fs::path(m_target).filename().string().size() > static_cast<std::size_t>(longest))
        throw UsageError("cannot create " + named + " (" + ErrorText(ENAMETOOLONG) + "): give a name of at most " + std::to_string(longest)
                         + " bytes");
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
    const std::string cannot = "cannot write " + QuotedPath(m_path);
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

    std::unique_ptr<TemporaryFile> temporary;
    try {
        temporary = std::make_unique<TemporaryFile>(m_target);
    } catch (const std::system_error& e) {
        return cannot + " (" + ErrorText(e.code().value()) + ")";
    }
    const auto fail = [&](int error) {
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
    const int fd = temporary->Descriptor();
    int error = WriteAll(fd, contents);
    if (!error && fsync(fd) != 0)
        error = errno;
    if (!error && fchmod(fd, mode) != 0)
        error = errno;
    if (error)
        return fail(error);
    if (const int failed = temporary->Commit())
        return fail(failed);
    return {};
}

} // namespace kalvimo::batch
