// Character classes of code page 437: a letter, its other case and its
// accented forms share a class; each digit is a class of its own; everything
// else has none. A text's signature is the set of classes of its characters.
#pragma once

#include "match/pattern.h"

// The class of byte `c`: one bit set, or 0 for a byte without a class.
ClassMask class_mask(unsigned char c);

// True when `a` and `b` have the same class mask; all bytes without a class
// are equal to each other under this test.
bool classes_equal(unsigned char a, unsigned char b);

// The OR of the class masks of a zero-terminated text; 0 for the empty text.
ClassMask signature(const char* text);

// The OR of the class masks of the bytes of [begin, end).
ClassMask signature(const char* begin, const char* end);

// Number of set bits of `word`.
int bit_count(std::uint32_t word);

// Number of classes present in one signature and absent from the other.
int signature_difference(ClassMask a, ClassMask b);
