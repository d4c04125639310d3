// The quick test over a block of many lines at once: a bit-parallel
// automaton marks every place where a stretch of the block within a few
// class edits of the search text (or of one of its parts) may end. A window
// the scan accepts is such a stretch, so a line with no mark inside it can
// never be reported by the scan; only the few marked lines need the scan.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "match/filter/pieces.h"
#include "match/filter/raw_anchors.h"
#include "match/pattern.h"

// Longest block, in bytes.
constexpr int filter_block_max = 1 << 17;
static_assert(filter_block_max == piece_block_max);

// One mark stands for this many positions.
constexpr int filter_mark_shift = 4;

// How the block's bytes are read: the automaton sees each character once, as
// a byte of its class.
enum class FilterReading : std::uint8_t {
    plain, // no byte of 0x80 or above: the bytes themselves
    cp437, // every byte a character of code page 437
    utf8,  // UTF-8 characters (see utf8.h), each at its last byte
};

// Blocks a plan of pieces serves before the pieces are counted again; and
// blocks a filter reads before the first count, which costs about as much as
// reading a few hundred kilobytes, so that a short run never pays it.
constexpr int pieces_recount = 1024;
constexpr int pieces_wait = 8;

// Bytes of a block from where it is first marked on which the automaton
// counts to choose where a plan's one part lies (see choose_part_place).
constexpr int place_sample = 1 << 16;

// Most runs of cells around pieces the automaton reads at once.
constexpr int piece_runs_max = 1024;

// A run of cells around pieces: `cells` cells of the block from cell `cell`
// on, copied to the stream from its cell `at` on.
struct PieceRun {
    int cell;
    int cells;
    int at;
};

// The marks of one block, made as far as they have been asked for. A plan
// of pieces (pieces.h) lasts from block to block; a filter starts zeroed.
struct BlockFilter {
    // marks[c] is 1 when a stretch within reach of a part may end in
    // [c << filter_mark_shift, (c + 1) << filter_mark_shift), 0 when none
    // does; known for the positions below `marked` (0 <= marked <= size).
    std::uint8_t marks[(filter_block_max >> filter_mark_shift) + 1];
    // The block's characters as the automaton reads them (see stream.cpp)
    // when the reading is not plain: stream[stream_start, streamed) is made.
    unsigned char stream[filter_block_max];
    int marked;
    int stream_start;
    int streamed;
    // plain until a byte of 0x80 or above is met, then chosen for the rest
    // of the block
    FilterReading reading;
    // The pieces of the text, chosen by counting on a block; start_filter
    // counts the blocks since, or since the filter started.
    PiecePlan pieces;
    int pieces_age;
    // Cells (of 1 << filter_mark_shift positions) around pieces found, and
    // the marks of those copied to the stream, by the stream's cells.
    std::uint8_t piece_need[(filter_block_max >> filter_mark_shift) + 1];
    std::uint8_t piece_marks[(filter_block_max >> filter_mark_shift) + 1];
    PieceRun piece_runs[piece_runs_max];
    // The counting's sets; between two counts, the starts of the pieces found
    // where a window needs two of them (pieces.h).
    std::uint64_t piece_bits[piece_bits_words];
    RawFilter raw; // the raw anchors' plan and where they have marked
    // The automaton's plan where this filter runs one of its own (see
    // choose_part_place): the pattern's, its one part moved to where a count
    // on a block found that it lets fewer stretches through. What it was
    // chosen for, as PiecePlan keeps it; plan_age counts the blocks since.
    FilterPlan plan;
    PlanKey plan_key; // until made, plan_own is false too
    bool plan_own;    // the automaton runs `plan`, else the pattern's
    int plan_age;
    // Whether choose_part_place has run in the block start_filter began:
    // within a block the pattern stays, so its later calls would change
    // nothing, and it compares the plan's key once a block, not once a call.
    bool plan_placed;
};

// Starts the marks of a new block.
void start_filter(BlockFilter& filter);

// False only when no stretch of block[from, to) can be a window the scan
// accepts: a line [from, to) that also lacks an exact occurrence is then
// never reported. Counts in code page 437 or, for a block of UTF-8 lines, by
// characters, and lets through the lines its reading cannot vouch for (a
// UTF-8 line in a block read as code page 437, a line of broken UTF-8 in a
// block read as UTF-8). The block and the pattern must not change between
// start_filter and the last call, `from` must not decrease from one call to
// the next, and 0 <= from <= to <= size <= filter_block_max.
inline bool filter_may_match(BlockFilter& filter, const char* block, int size, int from, int to,
                             const Pattern& pattern);

