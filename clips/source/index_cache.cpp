/*
 * Keeps frame indexes on disk between runs. StoreIndex turns an index into bytes with Encode,
 * appends a checksum, swaps the file into place and then lets Trim bound the folder. LoadIndex
 * reads the entry back and lets Decode turn it down unless the checksum, path, libraries and file
 * identity agree. Encode and Decode must handle the same fields in the same order and widths.
 * Nothing is held in memory between calls: loading, storing and removing each check the folder
 * again through PrepareCacheFolder. The modification time LoadIndex sets on an entry is what Trim
 * sorts by.
 */
#include "index_cache.h"

#include "decoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kalvimo::media {
namespace {

namespace fs = std::filesystem;

// Change these bytes whenever the fields Encode writes change: Makers tells library versions
// apart, not entry layouts.
constexpr char Magic[8] = {'K', 'L', 'V', 'I', 'D', 'X', '0', '2'};
// Bytes read from each end of the video for its fingerprint.
constexpr std::size_t FingerprintBytes = 64 << 10;
// After a store leaves more than MaxCacheBytes, entries go until this is left.
constexpr std::uint64_t TrimmedCacheBytes = MaxCacheBytes * 3 / 4;
// Frames an entry may hold: four days of video at 60 frames a second.
constexpr std::uint64_t MaxFrames = 20'000'000;

// What made an entry besides the file: the libraries that demuxed and
// decoded it (another version may number or decode the same file's pictures
// otherwise) and the picture fingerprint.
struct Makers {
    // The initialisers ask the libraries loaded at run time, so a default-made Makers describes
    // this process. Encode stores such a value and Decode compares the stored one with a fresh
    // one.
    std::uint32_t avformat = avformat_version();
    std::uint32_t avcodec = avcodec_version();
    std::uint32_t avutil = avutil_version();
    std::uint32_t swscale = swscale_version();
    std::uint32_t fingerprint = PictureHashVersion;
    bool operator==(const Makers&) const = default;
};

std::string EntryPath(const std::string& folder, const std::string& path)
{
    char name[40];
    // The zero padding gives names of one length, 26 characters. Two paths with the same hash
    // would share a file; Decode compares the stored path, so one never gets the other's index.
    std::snprintf(name, sizeof name, "index-%016llx.bin", static_cast<unsigned long long>(HashBytes(path.data(), path.size())));
    return (fs::path(folder) / name).string();
}

// Appends values as raw bytes in the machine's own byte order. Fields are put one by one rather
// than as whole structs, so padding never reaches the file or its checksum.
class Writer {
public:
    template <typename T>
    void Put(const T& value)
    {
        const auto* bytes = reinterpret_cast<const char*>(&value);
        m_bytes.append(bytes, sizeof value);
    }
    void PutText(const std::string& text)
    {
        Put(static_cast<std::uint32_t>(text.size()));
        m_bytes += text;
    }
    std::string& Bytes() { return m_bytes; }

private:
    std::string m_bytes;
};

// Reads back what Writer put. It refers to the caller's string, which must outlive it. The
// position never passes the end, so the subtractions of m_at cannot wrap.
class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
    template <typename T>
    bool Get(T& value)
    {
        if (m_bytes.size() - m_at < sizeof value)
            return false;
        std::memcpy(&value, m_bytes.data() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool GetText(std::string& text)
    {
        std::uint32_t size = 0;
        // The stored length is checked against what is left before anything is copied. After a
        // failure here the position may already be past the length, so the caller must give up.
        if (!Get(size) || m_bytes.size() - m_at < size)
            return false;
        text.assign(m_bytes, m_at, size);
        m_at += size;
        return true;
    }
    std::size_t Left() const { return m_bytes.size() - m_at; }

private:
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

// The entry's contents before its checksum.
std::string Encode(const std::string& path, const FileIdentity& id, const FileIndex& index)
{
    Writer w;
    w.Bytes().append(Magic, sizeof Magic);
    w.PutText(path);
    const Makers makers;
    w.Put(makers.avformat);
    w.Put(makers.avcodec);
    w.Put(makers.avutil);
    w.Put(makers.swscale);
    w.Put(makers.fingerprint);
    w.Put(id.size);
    w.Put(id.modified);
    w.Put(id.fingerprint);
    // Flags and ints are cast to fixed widths, which must match the variables Decode reads them
    // into.
    w.Put(static_cast<std::uint8_t>(index.hashed));
    w.Put(static_cast<std::uint8_t>(index.damaged));
    w.Put(static_cast<std::uint8_t>(index.timestampsUnique));
    w.Put(static_cast<std::int32_t>(index.threads));
    w.Put(static_cast<std::int32_t>(index.width));
    w.Put(static_cast<std::int32_t>(index.height));
    w.Put(index.frameRate);
    w.Put(static_cast<std::uint64_t>(index.frames.size()));
    for (const IndexedFrame& f : index.frames) {
        w.Put(f.pts);
        w.Put(f.pos);
        w.Put(f.hash);
        w.Put(static_cast<std::uint8_t>(f.key));
    }
    // Bytes() returns a reference, so without the move the whole entry would be copied.
    return std::move(w.Bytes());
}

std::optional<FileIndex> Decode(const std::string& bytes, const std::string& path, const FileIdentity& id)
{
    // At least 16 bytes, the magic and the checksum, must be there, or the subtraction for body
    // would wrap.
    if (bytes.size() < sizeof Magic + sizeof(std::uint64_t) || std::memcmp(bytes.data(), Magic, sizeof Magic) != 0)
        return std::nullopt;
    const std::size_t body = bytes.size() - sizeof(std::uint64_t);
    std::uint64_t checksum = 0;
    std::memcpy(&checksum, bytes.data() + body, sizeof checksum);
    // Checked before any field is parsed, so a truncated or altered entry stops here.
    if (checksum != HashBytes(bytes.data(), body))
        return std::nullopt;
    const std::string content = bytes.substr(sizeof Magic, body - sizeof Magic);
    Reader r(content);
    std::string storedPath;
    FileIdentity stored;
    Makers makers;
    std::uint8_t hashed = 0, damaged = 0, unique = 0;
    std::int32_t threads = 0, width = 0, height = 0;
    FileIndex index;
    std::uint64_t count = 0;
    if (!r.GetText(storedPath) || !r.Get(makers.avformat) || !r.Get(makers.avcodec) || !r.Get(makers.avutil) || !r.Get(makers.swscale)
        || !r.Get(makers.fingerprint) || !r.Get(stored.size) || !r.Get(stored.modified) || !r.Get(stored.fingerprint) || !r.Get(hashed)
        || !r.Get(damaged) || !r.Get(unique) || !r.Get(threads) || !r.Get(width) || !r.Get(height) || !r.Get(index.frameRate) || !r.Get(count))
        return std::nullopt;
    if (storedPath != path || !(makers == Makers{}) || stored.size != id.size || stored.modified != id.modified || stored.fingerprint != id.fingerprint)
        return std::nullopt;
    // Three 8-byte fields and the key flag, 25 bytes, as Encode writes them for a frame.
    constexpr std::size_t FrameBytes = 3 * sizeof(std::int64_t) + 1;
    // The count is bounded before it is multiplied, and must then account for exactly the bytes
    // left: 1,000 frames need 25,000. The resize below therefore cannot ask for more frames than
    // the entry holds. The finite test is needed because NaN would pass the comparison with 0.
    if (count == 0 || count > MaxFrames || r.Left() != count * FrameBytes || width <= 0 || height <= 0 || width > MaxDimension
        || height > MaxDimension || threads < 0 || !std::isfinite(index.frameRate) || index.frameRate <= 0)
        return std::nullopt;
    index.hashed = hashed != 0;
    index.damaged = damaged != 0;
    index.timestampsUnique = unique != 0;
    index.threads = threads;
    index.width = width;
    index.height = height;
    index.frames.resize(count);
    for (IndexedFrame& f : index.frames) {
        std::uint8_t key = 0;
        // These results need no check: the exact size test above guarantees the bytes.
        r.Get(f.pts);
        r.Get(f.pos);
        r.Get(f.hash);
        r.Get(key);
        f.key = key != 0;
    }
    if (!index.frames.front().key)
        return std::nullopt;
    return index;
}

std::optional<std::string> ReadWhole(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string bytes;
    // An empty or oversized file gives an empty string rather than nothing; Decode rejects it as
    // too short.
    if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= MaxCacheBytes) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            // A read may return less than asked, hence the loop. If it ends early, the shortened
            // bytes fail Decode's checks.
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

// Removes the entries used longest ago while the folder holds more than
// MaxCacheBytes, down to TrimmedCacheBytes.
void Trim(const std::string& folder)
{
    struct Entry {
        fs::path path;
        std::uint64_t size;
        fs::file_time_type used;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        // The prefix must match EntryPath. It also takes in temporary files left by an interrupted
        // store, so they are counted and trimmed too.
        if (name.rfind("index-", 0) != 0 || !item.is_regular_file(ec))
            continue;
        const std::uint64_t size = item.file_size(ec);
        // Braced initialisers run left to right, so ec still holds file_size's outcome when the
        // size is chosen, before last_write_time overwrites it.
        entries.push_back(Entry{item.path(), ec ? 0 : size, item.last_write_time(ec)});
        total += entries.back().size;
    }
    // Trimming starts above 64 MiB and goes down to 48 MiB, so a full cache is not trimmed again
    // at every store.
    if (total <= MaxCacheBytes)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& e : entries) {
        if (total <= TrimmedCacheBytes)
            break;
        // Only a removal that succeeded lowers the total; otherwise the loop goes on to newer
        // entries.
        if (fs::remove(e.path, ec))
            total -= e.size;
    }
}

} // namespace

std::string IndexCacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative or empty value is passed over, as the folder would otherwise depend on the
    // working directory.
    if (cache && *cache == '/')
        return (fs::path(cache) / "kalvimo").string();
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return (fs::path(home) / ".cache" / "kalvimo").string();
    return {};
}

