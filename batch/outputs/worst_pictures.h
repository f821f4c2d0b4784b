// The worst pairs' pictures as PNG files in a folder (--worst-dir), under the
// rules of the other outputs: checked before any decoding, nothing but the
// tool's own earlier pictures replaced (never an input, never another file
// through a link), each file written whole or not at all, and the folder
// made only when the pictures are written.
#pragma once

#include "errors.h"
#include "path_text.h"
#include "result.h"

#include <string>
#include <vector>

namespace kalvimo::batch {

// Throws UsageError when the folder cannot be written or made, or when a
// file in it named as one of these encodings' pictures may not be replaced.
// inputs: every clip of the run.
void CheckWorstFolder(const std::string& folder, const std::vector<std::string>& encodings, const std::vector<std::string>& inputs);

// Makes the folder and writes each encoding's worst pairs' pictures in it,
// named after the encoding's place and name, the pair's place among its
// worst and its source frame. Returns an empty string, or what went wrong
// (a picture that could not be written leaves any earlier file of its name
// as it was).
std::string WriteWorstPictures(const BatchResult& result, const std::string& folder, const std::vector<std::string>& inputs);

} // namespace kalvimo::batch
