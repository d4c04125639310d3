// The forms of the kernels, one per vector width, each wider than the one
// before: byte by byte; 128 bits (SSSE3 on x86-64, NEON on arm64); AVX2. The
// matcher asks which the processor runs (match/kernels.h); the platform
// layer's kernels are chosen from the same answer.
#pragma once

#include <cstdint>

enum class KernelForm : std::uint8_t { portable, v128, avx2 };