// The marks of the 64 positions from `chunk` on, a multiple of 64, as a mask:
// bit i is set when position chunk + i lies in a marked stretch, 0 for a
// position the marks leave out. Marks first what is not marked yet, under
// the terms of filter_may_match for [from, chunk + 64), cut at size; then a
// line of these positions with no bit set is one filter_may_match turns
// down. Needs pattern.filter_parts > 0.
inline std::uint64_t filter_marks_of(BlockFilter& filter, const char* block, int size, int from,
                                     int chunk, const Pattern& pattern);

// The first position from `from` on, in the 8 marks from the one of `from`,
// that a mark known (below filter.marked) says lies in a marked stretch, or
// filter_block_max when there is none such: a line from `from` that ends
// after it holds a stretch filter_may_match lets through. Reads only the
// marks; filter_block_max where they are not read 8 at a time.
inline int filter_next_mark(const BlockFilter& filter, int from);

// Makes the marks of [from, to) known (filter.marked >= to), under the same
// terms as filter_may_match; then marks[c] for the positions of [from, to)
// say what filter_may_match would. Needs pattern.filter_parts > 0.
void filter_mark(BlockFilter& filter, const char* text, int size, int from, int to,
                 const Pattern& pattern);

// The automaton's plan, part of prepare_pattern: one stretch of at most 8
// characters of a short text, within all its edits; else parts of at most
// 16 characters that cover the text, each within its share of the edits, or
// fewer stretches of 16, each within a larger share, where a rough model of
// text says those turn down clearly more for no more work (one stretch
// within all the edits for a text of up to 23 characters, for one).
void prepare_filter(Pattern& pattern);

namespace filter_detail {

// Most edits the vector kernels' automata take; a plan of more runs byte by
// byte.
constexpr int vector_errors_max = 4;

// Below this many ends a kernel runs byte by byte: the stripes' warming up
// outweighs what they share.
constexpr int striped_least = 1024;

// The plan of parts of at most 16 characters that cover the text, each
// within its share of the edits, or none where a share reaches a part's
// length: prepare_filter's for a text of over 11 characters where no plan
// of fewer stretches is clearly stronger, and the one the tests compare the
// others with. Replaces the plan prepare_filter made.
void plan_in_parts(Pattern& pattern);

// The stream byte of a character without a class that is not ASCII: below
// 0x80, as every stream byte is but the skip byte and those of letters of
// their own, so that the kernels look ASCII up as it is.
constexpr unsigned char stream_classless = 0x01;

// Stands in a UTF-8 stream for every byte of a character but its last, and
// for a combining mark, which leave the automaton as it is.
constexpr unsigned char skip_byte = 0xFF;

// The stream bytes of letters of their own: those whose nibbles, bit 5
// cleared, the kernels still tell apart, 0x80 to 0x9F and 0xC0 to 0xDF. The
// first stands for every letter of its own the text lacks; the others for
// the text's own, shared when it has more than 63.
constexpr unsigned char own_stream_byte(int own) {
    const int k = own < 0 ? 0 : 1 + own % 63;
    return static_cast<unsigned char>(k < 32 ? 0x80 + k : 0xC0 + (k - 32));
}

// The stream byte of a unit of a UTF-8 line: ASCII as it is, a letter of
// code page 437 as its class's capital, one of its own as own_stream_byte,
// anything else stream_classless.
unsigned char unit_stream_byte(unsigned char unit);

// Sets the marks (as in BlockFilter) of the ends in [from, to) of stretches
// of stream[begin, to) within plan.filter_errors edits of a part; reads
// nothing outside stream[begin, to). begin <= from <= to, and a stretch that
// ends in [from, to) and starts before `begin` is one the caller does not
// need. `skips` says a byte 0xFF is not a character but leaves the automaton
// as it is (a byte of a UTF-8 character before its last). May mark more.
// Returns true when stream[begin, to) holds a byte of 0x80 or above.
using Kernel = bool (*)(const unsigned char* stream, int begin, int from, int to, bool skips,
                        const FilterPlan& plan, std::uint8_t* marks);

// One automaton per part, byte after byte: runs anywhere.
bool mark_portable(const unsigned char* stream, int begin, int from, int to, bool skips,
                   const FilterPlan& plan, std::uint8_t* marks);

// Many stretches of the block at once, one per lane, in vectors of 128 bits
// (see automaton_body.h); only where can_run(KernelForm::v128).
bool mark_128(const unsigned char* stream, int begin, int from, int to, bool skips,
              const FilterPlan& plan, std::uint8_t* marks);

// The same in vectors of 256 bits; only where can_run(KernelForm::avx2) (see
// automaton_body.h).
bool mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const FilterPlan& plan, std::uint8_t* marks);

