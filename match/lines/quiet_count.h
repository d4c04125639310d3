// The count of quiet lines: whole chunks of 64 bytes of plain lines that the
// filter turns down, counted and measured without a look at each line. The
// loop over the chunks is a kernel (match_kernels.quiet_chunks), so that a
// form with vectors makes each chunk's masks where it counts them, in
// registers, once the masks made ahead run out.
#pragma once

#include <cstdint>

#include "match/filter/filter.h"
#include "match/lines/plain_lines.h"

// The trailing blanks of the lines that end at the line feeds `ends` of the
// chunk at `chunk`, each right after a blank, those lines starting at
// `first` or later. Not inline: rare, and what it keeps would crowd the
// registers of the loops that call it.
std::int64_t count_trailing(const char* data, int first, int chunk, std::uint64_t ends);

// The trailing blanks of the lines that end at the line feeds `feeds` of
// the chunk at `chunk`: only where a blank comes right before a line feed,
// which in most text is nowhere. `blanks` are the chunk's blanks but its line
// feeds, `before` the blank bit of the byte before the chunk (0 or 1; 0 when
// that byte is not the lines').
inline std::int64_t trailing_blanks(const char* data, int first, int chunk, std::uint64_t feeds,
                                    std::uint64_t blanks, std::uint64_t before) {
    const std::uint64_t ends = feeds & (blanks << 1 | before);
    return ends == 0 ? 0 : count_trailing(data, first, chunk, ends);
}

// The leading blanks of the lines in a chunk: the runs of `blanks` (the
// chunk's blanks but its line feeds) that begin where `starts` has a line
// start. A start bit added to the run of blanks that begins there carries
// through the whole run, and on into the next chunk through `carry`, 0 or 1,
// the addition's carry into the chunk and then out of it.
inline std::uint64_t leading_blanks(std::uint64_t blanks, std::uint64_t starts,
                                    std::uint64_t& carry) {
    // One addition, the carry into the chunk put in with the line starts:
    // no carry ever meets a line start. The bit before a start is a line
    // feed, no blank, so a carry comes out of it only where a carry and a
    // start meet there; and at a chunk's first bit, a carry comes from a
    // run of blanks that reached the last byte before it, a start from a
    // line feed there.
    unsigned long long sum;
    carry = __builtin_uaddll_overflow(blanks, starts | carry, &sum) ? 1 : 0;
    return (sum ^ blanks) & blanks;
}

// Where the masks a caller holds in registers are: the chunk they are of, a
// multiple of 64, and its index in lines.ahead, of ahead_count there. In
// registers too, as `lines` is written only where it makes masks. An
// ahead_count of 0 says the masks were made elsewhere, past lines.ahead.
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

// A count of quiet lines between its chunks.
struct QuietCount {
    ChunkMasks m;             // of at.chunk, less the line feeds of the lines taken
    ChunkPlace at;            // where the count is
    int start;                // where the next line starts, first <= start
    int left;                 // lines that may still be taken
    std::int64_t counted;     // trimmed bytes from the first line on, to at.chunk
    std::int64_t unfinished;  // those of them in the line from `start`
    std::uint64_t carry;      // see leading_blanks
    std::uint64_t line_start; // 1 when a line starts at at.chunk, else 0
    std::uint64_t before;     // the blank bit of the byte before at.chunk
};

// The trimmed bytes of the line data[start, ...) in data[start, end):
// those after its leading blanks.
int pending_bytes(const char* data, int start, int end);

// Takes the whole chunks of lines.data from q.at on, without a stop, a mark
// or a line too long, whose lines all go, and moves q on past them: most
// chunks. The chunk at q.at is whole in the count (no line of it was taken
// yet); `first` is where the count's first line starts, line_max the longest
// line taken. The masks of the chunks past lines.ahead are made into
// `lines` as next_chunk makes them, or, in the vector forms, into q.m alone;
// lines.ahead and what `lines` says of it stay true. With the masks made
// ahead, cloned for processors with a population count instruction: the
// reference of the others. In 128-bit vectors and with AVX2, the masks made
// in the loop; the 128-bit form only where the processor has a population
// count instruction (has_popcount in match/kernels.h).
void take_quiet_chunks_ahead(QuietCount& q, PlainLines& lines, const BlockFilter& filter,
                             int line_max, int first);
void take_quiet_chunks_128(QuietCount& q, PlainLines& lines, const BlockFilter& filter,
                           int line_max, int first);
void take_quiet_chunks_avx2(QuietCount& q, PlainLines& lines, const BlockFilter& filter,
                            int line_max, int first);
