// kalvimo-compare as a user runs it: the real program on clips made for the
// tests, and readers of what it writes.
#pragma once

#include "test_clips.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace kalvimo::test {

namespace fs = std::filesystem;

inline const std::string Tool = KALVIMO_COMPARE;

// A whole file's bytes; empty when it cannot be read.
inline std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the clip folder, made if need be.
inline fs::path ClipSubfolder(const std::string& name)
{
    const fs::path folder = fs::path(ClipFolder()) / name;
    fs::create_directories(folder);
    return folder;
}

// ffmpeg's output, made once; test processes that run at once each write a
// file of their own first, and the last whole one stays.
inline std::string FfmpegOnce(std::vector<std::string> arguments, const fs::path& output)
{
    if (!fs::exists(output)) {
        arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
        arguments.push_back(output.string() + "." + std::to_string(getpid()) + ".tmp" + output.extension().string());
        EXPECT_EQ(RunProgram(arguments), 0) << output;
        fs::rename(arguments.back(), output);
    }
    return output.string();
}

// stderr without its progress lines: a run slower than the progress
// interval (a loaded machine, the sanitizers) writes some, a faster one
// none, so runs are compared without them.
inline std::string WithoutProgress(const std::string& err)
{
    static const std::regex progress("kalvimo-compare: [0-9]+ (of [0-9]+ )?pairs[^\n]*\n");
    return std::regex_replace(err, progress, "");
}

inline ProgramRun RunTool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), Tool);
    return RunCollecting(arguments);
}

// Share k of n of arguments' comparison, written to "<stem>-<k>.json"
// (replaced); the run must succeed.
inline std::string PartFile(std::vector<std::string> arguments, int k, int n, const fs::path& stem)
{
    const std::string file = stem.string() + "-" + std::to_string(k) + ".json";
    fs::remove(file);
    arguments.insert(arguments.end(), {"--part", std::to_string(k) + "/" + std::to_string(n), "--json", file});
    const ProgramRun run = RunTool(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return file;
}

// Headless Chromium's DOM of folder/harness.html after its scripts ran, with
// nothing but files within reach: a profile of its own in folder, no network.
inline ProgramRun RunHarnessInChromium(const fs::path& folder)
{
    return RunCollecting({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--user-data-dir=" + (folder / "profile").string(), "--allow-file-access-from-files", "--virtual-time-budget=10000",
                          "--dump-dom", "file://" + (folder / "harness.html").string()});
}

// A lossless 176 x 144 numbered clip with noise of the given amplitude added
// to every pixel (0: the clip itself).
inline std::string NoisyClip(int amplitude, int frames = 60, int width = 176, int height = 144)
{
    const std::string name = "noisy-" + std::to_string(amplitude) + "-" + std::to_string(width) + "x" + std::to_string(height) + "-"
                             + std::to_string(frames) + ".avi";
    return MakeClip(name, ClipFormatNamed("ffv1-avi"), width, height, frames, [&](int n, std::uint32_t* pixels) {
        PaintNumberedFrame(n, width, height, pixels);
        std::mt19937 rng(static_cast<unsigned>(n * 31 + amplitude));
        if (amplitude == 0)
            return;
        for (int i = 0; i < width * height; ++i) {
            std::uint32_t p = pixels[i];
            for (int shift : {0, 8, 16}) {
                const int c = static_cast<int>((p >> shift) & 255) + static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude;
                p = (p & ~(255u << shift)) | (static_cast<std::uint32_t>(std::clamp(c, 0, 255)) << shift);
            }
            pixels[i] = p;
        }
    });
}

// The averages of the table's first encoding block, by row name.
inline std::map<std::string, std::string> Averages(const std::string& table, const std::string& encoding)
{
    std::map<std::string, std::string> values;
    std::istringstream in(table.substr(table.find(encoding + ":")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && !line.empty()) {
        std::istringstream fields(line);
        std::string name, average;
        fields >> name >> average;
        if (name == "generalized" || name == "luminance" || name == "colour" || name == "coincidence")
            values[name] = average;
    }
    return values;
}

// The pairs of a run, from its CSV (Kalvimo's measures only, the cost
// columns left out): (source frame, encoded frame) -> the
// row's values.
inline std::map<std::pair<int, int>, std::string> CsvPairs(const std::string& csv)
{
    std::map<std::pair<int, int>, std::string> pairs;
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const QStringList f = QString::fromStdString(line).split(',');
        if (f.size() == 15 && f[1] == "frame")
            pairs[{f[2].toInt(), f[3].toInt()}] = f.mid(5, 6).join(',').toStdString();
    }
    return pairs;
}

} // namespace kalvimo::test