// Makes stream[from, ...) from block[from, size) in the filter's reading, up
// to `need` at least and on to the end of a code point; returns where it
// stopped. Marks the positions the reading cannot vouch for: in code page
// 437, the start of what may be a UTF-8 character (its line may be UTF-8);
// in UTF-8, a byte that is not part of a character utf8_units accepts (its
// line is then code page 437), and a combining mark that makes its
// character longer than utf8_char_max bytes (the stretches of its line could
// then start further back than span_bytes).
using StreamMaker = int (*)(BlockFilter& filter, const unsigned char* block, int size, int from,
                            int need, const Pattern& pattern);

// Fills the pattern's filter_plain_runs and filter_plain_kana from its
// filter_stream_bmp.
void note_plain_letters(Pattern& pattern);

// Code point by code point.
int make_stream_portable(BlockFilter& filter, const unsigned char* block, int size, int from,
                         int need, const Pattern& pattern);

// 16 bytes at a time where they are ASCII, code page 437 or UTF-8 of code
// points of two bytes; only where can_run(KernelForm::v128).
int make_stream_128(BlockFilter& filter, const unsigned char* block, int size, int from, int need,
                    const Pattern& pattern);

// The same 32 bytes at a time; only where can_run(KernelForm::avx2).
int make_stream_avx2(BlockFilter& filter, const unsigned char* block, int size, int from, int need,
                     const Pattern& pattern);

// Most bytes of the stream a part's stretch can cover: one a character, or
// in a UTF-8 stream (`skips`) as many as the longest character the stream
// vouches for has.
inline int span_bytes(const FilterPlan& plan, bool skips) {
    return skips ? utf8_char_max * plan.filter_span : plan.filter_span;
}

// In the plain reading, marks [done, ahead) (as filter_mark would, cut at
// size) by running the automaton only around the pieces found (pieces.h):
// every window with an end there holds one. Makes the plan of pieces first
// where it is not made for `pattern` and the filter has started
// pieces_wait blocks, or where it is pieces_recount blocks old, on a block
// of at least piece_sample bytes from `done` on; each megabyte it marks, it
// gives the pieces up until the recount where the cells they needed so far
// say they do not pay (pieces_pay).
// Returns false, having marked nothing, where it has no pieces or where
// block[done - reach, ahead + reach) is not ASCII: the caller then marks as
// before. The marks of [done, ahead) must be clear.
bool mark_around_pieces(BlockFilter& filter, const unsigned char* block, int size, int done,
                        int ahead, const Pattern& pattern);

// The plan the automaton of `filter` runs for `pattern`: its own where
// choose_part_place (in the filter's last marking, for this pattern) chose
// one, else the pattern's. The two differ only in where a plan of one part
// shorter than the text takes it, so that either marks every stretch of a
// window the scan accepts.
inline const FilterPlan& filter_plan(const BlockFilter& filter, const Pattern& pattern) {
    return filter.plan_own ? filter.plan : pattern;
}

// Sets `plan` to the pattern's with its one part moved to start at `first`
// in the text: pattern.filter_parts == 1, 0 <= first <= pattern.length -
// pattern.filter_length[0].
void move_part(FilterPlan& plan, const Pattern& pattern, int first);

// Where the pattern's plan has one part shorter than the text, the places
// it may take (first at 0 to places - 1); else 1, the pattern's own.
int part_places(const Pattern& pattern);

