// The file search: each line of an open file read, trimmed, tested and, when
// it holds the search text, reported.
#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "match/block.h"
#include "match/exact.h"
#include "match/line.h"
#include "match/scan.h"
#include "match/utf8.h"
#include "run/run.h"

namespace {

// Both live for the whole run: nothing is allocated per file or per line.
char read_buffer[buffer_size];
char line_buffer[buffer_size];
// The characters of a UTF-8 line as the scan compares them.
char unit_buffer[buffer_size];

// Lines between two looks at the keyboard.
constexpr int poll_interval = 200;

// Characters of the line shown before the report position, and in all.
constexpr int excerpt_lead = 30;
constexpr int excerpt_width = 60;

bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Narrows [begin, end) to leave out the blanks at both ends.
void trim_bounds(const char*& begin, const char*& end) {
    while (end > begin && is_blank(end[-1]))
        --end;
    while (begin < end && is_blank(*begin))
        ++begin;
}

// Appends `value` in decimal, left-justified in `width` columns.
char* put_number(char* out, std::uint64_t value, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const int length = n;
    while (n > 0)
        *out++ = digits[--n];
    for (int i = length; i < width; ++i)
        *out++ = ' ';
    return out;
}

// Prints the report line: the field backed over, the name in 12 columns, the
// line number in 4, a colon and the excerpt. `position` counts characters:
// bytes, or in a UTF-8 line its characters, which the excerpt never cuts.
// Formatted by hand: on a file where most lines are reported this is the
// run's main cost.
void report(const char* line, int length, bool utf8, int position, const char* entry_name,
            std::int64_t line_number) {
    const int first = position > excerpt_lead ? position - excerpt_lead : 0;
    int start = first;
    int shown = std::min(excerpt_width, length - start);
    if (utf8) {
        start = utf8_offset(line, length, first);
        shown = utf8_offset(line + start, length - start, excerpt_width);
    }

    char text[dos::name_max + dos::name_max + 40 + excerpt_width * utf8_char_max];
    char* out = text;
    std::memcpy(out, backspaces.data(), static_cast<size_t>(field_width));
    out += field_width;
    const int name_length = static_cast<int>(std::strlen(entry_name));
    std::memcpy(out, entry_name, static_cast<size_t>(name_length));
    out += name_length;
    for (int i = name_length; i < 12; ++i)
        *out++ = ' ';
    *out++ = ' ';
    out = put_number(out, static_cast<std::uint64_t>(line_number), 4);
    *out++ = ':';
    // Only the excerpt is ever shown, so only its tabs need to become spaces.
    std::memcpy(out, line + start, static_cast<size_t>(shown));
    for (int i = 0; i < shown; ++i)
        if (out[i] == '\t')
            out[i] = ' ';
    out += shown;
    *out++ = '\n';
    dos::write_console(text, static_cast<int>(out - text));
}

} // namespace

int trim_line(char* line) {
    const char* begin = line;
    const char* end = line + std::strlen(line);
    trim_bounds(begin, end);
    const int length = static_cast<int>(end - begin);
    line[end - line] = '\0';
    if (begin > line)
        std::memmove(line, begin, static_cast<size_t>(length) + 1);
    return length;
}

