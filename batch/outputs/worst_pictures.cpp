/*
 * Writes the PNG pictures of each encoding's worst frames into one folder and keeps that folder
 * from losing files it should not touch. CheckWorstFolder tests the folder without making it, and
 * the sink from WorstPictureWriter makes it at the first picture, or in Finish if none came. Names
 * come from PicturePrefix plus place, frame and suffix, and IsPairPictureName parses that same
 * form, so writer and parser must change together. Usage errors in the checks are thrown, while a
 * problem during writing is stored and handed back by Finish.
 */
#include "worst_pictures.h"

#include "output_file.h"
#include "png.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <utility>

namespace kalvimo::batch {
namespace {

namespace fs = std::filesystem;

// Take pairs these by index with its source, encoded and difference PNGs, so the order matters.
// CheckWorstFolder accepts the same endings.
const std::vector<std::string> Suffixes = {"-source.png", "-encoded.png", "-difference.png"};

// Skips the digits at name[at], at least one: where they end, or npos.
std::size_t AfterDigits(const std::string& name, std::size_t at)
{
    // Digits running to the end of the name also give npos, which suits the callers: something
    // must follow each number.
    const std::size_t end = name.find_first_not_of("0123456789", at);
    return end == at ? std::string::npos : end;
}

// Keeps a reference to the result, which must outlive the sink.
class WorstFolderSink final : public PictureSink {
public:
    WorstFolderSink(const BatchResult& result, const std::string& folder, const std::vector<std::string>& inputs)
        : m_result(result), m_folder(folder, "--worst-dir", inputs)
    {
    }

    void Take(std::size_t k, std::size_t place, const PairPictures&, const PairPngs& pngs) override
    {
        const EncodingResult& e = m_result.encodings[k];
        // Encoding 0 of clip.mp4, place 1, source frame 340 gives "1-clip-worst2-frame340", then a
        // suffix.
        const std::string base = PicturePrefix(k, e.file) + "-worst" + std::to_string(place + 1) + "-frame" + std::to_string(e.worst[place].sourceFrame);
        const std::string* files[] = {&pngs.source, &pngs.encoded, &pngs.difference};
        for (std::size_t i = 0; i < 3; ++i)
            m_folder.Write(base + Suffixes[i], *files[i]);
    }

