// The file search: each line of a file or of a part of one read, trimmed,
// tested and, when it holds the search text, handed to the writer as a
// report. Everything a search writes is its worker's.
#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "match/filter/filter.h"
#include "match/line.h"
#include "match/units/utf8.h"
#include "run/run.h"
#include "run/work.h"

namespace {

// Characters of the line shown before the report position.
constexpr int excerpt_lead = 30;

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
        start = utf8_offset(line, length, first);
        // Whole characters only: a mark is never cut from its base.
        for (int characters = excerpt_width;
             (shown = utf8_offset(line + start, length - start, characters)) > excerpt_bytes_max;)
            --characters;
    }
    char excerpt[excerpt_bytes_max];
    // Only the excerpt is ever shown, so only its tabs need to become spaces.
    std::memcpy(excerpt, line + start, static_cast<size_t>(shown));
    for (int i = 0; i < shown; ++i)
        if (excerpt[i] == '\t')
            excerpt[i] = ' ';
    put_report(w, line_number, excerpt, shown);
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

// A function that counts bits is built twice on x86, once for processors
// with a population count instruction, and chosen when the program starts;
// not under ThreadSanitizer, whose checks the chooser would run before it is
// set up.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define TOLVAR_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TOLVAR_POPCOUNT_CLONES
#endif

