// The file search: each line of a file or of a part of one read, trimmed,
// tested and, when it holds the search text, handed to the writer as a
// report. Everything a search writes is its worker's.
#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "match/block_search.h"
#include "match/filter/filter.h"
#include "match/kernels.h"
#include "match/line.h"
#include "match/units/utf8.h"
#include "run/run.h"
#include "run/work.h"

namespace {

// Characters of the line shown before the report position.
constexpr int excerpt_lead = 30;

// Hands over the report of the trimmed line[0, length) as the writer prints
// it after the name and line number: the excerpt, with `position` 30
// characters in (or fewer at the start). `position` counts characters:
// bytes, or in a UTF-8 line its characters, which the excerpt never cuts.
void report(Worker& w, const char* line, int length, bool utf8, int position,
            std::int64_t line_number) {
    const int first = position > excerpt_lead ? position - excerpt_lead : 0;
    int start = first;
    int shown = std::min(excerpt_width, length - start);
    if (utf8) {
        // Most lines are reported near their start, where the excerpt starts.
        const auto offset_of = match_kernels.text_offset;
        start = first == 0 ? 0 : offset_of(line, length, first);
        // Whole characters only: a mark is never cut from its base.
        for (int characters = excerpt_width;
             (shown = offset_of(line + start, length - start, characters)) > excerpt_bytes_max;)
            --characters;
    }
    put_report(w, line_number, line + start, shown);
}

// Every 200 lines: the counts so far and where the next line starts, for the
// writer's look at the keyboard there. False when the job is called off.
bool checkpoint(Worker& w, std::int64_t line_number, std::int64_t position, bool after_return) {
    const CheckpointEvent event = {line_number, w.chars, position, after_return};
    put_event(w, event_checkpoint, &event, sizeof event);
    return hand_over(w, false);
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

static_assert(buffer_size <= filter_block_max, "the read-ahead is searched as one block");

// Longest line read_line gives whole: one byte of the line buffer is the
// terminator, and a line of the buffer's full length is read in pieces.
constexpr int whole_line_max = buffer_size - 2;

// Decides on the line in the line buffer as read_line gave it, reports it
// when it holds the search text, and counts it.
void examine_line(Worker& w, std::int64_t line_number) {
    const int length = trim_line(w.line_buffer);
    const LineMatch match = match_line(w.line_buffer, length, w.unit_buffer, *w.pattern, w.scan);
    if (match.position >= 0) {
        report(w, w.line_buffer, length, match.utf8, match.position, line_number);
        ++w.matches;
    }
    w.chars += length;
}

// Searches the plain, whole lines at the start of the read-ahead data[0,
// size), which starts at `position` in the file, in place (see
// block_search.h): they are the lines read_line would have given. Returns
// the bytes taken, or -1 when the job is called off.
int search_plain_lines(Worker& w, const char* data, int size, std::int64_t position,
                       std::int64_t& line_number) {
    BlockRoom room = {w.filter, w.scan, w.line_buffer, w.unit_buffer};
    BlockSearch search;
    if (!start_block_search(search, data, size, whole_line_max, *w.pattern, room))
        return 0;
    for (;;) {
        const int most = poll_interval - static_cast<int>(line_number % poll_interval);
        const BlockStep step = search_block(search, most);
        line_number += step.lines;
        w.chars += step.chars;
        if (step.match.position >= 0) {
            report(w, w.line_buffer, step.length, step.match.utf8, step.match.position,
                   line_number);
            ++w.matches;
        }
        if (step.lines != 0 && line_number % poll_interval == 0 &&
            !checkpoint(w, line_number, position + search.start, false))
            return -1;
        if (step.ended)
            return search.start;
    }
}

} // namespace

std::int64_t search_text(Worker& w, dos::TextFile* file, bool file_start) {
    dos::set_buffer(file, w.read_buffer, buffer_size);
    std::int64_t line_number = 0;
    // A byte order mark says how the file is written; it is not text of line 1.
    if (const char* data; file_start && dos::peek_at_least(file, 3, &data) >= 3 &&
                          std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        dos::take_buffered(file, 3);
    if (!checkpoint(w, 0, dos::text_position(file), false))
        return -1;
    for (;;) {
        const char* data;
        const int size = dos::peek_buffered(file, &data);
        if (size > 0) {
            const int taken =
                search_plain_lines(w, data, size, dos::text_position(file), line_number);
            if (taken < 0)
                return -1;
            dos::take_buffered(file, taken);
        }
        // The line the plain search stopped at, whatever it holds.
        if (dos::read_line(file, w.line_buffer, buffer_size) < 0)
            return line_number;
        ++line_number;
        examine_line(w, line_number);
        if (line_number % poll_interval == 0 &&
            !checkpoint(w, line_number, dos::text_position(file), file->after_return))
            return -1;
    }
}