    std::string Finish() override
    {
        // Made also for no pictures, as an empty result.
        m_folder.Made();
        return m_folder.Problem();
    }

private:
    const BatchResult& m_result;
    PictureFolder m_folder;
};

} // namespace

PairPngs PngMaker::Make(std::int64_t sourceFrame, const PairPictures& pictures)
{
    struct Job {
        const Rgb24Image* picture;
        media::PngPixels pixels;
        std::string* file;
    };
    std::vector<Job> jobs{{&pictures.encoded, media::PngPixels::Rgb, &m_encoded}, {&pictures.difference, media::PngPixels::Grey, &m_difference}};
    // The source PNG is kept between calls, so consecutive pairs on the same source frame encode
    // it only once.
    if (sourceFrame != m_sourceFrame) {
        // Forgotten until all jobs succeed: if one throws, the next call encodes the source again
        // instead of reusing a partial result.
        m_sourceFrame = -1;
        jobs.push_back(Job{&pictures.source, media::PngPixels::Rgb, &m_source});
    }
    // One slot per job, so tasks running at the same time never write to the same element. The
    // first failure in job order is rethrown after ForEach returns.
    std::vector<std::exception_ptr> failed(jobs.size());
    m_executor.ForEach(jobs.size(), [&](std::size_t i) {
        try {
            *jobs[i].file = media::EncodePng(jobs[i].picture->pixels.data(), jobs[i].picture->width, jobs[i].picture->height, jobs[i].pixels);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failed)
        if (failure)
            std::rethrow_exception(failure);
    m_sourceFrame = sourceFrame;
    return PairPngs{m_source, m_encoded, m_difference};
}

// The number from 1 keeps encodings with equal stems apart: k = 0 with "my clip.mp4" gives
// "1-my_clip".
std::string PicturePrefix(std::size_t k, const std::string& file)
{
    // The name is cut to leave room for what follows it within the 255
    // bytes a file name may have.
    constexpr std::size_t LongestStem = 180;
    std::string stem = fs::path(file).stem().string().substr(0, LongestStem);
    for (char& c : stem)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return std::to_string(k + 1) + "-" + (stem.empty() ? "encoding" : stem);
}

// With prefix "1-clip", "1-clip-worst2-frame340-source.png" matches: the digits end at 13,
// "-frame" fills 13 to 18, the next digits end at 22, and the whole rest must equal a suffix.
bool IsPairPictureName(const std::string& name, const std::string& prefix, const std::vector<std::string>& suffixes)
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
    for (const std::string& suffix : suffixes)
        if (name.compare(at, std::string::npos, suffix) == 0)
            return true;
    return false;
}

void CheckPictureFolder(const std::string& folder, const std::string& option, const std::function<bool(const std::string& name)>& ours,
                        const std::vector<std::string>& inputs)
{
    if (folder.empty())
        throw UsageError(option + " needs a folder name");
    const std::string named = "the folder '" + folder + "' (" + option + ")";
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        // Made when the pictures are written: here only its nearest existing
        // folder must take a new folder.
        fs::path existing = fs::absolute(folder, ec).parent_path();
        // The root is its own parent, so that comparison ends the climb there.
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
    // Only names that ours accepts are checked; other files in the folder are ignored. If the
    // folder cannot be opened the range is empty, and ec reports it after the loop.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (ours(entry.path().filename().string()))
            OutputFile(FileKind::WorstPicture, option, entry.path().string(), inputs); // throws when it may not be replaced
    if (ec)
        throw UsageError("cannot read " + named + " (" + ec.message() + ")");
}

PictureFolder::PictureFolder(std::string folder, std::string option, std::vector<std::string> inputs)
    : m_folder(std::move(folder)), m_option(std::move(option)), m_inputs(std::move(inputs))
{
}

bool PictureFolder::Made()
{
    // Both outcomes are remembered, so a failed attempt is not repeated for every picture.
    if (m_made || !m_problem.empty())
        return m_made;
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    // What is on disk decides, not ec, which only adds detail to the message.
    m_made = fs::is_directory(m_folder);
    if (!m_made)
        m_problem = "cannot make the folder '" + m_folder + "' (" + m_option + ")" + (ec ? " (" + ec.message() + ")" : "");
    return m_made;
}

void PictureFolder::Write(const std::string& name, const std::string& png)
{
    // After the first problem all later pictures are dropped, so the message kept is the first
    // one. An empty PNG is skipped before Made is called and so does not create the folder.
    if (!m_problem.empty() || png.empty() || !Made())
        return;
    try {
        // Checked again: a file may have appeared since the run began.
        const OutputFile file(FileKind::WorstPicture, m_option, (fs::path(m_folder) / name).string(), m_inputs);
        m_problem = file.Write(MarkedPng(png));
    } catch (const UsageError& e) {
        // Stored rather than thrown, so a refused file does not interrupt the caller.
        m_problem = e.what();
    }
}

void CheckWorstFolder(const std::string& folder, const std::vector<std::string>& encodings, const std::vector<std::string>& inputs)
{
    // The index is part of the prefix, so encodings must be in the order the result will hold
    // them, or existing pictures are not recognised.
    std::vector<std::string> prefixes;
    for (std::size_t k = 0; k < encodings.size(); ++k)
        prefixes.push_back(PicturePrefix(k, encodings[k]));
    CheckPictureFolder(
        folder, "--worst-dir",
        [&](const std::string& name) {
            return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return IsPairPictureName(name, p, Suffixes); });
        },
        inputs);
}

std::unique_ptr<PictureSink> WorstPictureWriter(const BatchResult& result, const std::string& folder, const std::vector<std::string>& inputs)
{
    return std::make_unique<WorstFolderSink>(result, folder, inputs);
}

} // namespace kalvimo::batch
