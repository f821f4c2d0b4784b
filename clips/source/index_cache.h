// Internal to the frame source: the indexes of opened files, kept in the
// user's cache folder so that a file opens at once the next time.
//
// One file per indexed video, "<folder>/index-<16 hex digits>.bin", named by
// a hash of the video's path. An entry holds the video's path, size,
// modification time and a fingerprint of its first and last 64 KiB, the
// versions of the FFmpeg libraries and of the picture fingerprint that made
// it, and a checksum over everything; one that does not match the video as
// it is now or the libraries loaded now, or is damaged, is ignored (and
// replaced by the next store). The folder is the user's alone (0700); one
// that is not, and cannot be made so, is not used. It is kept below
// MaxCacheBytes by removing the entries used longest ago.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::media {

// What the index knows of one output frame.
struct IndexedFrame {
    std::int64_t pts;   // best-effort timestamp, stream time base; AV_NOPTS_VALUE if none
    std::int64_t pos;   // key frames: byte position of the frame's packet, -1 if unknown
    std::uint64_t hash; // of the decoded picture, before conversion; 0 while not known
    bool key;
};

struct FileIndex {
    std::vector<IndexedFrame> frames;
    bool hashed = true;         // every frame's hash is known
    // The decode met damage: frame n is the n-th picture of a one-thread
    // decode from the start, and is only ever made by one.
    bool damaged = false;
    bool timestampsUnique = false; // frames can be told by their timestamps
    int threads = 0;            // the decoder threads the index was made with
    int width = 0, height = 0;  // of the first frame
    double frameRate = 25;
};

inline constexpr std::uint64_t MaxCacheBytes = 64ull << 20;

// $XDG_CACHE_HOME/kalvimo, else $HOME/.cache/kalvimo; empty when neither is
// set (then nothing is cached).
std::string IndexCacheFolder();

// The folder, ready to use: made (0700) when missing and create is set; an
// existing one of the user's with wider permissions made 0700. Empty, with
// why in problem, when it is not a folder, is another user's, or cannot be
// made private: then nothing is cached. Empty without a problem when there
// is no folder to use and create is not set.
struct CacheFolder {
    std::string path;
    std::string problem;
};
CacheFolder PrepareCacheFolder(bool create);

// What identifies a video's contents: its size, modification time and a
// fingerprint of its first and last 64 KiB.
struct FileIdentity {
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::uint64_t fingerprint = 0;
};

// The identity of the regular file at path as it is now; nothing when it
// cannot be read.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The stored index of path, if there is one made from contents of this
// identity by the libraries loaded now. problem, when given, gets why the
// cache folder cannot be used (empty when it can).
std::optional<FileIndex> LoadIndex(const std::string& path, const FileIdentity& id, std::string* problem = nullptr);

// Removes the stored index of path, one that proved not to match the file.
void RemoveIndex(const std::string& path);

// Stores index for path as made from contents of this identity (taken
// before indexing, so that a file changed meanwhile is not tied to an index
// of other contents), best effort: a cache that cannot be written costs
// only the next open's time. problem as for LoadIndex.
void StoreIndex(const std::string& path, const FileIdentity& id, const FileIndex& index, std::string* problem = nullptr);

} // namespace kalvimo::media
