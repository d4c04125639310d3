#include "match/block_search.h"

#include <algorithm>
#include <cstring>

#include "match/kernels.h"
#include "match/lines/quiet_count.h"

// The function that counts the quiet lines is built twice on x86, once for
// processors with a population count instruction, and chosen when the
// program starts; not under ThreadSanitizer, whose checks the chooser would
// run before it is set up.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define TOLVAR_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TOLVAR_POPCOUNT_CLONES
#endif

[[gnu::noinline]] std::int64_t count_trailing(const char* data, int first, int chunk,
                                              std::uint64_t ends) {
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

int pending_bytes(const char* data, int start, int end) {
    int k = start;
    while (k < end && is_blank(data[k]))
        ++k;
    return end - k;
}

#define TOLVAR_QUIET_CHUNKS take_quiet_chunks_ahead
// No clones here: the kernels' record takes its address from another file,
// and clang makes no plain symbol of a function with clones. This form runs
// where no vector form does, or on a processor without a population count.
#define TOLVAR_QUIET_ATTRIBUTES
#include "match/lines/quiet_chunks_body.h"

namespace {

// Takes, from the line at search.start on, at most `most` whole lines that
// are plain and that the filter turns down, without looking at each: counts
// them and adds their trimmed lengths to `chars`, 64 bytes a step. A line's
// trimmed length is its bytes less its line feed, its leading blanks (found
// for all lines at once by leading_blanks) and its trailing ones (rare;
// counted one by one). Returns the lines taken; search.start is then the
// next line's start. Cloned for processors with a population count
// instruction, which most have.
TOLVAR_POPCOUNT_CLONES int take_quiet_lines(BlockSearch& search, int most, std::int64_t& chars) {
    PlainLines& lines = search.lines;
    const char* data = lines.data;
    const int size = lines.size;
    const int line_max = search.line_max;
    BlockFilter& filter = search.room->filter;
    const Pattern& pattern = *search.pattern;
    const int first = search.start;
    // The masks start at the chunk that holds the first line.
    if (first >= lines.chunk + 64 && !next_chunk(lines))
        return 0;
    // The masks are read here and written back at the end: kept in
    // registers, not in `lines`, while the chunks go by.
    QuietCount q = {lines, {lines.chunk, (lines.chunk - lines.window) / 64, lines.ahead_count},
                    first, most,
                    0,     0,
                    0,     0,
                    0};
    std::uint64_t valid = ~std::uint64_t{0} << (first - q.at.chunk);
    q.line_start = std::uint64_t{1} << (first - q.at.chunk);
    for (;;) {
        if (valid == ~std::uint64_t{0})
            match_kernels.quiet_chunks(q, lines, filter, line_max, first);
        ChunkMasks& m = q.m;
        const int chunk = q.at.chunk;
        const std::uint64_t stops =
            (filter_marks_of(filter, data, size, q.start, chunk, pattern) | m.odd) & valid;
        const std::uint64_t feeds = m.feeds & valid;
        std::uint64_t take = stops == 0 ? feeds : feeds & ((stops & -stops) - 1);
        int count = __builtin_popcountll(take);
        for (; count > q.left; --count)
            take &= ~(std::uint64_t{1} << (63 - __builtin_clzll(take)));
        // The first line's end, or the chunk's last byte when none ends in
        // it (then take is 0 already): no branch on take, which was hard to
        // guess where lines are let through often.
        const int first_end = chunk + __builtin_ctzll(take | std::uint64_t{1} << 63);
        if (first_end - q.start > line_max)
            take = 0, count = 0;
        const bool goes_on = take == feeds && stops == 0 && count < q.left && chunk + 64 < size;
        const std::uint64_t blanks = m.blanks & ~m.feeds;
        const std::uint64_t kept =
            valid & ~m.feeds & ~leading_blanks(blanks, q.line_start | take << 1, q.carry);
        // The bytes up to the last line feed taken, and on to the chunk's end
        // when the lines go on.
        const std::uint64_t upto = take == 0 ? 0 : ~std::uint64_t{0} >> __builtin_clzll(take);
        q.counted += __builtin_popcountll(kept & (goes_on ? ~std::uint64_t{0} : upto));
        if (take != 0)
            q.unfinished = goes_on ? __builtin_popcountll(kept & ~upto) : 0;
        else if (goes_on)
            q.unfinished += __builtin_popcountll(kept);
        q.counted -= trailing_blanks(data, first, chunk, take, blanks, q.before);
        if (take != 0) {
            q.left -= count;
            q.start = chunk + (63 - __builtin_clzll(take)) + 1;
            m.feeds &= ~upto;
        }
        if (!goes_on)
            break;
        q.line_start = take >> 63;
        q.before = blanks >> 63;
        valid = ~std::uint64_t{0};
        m = step_chunk(lines, q.at);
    }
    lines.chunk = q.at.chunk;
    static_cast<ChunkMasks&>(lines) = q.m;
    chars += q.counted - q.unfinished;
    search.start = q.start;
    return most - q.left;
}

// take_quiet_lines, but first the case where it takes nothing: where hits
// are dense, the line after one let through is often marked before its line
// feed too, which the marks known and the line feeds in hand tell before a
// count is set up. Not inline: in search_block it made the lines of texts
// without quiet lines slower.
[[gnu::noinline]] int take_quiet_lines_from(BlockSearch& search, int most, std::int64_t& chars) {
    const PlainLines& lines = search.lines;
    const int first = search.start;
    // The mark's bit in the masks in hand, 64 or more when it is past them;
    // one branch on both tests, which are hard to guess.
    const int bit = filter_next_mark(search.room->filter, first) - lines.chunk;
    const bool none_before = (lines.feeds & ((std::uint64_t{1} << (bit & 63)) - 1)) == 0;
    if (static_cast<int>(bit < 64) & static_cast<int>(none_before))
        return 0;
    return take_quiet_lines(search, most, chars);
}

} // namespace

bool start_block_search(BlockSearch& search, const char* block, int size, int line_max,
                        const Pattern& pattern, BlockRoom& room) {
    start_plain_lines(search.lines, block, size);
    if (PlainLines first = search.lines; next_plain_line(first) < 0)
        return false;
    search.pattern = &pattern;
    search.room = &room;
    search.line_max = line_max;
    search.start = 0;
    start_filter(room.filter);
    return true;
}

BlockStep search_block(BlockSearch& search, int most) {
    const Pattern& pattern = *search.pattern;
    BlockRoom& room = *search.room;
    PlainLines& lines = search.lines;
    BlockStep step = {0, 0, {-1, false}, 0, false};
    // Without a filter every line is decided on.
    const bool quiet_lines = pattern.exact_length != 0 && pattern.filter_parts != 0;
    for (;;) {
        if (quiet_lines) {
            step.lines += take_quiet_lines_from(search, most - step.lines, step.chars);
            if (step.lines == most)
                return step;
        }
        const int feed = next_plain_line(lines);
        const int line_feed = feed - search.start;
        if (feed < 0 || line_feed > search.line_max) {
            step.ended = true;
            return step;
        }
        const char* begin = lines.data + search.start;
        const char* end = begin + line_feed;
        trim_bounds(begin, end);
        const int from = static_cast<int>(begin - lines.data);
        const int length = static_cast<int>(end - begin);
        ++step.lines;
        step.chars += length;
        search.start += line_feed + 1;
        // A line that holds the text exactly holds a stretch the filter marks,
        // so the exact test waits for the lines it lets through.
        if (pattern.exact_length == 0 ||
            (length != 0 &&
             filter_may_match(room.filter, lines.data, lines.size, from, from + length, pattern))) {
            std::memcpy(room.line, begin, static_cast<size_t>(length));
            room.line[length] = '\0';
            if (quiet_lines) {
                const LineMarks marks = {room.filter.marks, from,
                                         &filter_detail::filter_plan(room.filter, pattern)};
                step.match =
                    match_marked_line(room.line, length, marks, room.units, pattern, room.scan);
            } else {
                step.match = match_line(room.line, length, room.units, pattern, room.scan);
            }
            if (step.match.position >= 0) {
                step.length = length;
                return step;
            }
        }
        if (step.lines == most)
            return step;
    }
}
