// The pieces' plan: counting on a sample of a block which stretches of the
// text are rarest, and whether finding them pays (see pieces.h).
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

// What the finder's stopping at a position costs beyond its reading, in the
// same units, where k + 2 pieces are weighed against k + 1 (the more pieces,
// the shorter, the more stops): fitted to the wall times on one core of the
// bench's prose, where pairs pay for texts of 60 to 80 characters and not
// for one of 45.
constexpr double stop_cost = 2000;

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

} // namespace

namespace filter_detail {

void plan_pieces(PiecePlan& plan, const Pattern& p, const unsigned char* sample, int size,
                 std::uint64_t* bits, std::uint8_t* need) {
    keep_plan_key(plan.key, p);
    plan.count = 0;
    plan.pairs = false;
    const int k = p.error_limit;
    const int n = std::min(size, piece_sample);
    const int length = p.length;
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
    // The `count` pieces that do not overlap found least often, the
    // positions the finder stops at weighing in: best[c][i] within text[0,
    // i). Fills the plan with them, or returns false where there are none.
    constexpr long none = 1L << 40;
    long best[pieces_max + 1][pattern_text_max + 1];
    int cut[pieces_max + 1][pattern_text_max + 1];
    const auto cut_into = [&](int count) {
        for (int i = 0; i <= length; ++i)
            best[0][i] = 0, cut[0][i] = 0;
        for (int c = 1; c <= count; ++c)
            for (int i = 0; i <= length; ++i) {
                best[c][i] = i > 0 ? best[c][i - 1] : none;
                cut[c][i] = 0; // 0: the piece ends before i
                for (int m = 1; m <= std::min(i, piece_length_max); ++m) {
                    if (best[c - 1][i - m] >= none)
                        continue;
                    // One more than found, so that of two pieces the sample
                    // lacks the longer is taken.
                    const long cost = best[c - 1][i - m] + 8L * (found[i - m][m] + 1) +
                                      stops_of(i - m, m) + piece_length_max - m;
                    if (cost < best[c][i])
                        best[c][i] = cost, cut[c][i] = m;
                }
            }
        if (best[count][length] >= none)
            return false;
        for (int c = count, i = length; c > 0; --i) {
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
        plan.count = count;
        make_tables(plan);
        return true;
    };
    // What the plan costs a byte of the sample, from the cells the automaton
    // would read around the pieces the finder finds there.
    const auto cost_of = [&] {
        std::memset(need, 0, static_cast<size_t>(n >> cell_shift) + 1);
        find_needs(sample, 0, n, n, plan, reinterpret_cast<std::uint8_t*>(bits), need);
        int cells = 0;
        for (int c = 0; c <= n >> cell_shift; ++c)
            cells += need[c];
        const double around = static_cast<double>(cells << cell_shift) / n;
        return pieces_cost(plan, p, around);
    };
    // The positions of the sample, a byte, at which the finder stops for
    // some piece (counted once for each).
    const auto stops_per_byte = [&] {
        long total = 0;
        for (int i = 0; i < plan.count; ++i)
            total += stops_of(plan.first[i], plan.length_of[i]);
        return static_cast<double>(total) / std::max(n_bits, 1);
    };
    if (!cut_into(k + 1))
        return;
    double cost = cost_of();
    const double single_stops = stops_per_byte();
    // Two pieces of k + 2 where they are cheaper: the sets of positions
    // above are done with, and `bits` holds the starts. Only where k + 1
    // pieces already fill two sets of eight: with fewer, the shorter pieces
    // make the finder stop so much more often that pairs cost more than the
    // model says (measured on the bench's prose, one core, for texts of 15
    // to 32 characters).
    if ((k + 1 > 8 || match_kernels.pieces_always) && k + 2 <= pieces_max && k + 2 <= length) {
        static_assert(2 * piece_start_cells <= piece_bits_words * 8);
        const PiecePlan single = plan;
        plan.pairs = true;
        // Where pieces are always taken (the tests), the pairs are taken
        // for a text of an odd length, whatever they cost, so that both
        // kinds of plan are tried at every length but the shortest.
        const bool forced = match_kernels.pieces_always && length % 2 == 1;
        double paired = 0;
        if (cut_into(k + 2) &&
            ((paired = cost_of() + stop_cost * (stops_per_byte() - single_stops)) < cost || forced))
            cost = paired;
        else
            plan = single;
    }
    plan.cells_marked = 0;
    plan.cells_read = 0;
    plan.next_review = review_cells;
    if (!match_kernels.pieces_always && cost >= automaton_cost(p))
        plan.count = 0;
}

double pieces_cost(const PiecePlan& plan, const Pattern& p, double around) {
    const bool two = plan.count > 8;
    return finder_cost[two] + around * automaton_cost(p) * around_cost[two];
}

bool pieces_pay(const PiecePlan& plan, const Pattern& p, double around) {
    return pieces_cost(plan, p, around) < automaton_cost(p);
}

} // namespace filter_detail
