#include "match/block_search.h"

#include <cstring>

namespace {

// The function that counts the quiet lines is built twice on x86, once for
// processors with a population count instruction, and chosen when the
// program starts; not under ThreadSanitizer, whose checks the chooser would
// run before it is set up.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define TOLVAR_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define TOLVAR_POPCOUNT_CLONES
#endif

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

// The bytes of a chunk that stay when the lines lose their leading blanks:
// all but the runs of `blanks` (the chunk's blanks but its line feeds) that
// begin where `starts` has a line start. A start bit added to the run of
// blanks that begins there carries through the whole run, and on into the
// next chunk through `carry`, 0 or 1, the addition's carry into the chunk
// and then out of it.
inline std::uint64_t without_leading_blanks(std::uint64_t blanks, std::uint64_t starts,
                                            std::uint64_t& carry) {
    unsigned long long sum;
    // Two statements: the second addition reads the first's sum.
    const bool over = __builtin_uaddll_overflow(blanks, starts, &sum);
    carry = static_cast<std::uint64_t>(over) |
            static_cast<std::uint64_t>(__builtin_uaddll_overflow(sum, carry, &sum));
    return ~((sum ^ blanks) & blanks);
}

// Where the masks a caller holds in registers are: the chunk they are of, a
// multiple of 64, and its index in lines.ahead, of ahead_count there. In
// registers too, as `lines` is written only where it makes masks.
struct ChunkPlace {
    int chunk;
    int ahead_at;
    int ahead_count;
};

// Moves `at` on to the next chunk and gives its masks: from lines.ahead while
// it has them, else made anew into `lines`.
inline ChunkMasks step_chunk(PlainLines& lines, ChunkPlace& at) {
    at.chunk += 64;
    if (++at.ahead_at < at.ahead_count)
        return lines.ahead[at.ahead_at];
    lines.chunk = at.chunk - 64;
    next_chunk(lines);
    at.ahead_at = (at.chunk - lines.window) / 64;
    at.ahead_count = lines.ahead_count;
    return lines;
}

// True when the marks, known below `marked`, are known for the 64 positions
// from `chunk` on and mark none of them.
inline bool unmarked(const std::uint8_t* marks, int marked, int chunk) {
    if (chunk + 64 > marked)
        return false;
    std::uint32_t word;
    static_assert(64 >> filter_mark_shift == sizeof word);
    std::memcpy(&word, marks + (chunk >> filter_mark_shift), sizeof word);
    return word == 0;
}

// Takes, from the line at search.start on, at most `most` whole lines that
// are plain and that the filter turns down, without looking at each: counts
// them and adds their trimmed lengths to `chars`, 64 bytes a step. A line's
// trimmed length is its bytes less its line feed, its leading blanks (found
// for all lines at once by without_leading_blanks) and its trailing ones
// (rare; counted one by one). Returns the lines taken; search.start is then
// the next line's start. Cloned for processors with a population count
// instruction, which most have.
TOLVAR_POPCOUNT_CLONES int take_quiet_lines(BlockSearch& search, int most, std::int64_t& chars) {
    PlainLines& lines = search.lines;
    const char* data = lines.data;
    const int size = lines.size;
    const int line_max = search.line_max;
    // In locals, not behind the references, so that they stay in registers
    // while the chunks go by.
    BlockFilter& filter = search.room->filter;
    const Pattern& pattern = *search.pattern;
    int start = search.start;
    const int first = start;
    int taken = 0;
    std::int64_t counted = 0;    // trimmed bytes from `first` on
    std::int64_t unfinished = 0; // those of them in the line not taken yet
    std::uint64_t carry = 0;     // see without_leading_blanks
    // The masks start at the chunk that holds `start`.
    if (start >= lines.chunk + 64 && !next_chunk(lines))
        return 0;
    // The masks are read here and written back at the end: kept in
    // registers, not in `lines`, while the chunks go by.
    ChunkMasks m = lines;
    ChunkPlace at = {lines.chunk, (lines.chunk - lines.window) / 64, lines.ahead_count};
    std::uint64_t valid = ~std::uint64_t{0} << (start - at.chunk);
    std::uint64_t line_start = std::uint64_t{1} << (start - at.chunk);
    for (;;) {
        // Whole chunks without a stop or a mark whose lines all go, as the
        // steps below take them but in a loop of their own: most chunks.
        // The filter's fields are read once, in locals that stay in
        // registers: only the filter_marks_of below changes them.
        const int marked = filter.marked;
        const std::uint8_t* marks = filter.marks;
        while (valid == ~std::uint64_t{0}) {
            const int chunk = at.chunk;
            const int end = chunk + 64;
            if (end >= size || m.odd != 0 || !unmarked(marks, marked, chunk))
                break;
            const std::uint64_t feeds = m.feeds;
            const int count = __builtin_popcountll(feeds);
            if (taken + count >= most ||
                (feeds != 0 && chunk + __builtin_ctzll(feeds) - start > line_max))
                break;
            const std::uint64_t blanks = m.blanks & ~feeds;
            const std::uint64_t kept =
                ~feeds & without_leading_blanks(blanks, line_start | feeds << 1, carry);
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
            m = step_chunk(lines, at);
        }
        const int chunk = at.chunk;
        const std::uint64_t stops =
            (filter_marks_of(filter, data, size, start, chunk, pattern) | m.odd) & valid;
        const std::uint64_t feeds = m.feeds & valid;
        std::uint64_t take = stops == 0 ? feeds : feeds & ((stops & -stops) - 1);
        int count = __builtin_popcountll(take);
        for (; taken + count > most; --count)
            take &= ~(std::uint64_t{1} << (63 - __builtin_clzll(take)));
        if (take != 0 && chunk + __builtin_ctzll(take) - start > line_max)
            take = 0, count = 0;
        const bool goes_on =
            take == feeds && stops == 0 && taken + count < most && chunk + 64 < size;
        const std::uint64_t blanks = m.blanks & ~m.feeds;
        const std::uint64_t kept =
            valid & ~m.feeds & without_leading_blanks(blanks, line_start | take << 1, carry);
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
        m = step_chunk(lines, at);
    }
    lines.chunk = at.chunk;
    static_cast<ChunkMasks&>(lines) = m;
    chars += counted - unfinished;
    search.start = start;
    return taken;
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
            step.lines += take_quiet_lines(search, most - step.lines, step.chars);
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
            step.match = match_line(room.line, length, room.units, pattern, room.scan);
            if (step.match.position >= 0) {
                step.length = length;
                return step;
            }
        }
        if (step.lines == most)
            return step;
    }
}
