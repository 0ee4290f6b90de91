// KOROMI_CPU_CLONES: builds a hot loop twice, for the baseline x86-64 and for x86-64-v3
// (AVX2, FMA), and picks one when the program is loaded.
//
// The pick runs through an ifunc resolver before the program's constructors. Under
// ThreadSanitizer that resolver is instrumented and calls into a run-time that is not up
// yet, and the program dies before main; those builds keep the baseline copy only.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KOROMI_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KOROMI_CPU_CLONES
#endif
