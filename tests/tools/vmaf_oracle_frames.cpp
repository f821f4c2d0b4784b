// Writes the VMAF test's synthetic sequences (vmaf_test_frames.h) as raw
// planar 4:4:4 files for the VMAF library's `vmaf` command, NAME_ref.yuv and
// NAME_dist.yuv in the given folder: the luma planes the test measures, the
// chroma planes at mid-grey (VMAF reads only luma), samples of more than 8
// bits as little-endian 16-bit words. Prints one line per sequence:
// NAME WIDTH HEIGHT DEPTH FRAMES. scripts/vmaf-oracle-values.sh runs it.
#include "vmaf_test_frames.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool WriteSequence(const kalvimo::test::VmafTestSequence& s, const std::string& folder)
{
    const std::string paths[2] = {folder + "/" + s.name + "_ref.yuv", folder + "/" + s.name + "_dist.yuv"};
    std::FILE* files[2] = {std::fopen(paths[0].c_str(), "wb"), std::fopen(paths[1].c_str(), "wb")};
    bool ok = files[0] && files[1];
    const int bytes = s.depth > 8 ? 2 : 1;
    const std::size_t samples = static_cast<std::size_t>(s.width) * s.height;
    std::vector<unsigned char> plane(samples * bytes), grey(2 * samples * bytes);
    for (std::size_t i = 0; i < 2 * samples; ++i)
        for (int b = 0; b < bytes; ++b)
            grey[i * bytes + b] = static_cast<unsigned char>((1 << (s.depth - 1)) >> (8 * b));
    for (int k = 0; ok && k < s.frames; ++k) {
        std::vector<std::uint16_t> luma[2];
        kalvimo::test::MakeVmafTestPair(s, k, luma[0], luma[1]);
        for (int which = 0; ok && which < 2; ++which) {
            for (std::size_t i = 0; i < samples; ++i)
                for (int b = 0; b < bytes; ++b)
                    plane[i * bytes + b] = static_cast<unsigned char>(luma[which][i] >> (8 * b));
            ok = std::fwrite(plane.data(), 1, plane.size(), files[which]) == plane.size() &&
                 std::fwrite(grey.data(), 1, grey.size(), files[which]) == grey.size();
        }
    }
    for (std::FILE* f : files)
        if (f && std::fclose(f) != 0)
            ok = false;
    if (!ok)
        std::fprintf(stderr, "vmaf_oracle_frames: cannot write %s and %s\n", paths[0].c_str(), paths[1].c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vmaf_oracle_frames FOLDER\n");
        return 2;
    }
    for (const auto& s : kalvimo::test::VmafTestSequences) {
        if (!WriteSequence(s, argv[1]))
            return 1;
        std::printf("%s %d %d %d %d\n", s.name, s.width, s.height, s.depth, s.frames);
    }
    return 0;
}