namespace {

static_assert(buffer_size <= filter_block_max, "the read-ahead is tested as one block");

// Longest line read_line gives whole: one byte of the line buffer is the
// terminator, and a line of the buffer's full length is read in pieces.
constexpr int whole_line_max = buffer_size - 2;

// Reports the trimmed line[0, length) when `match` places it, and counts it.
void count_line(Worker& w, const char* line, int length, LineMatch match,
                std::int64_t line_number) {
    if (match.position >= 0) {
        report(w, line, length, match.utf8, match.position, line_number);
        ++w.matches;
    }
    w.chars += length;
}

// Decides on the line in the line buffer as read_line gave it, reports it
// when it holds the search text, and counts it.
void examine_line(Worker& w, std::int64_t line_number) {
    const int length = trim_line(w.line_buffer);
    count_line(w, w.line_buffer, length,
               match_line(w.line_buffer, length, w.unit_buffer, *w.pattern, w.scan), line_number);
}

// Examines the line[0, length) of the read-ahead as read_line would have
// given it.
void examine_copy(Worker& w, const char* line, int length, std::int64_t line_number) {
    std::memcpy(w.line_buffer, line, static_cast<size_t>(length));
    w.line_buffer[length] = '\0';
    examine_line(w, line_number);
}

// The trailing blanks of the lines that end at the line feeds `ends` of the
// chunk at `chunk`, each right after a blank, those lines starting at
// `first` or later.
std::int64_t count_trailing(const char* data, int first, int chunk, std::uint64_t ends) {
    std::int64_t trailing = 0;
    for (; ends != 0; ends &= ends - 1) {
        int p = chunk + __builtin_ctzll(ends) - 1;
        int run = 0;
        while (p >= first && is_blank(data[p]) && data[p] != '\n')
            --p, ++run;
        if (p >= first && data[p] != '\n')
            trailing += run; // else the line is blank: its blanks lead
    }
    return trailing;
}

// The trailing blanks of the lines that end at the line feeds `feeds` of
// the chunk at `chunk`: only where a blank comes right before a line feed,
// which in most text is nowhere. `blanks` are the chunk's blanks but its line
// feeds.
inline std::int64_t trailing_blanks(const char* data, int first, int chunk, std::uint64_t feeds,
                                    std::uint64_t blanks) {
    std::uint64_t ends = feeds & ((feeds >> 1 & blanks) << 1);
    if ((feeds & 1) != 0 && chunk > first && is_blank(data[chunk - 1]))
        ends |= 1;
    return ends == 0 ? 0 : count_trailing(data, first, chunk, ends);
}

// Takes, from the line at `start` on, at most `most` whole lines that are
// plain and that the filter turns down, without looking at each: counts them
// and adds their trimmed lengths, 64 bytes a step. A line's trimmed length is
// its bytes less its line feed, its leading blanks (those a run of blanks
// joins to the line's start: found for all lines at once by one addition,
// whose carries run along the runs) and its trailing ones (rare; counted one
// by one). Returns the lines taken; `start` is then the next line's start.
// Cloned for processors with a population count instruction, which most have.
TOLVAR_POPCOUNT_CLONES int take_quiet_lines(Worker& w, dos::PlainLines& lines, int& next_start,
                                            int most) {
    const char* data = lines.data;
    const int size = lines.size;
    // In locals, not behind the references, so that they stay in registers
    // while the chunks go by.
    BlockFilter& filter = w.filter;
    const Pattern& pattern = *w.pattern;
    int start = next_start;
    const int first = start;
    int taken = 0;
    std::int64_t counted = 0;    // trimmed bytes from `first` on
    std::int64_t unfinished = 0; // those of them in the line not taken yet
    std::uint64_t carry = 0;     // the addition's carry out of the last chunk, 0 or 1
    // The masks start at the chunk that holds `start`.
    if (start >= lines.chunk + 64 && !dos::next_chunk(lines))
        return 0;
    // The masks are read here and written back at the end: kept in
    // registers, not in `lines`, while the chunks go by.
    dos::ChunkMasks m = lines;
    int chunk = lines.chunk;
    std::uint64_t valid = ~std::uint64_t{0} << (start - chunk);
    std::uint64_t line_start = std::uint64_t{1} << (start - chunk);
    for (;;) {
        // Whole chunks without a stop or a mark whose lines all go, as the
        // steps below take them but in a loop of their own: most chunks.
        // What it reads of `lines` and `filter` is held in locals, which
        // only next_chunk can change.
        const int marked = filter.marked;
        const std::uint8_t* marks = filter.marks;
        int ahead_at = (chunk - lines.window) / 64;
        int ahead_count = lines.ahead_count;
        while (valid == ~std::uint64_t{0}) {
            const int end = chunk + 64;
            if (end >= size || end > marked || m.odd != 0)
                break;
            std::uint32_t word;
            std::memcpy(&word, marks + (chunk >> filter_mark_shift), sizeof word);
            const std::uint64_t feeds = m.feeds;
            const int count = __builtin_popcountll(feeds);
            if (word != 0 || taken + count >= most ||
                (feeds != 0 && chunk + __builtin_ctzll(feeds) - start > whole_line_max))
                break;
            const std::uint64_t blanks = m.blanks & ~feeds;
            unsigned long long sum;
            // Two statements: the second addition reads the first's sum.
            const bool over = __builtin_uaddll_overflow(blanks, line_start | feeds << 1, &sum);
            carry = static_cast<std::uint64_t>(over) |
                    static_cast<std::uint64_t>(__builtin_uaddll_overflow(sum, carry, &sum));
            const std::uint64_t kept = ~feeds & ~((sum ^ blanks) & blanks);
            counted += __builtin_popcountll(kept);
            if (feeds != 0) {
                const std::uint64_t upto = ~std::uint64_t{0} >> __builtin_clzll(feeds);
                unfinished = __builtin_popcountll(kept & ~upto);
                counted -= trailing_blanks(data, first, chunk, feeds, blanks);
                taken += count;
                start = end - __builtin_clzll(feeds);
            } else {
                unfinished += __builtin_popcountll(kept);
            }
            line_start = feeds >> 63;
            chunk = end;
            if (++ahead_at < ahead_count) {
                m = lines.ahead[ahead_at];
            } else {
                lines.chunk = chunk - 64;
                dos::next_chunk(lines);
                m = lines;
                ahead_at = (chunk - lines.window) / 64;
                ahead_count = lines.ahead_count;
            }
        }
        const std::uint64_t stops =
            (filter_marks_of(filter, data, size, start, chunk, pattern) | m.odd) & valid;
        const std::uint64_t feeds = m.feeds & valid;
        std::uint64_t take = stops == 0 ? feeds : feeds & ((stops & -stops) - 1);
        int count = __builtin_popcountll(take);
        for (; taken + count > most; --count)
            take &= ~(std::uint64_t{1} << (63 - __builtin_clzll(take)));
        if (take != 0 && chunk + __builtin_ctzll(take) - start > whole_line_max)
            take = 0, count = 0;
        const bool goes_on =
            take == feeds && stops == 0 && taken + count < most && chunk + 64 < size;
        // Leading blanks: a start bit added to the run of blanks that begins
        // there carries through the whole run.
        const std::uint64_t blanks = m.blanks & ~m.feeds;
        unsigned long long sum;
        const bool over = __builtin_uaddll_overflow(blanks, line_start | take << 1, &sum);
        carry = static_cast<std::uint64_t>(over) |
                static_cast<std::uint64_t>(__builtin_uaddll_overflow(sum, carry, &sum));
        const std::uint64_t kept = valid & ~m.feeds & ~((sum ^ blanks) & blanks);
        // The bytes up to the last line feed taken, and on to the chunk's end
        // when the lines go on.
        const std::uint64_t upto = take == 0 ? 0 : ~std::uint64_t{0} >> __builtin_clzll(take);
        counted += __builtin_popcountll(kept & (goes_on ? ~std::uint64_t{0} : upto));
        if (take != 0)
            unfinished = goes_on ? __builtin_popcountll(kept & ~upto) : 0;
        else if (goes_on)
            unfinished += __builtin_popcountll(kept);
        counted -= trailing_blanks(data, first, chunk, take, blanks);
        if (take != 0) {
            taken += count;
            start = chunk + (63 - __builtin_clzll(take)) + 1;
            m.feeds &= ~upto;
        }
        if (!goes_on)
            break;
        line_start = take >> 63;
        valid = ~std::uint64_t{0};
        // As dos::next_chunk does, but into the registers.
        chunk += 64;
        if (const int j = (chunk - lines.window) / 64; j < lines.ahead_count) {
            m = lines.ahead[j];
        } else {
            lines.chunk = chunk - 64;
            dos::next_chunk(lines);
            m = lines;
        }
    }
    lines.chunk = chunk;
    static_cast<dos::ChunkMasks&>(lines) = m;
    w.chars += counted - unfinished;
    next_start = start;
    return taken;
}

// Searches the plain, whole lines at the start of the read-ahead data[0,
// size), which starts at `position` in the file, in place: a line that
// neither holds the text nor passes the quick test over the block is only
// counted, and only the others are copied and examined as read_line would
// have given them. Returns the bytes taken, or -1 when the job is called off.
int search_plain_lines(Worker& w, const char* data, int size, std::int64_t position,
                       std::int64_t& line_number) {
    dos::PlainLines lines;
    dos::start_plain_lines(lines, data, size);
    // A first line that is not plain ends the block at once, as the loop
    // below would, but before the filter marks kilobytes ahead: in a file
    // whose lines mostly hold a zero byte or a lone carriage return (UTF-16,
    // say), nearly every block ends so, and the marks cost many times the
    // file's size.
    if (dos::PlainLines first = lines; dos::next_plain_line(first) < 0)
        return 0;
    start_filter(w.filter);
    // Without a filter every line is examined.
    const Pattern& pattern = *w.pattern;
    const bool quiet_lines = pattern.exact_length != 0 && pattern.filter_parts != 0;
    int start = 0;
    for (;;) {
        if (quiet_lines) {
            const int most = poll_interval - static_cast<int>(line_number % poll_interval);
            const int taken = take_quiet_lines(w, lines, start, most);
            line_number += taken;
            if (taken == most && !checkpoint(w, line_number, position + start, false))
                return -1;
        }
        const int feed = dos::next_plain_line(lines);
        if (feed < 0)
            break;
        const int line_feed = feed - start;
        if (line_feed > whole_line_max)
            break;
        const char* begin = data + start;
        const char* end = begin + line_feed;
        trim_bounds(begin, end);
        ++line_number;
        const int from = static_cast<int>(begin - data);
        const int to = static_cast<int>(end - data);
        const int length = to - from;
        // A line that holds the text exactly holds a stretch the filter marks,
        // so the exact test waits for the lines it lets through.
        if (pattern.exact_length == 0 ||
            (length != 0 && filter_may_match(w.filter, data, size, from, to, pattern)))
            examine_copy(w, data + start, line_feed, line_number);
        else
            w.chars += length;
        start += line_feed + 1;
        if (line_number % poll_interval == 0 &&
            !checkpoint(w, line_number, position + start, false))
            return -1;
    }
    return start;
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
