// The pieces' plan from counting, the byte-by-byte finder, and the filter's
// marks made around the pieces found (see pieces.h).
#include "match/filter/pieces.h"

#include <algorithm>
#include <cstring>

#include "match/filter/filter.h"

namespace {

using namespace filter_detail;

constexpr int cell_shift = filter_mark_shift;
constexpr int cell = 1 << cell_shift;

// What the automaton costs a byte, in the units of plan_cost (plan.cpp):
// lanes of 8 bits read twice the bytes a step.
double automaton_cost(const Pattern& p) {
    const double cost = p.filter_parts * (p.filter_errors + 2);
    return p.filter_lane_bits == 8 ? cost / 2 : cost;
}

// What finding the pieces costs a byte in the same units, and what the
// automaton costs a byte it reads around them (the copy into the stream, the
// stripes' warming up, the marks copied back) against a byte of the whole
// block: measured on the bench's prose against the automaton of five parts
// within two edits each, by wall time on one core.
constexpr double finder_cost = 15.0;
constexpr double around_cost = 2.5;

// Fills the tables of `plan` from its pieces.
void make_tables(PiecePlan& plan) {
    std::memset(plan.low, 0, sizeof plan.low);
    std::memset(plan.high, 0, sizeof plan.high);
    for (int i = 0; i < plan.count; ++i) {
        const auto bit = static_cast<unsigned char>(1u << (i % 8));
        unsigned char(&low)[3][16] = plan.low[i / 8];
        unsigned char(&high)[3][16] = plan.high[i / 8];
        for (int k = 0; k < 3; ++k) {
            if (k >= plan.length_of[i]) {
                for (int n = 0; n < 16; ++n)
                    low[k][n] |= bit, high[k][n] |= bit;
                continue;
            }
            // Only ASCII: the finder vouches for nothing else.
            for (int b = 0; b < 0x80; ++b)
                if (slot_table[b] == plan.slots[i][k])
                    low[k][b & 15] |= bit, high[k][b >> 4] |= bit;
        }
    }
}

PieceFinder piece_finder_of(KernelForm form) {
    switch (form) {
    case KernelForm::avx2:
        return find_pieces_avx2;
    case KernelForm::v128:
        return find_pieces_128;
    case KernelForm::portable:
        break;
    }
    return find_pieces_portable;
}

} // namespace