namespace {

// Counts for the quick test over the read-ahead, kept for the whole run.
BlockPairs block_pairs;
static_assert(buffer_size <= block_max, "the read-ahead is tested as one block");

// Longest line read_line gives whole: one byte of the line buffer is the
// terminator, and a line of the buffer's full length is read in pieces.
constexpr int whole_line_max = buffer_size - 2;

// Reports the trimmed line[0, length) when `match` places it, and counts it.
void count_line(const char* line, int length, LineMatch match, const char* entry_name,
                std::int64_t line_number) {
    if (match.position >= 0) {
        report(line, length, match.utf8, match.position, entry_name, line_number);
        ++totals.match_count;
    }
    totals.char_total += length;
}

// Decides on the line in line_buffer as read_line gave it, reports it when it
// holds the search text, and counts it.
void examine_line(const char* entry_name, std::int64_t line_number) {
    const int length = trim_line(line_buffer);
    count_line(line_buffer, length, match_line(line_buffer, length, unit_buffer, pattern),
               entry_name, line_number);
}

// Examines the line[0, length) of the read-ahead as read_line would have
// given it.
void examine_copy(const char* line, int length, const char* entry_name, std::int64_t line_number) {
    std::memcpy(line_buffer, line, static_cast<size_t>(length));
    line_buffer[length] = '\0';
    examine_line(entry_name, line_number);
}

// Where the text occurs in the read-ahead, found ahead of the lines in one
// search over many of them rather than one search a line. The search goes
// ahead in steps that double while nothing is found, so that starting over
// after a line that needs the slow way costs little.
struct TextAhead {
    int from; // the first occurrence starting in [from, to) is at `hit`,
    int to;   // or there is none there when hit < 0
    int hit;
    int step; // start positions covered by the next search
};

constexpr int first_step = 256;

void start_text_ahead(TextAhead& ahead) {
    ahead.from = ahead.to = 0;
    ahead.hit = -1;
    ahead.step = first_step;
}

// True when an occurrence of the text in data[0, size) starts in [from,
// last); `from` never decreases between calls on one block.
bool text_starts_in(TextAhead& ahead, const char* data, int size, int from, int last) {
    const int length = pattern.exact_length;
    const int end = size - length + 1; // where an occurrence can start: [0, end)
    last = std::min(last, end);
    if (from >= last)
        return false;
    for (;;) {
        if (ahead.hit >= from)
            return ahead.hit < last; // nothing in [ahead.from, ahead.hit)
        const bool inside_clear = ahead.hit < 0 && from >= ahead.from && from < ahead.to;
        if (inside_clear && last <= ahead.to)
            return false;
        const int search_from = inside_clear ? ahead.to : from;
        if (!inside_clear)
            ahead.from = from;
        const int search_to = std::min(end, search_from + ahead.step);
        const int hit =
            find_text(data + search_from, search_to - search_from + length - 1, pattern);
        ahead.to = search_to;
        if (hit >= 0) {
            ahead.hit = search_from + hit;
        } else {
            ahead.hit = -1;
            ahead.step *= 2;
            if (search_to == end)
                return false;
        }
    }
}

// Searches the plain, whole lines at the start of the read-ahead data[0,
// size) in place: a line that neither holds the text nor passes the quick
// test over the block is only counted, and only the others are copied and
// examined as read_line would have given them. Returns the bytes taken.
int search_plain_lines(const char* data, int size, const char* entry_name,
                       std::int64_t& line_number) {
    start_block(block_pairs);
    const bool any_utf8 = may_hold_utf8(data, size);
    TextAhead ahead;
    start_text_ahead(ahead);
    int start = 0;
    while (start < size) {
        const int line_feed = dos::plain_line_length(data + start, size - start);
        if (line_feed < 0 || line_feed > whole_line_max)
            break;
        const char* begin = data + start;
        const char* end = begin + line_feed;
        trim_bounds(begin, end);
        ++line_number;
        const int from = static_cast<int>(begin - data);
        const int to = static_cast<int>(end - data);
        const int length = to - from;
        const bool holds_text =
            pattern.exact_length == 0 ||
            text_starts_in(ahead, data, size, from, to - pattern.exact_length + 1);
        int units = -1;
        if (!holds_text && length != 0 && any_utf8 &&
            (units = utf8_units(begin, length, unit_buffer)) >= 0) {
            // A UTF-8 line, which the quick test over the block (made for
            // code page 437) cannot decide; it holds no exact occurrence.
            count_line(begin, length, {scan_windows(unit_buffer, units, pattern), true}, entry_name,
                       line_number);
        } else if (holds_text ||
                   (length != 0 && block_may_match(block_pairs, data, size, from, to, pattern))) {
            examine_copy(data + start, line_feed, entry_name, line_number);
        } else {
            totals.char_total += length;
        }
        if (line_number % poll_interval == 0)
            poll_keyboard();
        start += line_feed + 1;
    }
    return start;
}

} // namespace

int search_file(dos::TextFile* file, const char* entry_name) {
    dos::set_buffer(file, read_buffer, buffer_size);
    std::int64_t line_number = 0;
    // A byte order mark says how the file is written; it is not text of line 1.
    if (const char* data;
        dos::peek_at_least(file, 3, &data) >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        dos::take_buffered(file, 3);
    for (;;) {
        const char* data;
        const int size = dos::peek_buffered(file, &data);
        if (size > 0)
            dos::take_buffered(file, search_plain_lines(data, size, entry_name, line_number));
        // The line the plain search stopped at, whatever it holds.
        if (dos::read_line(file, line_buffer, buffer_size) < 0)
            return 1;
        ++line_number;
        examine_line(entry_name, line_number);
        if (line_number % poll_interval == 0)
            poll_keyboard();
    }
}
