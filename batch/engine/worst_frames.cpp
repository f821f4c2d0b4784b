#include "worst_frames.h"

#include "errors.h"
#include "frame_stream.h"
#include "path_text.h"
#include "report_pictures.h"
#include "segments.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kalvimo::batch {
namespace {

// One clip's wanted frames decoded again, in increasing order.
class FramesAgain {
public:
    FramesAgain(std::string file, std::vector<std::int64_t> wanted, bool readAhead)
        : m_file(std::move(file)), m_wanted(std::move(wanted)), m_readAhead(readAhead)
    {
        std::sort(m_wanted.begin(), m_wanted.end());
        m_wanted.erase(std::unique(m_wanted.begin(), m_wanted.end()), m_wanted.end());
        try {
            auto points = std::make_shared<media::StartPoints>(media::FindStartPoints(m_file));
            if (points->usable)
                m_points = std::move(points);
        } catch (const media::MediaError&) {
            // read from the start, which says what is wrong with it
        }
    }

    // Wanted frame n (n never below the last call's), which must have the
    // fingerprint print; valid until the next call.
    FrameView Frame(std::int64_t n, std::uint64_t print)
    {
        if (n == m_at)
            return Checked(n, print, m_stream->Frame(n));
        m_at = -1;
        if (m_stream && m_stretch && n > m_stretch->last)
            m_stream.reset();
        if (!m_stream)
            Open(n);
        std::optional<FrameView> picture;
        try {
            picture = m_stream->Frame(n);
        } catch (const media::MediaError&) {
            if (!m_stretch)
                throw;
        }
        if (m_stretch && (!picture || m_stream->Fingerprint() != print)) {
            // A stretch that cannot vouch for its frame: a decode from the
            // start says what the clip holds.
            m_fromStart = true;
            m_stream.reset();
            Open(n);
            picture = m_stream->Frame(n);
        }
        m_at = n;
        return Checked(n, print, picture);
    }

private:
    // A stream for the wanted frames from n on: a stretch up to the last
    // wanted frame that decoding on reaches sooner than a seek would (the
    // next one's key frame lies at or before the one before it), or the
    // clip from its start.
    void Open(std::int64_t n)
    {
        auto at = std::lower_bound(m_wanted.begin(), m_wanted.end(), n);
        m_stretch.reset();
        if (m_points && !m_fromStart) {
            auto last = at;
            while (std::next(last) != m_wanted.end() && DecodedFrom(*m_points, *std::next(last)) <= *last)
                ++last;
            m_stretch.emplace();
            m_stretch->points = m_points;
            m_stretch->first = n;
            m_stretch->last = *last;
            m_stretch->quick = true;
        }
        const std::vector<std::int64_t>& wanted = m_wanted;
        media::FrameSelection selection([&wanted](std::int64_t f) { return std::binary_search(wanted.begin(), wanted.end(), f); });
        try {
            m_stream = media::FrameStream::Open(m_file, selection,
                                                media::StreamReading{.stretch = m_stretch ? &*m_stretch : nullptr, .readAhead = m_readAhead});
        } catch (const media::MediaError&) {
            if (!m_stretch)
                throw;
            m_fromStart = true;
            Open(n);
        }
    }

    FrameView Checked(std::int64_t n, std::uint64_t print, const std::optional<FrameView>& picture) const
    {
        if (!picture || m_stream->Fingerprint() != print)
            throw BatchError(ExitUnreadableClip, "frame " + std::to_string(n) + " of " + QuotedPath(m_file) + (picture ? " decodes to another picture" : " is missing")
                                                     + " than the one compared: the file changed since, so its worst pairs cannot be shown");
        return *picture;
    }

    std::string m_file;
    std::vector<std::int64_t> m_wanted; // sorted
    bool m_readAhead;
    std::shared_ptr<const media::StartPoints> m_points; // usable ones, else null
    std::unique_ptr<media::FrameStream> m_stream;
    std::optional<media::StreamStretch> m_stretch; // m_stream's, if it reads one
    bool m_fromStart = false;                       // a stretch failed: the rest is read from the start
    std::int64_t m_at = -1;                         // the frame m_stream gave last
};

} // namespace

void ShowWorstPairs(const BatchResult& result, const Executor& executor, const ShowPair& show)
{
    struct Job {
        std::int64_t sourceFrame;
        std::size_t encoding, place;
    };
    std::vector<Job> jobs;
    std::vector<std::int64_t> sourceFrames;
    std::vector<std::unique_ptr<FramesAgain>> encodings;
    try {
        for (std::size_t k = 0; k < result.encodings.size(); ++k) {
            const EncodingResult& e = result.encodings[k];
            std::vector<std::int64_t> frames;
            for (std::size_t i = 0; i < e.worst.size(); ++i) {
                jobs.push_back(Job{e.worst[i].sourceFrame, k, i});
                sourceFrames.push_back(e.worst[i].sourceFrame);
                frames.push_back(e.worst[i].encodedFrame);
            }
            // Decoded when asked: each clip decoding ahead would hold a queue
            // of pictures of its own at once (for eight 1080p encodings
            // about half again the comparison's memory), for no time saved
            // while the pictures' files are encoded on the run's threads.
            encodings.push_back(frames.empty() ? nullptr : std::make_unique<FramesAgain>(e.file, frames, false));
        }
        if (jobs.empty())
            return;
        std::sort(jobs.begin(), jobs.end(),
                  [](const Job& a, const Job& b) { return std::tie(a.sourceFrame, a.encoding, a.place) < std::tie(b.sourceFrame, b.encoding, b.place); });
        FramesAgain source(result.source, sourceFrames, executor.Parallel());
        Rgb24Image sourceImage;
        std::int64_t sourceShown = -1;
        for (const Job& job : jobs) {
            const PairResult& pair = result.encodings[job.encoding].worst[job.place];
            const FrameView sourcePicture = source.Frame(pair.sourceFrame, pair.sourcePrint);
            if (sourceShown != pair.sourceFrame) {
                sourceImage = Rgb24Of(sourcePicture);
                sourceShown = pair.sourceFrame;
            }
            const FrameView encodedPicture = encodings[job.encoding]->Frame(pair.encodedFrame, pair.encodedPrint);
            const Rgb24Image encodedImage = Rgb24Of(encodedPicture);
            const Rgb24Image difference = DifferenceOf(sourcePicture, encodedPicture);
            show(job.encoding, job.place, PairPictures{sourceImage, encodedImage, difference});
        }
    } catch (const media::MediaError& e) {
        throw BatchError(ExitUnreadableClip, PathText(e.what()));
    }
}

} // namespace kalvimo::batch
