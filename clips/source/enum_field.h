// FFmpeg's enumeration fields as the integers they hold.
#pragma once

#include <cstring>

namespace kalvimo::media {

// An enumeration field that a damaged stream may have filled with a number
// the enumeration does not name, read as the integer it holds (loading it
// as the enumeration would be undefined).
template <typename Enum>
int RawValue(const Enum& field)
{
    static_assert(sizeof(Enum) == sizeof(int));
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

} // namespace kalvimo::media
