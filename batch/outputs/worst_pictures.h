// The worst pairs' pictures as PNG files in a folder (--worst-dir), under the
// rules of the other outputs: checked before any decoding, nothing but the
// tool's own earlier pictures replaced (never an input, never another file
// through a link), each file written whole or not at all, and the folder
// made only when the pictures are written. The pictures come one pair at a
// time as the clips are decoded again (ShowWorstPairs), at their full size.
#pragma once

#include "errors.h"
#include "path_text.h"
#include "result.h"
#include "worst_frames.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvimo::batch {

// A pair's pictures as lossless PNG files (media::EncodePng), the
// difference's grey.
struct PairPngs {
    const std::string& source;
    const std::string& encoded;
    const std::string& difference;
};

// Encodes the pairs' PNG files once for every output that writes them: the
// three of a pair at once on the executor's threads, a source frame's once
// for its pairs, which come one after another. Throws media::MediaError.
class PngMaker {
public:
    explicit PngMaker(const Executor& executor) : m_executor(executor) {}
    // Valid until the next call.
    PairPngs Make(std::int64_t sourceFrame, const PairPictures& pictures);

private:
    const Executor& m_executor;
    std::int64_t m_sourceFrame = -1; // whose picture m_source holds
    std::string m_source, m_encoded, m_difference;
};

// Takes the worst pairs' pictures, each pair once, and writes what it makes
// of them. Take and Finish never throw.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void Take(std::size_t encoding, std::size_t place, const PairPictures& pictures, const PairPngs& pngs) = 0;
    // After the last pair, or instead of the pairs not shown when decoding
    // them failed: an empty string, or the first thing that went wrong.
    virtual std::string Finish() = 0;
};

// "<place on the command line>-<file name without extension>", the start of
// every file of encoding k's pictures: two encodings of one name in
// different folders get files of their own.
std::string PicturePrefix(std::size_t k, const std::string& file);

// Whether name is "<prefix>-worst<N>-frame<F><suffix>" for one of suffixes.
bool IsPairPictureName(const std::string& name, const std::string& prefix, const std::vector<std::string>& suffixes);

// Throws UsageError when folder (for option, in messages) cannot be
// written or made, or holds a file that `ours` names as one this run may
// write and that may not be replaced. inputs: every clip of the run.
void CheckPictureFolder(const std::string& folder, const std::string& option, const std::function<bool(const std::string& name)>& ours,
                        const std::vector<std::string>& inputs);

// Files written into a folder, made when the first one is: each through an
// OutputFile (FileKind::WorstPicture), as a PNG marked as the tool's. After
// the first failure nothing more is written.
class PictureFolder {
public:
    PictureFolder(std::string folder, std::string option, std::vector<std::string> inputs);
    // Writes the file `name` unless an earlier one failed.
    void Write(const std::string& name, const std::string& png);
    // Makes the folder, if no file did; false when that failed.
    bool Made();
    // The first failure, or empty.
    const std::string& Problem() const { return m_problem; }

private:
    std::string m_folder, m_option;
    std::vector<std::string> m_inputs;
    std::string m_problem;
    bool m_made = false;
};

// --worst-dir: throws UsageError when the folder cannot take the pictures
// of these encodings.
void CheckWorstFolder(const std::string& folder, const std::vector<std::string>& encodings, const std::vector<std::string>& inputs);

// Writes each encoding's worst pairs' full-size pictures into folder as
// lossless PNG files, named after the encoding's place and name, the pair's
// place among its worst and its source frame: "-source.png",
// "-encoded.png" and "-difference.png" (DifferenceOf). A picture that
// could not be written leaves any earlier file of its name as it was.
std::unique_ptr<PictureSink> WorstPictureWriter(const BatchResult& result, const std::string& folder, const std::vector<std::string>& inputs);

} // namespace kalvimo::batch
