// Writes the codec-group measures' synthetic sequences (ctc_test_frames.h)
// as Y4M files for the VMAF library's `vmaf` command, NAME_ref.y4m and
// NAME_dist.y4m in the given folder, 4:2:0, samples of more than 8 bits as
// little-endian 16-bit words. Chroma planes are written as the library
// lays them out, (width / 2) x (height / 2) rounded down: for an odd size
// it leaves out the last chroma column or row, and its Y4M reader reads
// that many samples. An encoding shallower than its source is
// written widened to the source's depth by a plain left shift: what the
// library's common bit depth does. Prints one line per sequence:
// NAME WIDTH HEIGHT DEPTH FRAMES. scripts/ctc-oracle-values.sh runs it.
#include "ctc_test_frames.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool WriteSequence(const kalvimo::test::CtcTestSequence& s, const std::string& folder)
{
    const std::string paths[2] = {folder + "/" + s.name + "_ref.y4m", folder + "/" + s.name + "_dist.y4m"};
    std::FILE* files[2] = {std::fopen(paths[0].c_str(), "wb"), std::fopen(paths[1].c_str(), "wb")};
    bool ok = files[0] && files[1];
    const int bytes = s.depth > 8 ? 2 : 1;
    const std::string colour = s.depth > 8 ? "C420p" + std::to_string(s.depth) + " XYSCSS=420P" + std::to_string(s.depth) : "C420jpeg";
    for (std::FILE* f : files)
        if (f && std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 %s\n", s.width, s.height, colour.c_str()) < 0)
            ok = false;
    for (int k = 0; ok && k < s.frames; ++k) {
        std::vector<std::uint16_t> planes[2][3];
        kalvimo::test::MakeCtcTestPair(s, k, planes[0], planes[1]);
        for (int which = 0; ok && which < 2; ++which) {
            const int shift = which ? s.depth - s.distDepth : 0;
            ok = std::fputs("FRAME\n", files[which]) >= 0;
            for (int p = 0; ok && p < 3; ++p) {
                const int stored = p ? kalvimo::test::CtcChromaSide(s.width) : s.width;
                const int w = p ? s.width / 2 : s.width, h = p ? s.height / 2 : s.height;
                std::vector<unsigned char> out(static_cast<std::size_t>(w) * h * bytes);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int b = 0; b < bytes; ++b)
                            out[(static_cast<std::size_t>(y) * w + x) * bytes + b] =
                                static_cast<unsigned char>((planes[which][p][static_cast<std::size_t>(y) * stored + x] << shift) >> (8 * b));
                ok = std::fwrite(out.data(), 1, out.size(), files[which]) == out.size();
            }
        }
    }
    for (std::FILE* f : files)
        if (f && std::fclose(f) != 0)
            ok = false;
    if (!ok)
        std::fprintf(stderr, "ctc_oracle_frames: cannot write %s and %s\n", paths[0].c_str(), paths[1].c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ctc_oracle_frames FOLDER\n");
        return 2;
    }
    for (const kalvimo::test::CtcTestSequence& s : kalvimo::test::CtcTestSequences) {
        if (!WriteSequence(s, argv[1]))
            return 1;
        std::printf("%s %d %d %d %d\n", s.name, s.width, s.height, s.depth, s.frames);
    }
    return 0;
}
