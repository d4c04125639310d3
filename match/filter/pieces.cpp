// The pieces' plan from counting, the byte-by-byte finder, and the filter's
// marks made around the pieces found (see pieces.h).
#include "match/filter/pieces.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "match/filter/filter.h"
#include "match/kernels.h"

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

// What finding the pieces costs a byte in the same units, for pieces in one
// set of eight and in two, and what the automaton costs a byte it reads
// around them (the copy into the stream, the stripes' warming up, the marks
// copied back) against a byte of the whole block: fitted to the wall times
// on one core, pieces against the automaton alone, of 40 texts of 9 to 80
// characters on the bench's prose.
constexpr double finder_cost[2] = {5.5, 9.0};
constexpr double around_cost[2] = {5.0, 2.0};

// Cells marked around the pieces between two looks at the choice with what
// they needed: about a megabyte.
constexpr long review_cells = 1L << 16;

// Fills the tables of `plan` from its pieces.
void make_tables(PiecePlan& plan) {
    std::memset(plan.low, 0, sizeof plan.low);
    std::memset(plan.high, 0, sizeof plan.high);
    for (int i = 0; i < plan.count; ++i) {
        const auto bit = static_cast<unsigned char>(1u << (i % 8));
        unsigned char(&low)[anchor_length][16] = plan.low[i / 8];
        unsigned char(&high)[anchor_length][16] = plan.high[i / 8];
        for (int k = 0; k < anchor_length; ++k) {
            if (plan.anchor[i] + k >= plan.length_of[i]) {
                for (int n = 0; n < 16; ++n)
                    low[k][n] |= bit, high[k][n] |= bit;
                continue;
            }
            // Only ASCII: the finder vouches for nothing else.
            for (int b = 0; b < 0x80; ++b)
                if (slot_table[b] == plan.slots[i][plan.anchor[i] + k])
                    low[k][b & 15] |= bit, high[k][b >> 4] |= bit;
        }
    }
}

// The set bits of words[0, n).
int count_bits_portable(const std::uint64_t* words, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i)
        c += std::popcount(words[i]);
    return c;
}

#if defined(__x86_64__) || defined(__i386__)
// The same with the processor's instruction: without it, each word costs a
// call of a few dozen instructions.
__attribute__((target("popcnt"))) int count_bits_popcnt(const std::uint64_t* words, int n) {
    int c = 0;
    for (int i = 0; i < n; ++i)
        c += __builtin_popcountll(words[i]);
    return c;
}
#endif

int count_bits(const std::uint64_t* words, int n) {
#if defined(__x86_64__) || defined(__i386__)
    if (has_popcount())
        return count_bits_popcnt(words, n);
#endif
    return count_bits_portable(words, n);
}

// The first cell of need[c, end) that is set (each cell 0 or 1), or end;
// eight cells a word, as most are clear.
int next_set(const std::uint8_t* need, int c, int end) {
    for (; c + 8 <= end; c += 8) {
        std::uint64_t w;
        std::memcpy(&w, need + c, sizeof w);
        if (w != 0)
            return c + std::countr_zero(w) / 8;
    }
    while (c < end && need[c] == 0)
        ++c;
    return c;
}

// The first cell of need[c, end) that is clear, or end.
int next_clear(const std::uint8_t* need, int c, int end) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    for (; c + 8 <= end; c += 8) {
        std::uint64_t w;
        std::memcpy(&w, need + c, sizeof w);
        if (w != ones)
            return c + std::countr_zero(w ^ ones) / 8;
    }
    while (c < end && need[c] != 0)
        ++c;
    return c;
}

} // namespace

