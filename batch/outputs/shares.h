// A comparison run in shares, one process each (--part K/N, on as many
// machines), each writing what it found to a file, and those files joined
// (merge) into what one run over the whole writes.
#pragma once

#include "comparison.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kalvimo::batch {

// An option that shapes a comparison's result as a part file carries it:
// every share of one comparison must have been made with the same value.
// The list given to ShareJson and JoinShareFiles holds each key once.
struct PartOption {
    std::string name; // as the user gives it ("--start"; "--psnr, --ssim or --vmaf" for options sharing a key), for messages
    std::string key;  // in the part file's "options"
    // The value as JSON text (strings quoted with JsonString).
    std::function<std::string(const ComparisonOptions&)> write;
    // Sets the value from what write wrote; throws std::exception on a
    // value of another form.
    std::function<void(const nlohmann::json&, ComparisonOptions&)> read;
};

// A text as a part file carries it: a JSON string when it is UTF-8, else
// its bytes in base64 ({"bytes": "..."}), so that any file name reads back
// as it was.
std::string PartText(const std::string& text);
// What PartText wrote; throws std::exception on anything else.
std::string PartTextOf(const nlohmann::json& value);

// The values the options take, as part files carry them (see PartOption);
// each reader throws std::exception on a value of another form.
std::string PartValue(const std::optional<std::int64_t>& value);
void ReadPartValue(const nlohmann::json& j, std::optional<std::int64_t>& value);
std::string PartValue(bool value);
void ReadPartValue(const nlohmann::json& j, bool& value);
std::string PartValue(int value);
void ReadPartValue(const nlohmann::json& j, int& value);
std::string PartValue(const std::string& value);
void ReadPartValue(const nlohmann::json& j, std::string& value);
std::string PartValue(const std::vector<std::string>& value);
void ReadPartValue(const nlohmann::json& j, std::vector<std::string>& value);
std::string PartValue(BdMethod value);
void ReadPartValue(const nlohmann::json& j, BdMethod& value);
std::string PartValue(const std::vector<EncodingSet>& value);
void ReadPartValue(const nlohmann::json& j, std::vector<EncodingSet>& value);

// What share `share` (from 0) of `shares` of the comparison options asks
// found, as the JSON text of its file: the clips by name, size and
// fingerprint, the options (as `options` write them), the segments, and
// each compared segment's outcome with every value exact (a double in the
// shortest form that reads back to the same bits; "nan", "inf", "-inf" as
// strings).
std::string ShareJson(const ComparisonOptions& options, int share, int shares, const ShareOutcome& outcome,
                      const std::vector<PartOption>& partOptions);

// What merge checks beyond a part's form, every one on for a user's merge
// (the fuzzer turns them off to reach what lies behind them).
struct MergeChecks {
    bool digest = true;    // each part's digest matches what it holds
    bool clipFiles = true; // the clips at the parts' names are the ones they compared (size and fingerprint)
};

// The shares' files joined: the options they were run with (outputs and
// --frames as given in into) and the comparison's result. Throws UsageError
// naming the file when the files are not every share of one comparison,
// each once, made with the same options (naming the first option that
// differs), or written by another version of the tool, changed since it was
// written, or made from another file than the one at a clip's name now;
// BatchError for what the comparison met (a pair outside a clip, an
// unreadable clip).
BatchResult JoinShareFiles(const std::vector<std::string>& files, ComparisonOptions& into, const std::vector<PartOption>& partOptions,
                           const MergeChecks& checks = {});
// The same of the files' texts, each with the name messages give it.
BatchResult JoinShareTexts(const std::vector<std::pair<std::string, std::string>>& texts, ComparisonOptions& into,
                           const std::vector<PartOption>& partOptions, const MergeChecks& checks = {});

} // namespace kalvimo::batch
