#pragma once

// Run-time checks of the processor's instruction sets, so that one portable binary can still take
// the wider kernels where the machine has them. The checks include the operating system's support
// for the wider registers, and are cheap enough to call from prepare.

// Whether this processor and its operating system can run AVX2 code with fused multiply-add.
inline bool cpuHasAvx2Fma() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}
