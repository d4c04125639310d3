// The byte-by-byte finder of the pieces (see pieces.h), and the filter's
// marks made around the pieces found.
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

bool find_pieces_portable(const unsigned char* block, int from, int to, int size,
                          const PiecePlan& plan, std::uint8_t* need) {
    return find_from_anchors(block, from, from, to, size, plan, need, cell_shift) >= 0x80;
}

bool find_needs(const unsigned char* block, int from, int to, int size, const PiecePlan& plan,
                std::uint8_t* starts, std::uint8_t* need) {
    if (!plan.pairs)
        return match_kernels.find_pieces(block, from, to, size, plan, need);
    // The cells of the starts of the pieces of block[from, to), and one on
    // each side, looked at as neighbours.
    const int first = (from - plan.key.length + pattern_text_max) >> 4;
    const int last = (to - 1 + pattern_text_max) >> 4;
    const int clear_from = std::max(first - 1, 0);
    std::uint8_t* high = starts + piece_start_cells;
    std::memset(starts + clear_from, 0, static_cast<size_t>(last + 2 - clear_from));
    std::memset(high + clear_from, 0, static_cast<size_t>(last + 2 - clear_from));
    if (match_kernels.find_pieces(block, from, to, size, plan, starts))
        return true;
    const auto pieces_of = [&](int c) {
        return c < 0 ? 0u : static_cast<unsigned>(starts[c]) | static_cast<unsigned>(high[c]) << 8;
    };
    // Two starts within the error limit (below 16) of each other lie in one
    // cell or in two side by side. Eight cells a word, as most are clear.
    const int k = plan.key.error_limit;
    for (int c = first; c <= last; c += 8) {
        std::uint64_t low_word, high_word;
        std::memcpy(&low_word, starts + c, sizeof low_word);
        std::memcpy(&high_word, high + c, sizeof high_word);
        std::uint64_t taken = low_word | high_word;
        if (last + 1 - c < 8)
            taken &= (std::uint64_t{1} << (8 * (last + 1 - c))) - 1;
        while (taken != 0) {
            const int byte = std::countr_zero(taken) / 8;
            taken &= ~(std::uint64_t{0xFF} << (8 * byte));
            const int at = c + byte;
            const unsigned here = pieces_of(at);
            if (std::popcount(here | pieces_of(at - 1) | pieces_of(at + 1)) < 2)
                continue;
            const int start = (at << 4) - pattern_text_max;
            const int lo = std::max(start - k, 0);
            const int hi = std::min(start + 16 + plan.key.length + k, size);
            for (int n = lo >> cell_shift; lo < hi && n <= (hi - 1) >> cell_shift; ++n)
                need[n] = 1;
        }
    }
    return false;
}

bool mark_around_pieces(BlockFilter& f, const unsigned char* block, int size, int done, int ahead,
                        const Pattern& p) {
    PiecePlan& plan = f.pieces;
    const bool fits = plan_key_fits(plan.key, p);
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
    static_assert(2 * piece_start_cells <= piece_bits_words * 8);
    if (find_needs(block, lo, hi, size, plan, reinterpret_cast<std::uint8_t*>(f.piece_bits), need))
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
        // A short stream is read in stripes all the same, made longer by
        // bytes that only characters without a class match: byte by byte,
        // the automaton costs many times as much a byte.
        const int end = std::max(stream_end, striped_least);
        std::memset(f.stream + stream_end, 0xFF, static_cast<size_t>(end - stream_end));
        std::memset(f.piece_marks, 0, static_cast<size_t>(end >> cell_shift) + 1);
        match_kernels.mark(f.stream, 0, 0, end, false, filter_plan(f, p), f.piece_marks);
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
