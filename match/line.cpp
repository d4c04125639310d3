#include "match/line.h"

#include "match/exact.h"
#include "match/scan/scan.h"
#include "match/units/utf8.h"

LineMatch match_line(const char* line, int length, char* units, const Pattern& pattern,
                     ScanScratch& scratch) {
    // A line that holds the text exactly needs no units: only whether it is
    // UTF-8, and the character the text starts in.
    if (const int hit = find_text(line, length, pattern); hit >= 0) {
        const bool utf8 = is_utf8_text(line, length);
        return {utf8 ? utf8_index(line, hit) : hit, utf8};
    }
    const int unit_length = utf8_units(line, length, pattern.units, units);
    const bool utf8 = unit_length >= 0;
    if (utf8)
        return {scan_windows(units, unit_length, pattern, scratch), true};
    if (length == 0)
        return {-1, false};
    // The bytes that are units of letters of their own have no class here.
    const char* scanned = cp437_units(line, length, units) >= 0 ? units : line;
    return {scan_windows(scanned, length, pattern, scratch), false};
}
