// Writes CAMBI's banded test pictures (cambi_test_frames.h) as Y4M files for
// the VMAF library's `vmaf` command, NAME.y4m in the given folder, 4:2:0
// with flat chroma, samples of more than 8 bits as little-endian 16-bit
// words. Prints one line per case: NAME and the --feature argument that
// runs CAMBI with the case's encode options. scripts/cambi-oracle-values.sh
// runs it.
#include "cambi_test_frames.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool WriteCase(const kalvimo::test::CambiTestCase& c, const std::string& folder)
{
    const std::string path = folder + "/" + c.name + ".y4m";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f != nullptr;
    const int bytes = c.depth > 8 ? 2 : 1;
    const std::string colour = c.depth > 8 ? "C420p" + std::to_string(c.depth) + " XYSCSS=420P" + std::to_string(c.depth) : "C420jpeg";
    if (ok)
        ok = std::fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 %s\n", c.width, c.height, colour.c_str()) >= 0;
    for (int k = 0; ok && k < c.frames; ++k) {
        const std::vector<std::uint16_t> luma = kalvimo::test::MakeCambiTestLuma(c, k);
        const std::size_t chroma = static_cast<std::size_t>(c.width / 2) * (c.height / 2) * 2;
        std::vector<unsigned char> out;
        for (std::uint16_t v : luma)
            for (int b = 0; b < bytes; ++b)
                out.push_back(static_cast<unsigned char>(v >> (8 * b)));
        const int middle = 1 << (c.depth - 1);
        for (std::size_t i = 0; i < chroma; ++i)
            for (int b = 0; b < bytes; ++b)
                out.push_back(static_cast<unsigned char>(middle >> (8 * b)));
        ok = std::fputs("FRAME\n", f) >= 0 && std::fwrite(out.data(), 1, out.size(), f) == out.size();
    }
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok)
        std::fprintf(stderr, "cambi_oracle_frames: cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cambi_oracle_frames FOLDER\n");
        return 2;
    }
    for (const kalvimo::test::CambiTestCase& c : kalvimo::test::CambiTestCases) {
        if (!WriteCase(c, argv[1]))
            return 1;
        std::string feature = "cambi";
        const char* separator = "=";
        auto option = [&](const char* name, int value) {
            if (value != 0) {
                feature += separator + std::string(name) + "=" + std::to_string(value);
                separator = ":";
            }
        };
        option("enc_width", c.encodeWidth);
        option("enc_height", c.encodeHeight);
        option("enc_bitdepth", c.encodeDepth);
        std::printf("%s %s\n", c.name, feature.c_str());
    }
    return 0;
}
