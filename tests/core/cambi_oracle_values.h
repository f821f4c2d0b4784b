// The VMAF library's CAMBI for the banded pictures of cambi_test_frames.h:
// the `vmaf` command of libvmaf 3.2.0 (built with meson's release options)
// with `--feature cambi` and the case's encode options, --no_prediction,
// run on an x86-64 processor, as it prints them (its SIMD and plain C code
// print the same). scripts/cambi-oracle-values.sh writes this file.
#pragma once

namespace kalvimo::test {

struct CambiOracleValue {
    const char* name;
    int frame;
    const char* value;
};

inline constexpr CambiOracleValue CambiOracle[] = {
    {"ramp_1920x1080_8bit", 0, "19.877115"},
    {"ramp_1920x1080_8bit", 1, "21.311235"},
    {"ramp_1920x1080_10bit", 0, "13.754890"},
    {"ramp_1920x1080_8bit_enc_1280x720", 0, "17.973389"},
    {"ramp_1280x720_10bit_enc_8bit", 0, "19.544277"},
    {"ramp_1280x720_10bit_enc_8bit", 1, "21.071707"},
    {"ramp_960x540_12bit", 0, "9.647095"},
    {"ramp_355x289_8bit_enc_301x250_10bit", 0, "17.179261"},
    {"ramp_355x289_8bit_enc_301x250_10bit", 1, "18.520969"},
    {"ramp_640x360_12bit_enc_9bit", 0, "10.572787"},
};

} // namespace kalvimo::test