namespace filter_detail {

// Chosen as the program starts, before any thread can read it.
PieceFinder piece_finder = piece_finder_of(widest_form());
bool pieces_always = false;

bool plan_fits(const PiecePlan& plan, const Pattern& p) {
    return plan.made && plan.length == p.length && plan.error_limit == p.error_limit &&
           plan.filter_parts == p.filter_parts &&
           std::memcmp(plan.text, p.text, static_cast<size_t>(p.length)) == 0;
}

void plan_pieces(PiecePlan& plan, const Pattern& p, const unsigned char* sample, int size,
                 unsigned char* scratch, std::uint8_t* need) {
    plan.made = true;
    plan.count = 0;
    plan.length = std::min(p.length, pattern_text_max);
    std::memcpy(plan.text, p.text, static_cast<size_t>(plan.length));
    plan.error_limit = p.error_limit;
    plan.filter_parts = p.filter_parts;
    const int k = p.error_limit;
    const int n = std::min(size, piece_sample);
    const int length = plan.length;
    if (p.filter_parts == 0 || k + 1 > pieces_max || k + 1 > length ||
        (n < piece_sample && !pieces_always) || n == 0)
        return;
    unsigned char* slots = scratch;
    unsigned char any = 0;
    for (int q = 0; q < n; ++q)
        any |= sample[q], slots[q] = slot_table[sample[q]];
    if (any >= 0x80)
        return;
    // found[j][m]: the positions of the sample where text[j, j + m) occurs.
    int found[pattern_text_max][piece_length_max + 1] = {};
    unsigned char* runs[2] = {scratch + n, scratch + 2 * n + 1}; // characters matched from q on
    std::memset(runs[1], 0, static_cast<size_t>(n) + 1);
    for (int j = length - 1; j >= 0; --j) {
        unsigned char* run = runs[j & 1];
        const unsigned char* next = runs[(j + 1) & 1];
        const auto s = static_cast<unsigned char>(slot(p.text[j]));
        int counts[piece_length_max + 1] = {};
        for (int q = 0; q < n; ++q) {
            const int m = slots[q] == s ? std::min(piece_length_max, 1 + next[q + 1]) : 0;
            run[q] = static_cast<unsigned char>(m);
            ++counts[m];
        }
        run[n] = 0;
        for (int m = piece_length_max; m >= 1; --m)
            found[j][m] = counts[m] + (m < piece_length_max ? found[j][m + 1] : 0);
    }
    // loose[j]: characters without a class among text[j, j + 3), which the
    // finder's nibbles let many bytes through for.
    int loose[pattern_text_max] = {};
    for (int j = 0; j < length; ++j)
        for (int t = j; t < std::min(length, j + 3); ++t)
            loose[j] += 2 * (slot(p.text[t]) == classless_slot);
    // The k + 1 pieces that do not overlap found least often, the positions
    // the finder stops at weighing in: best[c][i] within text[0, i).
    constexpr long none = 1L << 40;
    long best[pieces_max + 1][pattern_text_max + 1];
    int cut[pieces_max + 1][pattern_text_max + 1];
    for (int i = 0; i <= length; ++i)
        best[0][i] = 0, cut[0][i] = 0;
    for (int c = 1; c <= k + 1; ++c)
        for (int i = 0; i <= length; ++i) {
            best[c][i] = i > 0 ? best[c][i - 1] : none;
            cut[c][i] = 0; // 0: the piece ends before i
            for (int m = 1; m <= std::min(i, piece_length_max); ++m) {
                if (best[c - 1][i - m] >= none)
                    continue;
                // One more than found, so that of two pieces the sample lacks
                // the longer is taken.
                const long cost = best[c - 1][i - m] + 8L * (found[i - m][m] + 1) +
                                  (found[i - m][std::min(m, 3)] << loose[i - m]) +
                                  piece_length_max - m;
                if (cost < best[c][i])
                    best[c][i] = cost, cut[c][i] = m;
            }
        }
    if (best[k + 1][length] >= none)
        return;
    long hits = 0;
    for (int c = k + 1, i = length; c > 0; --i) {
        if (cut[c][i] == 0)
            continue;
        const int m = cut[c][i];
        const int piece = c - 1;
        plan.first[piece] = i - m;
        plan.length_of[piece] = m;
        for (int j = 0; j < m; ++j)
            plan.slots[piece][j] = static_cast<unsigned char>(slot(p.text[i - m + j]));
        plan.before[piece] = i - m + k;
        hits += found[i - m][m];
        --c;
        i = i - m + 1;
    }
    plan.reach = length + 2 * k;
    plan.count = k + 1;
    make_tables(plan);
    // The cells the automaton would read around the pieces the finder finds
    // in the sample, counted.
    std::memset(need, 0, static_cast<size_t>(n >> cell_shift) + 1);
    piece_finder(sample, 0, n, n, plan, need);
    int cells = 0;
    for (int c = 0; c <= n >> cell_shift; ++c)
        cells += need[c];
    const double around = static_cast<double>(cells << cell_shift) / n;
    const double automaton = automaton_cost(p);
    if (!pieces_always && finder_cost + around * automaton * around_cost >= automaton)
        plan.count = 0;
}

bool find_pieces_portable(const unsigned char* block, int from, int to, int size,
                          const PiecePlan& plan, std::uint8_t* need) {
    unsigned char any = 0;
    for (int q = from; q < to; ++q) {
        const unsigned char b = block[q];
        any |= b;
        unsigned pieces = plan.low[0][0][b & 15] & plan.high[0][0][b >> 4];
        pieces |= (plan.low[1][0][b & 15] & plan.high[1][0][b >> 4]) << 8;
        for (; pieces != 0; pieces &= pieces - 1) {
            const int i = __builtin_ctz(pieces);
            if (piece_at(block, q, to, plan, i))
                need_around(need, q, size, plan, i, cell_shift);
        }
    }
    return any >= 0x80;
}

bool mark_around_pieces(BlockFilter& f, const unsigned char* block, int size, int done, int ahead,
                        const Pattern& p) {
    PiecePlan& plan = f.pieces;
    const bool fits = plan_fits(plan, p);
    if ((!fits || f.pieces_age >= pieces_recount) &&
        (size - done >= piece_sample || pieces_always)) {
        plan_pieces(plan, p, block + done, size - done, f.stream, f.piece_need);
        f.pieces_age = 0;
    } else if (!fits) {
        return false;
    }
    if (plan.count == 0)
        return false;
    // The pieces of every window that has an end in [done, ahead).
    const int lo = std::max(0, done - plan.reach);
    const int hi = std::min(size, ahead + plan.reach);
    const int need_from = lo >> cell_shift;
    const int need_to = ((hi - 1) >> cell_shift) + 1;
    std::uint8_t* need = f.piece_need;
    std::memset(need + need_from, 0, static_cast<size_t>(need_to - need_from));
    if (piece_finder(block, lo, hi, size, plan, need))
        return false;
    // The runs of cells needed, one after another in the stream (unused in
    // the plain reading), a cell of bytes that only characters without a
    // class match between two, so that few stretches the automaton finds
    // join two runs (one that does only marks more).
    const int first = done >> cell_shift;
    const int last = (ahead - 1) >> cell_shift;
    int used = 0;       // cells of the stream
    int stream_end = 0; // its bytes
    int runs = 0;
    const auto flush = [&] {
        if (runs == 0)
            return;
        std::memset(f.piece_marks, 0, static_cast<size_t>(used + 1));
        kernel(f.stream, 0, 0, stream_end, false, p, f.piece_marks);
        for (int r = 0; r < runs; ++r) {
            const PieceRun& run = f.piece_runs[r];
            const int from = std::max(run.cell, first);
            const int to = std::min(run.cell + run.cells - 1, last);
            for (int c = from; c <= to; ++c)
                f.marks[c] |= f.piece_marks[run.at + c - run.cell];
        }
        used = 0;
        stream_end = 0;
        runs = 0;
    };
    for (int c = need_from; c < need_to;) {
        if (need[c] == 0) {
            ++c;
            continue;
        }
        int end = c;
        while (end < need_to && need[end] != 0)
            ++end;
        if (end - 1 >= first && c <= last) {
            if (runs == piece_runs_max || used + 1 + (end - c) > filter_block_max >> cell_shift)
                flush();
            if (used != 0) {
                std::memset(f.stream + (used << cell_shift), 0xFF, cell);
                ++used;
            }
            const int from = c << cell_shift;
            const int to = std::min(end << cell_shift, size);
            std::memcpy(f.stream + (used << cell_shift), block + from,
                        static_cast<size_t>(to - from));
            f.piece_runs[runs++] = PieceRun{c, end - c, used};
            used += end - c;
            stream_end = ((used - (end - c)) << cell_shift) + (to - from);
        }
        c = end;
    }
    flush();
    return true;
}

} // namespace filter_detail
