// Internal to the frame source: the indexes of opened files, kept in the
// user's cache folder so that a file opens at once the next time.
//
// One file per indexed video, "<folder>/index-<16 hex digits>.bin", named by
// a hash of the video's path. An entry holds the video's path, size,
// modification time and a fingerprint of its first and last 64 KiB, and a
// checksum over everything; one that does not match the video as it is now,
// or is damaged, is ignored (and replaced by the next store). The folder is
// kept below MaxCacheBytes by removing the entries used longest ago.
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
    bool timestampsUnique = false; // frames can be told by their timestamps
    int threads = 0;            // the decoder threads the index was made with
    int width = 0, height = 0;  // of the first frame
    double frameRate = 25;
};

inline constexpr std::uint64_t MaxCacheBytes = 64ull << 20;

// $XDG_CACHE_HOME/kalvimo, else $HOME/.cache/kalvimo; empty when neither is
// set (then nothing is cached).
std::string IndexCacheFolder();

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
// identity.
std::optional<FileIndex> LoadIndex(const std::string& path, const FileIdentity& id);

// Stores index for path as made from contents of this identity (taken
// before indexing, so that a file changed meanwhile is not tied to an index
// of other contents), best effort: a cache that cannot be written costs
// only the next open's time.
void StoreIndex(const std::string& path, const FileIdentity& id, const FileIndex& index);

} // namespace kalvimo::media
