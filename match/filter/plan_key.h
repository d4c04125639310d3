// What a plan a filter keeps was made for. A plan serves many blocks, and a
// Pattern may be reused for another text or with its automaton forced to
// another shape (tests do both), so each use first asks whether the plan
// still fits; one that does not is made again, which changes only the time.
#pragma once

#include "match/pattern.h"

struct PlanKey {
    bool made; // false until a plan is made: nothing else is then meaningful
    // The text as given, from which everything else of the pattern derives,
    // and the window scan's length of it.
    char exact[pattern_bytes_max];
    int exact_length;
    int length;
    int error_limit;
    // The automaton's shape, which a test may force on the same text.
    int filter_parts;
    int filter_errors;
    int filter_lane_bits;
    int filter_first[filter_parts_max]; // of its filter_parts parts
    int filter_length[filter_parts_max];
};

// Marks `key` as made for `pattern`.
void keep_plan_key(PlanKey& key, const Pattern& pattern);

// True when `key` was made, and made for `pattern` as it is now.
bool plan_key_fits(const PlanKey& key, const Pattern& pattern);
