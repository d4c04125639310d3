// The number of single-character edits (insert, delete, replace) between two
// texts of units, where class-equal characters count as the same (and a
// unit of a letter of its own only as itself, see slots.h), computed under a
// bound.
#pragma once

// Longest text either side of class_distance may have, in bytes.
constexpr int distance_text_max = 255;

// Let D be the class edit distance between text[0, text_length) and
// pattern[0, pattern_length), and c the value of `cost` on entry. On return,
// `cost` is exactly c + D when c + D < bound; otherwise it is at least `bound`
// and at most c + D (it then only says that the distance is not below the
// bound). A `cost` already at or above `bound` is left unchanged.
// Both lengths are at most distance_text_max. Allocates nothing; costs
// O(bound * text_length).
void class_distance(const char* text, int text_length, const char* pattern, int pattern_length,
                    int& cost, int bound);
