// Internal to the frame source: the indexing decode of a file whose
// container cannot be trusted to tell its frames, spread over the cores.
//
// The file is cut into parts by byte position (or by time where the
// container seeks by its own index); each part is decoded by a
// single-threaded decoder of its own, all at once, starting from the first
// key frame its seek reaches. A part stops where its pictures agree with the
// next part's over JoinRun frames in a row: once it has read as far as the
// next part had when its first key frame came out, among the next part's
// first pictures from that key frame on, each with the same timestamp and
// picture hash, or (where the file has no timestamps of its own, as
// elementary streams) the same picture hash where no other of those first
// pictures is alike. Behind such
// a run both decoders hold the same references, so what the next part
// decodes from there is what a decode from the start would give. Pictures a
// part decodes before that (leading pictures without their references) are
// never used. A part that meets no such run decodes to the end of the file,
// so the result is complete either way.
#pragma once

#include "decoder.h"
#include "media_types.h"
#include "index_cache.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalvimo::media {

// What a decode of the whole file from its start outputs.
struct DecodedIndex {
    std::vector<IndexedFrame> frames;           // pos set on key frames where known, else -1
    std::vector<std::int64_t> packetTimestamps; // of every packet, sorted (AV_NOPTS_VALUE included)
    int width = 0, height = 0;                  // of the first frame
    int parts = 1;                              // parts joined into frames
    bool damaged = false;                       // the decode met damage (kept only by one part with one thread)
};

// Pictures in a row on which two neighbouring parts must agree to be joined:
// more than any decoder holds back for reordering.
inline constexpr int JoinRun = 16;

// Parts worth running for a file of this many bytes on this machine: one per
// core, up to four, each of at least 128 KiB.
int IndexParts(std::int64_t fileBytes);

// Decodes path from its start in parts as above (one part: a plain decode to
// the end), the first with first, a decoder opened on path that has read
// nothing yet (with one thread where there are several parts); the others
// open their own. nullopt when the decode met damage anywhere a part's
// result is used (packets refused, pictures marked damaged, a read error)
// and it was anything but one part with one thread: decoders recover from
// damage differently depending on where they started and, with frame
// threads, from one run to the next, so only that decode can say what the
// file holds then. Throws MediaError when the file cannot be decoded at
// all, OpenCancelled when progress asks to stop.
std::optional<DecodedIndex> DecodeForIndex(Decoder& first, const std::string& path, int parts, const OpenProgress& progress);

} // namespace kalvimo::media
