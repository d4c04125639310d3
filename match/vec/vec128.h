// The few operations on 16 bytes at once that the kernels' 128-bit form is
// written in, so that one kernel serves both targets: SSSE3 on x86-64, where
// the program checks for it as it starts (every function carries the target,
// and so must every caller), and NEON on arm64, which every such processor
// has. Each operation gives the same bytes on both. TOLVAR_VEC128 is 1 where
// the build has the form.
#pragma once

#include <cstddef>
#include <cstdint>

#if TOLVAR_WITH_128 && (defined(__x86_64__) || defined(__i386__))
#include "match/vec/vec128_x86.h"
#elif TOLVAR_WITH_128 && defined(__aarch64__)
#include "match/vec/vec128_neon.h"
#else
#define TOLVAR_VEC128 0
#endif
