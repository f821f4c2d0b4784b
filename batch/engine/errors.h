// The tool's failures, each with the message to show and the exit code it
// ends the program with.
#pragma once

#include <stdexcept>
#include <string>

namespace kalvimo::batch {

// Exit codes.
inline constexpr int ExitDone = 0;
inline constexpr int ExitUnreadableClip = 1; // a clip could not be read, or not compared (frame sizes differ or change)
inline constexpr int ExitBadArguments = 2;   // the command line, an output path refused, a pair outside a clip without --skip-missing
inline constexpr int ExitIncomplete = 3;     // an encoding had no frame pair to compare, so it was not ranked
inline constexpr int ExitOutputFailed = 4;   // an output file could not be written (a file of that name before stays as it was)

// A mistake in the command line or an output path, with the message to show
// (exit code 2).
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure to read or use a clip (exit code 1), or pairs outside a clip
// (exit code 2), with the message to show.
class BatchError : public std::runtime_error {
public:
    BatchError(int exitCode, const std::string& message) : std::runtime_error(message), exitCode(exitCode) {}
    int exitCode;
};

} // namespace kalvimo::batch
