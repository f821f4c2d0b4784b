// The choice between the features' plain and AVX2 code, made once from the
// processor's features.
#include "vmaf_features.h"

#include <atomic>

namespace kalvimo::vmaf_detail {
namespace {

bool ProcessorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool> avx2Allowed{true};

} // namespace

bool VmafUsesAvx2()
{
    static const bool has = ProcessorHasAvx2();
    return has && avx2Allowed.load(std::memory_order_relaxed);
}

void VmafAllowAvx2(bool allowed) { avx2Allowed.store(allowed, std::memory_order_relaxed); }

} // namespace kalvimo::vmaf_detail
