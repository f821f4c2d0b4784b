#include "worst_pictures.h"

#include "output_file.h"
#include "png.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;

const char* const Suffixes[] = {"-source.png", "-encoded.png", "-difference.png"};

// "<place on the command line>-<file name without extension>": two
// encodings of one name in different folders get files of their own. The
// name is cut to leave room for what follows it within the 255 bytes a
// file name may have.
std::string Prefix(std::size_t k, const std::string& file)
{
    constexpr std::size_t LongestStem = 180;
    std::string stem = fs::path(file).stem().string().substr(0, LongestStem);
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return std::to_string(k + 1) + "-" + (stem.empty() ? "encoding" : stem);
}

// Skips the digits at name[at], at least one: where they end, or npos.
std::size_t AfterDigits(const std::string& name, std::size_t at)
{
    const std::size_t end = name.find_first_not_of("0123456789", at);
    return end == at ? std::string::npos : end;
}

// Whether name is "<prefix>-worst<N>-frame<F><suffix>", a name a run writes.
bool IsPictureName(const std::string& name, const std::string& prefix)
{
    const std::string worst = prefix + "-worst";
    if (name.rfind(worst, 0) != 0)
        return false;
    std::size_t at = AfterDigits(name, worst.size());
    if (at == std::string::npos || name.compare(at, 6, "-frame") != 0)
        return false;
    at = AfterDigits(name, at + 6);
    if (at == std::string::npos)
        return false;
    for (const char* suffix : Suffixes)
        if (name.compare(at, std::string::npos, suffix) == 0)
            return true;
    return false;
}

} // namespace

void CheckWorstFolder(const std::string& folder, const std::vector<std::string>& encodings, const std::vector<std::string>& inputs)
{
    if (folder.empty())
        throw UsageError("--worst-dir needs a folder name");
    const std::string named = "the folder '" + folder + "' (--worst-dir)";
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        // Made when the pictures are written: here only its nearest existing
        // folder must take a new folder.
        fs::path existing = fs::absolute(folder, ec).parent_path();
        while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path())
            existing = existing.parent_path();
        if (!fs::is_directory(existing, ec))
            throw UsageError("cannot make " + named + ": '" + existing.string() + "' is not a folder");
        if (const int error = TryCreatingIn(existing.string()))
            throw UsageError("cannot make " + named + " (" + std::strerror(error) + "): give a folder that exists or can be made");
        return;
    }
    if (!fs::is_directory(folder, ec))
        throw UsageError(named + " is not a folder: give a folder for the pictures");
    if (const int error = TryCreatingIn(folder))
        throw UsageError("cannot write in " + named + " (" + std::strerror(error) + "): give a folder that can be written");
    for (std::size_t k = 0; k < encodings.size(); ++k) {
        const std::string prefix = Prefix(k, encodings[k]);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
            if (IsPictureName(entry.path().filename().string(), prefix))
                OutputFile(FileKind::WorstPicture, "--worst-dir", entry.path().string(), inputs); // throws when it may not be replaced
    }
    if (ec)
        throw UsageError("cannot read " + named + " (" + ec.message() + ")");
}

std::string WriteWorstPictures(const BatchResult& result, const std::string& folder, const std::vector<std::string>& inputs)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder))
        return "cannot make the folder '" + folder + "' (--worst-dir)" + (ec ? " (" + ec.message() + ")" : "");
    for (std::size_t k = 0; k < result.encodings.size(); ++k) {
        const EncodingResult& e = result.encodings[k];
        int place = 1;
        for (const WorstPair& w : e.worst) {
            const std::string base = (fs::path(folder) / (Prefix(k, e.file) + "-worst" + std::to_string(place++) + "-frame"
                                                          + std::to_string(w.pair.sourceFrame)))
                                         .string();
            const Rgb24Image* images[] = {&w.source, &w.encoded, &w.difference};
            for (int i = 0; i < 3; ++i) {
                const Rgb24Image& image = *images[i];
                // Checked again: a file may have appeared since the run began.
                const OutputFile file(FileKind::WorstPicture, "--worst-dir", base + Suffixes[i], inputs);
                const std::string problem = file.Write(MarkedPng(media::EncodePng(image.pixels.data(), image.width, image.height)));
                if (!problem.empty())
                    return problem;
            }
        }
    }
    return {};
}

} // namespace kalvimo::batch