namespace filter_detail {

bool plan_fits(const PiecePlan& plan, const Pattern& p) {
    return plan.made && plan.length == p.length && plan.error_limit == p.error_limit &&
           plan.filter_parts == p.filter_parts &&
           std::memcmp(plan.text, p.text, static_cast<size_t>(p.length)) == 0;
}

void plan_pieces(PiecePlan& plan, const Pattern& p, const unsigned char* sample, int size,
                 std::uint64_t* bits, std::uint8_t* need) {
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
        (n < piece_sample && !match_kernels.pieces_always) || n == 0)
        return;
    unsigned char any = 0;
    for (int q = 0; q < n; ++q)
        any |= sample[q];
    if (any >= 0x80)
        return;
    // Sets of positions of the sample, a bit each, for each slot of the
    // text: where the sample holds a byte of the slot (exact), and where
    // the finder's nibble tables let one through (loose; the same set but
    // for slots whose bytes' nibbles pair otherwise, as those without a
    // class). Own letters are no ASCII byte: no set, never found.
    int exact[pattern_text_max], loose[pattern_text_max]; // set of each character, or -1
    int exact_of[slot_count], loose_of[slot_count];
    std::fill(exact_of, exact_of + slot_count, -1);
    int sets = 0;
    bool member[2 * pattern_text_max][128];
    for (int a = 0; a < length; ++a) {
        const int s = slot(p.text[a]);
        if (s < own_slot_first && exact_of[s] < 0) {
            bool* in = member[sets];
            bool* passes = member[sets + 1];
            unsigned char low[16] = {}, high[16] = {};
            for (int b = 0; b < 0x80; ++b)
                if ((in[b] = slot_table[b] == s))
                    low[b & 15] = high[b >> 4] = 1;
            bool same = true;
            for (int b = 0; b < 0x80; ++b) {
                passes[b] = low[b & 15] && high[b >> 4];
                same &= passes[b] == in[b];
            }
            exact_of[s] = sets;
            loose_of[s] = same ? sets : sets + 1;
            sets += same ? 1 : 2;
        }
        exact[a] = s < own_slot_first ? exact_of[s] : -1;
        loose[a] = s < own_slot_first ? loose_of[s] : -1;
    }
    // As much of the sample as the sets fit in `bits`.
    const int n_bits = sets == 0 ? 0 : std::min(n, (piece_bits_words / sets - 1) * 64);
    const int words = (n_bits + 63) / 64 + 1; // a word of zeros after, for the shifts
    const auto set_bits = [&](int set) { return bits + static_cast<std::ptrdiff_t>(set) * words; };
    for (int set = 0; set < sets; ++set) {
        std::uint64_t* w = set_bits(set);
        std::memset(w, 0, sizeof(std::uint64_t) * static_cast<size_t>(words));
        for (int q = 0; q < n_bits; ++q)
            w[q >> 6] |= static_cast<std::uint64_t>(member[set][sample[q]]) << (q & 63);
    }
    // How many positions q of the sample the sets of the characters of
    // text[j, j + m) (by `of`) all hold, the one of character t at q + t:
    // counts[m] for each m up to `most`.
    std::uint64_t run[piece_sample / 64 + 1];
    const auto count_runs = [&](int j, int most, const int* of, int* counts) {
        for (int m = 1; m <= most; ++m)
            counts[m] = 0;
        if (of[j] < 0)
            return;
        std::memcpy(run, set_bits(of[j]), sizeof(std::uint64_t) * static_cast<size_t>(words));
        for (int m = 1; m <= most && j + m <= length; ++m) {
            if (m > 1) {
                if (of[j + m - 1] < 0)
                    return;
                const std::uint64_t* w = set_bits(of[j + m - 1]);
                const int t = m - 1;
                for (int i = 0; i + 1 < words; ++i)
                    run[i] &= w[i] >> t | w[i + 1] << (64 - t);
                run[words - 1] = 0;
            }
            const int c = count_bits(run, words);
            counts[m] = c;
            if (c == 0)
                return;
        }
    };
    // found[j][m]: the positions where text[j, j + m) occurs; stops[a][t]:
    // those where the finder's tables let text[a, a + t) through.
    int found[pattern_text_max][piece_length_max + 1];
    int stops[pattern_text_max][anchor_length + 1];
    for (int j = 0; j < length; ++j) {
        count_runs(j, piece_length_max, exact, found[j]);
        count_runs(j, anchor_length, loose, stops[j]);
    }
    // Where the finder looks for the piece text[j, j + m): at the
    // anchor_length characters it stops at least often.
    const auto anchor = [&](int j, int m) {
        int best_at = j;
        for (int a = j + 1; a + anchor_length <= j + m; ++a)
            if (stops[a][anchor_length] < stops[best_at][anchor_length])
                best_at = a;
        return best_at - j;
    };
    const auto stops_of = [&](int j, int m) {
        return static_cast<long>(stops[j + anchor(j, m)][std::min(m, anchor_length)]);
    };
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
                                  stops_of(i - m, m) + piece_length_max - m;
                if (cost < best[c][i])
                    best[c][i] = cost, cut[c][i] = m;
            }
        }
    if (best[k + 1][length] >= none)
        return;
    for (int c = k + 1, i = length; c > 0; --i) {
        if (cut[c][i] == 0)
            continue;
        const int m = cut[c][i];
        const int piece = c - 1;
        plan.first[piece] = i - m;
        plan.anchor[piece] = anchor(i - m, m);
        plan.length_of[piece] = m;
        for (int j = 0; j < m; ++j)
            plan.slots[piece][j] = static_cast<unsigned char>(slot(p.text[i - m + j]));
        plan.before[piece] = i - m + k;
        --c;
        i = i - m + 1;
    }
    plan.reach = length + 2 * k;
    plan.count = k + 1;
    make_tables(plan);
    // The cells the automaton would read around the pieces the finder finds
    // in the sample, counted.
    std::memset(need, 0, static_cast<size_t>(n >> cell_shift) + 1);
    match_kernels.find_pieces(sample, 0, n, n, plan, need);
    int cells = 0;
    for (int c = 0; c <= n >> cell_shift; ++c)
        cells += need[c];
    const double around = static_cast<double>(cells << cell_shift) / n;
    plan.cells_marked = 0;
    plan.cells_read = 0;
    plan.next_review = review_cells;
    if (!match_kernels.pieces_always && !pieces_pay(plan, p, around))
        plan.count = 0;
}

