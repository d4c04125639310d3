// The approximate window scan: where a line holds a stretch close to the
// search text.
#pragma once

#include "match/filter/block.h"
#include "match/pattern.h"
#include "match/scan/batch.h"

// The counts a scan keeps while it runs, about 560 KB: one per thread that
// scans, reused from line to line.
struct ScanScratch {
    // The first, cheapest test, the block test over the line alone: most
    // lines hold too few of the text's pairs within any window's span.
    BlockPairs line_pairs;
    // Where the line holds the text's classes, for the distances of many
    // windows at once.
    ClassBits class_bits;
    // How often the lines read as units that the scan was spared held the
    // text's units (see match_marked_line): lines here seldom hold them
    // where the text's letters have few other forms, and the look is then
    // left to every 64th line.
    int own_lines = 0;
    int own_tries = 0;
    int own_finds = 0;
};

// Scans the windows of line[0, line_length) (line_length >= 1): each starts
// at a position that is not a space and is pattern.length bytes long, cut at
// the line's end. A window is tried when its signature differs from the
// pattern's by no more than the running signature gate, which then drops to
// that difference; a tried window is accepted when its class distance is
// within the running distance gate (error_limit at first), which then drops
// to that distance. Returns the position of the last accepted window, or -1
// when none was. Reads only the line; allocates nothing, but counts in the
// caller's `scratch`, which one scan at a time may use.
int scan_windows(const char* line, int line_length, const Pattern& pattern, ScanScratch& scratch);

// A stretch [from, to) of a line, 0 <= from <= to <= its length.
struct LineReach {
    int from;
    int to;
};

// scan_windows, told that every window it could accept lies within `reach`
// (as the block filter's marks say): the same result, found sooner where a
// quick test needs to look only there. Windows outside are still scanned
// as before, so that the gates move as they do.
int scan_windows_within(const char* line, int line_length, LineReach reach, const Pattern& pattern,
                        ScanScratch& scratch);
