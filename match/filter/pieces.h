// Pieces first: a window within k class edits of the search text holds one
// of any k + 1 stretches of the text that do not overlap exactly, class for
// class (an edit touches at most one of them). In long texts such pieces are
// rare in ordinary text, so the filter finds them first, many at once, and
// runs its automaton only around them; the rest of a block stays unmarked.
// With k + 2 such stretches a window holds two of them exactly, their starts
// within k positions of where the text puts them apart: where pieces are
// many but seldom two so close, only those pairs are read around.
#pragma once

#include <cstdint>

#include "match/filter/plan_key.h"
#include "match/pattern.h"
#include "match/units/slots.h"

// Longest piece, in characters.
constexpr int piece_length_max = 8;

// Characters of a piece the finder looks up a byte each of.
constexpr int anchor_length = 4;

// Most pieces: one more than the most edits a text takes.
constexpr int pieces_max = 16;

// Words of the sets of positions of a sample the counting of pieces makes.
constexpr int piece_bits_words = 8192;

// Bytes of a block at the start of which the pieces are counted.
constexpr int piece_sample = 16384;

// Cells marked around the pieces between two looks at the choice with what
// they needed: about a megabyte.
constexpr long review_cells = 1L << 16;

// Longest block the finder is given (the filter's, filter.h), and the cells
// of 16 positions of the starts of windows that pieces found in one put
// (pattern_text_max positions before the block to its end), with a word of
// eight cells to spare.
constexpr int piece_block_max = 1 << 17;
constexpr int piece_start_cells = ((piece_block_max + pattern_text_max) >> 4) + 16;

// The pieces chosen for one text, and what finding them needs.
struct PiecePlan {
    PlanKey key;               // what it was made for; until made, nothing else is meaningful
    bool pairs;                // count is k + 2, and a window needs two of them
    int count;                 // pieces, 0 when the automaton alone is cheaper
    int first[pieces_max];     // where each piece starts in the text
    int length_of[pieces_max]; // its characters, 1 to piece_length_max
    // The slot (slots.h) of each character of each piece.
    unsigned char slots[pieces_max][piece_length_max];
    // Where the finder looks for each piece: its anchor_length characters
    // from anchor[i] on, those it stops at least often in the sample.
    int anchor[pieces_max];
    // Bit i % 8 of low[i / 8][k][n] & high[i / 8][k][m] is set when piece i
    // may have, as its character anchor[i] + k, a byte with low nibble n and
    // high nibble m; every bit for the pieces shorter than anchor[i] + k + 1.
    unsigned char low[2][anchor_length][16];
    unsigned char high[2][anchor_length][16];
    // A window that holds piece i at q lies in [q - before[i], q - before[i]
    // + reach): the text before the piece and all the edits on each side.
    int before[pieces_max];
    int reach;
    // The cells of the block the filter has marked around the pieces since
    // the plan was made, and of those the ones it read: where the counting's
    // sample misled it, the file itself undoes the choice.
    long cells_marked;
    long cells_read;
    long next_review; // cells_marked at which the choice is looked at again
};

