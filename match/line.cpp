#include "match/line.h"

#include <algorithm>
#include <cstring>

#include "match/exact.h"
#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/scan/scan.h"
#include "match/units/utf8.h"

LineMatch match_line(const char* line, int length, char* units, const Pattern& pattern,
                     ScanScratch& scratch) {
    return match_marked_line(line, length, {nullptr, 0, nullptr}, units, pattern, scratch);
}

namespace {

// The stretch of a line of ASCII that holds every window the scan could
// accept. Such a window, aligned with the text within error_limit edits,
// holds a stretch of one of the filter's parts, text[f, f + l), within
// filter_errors edits: the stretch that the part's characters align with,
// whose end the marks cover. The window's characters up to that end align
// with text[0, f + l), the others with the rest of the text: either side is
// longer than its share of the text by at most its own edits, and, as the
// window is no longer than the text, by at most the other side's; so by at
// most half the edits. The window then starts at most `before` characters
// before the first marked cell and ends at most `after` after the last.
LineReach marked_reach(LineMarks m, int length, const Pattern& pattern) {
    if (m.marks == nullptr)
        return {0, length};
    const int half = pattern.error_limit / 2;
    const FilterPlan& plan = m.plan != nullptr ? *m.plan : pattern;
    int before = 0;
    int after = 0;
    for (int p = 0; p < plan.filter_parts; ++p) {
        const int end = plan.filter_first[p] + plan.filter_length[p];
        before = std::max(before, std::min(pattern.length, end + half) - 1);
        after = std::max(after, pattern.length - end + half);
    }
    constexpr int cell = 1 << filter_mark_shift;
    int first = m.from >> filter_mark_shift;
    int last = (m.from + length - 1) >> filter_mark_shift;
    while (first < last && m.marks[first] == 0)
        ++first;
    while (last > first && m.marks[last] == 0)
        --last;
    return {std::max(0, first * cell - m.from - before),
            std::min(length, (last + 1) * cell - m.from + after)};
}

// Where the scan of units[0, length) ends when the text's units occur
// there and each is of a letter of its own, whose slot equals only itself:
// the window of an occurrence differs from the text by nothing, so it
// passes both gates, and after it only such windows do; the last accepted
// is the last occurrence. -1 where the units do not occur or the text has
// another character.
int last_own_occurrence(const char* units, int length, const Pattern& pattern) {
    const int m = pattern.length;
    if (m == 0 || m > length)
        return -1;
    for (int i = 0; i < m; ++i)
        if (!is_own_unit(to_uchar(pattern.text[i])))
            return -1;
    // The text's first unit, from the last place it could start on back:
    // a unit of the text's own letter is rare in a line.
    for (int to = length - m + 1; to > 0;) {
        const void* at = memrchr(units, pattern.text[0], static_cast<size_t>(to));
        if (at == nullptr)
            return -1;
        const int i = static_cast<int>(static_cast<const char*>(at) - units);
        if (std::memcmp(units + i, pattern.text, static_cast<size_t>(m)) == 0)
            return i;
        to = i;
    }
    return -1;
}

} // namespace

LineMatch match_marked_line(const char* line, int length, const LineMarks& marks, char* units,
                            const Pattern& pattern, ScanScratch& scratch) {
    // A line that holds the text exactly needs no units: only whether it is
    // UTF-8, and the character the text starts in.
    if (const int hit = match_kernels.find_text(line, length, pattern); hit >= 0) {
        const int index = match_kernels.text_index(line, length, hit);
        return {index >= 0 ? index : hit, index >= 0};
    }
    // A line of ASCII is neither UTF-8 nor changed by its units: its
    // characters are its bytes, as the reach counts them.
    if (ascii_prefix(line, length) == length)
        return {length == 0
                    ? -1
                    : scan_windows_within(line, length, marked_reach(marks, length, pattern),
                                          pattern, scratch),
                false};
    const int unit_length = utf8_units(line, length, pattern.units, units);
    if (unit_length >= 0) {
        // Most lines here that hold a text of letters of their own hold it
        // in other forms (katakana for hiragana, another letter case).
        // Where few do, most are left to the scan; the result is the same.
        int own = -1;
        if (scratch.own_finds * 32 >= scratch.own_tries || (++scratch.own_lines & 63) == 0) {
            own = last_own_occurrence(units, unit_length, pattern);
            scratch.own_finds += own >= 0 ? 1 : 0;
            if (++scratch.own_tries == 1024)
                scratch.own_tries >>= 1, scratch.own_finds >>= 1;
        }
        return {own >= 0 ? own : scan_windows(units, unit_length, pattern, scratch), true};
    }
    // The bytes that are units of letters of their own have no class here.
    const char* scanned = cp437_units(line, length, units) >= 0 ? units : line;
    return {scan_windows(scanned, length, pattern, scratch), false};
}

void copy_shown(char* to, const char* line, int size) {
    std::memcpy(to, line, static_cast<size_t>(size));
    for (char* tab = to;
         (tab = static_cast<char*>(std::memchr(tab, '\t', static_cast<size_t>(to + size - tab)))) !=
         nullptr;)
        *tab++ = ' ';
}