bool pieces_pay(const PiecePlan& plan, const Pattern& p, double around) {
    const double automaton = automaton_cost(p);
    const bool two = plan.count > 8;
    return finder_cost[two] + around * automaton * around_cost[two] < automaton;
}

bool find_pieces_portable(const unsigned char* block, int from, int to, int size,
                          const PiecePlan& plan, std::uint8_t* need) {
    return find_from_anchors(block, from, from, to, size, plan, need, cell_shift) >= 0x80;
}

bool mark_around_pieces(BlockFilter& f, const unsigned char* block, int size, int done, int ahead,
                        const Pattern& p) {
    PiecePlan& plan = f.pieces;
    const bool fits = plan_fits(plan, p);
    const int wait = fits ? pieces_recount : match_kernels.pieces_always ? 0 : pieces_wait;
    if (f.pieces_age >= wait && (size - done >= piece_sample || match_kernels.pieces_always)) {
        plan_pieces(plan, p, block + done, size - done, f.piece_bits, f.piece_need);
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
    if (match_kernels.find_pieces(block, lo, hi, size, plan, need))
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
        std::memset(f.piece_marks, 0, static_cast<size_t>(used) + 1);
        match_kernels.mark(f.stream, 0, 0, stream_end, false, p, f.piece_marks);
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
    for (int c = next_set(need, need_from, need_to); c < need_to;) {
        const int end = next_clear(need, c, need_to);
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
            plan.cells_read += std::min(end - 1, last) - std::max(c, first) + 1;
            used += end - c;
            stream_end = ((used - (end - c)) << cell_shift) + (to - from);
        }
        c = next_set(need, end, need_to);
    }
    flush();
    // Each time a plan has marked review_cells more, what its pieces needed
    // so far says whether they pay; where not, the automaton reads the rest
    // until the recount.
    plan.cells_marked += last - first + 1;
    if (plan.cells_marked >= plan.next_review && !match_kernels.pieces_always) {
        plan.next_review += review_cells;
        const double around = static_cast<double>(plan.cells_read) / plan.cells_marked;
        if (!pieces_pay(plan, p, around))
            plan.count = 0;
    }
    return true;
}

} // namespace filter_detail