namespace filter_detail {

// Makes the plan for `pattern` from counting, in sample[0, size), how often
// each stretch of the text of up to piece_length_max characters occurs
// exactly: the k + 1 pieces found least often there, or k + 2 of which a
// window needs two (plan.pairs) where those cost less, or none where the
// automaton alone reads the block faster than it reads what lies around
// them (a sample not all ASCII, or of fewer than piece_sample bytes, gives
// none as well). The choice changes only the time, never the marks a line
// is let through by. Works in bits[0, piece_bits_words) and
// need[0, (piece_sample >> filter_mark_shift) + 1).
void plan_pieces(PiecePlan& plan, const Pattern& pattern, const unsigned char* sample, int size,
                 std::uint64_t* bits, std::uint8_t* need);

// What finding the pieces of `plan` (count > 0) and reading the fraction
// `around` of the bytes around them costs a byte, in the units of the
// automaton's cost.
double pieces_cost(const PiecePlan& plan, const Pattern& pattern, double around);

// Whether finding the pieces of `plan` (count > 0) and reading the
// fraction `around` of the bytes around them costs less than the
// automaton of `pattern` reading them all.
bool pieces_pay(const PiecePlan& plan, const Pattern& pattern, double around);

// Sets need[c] to 1 for each cell of 1 << filter_mark_shift positions that
// holds a position of [q - before[i], q - before[i] + reach) ∩ [0, size)
// for each occurrence at q of a piece i of plan (count > 0) lying in
// block[from, to); sets nothing else. Where plan.pairs, sets instead bit
// i % 8 of need[(i / 8) * piece_start_cells + ((q - first[i] +
// pattern_text_max) >> 4)], the cell of the start the text would have
// there (need then holds 2 * piece_start_cells bytes; find_needs makes the
// cells of them). Returns true when block[from, to)
// holds a byte of 0x80 or above (where the plain reading cannot vouch for
// the marks). to <= size.
using PieceFinder = bool (*)(const unsigned char* block, int from, int to, int size,
                             const PiecePlan& plan, std::uint8_t* need);

// Byte by byte: runs anywhere, the reference of the others.
bool find_pieces_portable(const unsigned char* block, int from, int to, int size,
                          const PiecePlan& plan, std::uint8_t* need);

// 16 bytes at a time; only where can_run(KernelForm::v128).
bool find_pieces_128(const unsigned char* block, int from, int to, int size, const PiecePlan& plan,
                     std::uint8_t* need);

// 32 bytes at a time; only where can_run(KernelForm::avx2).
bool find_pieces_avx2(const unsigned char* block, int from, int to, int size, const PiecePlan& plan,
                      std::uint8_t* need);

// Sets need[c] to 1, as PieceFinder does without plan.pairs, for the
// occurrences in block[from, to) of pieces of plan (count > 0) that have,
// where plan.pairs, another piece of plan so found whose start (as the text
// puts it, q - first) lies within error limit positions of theirs; sets
// nothing else. Works in starts[0, 2 * piece_start_cells) (where
// plan.pairs). Returns what the finder returns.
bool find_needs(const unsigned char* block, int from, int to, int size, const PiecePlan& plan,
                std::uint8_t* starts, std::uint8_t* need);

// Whether piece i of plan lies at block[q, to), class for class.
inline bool piece_at(const unsigned char* block, int q, int to, const PiecePlan& plan, int i) {
    const int n = plan.length_of[i];
    if (q + n > to)
        return false;
    for (int j = 0; j < n; ++j)
        if (slot_table[block[q + j]] != plan.slots[i][j])
            return false;
    return true;
}

// Sets the need cells of the window around piece i found at q.
inline void need_around(std::uint8_t* need, int q, int size, const PiecePlan& plan, int i,
                        int cell_shift) {
    int lo = q - plan.before[i];
    int hi = lo + plan.reach;
    lo = lo < 0 ? 0 : lo;
    hi = hi > size ? size : hi;
    for (int c = lo >> cell_shift; c <= (hi - 1) >> cell_shift; ++c)
        need[c] = 1;
}

// Notes piece i of plan found at q as PieceFinder says: its need cells, or
// where plan.pairs the bit of the cell of its start.
inline void note_piece(std::uint8_t* need, int q, int size, const PiecePlan& plan, int i,
                       int cell_shift) {
    if (!plan.pairs) {
        need_around(need, q, size, plan, i, cell_shift);
        return;
    }
    const int start = q - plan.first[i] + pattern_text_max;
    need[(i >> 3) * piece_start_cells + (start >> 4)] |= static_cast<std::uint8_t>(1u << (i & 7));
}

// The pieces of plan (count > 0) whose anchor starts in block[begin, to)
// and that lie in block[from, to) (from <= begin), byte by byte: notes
// them as PieceFinder does. Returns the bytes of block[begin, to)
// ORed together.
inline unsigned char find_from_anchors(const unsigned char* block, int from, int begin, int to,
                                       int size, const PiecePlan& plan, std::uint8_t* need,
                                       int cell_shift) {
    unsigned char any = 0;
    for (int q = begin; q < to; ++q) {
        const unsigned char b = block[q];
        any |= b;
        unsigned pieces = plan.low[0][0][b & 15] & plan.high[0][0][b >> 4];
        pieces |= (plan.low[1][0][b & 15] & plan.high[1][0][b >> 4]) << 8;
        for (; pieces != 0; pieces &= pieces - 1) {
            const int i = __builtin_ctz(pieces);
            const int start = q - plan.anchor[i];
            if (start >= from && piece_at(block, start, to, plan, i))
                note_piece(need, start, size, plan, i, cell_shift);
        }
    }
    return any;
}

} // namespace filter_detail
