// The decision on one trimmed line: the exact test, then the window scan.
#pragma once

#include "match/pattern.h"
#include "match/scan/scan.h"

struct LineMatch {
    int position; // where the line is reported, in characters; -1 when it is not
    bool utf8;    // the line is UTF-8: its characters are counted, not its bytes
};

// Decides on the trimmed line[0, length): reported at the first exact
// occurrence of the text (in a UTF-8 line, at the character holding its
// first byte), else, when the line is not empty, where the window scan puts
// it. A UTF-8 line (see utf8.h) is scanned by characters, through `units`,
// room for `length` bytes; any other line byte by byte, as code page 437.
// The scan counts in `scratch`.
LineMatch match_line(const char* line, int length, char* units, const Pattern& pattern,
                     ScanScratch& scratch);
