// The search of a block of lines in place: the plain lines at its start
// (plain_lines.h), each trimmed of its blanks and decided on as match_line
// decides. The filter looks first, so only the lines it lets through are
// copied and decided on; the others are only counted, most of them many at a
// time, 64 bytes a step, without a look at each line.
#pragma once

#include <cstdint>

#include "match/filter/filter.h"
#include "match/line.h"
#include "match/lines/plain_lines.h"
#include "match/pattern.h"
#include "match/scan/scan.h"

// A blank: 9 to 13 or 32. A trimmed line is a line without the blanks at its
// ends, and without its line feed.
inline bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Narrows [begin, end) to leave out the blanks at both ends.
inline void trim_bounds(const char*& begin, const char*& end) {
    while (end > begin && is_blank(end[-1]))
        --end;
    while (begin < end && is_blank(*begin))
        ++begin;
}

// What a block search works in, all of it its thread's and only its own
// while the search of one block goes on.
struct BlockRoom {
    BlockFilter& filter;
    ScanScratch& scan;
    char* line;  // room for a trimmed line of line_max bytes and a terminator
    char* units; // room for line_max bytes: a UTF-8 line's units
};

struct BlockSearch {
    PlainLines lines;
    const Pattern* pattern;
    BlockRoom* room;
    int line_max; // longest line taken, in bytes before its line feed, at least 64
    int start;    // where the next line starts: 0 <= start <= size
};

// What search_block did: the lines it took, in order, and the last of them
// when that one is reported.
struct BlockStep {
    int lines;          // lines taken, 0 <= lines <= most
    std::int64_t chars; // the trimmed bytes of those lines
    // When match.position >= 0, the last line taken is reported there: its
    // trimmed bytes are room.line[0, length), until the next step.
    LineMatch match;
    int length;
    bool ended; // no line left that search_block takes
};

// Starts the search of the lines of block[0, size), 0 < size <=
// filter_block_max, in `room`, for lines of at most line_max >= 64 bytes:
// then of the lines that end in 64 bytes only the first can be too long.
// The block must not change until the search is done with. False, and
// nothing started, when its first line is not plain: then no filter work is
// spent on a block that ends at once, as a block of UTF-16, whose lines
// mostly hold a zero byte, nearly always does.
bool start_block_search(BlockSearch& search, const char* block, int size, int line_max,
                        const Pattern& pattern, BlockRoom& room);

// Takes the lines that follow, at most `most` >= 1 of them, up to and with
// the first that is reported, and stops before a line that is not plain or
// is longer than line_max (then `ended`). Each line is trimmed and reported
// where match_line puts it, but for the lines the filter turns down, which
// are only counted. Then search.start is where the next line starts.
BlockStep search_block(BlockSearch& search, int most);
