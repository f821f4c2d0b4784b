// The instruction sets the fast passes use, found once for the whole
// program: the pixel pass, the colour conversion, the picture hash, the PSNR
// and SSIM lines, the thumbnails and VMAF's filters all take the same choice. Every level
// gives the same numbers to the last bit; tests and benchmarks cap the level
// to run a lower level's code on this machine.
#pragma once

#include <algorithm>
#include <atomic>
#include <utility>

namespace kalvimo::cpu {

enum class Level {
    Baseline, // any x86-64 (SSE2), or another processor
    Avx2,     // AVX2 with POPCNT
    X86_64_V4 // AVX-512 F, BW, CD, DQ and VL besides (x86-64-v4)
};

inline Level Detected()
{
#if defined(__x86_64__)
    static const Level level = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt"))
            return Level::Baseline;
        const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512cd")
                            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        return avx512 ? Level::X86_64_V4 : Level::Avx2;
    }();
    return level;
#else
    return Level::Baseline;
#endif
}

namespace detail {
inline std::atomic<Level> cap{Level::X86_64_V4};
} // namespace detail

// The level the passes run at: the processor's, at most the cap.
inline Level Used() { return std::min(Detected(), detail::cap.load(std::memory_order_relaxed)); }
inline bool Uses(Level level) { return Used() >= level; }

// For tests and benchmarks: run no pass above most (X86_64_V4: no cap).
// Not to be changed while a pass runs on another thread.
inline void Cap(Level most) { detail::cap.store(most, std::memory_order_relaxed); }

} // namespace kalvimo::cpu

// Defines NAME(args...) as BODY(args...) compiled for each level, the copy
// for cpu::Used() called: BODY, an always-inline function of loops written
// for the compiler to vectorise, takes each level's instructions. The copies
// compute the same integers, so the level changes only the speed.
#if defined(__x86_64__)
#define KALVIMO_FOR_EACH_LEVEL(NAME, BODY)                                                                                                 \
    template <typename... A>                                                                                                               \
    __attribute__((target("arch=x86-64-v4"))) auto NAME##X86_64_V4(A&&... a)                                                              \
    {                                                                                                                                      \
        return BODY(std::forward<A>(a)...);                                                                                                \
    }                                                                                                                                      \
    template <typename... A>                                                                                                               \
    __attribute__((target("avx2"))) auto NAME##Avx2(A&&... a)                                                                             \
    {                                                                                                                                      \
        return BODY(std::forward<A>(a)...);                                                                                                \
    }                                                                                                                                      \
    template <typename... A>                                                                                                               \
    auto NAME(A&&... a)                                                                                                                    \
    {                                                                                                                                      \
        switch (::kalvimo::cpu::Used()) {                                                                                                  \
        case ::kalvimo::cpu::Level::X86_64_V4: return NAME##X86_64_V4(std::forward<A>(a)...);                                             \
        case ::kalvimo::cpu::Level::Avx2: return NAME##Avx2(std::forward<A>(a)...);                                                       \
        case ::kalvimo::cpu::Level::Baseline: break;                                                                                       \
        }                                                                                                                                  \
        return BODY(std::forward<A>(a)...);                                                                                                \
    }
#else
#define KALVIMO_FOR_EACH_LEVEL(NAME, BODY)                                                                                                 \
    template <typename... A>                                                                                                               \
    auto NAME(A&&... a)                                                                                                                    \
    {                                                                                                                                      \
        return BODY(std::forward<A>(a)...);                                                                                                \
    }
#endif
