// The program's exception family. Anything of this family that escapes a
// click handler is shown once, in the error box, and the program goes on.
#pragma once

#include <stdexcept>
#include <string>

namespace kalvimo {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The silent abort: ends a handler like any error, but shows nothing (a
// cancelled operation).
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

} // namespace kalvimo
