#include "match/line.h"

#include <algorithm>

#include "match/exact.h"
#include "match/filter/filter.h"
#include "match/scan/scan.h"
#include "match/units/utf8.h"

LineMatch match_line(const char* line, int length, char* units, const Pattern& pattern,
                     ScanScratch& scratch) {
    return match_marked_line(line, length, {nullptr, 0}, units, pattern, scratch);
}

namespace {

// The stretch of a line of ASCII that holds every window of `span`
// characters (the text's length) that the scan could accept: such a window
// holds the end of a stretch of one of the filter's parts, which the marks
// cover (and at least one is set), so it starts at most span - 1 before the
// first marked cell and ends at most span - 1 after the last.
LineReach marked_reach(LineMarks m, int length, int span) {
    if (m.marks == nullptr)
        return {0, length};
    constexpr int cell = 1 << filter_mark_shift;
    int first = m.from >> filter_mark_shift;
    int last = (m.from + length - 1) >> filter_mark_shift;
    while (first < last && m.marks[first] == 0)
        ++first;
    while (last > first && m.marks[last] == 0)
        --last;
    return {std::max(0, first * cell - m.from - (span - 1)),
            std::min(length, (last + 1) * cell - m.from + (span - 1))};
}

} // namespace

LineMatch match_marked_line(const char* line, int length, LineMarks marks, char* units,
                            const Pattern& pattern, ScanScratch& scratch) {
    // A line that holds the text exactly needs no units: only whether it is
    // UTF-8, and the character the text starts in.
    if (const int hit = find_text(line, length, pattern); hit >= 0) {
        const bool utf8 = is_utf8_text(line, length);
        return {utf8 ? utf8_index(line, hit) : hit, utf8};
    }
    // A line of ASCII is neither UTF-8 nor changed by its units: its
    // characters are its bytes, as the reach counts them.
    if (ascii_prefix(line, length) == length)
        return {length == 0
                    ? -1
                    : scan_windows_within(line, length, marked_reach(marks, length, pattern.length),
                                          pattern, scratch),
                false};
    const int unit_length = utf8_units(line, length, pattern.units, units);
    if (unit_length >= 0)
        return {scan_windows(units, unit_length, pattern, scratch), true};
    // The bytes that are units of letters of their own have no class here.
    const char* scanned = cp437_units(line, length, units) >= 0 ? units : line;
    return {scan_windows(scanned, length, pattern, scratch), false};
}
