// The decision on one trimmed line: the exact test, then the window scan.
#pragma once

#include <cstdint>

#include "match/pattern.h"
#include "match/scan/scan.h"

struct LineMatch {
    int position; // where the line is reported, in characters; -1 when it is not
    // the line is UTF-8: its characters are counted, not its bytes; a line
    // of ASCII, whose characters are its bytes, may say either
    bool utf8;
};

// Decides on the trimmed line[0, length): reported at the first exact
// occurrence of the text (in a UTF-8 line, at the character holding its
// first byte), else, when the line is not empty, where the window scan puts
// it. A UTF-8 line (see utf8.h) is scanned by characters, through `units`,
// room for `length` bytes; any other line byte by byte, as code page 437.
// The scan counts in `scratch`.
LineMatch match_line(const char* line, int length, char* units, const Pattern& pattern,
                     ScanScratch& scratch);

// The block filter's marks (see filter.h) of the block a line was taken
// from, made for all of the line, and where the line starts in the block;
// or no marks; and the plan the filter made them by (filter_plan in
// filter.h), nullptr for the pattern's.
struct LineMarks {
    const std::uint8_t* marks; // nullptr: none
    int from;
    const FilterPlan* plan;
};

// match_line for a line the filter let through: the same result. The marks
// show where in a line of ASCII every window the scan could accept lies; a
// line of other bytes is decided on as a whole, as its characters need not
// be its bytes, nor the marks' positions its windows'.
LineMatch match_marked_line(const char* line, int length, const LineMarks& marks, char* units,
                            const Pattern& pattern, ScanScratch& scratch);

// Copies line[0, size) to `to`, which has room for it, each tab a space:
// the excerpt of a report shows no tabs.
void copy_shown(char* to, const char* line, int size);

// copy_shown 32 bytes a step; only where the processor has AVX2
// (match/kernels.h chooses).
void copy_shown_avx2(char* to, const char* line, int size);