CacheFolder PrepareCacheFolder(bool create)
{
    CacheFolder result;
    const std::string folder = IndexCacheFolder();
    if (folder.empty())
        return result;
    std::error_code ec;
    // The entries name the videos opened: the folder is the user's alone.
    if (create && !fs::exists(folder, ec)) {
        fs::create_directories(fs::path(folder).parent_path(), ec);
        // Made with its final mode, so it never exists with wider permissions. The result is not
        // looked at because the stat below decides, also when another process made the folder
        // first.
        mkdir(folder.c_str(), S_IRWXU);
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return result; // not there (yet): nothing stored, nothing to refuse
    const auto refuse = [&](const std::string& why) {
        result.problem = "The index cache folder " + folder + " " + why + ", so it is not used: clips are indexed at every opening.";
        return result;
    };
    if (!S_ISDIR(st.st_mode))
        return refuse("is not a folder");
    if (st.st_uid != geteuid())
        return refuse("belongs to another user");
    // Any group or other bit counts: 0755 leaves 055 and is narrowed to 0700, while 0700 passes
    // untouched.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && chmod(folder.c_str(), S_IRWXU) != 0)
        return refuse("can be read by others and could not be made private");
    result.path = folder;
    return result;
}

std::optional<FileIdentity> IdentityOf(const std::string& path)
{
    struct stat st {};
    // Checked before the open below, which could block on a pipe.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileIdentity id;
    id.size = static_cast<std::uint64_t>(st.st_size);
    // Widened to 64 bits before the multiplication, whatever the width of time_t.
    id.modified = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Zero-filled, so the part a short file does not fill hashes the same each time.
    std::string ends(2 * FingerprintBytes, '\0');
    const ssize_t head = pread(fd, ends.data(), FingerprintBytes, 0);
    // The two ends may overlap: for a 100 KiB file the tail starts at 36 KiB, and for one of 64
    // KiB or less both reads start at 0.
    const off_t tailAt = st.st_size > static_cast<off_t>(FingerprintBytes) ? st.st_size - static_cast<off_t>(FingerprintBytes) : 0;
    const ssize_t tail = pread(fd, ends.data() + FingerprintBytes, FingerprintBytes, tailAt);
    close(fd);
    if (head < 0 || tail < 0)
        return std::nullopt;
    id.fingerprint = HashBytes(ends.data(), ends.size());
    return id;
}

std::optional<FileIndex> LoadIndex(const std::string& path, const FileIdentity& id, std::string* problem)
{
    const CacheFolder prepared = PrepareCacheFolder(false);
    if (problem)
        *problem = prepared.problem;
    const std::string& folder = prepared.path;
    if (folder.empty())
        return std::nullopt;
    std::error_code ec;
    // Loading, storing and removing must form the path the same way, since it both names the entry
    // and is compared inside it. Symbolic links are not resolved, so a video reached by two paths
    // gets two entries.
    const std::string absolute = fs::absolute(path, ec).string();
    if (ec)
        return std::nullopt;
    const std::string entry = EntryPath(folder, absolute);
    const auto bytes = ReadWhole(entry);
    if (!bytes)
        return std::nullopt;
    auto index = Decode(*bytes, absolute, id);
    if (index)
        fs::last_write_time(entry, fs::file_time_type::clock::now(), ec); // used now: trimmed last
    return index;
}

void RemoveIndex(const std::string& path)
{
    const std::string folder = PrepareCacheFolder(false).path;
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).string();
    if (!folder.empty() && !ec)
        fs::remove(EntryPath(folder, absolute), ec);
}

