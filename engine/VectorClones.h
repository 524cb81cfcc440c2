#pragma once

// Marks a hot loop kernel to be compiled twice, for the x86-64 baseline (SSE2) and for AVX2, with
// the processor's own capability choosing between them once at load time. The build stays at the
// baseline, so it runs on any x86-64 machine, while machines with AVX2 get twice the vector width.
// Without FMA in the AVX2 clone, both clones round every operation identically, so results do not
// depend on the machine. Elsewhere (other compilers or platforms), or with
// QUILLOTONE_NO_VECTOR_CLONES defined (to measure the baseline alone), this expands to nothing.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                           \
    !defined(QUILLOTONE_NO_VECTOR_CLONES)
#define QUILLOTONE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLOTONE_VECTOR_CLONES
#endif

// Forces a small kernel into its caller, so that a kernel called from a cloned loop is compiled
// for the clone's instruction set too.
#if defined(__GNUC__)
#define QUILLOTONE_INLINE_KERNEL inline __attribute__((always_inline))
#else
#define QUILLOTONE_INLINE_KERNEL inline
#endif
