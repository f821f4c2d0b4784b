// libFuzzer target over the frame source: the input bytes become a file,
// which is opened and asked for a handful of frames chosen by the input
// (first, last, middle, beyond the end, backwards), then read once as a
// stream. Any crash, hang, leak or undefined behaviour is a finding;
// MediaError is the expected answer to a bad file.
#include "frame_source.h"
#include "frame_stream.h"
#include "fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kalvimo::media;
    using kalvimo::fuzz::InputPath;
    kalvimo::fuzz::WriteInput(data, size);
    try {
        auto source = FrameSource::Open(InputPath());
        const int count = source->FrameCount();
        std::vector<int> requests = {0, count - 1, count / 2, count, -1};
        for (int n = count - 1; n >= 0 && n >= count - 4; --n)
            requests.push_back(n);
        // A few more from the input's last bytes.
        for (std::size_t i = 0; i < 4 && i < size; ++i)
            requests.push_back(static_cast<int>(data[size - 1 - i]) % (count + 2));
        for (int n : requests) {
            try {
                const kalvimo::FrameView p = source->Frame(n);
                if (p.width > 0 && p.height > 0) {
                    volatile std::uint8_t touch = p.bits[(p.height - 1) * p.stride + 4 * p.width - 1];
                    (void)touch;
                }
            } catch (const MediaError&) {
            }
        }
    } catch (const MediaError&) {
    }
    try {
        auto stream = FrameStream::Open(InputPath(), FrameSelection{0, 1});
        for (int n = 0; n < 8; ++n)
            if (!stream->Frame(n))
                break;
    } catch (const MediaError&) {
    }
    return 0;
}