void StoreIndex(const std::string& path, const FileIdentity& id, const FileIndex& index, std::string* problem)
{
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).string();
    // Decode refuses an entry without frames, so storing one would be useless.
    if (ec || index.frames.empty())
        return;
    const CacheFolder prepared = PrepareCacheFolder(true);
    if (problem)
        *problem = prepared.problem;
    const std::string& folder = prepared.path;
    if (folder.empty())
        return;
    std::string bytes = Encode(absolute, id, index);
    const std::uint64_t checksum = HashBytes(bytes.data(), bytes.size());
    bytes.append(reinterpret_cast<const char*>(&checksum), sizeof checksum);
    // One entry may take at most 16 MiB, about 671,000 frames at 25 bytes each, so that a single
    // video cannot crowd out the rest.
    if (bytes.size() > MaxCacheBytes / 4)
        return;
    // Written beside the entry and renamed over it: a reader sees the old
    // entry or the new one, never half of one.
    const std::string entry = EntryPath(folder, absolute);
    std::string temporary = entry + ".XXXXXX";
    // Fills in the X's in place, giving concurrent stores separate files. Being in the same folder
    // keeps the rename within one file system.
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return;
    bool written = true;
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) {
            written = false;
            break;
        }
        at += static_cast<std::size_t>(n);
    }
    // close comes first so that the descriptor is released in every case and a late write error is
    // seen; the rename happens only if everything before it succeeded.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), entry.c_str()) != 0) {
        unlink(temporary.c_str());
        return;
    }
    Trim(folder);
}

} // namespace kalvimo::media
