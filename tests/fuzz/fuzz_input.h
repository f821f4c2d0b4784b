// The file a fuzzer's input becomes, for code that reads files: one per
// process, in the temporary folder, removed when the run ends (so never
// destroyed before that).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kalvimo::fuzz {

inline const std::string& InputPath()
{
    static const std::string* path = [] {
        const auto* p = new std::string((std::filesystem::temp_directory_path() / ("kalvimo-fuzz-input-" + std::to_string(getpid()))).string());
        std::atexit([] { std::remove(InputPath().c_str()); });
        return p;
    }();
    return *path;
}

// Writes the input's bytes to InputPath(), replacing the last input.
inline void WriteInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f)
        return;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
}

} // namespace kalvimo::fuzz
