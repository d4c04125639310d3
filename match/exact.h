// The exact test: the search text byte for byte, letter case and accents
// counting.
#pragma once

#include "match/pattern.h"

// Offset of the first occurrence of pattern.exact in text[0, size), or -1.
// The empty text occurs at 0.
int find_text(const char* text, int size, const Pattern& pattern);

// find_text 32 positions a step; only where the processor has AVX2
// (match/kernels.h chooses).
int find_text_avx2(const char* text, int size, const Pattern& pattern);