// Makes the plan of `filter` one for `pattern`: where it is not chosen for
// it and the filter has started pieces_wait blocks, or where it is
// pieces_recount blocks old, on a block of at least place_sample bytes from
// `done` on, counts in block[done, done + place_sample) the cells each place
// of the part marks and takes the place that marks fewest (the pattern's
// own where none marks fewer). The choice changes only the time: every
// place marks where the scan could accept a window. Uses the filter's
// piece_marks; leaves its marks as they are. Only its first call after
// start_filter does anything: the block and the pattern stay until the next.
void choose_part_place(BlockFilter& filter, const unsigned char* block, int size, int done,
                       const Pattern& pattern);

// Makes the plan of `filter` for `pattern` the one of its part at `first`
// (as move_part), as if counting had chosen it; for tests, which thus run
// every place.
void place_part(BlockFilter& filter, const Pattern& pattern, int first);

// The stream byte of a code page 437 byte.
unsigned char cp437_stream_byte(unsigned char c);

// The stream byte of the class of slot `slot` (see slots.h): its capital
// letter or its digit, or stream_classless for classless_slot.
unsigned char class_stream_byte(int slot);

// Marks the mark of `position`, as in BlockFilter.
inline void mark_position(std::uint8_t* marks, int position) {
    marks[position >> filter_mark_shift] = 1;
}

} // namespace filter_detail

inline bool filter_may_match(BlockFilter& filter, const char* block, int size, int from, int to,
                             const Pattern& pattern) {
    if (pattern.filter_parts == 0)
        return true;
    if (from >= to)
        return false;
    if (to > filter.marked)
        filter_mark(filter, block, size, from, to, pattern);
    // Inline: it runs once a line, over a few marks, read eight at a time.
    // A branch on each mark guessed wrong at nearly every line the count of
    // quiet lines stops at, where the first mark set is anywhere in the line.
    const std::uint8_t* mark = filter.marks + (from >> filter_mark_shift);
    const std::uint8_t* last = filter.marks + ((to - 1) >> filter_mark_shift);
    const std::uint8_t* const marks_end = filter.marks + sizeof filter.marks;
    std::uint64_t word;
    for (; last - mark >= 8; mark += 8) {
        std::memcpy(&word, mark, sizeof word);
        if (word != 0)
            return true;
    }
    if constexpr (std::endian::native == std::endian::little) {
        if (marks_end - mark >= 8) {
            // The marks past `last` in the word are left out.
            std::memcpy(&word, mark, sizeof word);
            return (word & ~std::uint64_t{0} >> (56 - 8 * (last - mark))) != 0;
        }
    }
    for (; mark <= last; ++mark)
        if (*mark != 0)
            return true;
    return false;
}

inline int filter_next_mark(const BlockFilter& filter, int from) {
    const int cell = from >> filter_mark_shift;
    std::uint64_t word;
    if (std::endian::native != std::endian::little ||
        cell + static_cast<int>(sizeof word) > static_cast<int>(sizeof filter.marks))
        return filter_block_max;
    std::memcpy(&word, filter.marks + cell, sizeof word);
    // Chosen without a branch, as its callers decide on it with one. The
    // marks past `marked` may be a past block's: only one known counts.
    const int mark = (cell + __builtin_ctzll(word | std::uint64_t{1} << 63) / 8)
                     << filter_mark_shift;
    const int at = mark > from ? mark : from;
    return word != 0 && mark < filter.marked ? at : filter_block_max;
}

inline std::uint64_t filter_marks_of(BlockFilter& filter, const char* block, int size, int from,
                                     int chunk, const Pattern& pattern) {
    const int end = chunk + 64 < size ? chunk + 64 : size;
    if (end > filter.marked)
        filter_mark(filter, block, size, from, end, pattern);
    constexpr int per_mark = 1 << filter_mark_shift;
    constexpr int marks = 64 / per_mark;
    const std::uint8_t* mark = filter.marks + (chunk >> filter_mark_shift);
    static_assert(marks == 4 && per_mark == 16);
    // Without a branch, which the marks of dense hits made hard to guess:
    // mark j goes to the low byte of the 16 bits of lane j, and a lane not 0
    // gets its top bit from the addition, spread over the lane.
    std::uint64_t lanes = std::uint64_t{mark[0]} | std::uint64_t{mark[1]} << 16 |
                          std::uint64_t{mark[2]} << 32 | std::uint64_t{mark[3]} << 48;
    lanes = ((lanes + 0x7FFF7FFF7FFF7FFF) & 0x8000800080008000) >> 15;
    return lanes * 0xFFFF;
}
