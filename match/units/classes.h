// Character classes of code page 437: a letter, its other case and its
// accented forms share a class; each digit is a class of its own; everything
// else has none. A text's signature is the set of classes of its characters.
#pragma once

#include <bit>

#include "match/pattern.h"

// The OR of the class masks of a zero-terminated text; 0 for the empty text.
ClassMask signature(const char* text);

// The OR of the class masks of the bytes of [begin, end).
ClassMask signature(const char* begin, const char* end);

// Number of classes present in one signature and absent from the other.
inline int signature_difference(ClassMask a, ClassMask b) {
    return std::popcount(a ^ b);
}
