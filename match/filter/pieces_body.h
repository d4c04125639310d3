// The piece finder (pieces.h), written once over the vector layer: included
// by one small file per vector width (pieces_128.cpp, pieces_avx2.cpp),
// which includes its layer (TOLVAR_LAYER and TOLVAR_TARGET where the build
// has it; byte by byte without) and names the finder, TOLVAR_FINDER. Each
// byte is looked up by its nibbles in the tables of the pieces' anchors
// (pieces.h), a bit for each piece in two sets of eight; where the bytes
// from a position on leave a piece's bit standing, it is compared there.
#include <cstring>

#include "match/filter/filter.h"
#include "match/filter/pieces.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;
using filter_detail::note_piece;
using filter_detail::piece_at;

// The pieces (a bit each, in one set of eight) that may have, as their
// character k, each byte of v below 0x80 (a block with others is not
// vouched for).
TOLVAR_TARGET inline Vec buckets_of(Vec v, Vec low, Vec high) {
    const Vec nibble = bytes(0x0F);
    return and_(look_up_low(low, v), look_up(high, and_(shr16<4>(v), nibble)));
}

// The vectors' part of the finder, for pieces in `sets` sets of eight:
// returns where it stopped and ORs what it read into `any`.
template <int sets>
TOLVAR_TARGET int find_in_vectors(const unsigned char* block, int from, int to, int size,
                                  const PiecePlan& plan, std::uint8_t* need, Vec& any) {
    Vec low[sets][anchor_length], high[sets][anchor_length];
    for (int set = 0; set < sets; ++set)
        for (int k = 0; k < anchor_length; ++k) {
            low[set][k] = table16(plan.low[set][k]);
            high[set][k] = table16(plan.high[set][k]);
        }
    int q = from;
    // A load for each character of the anchors, a byte further on each: all
    // within [from, to).
    for (; q + width + anchor_length - 1 <= to; q += width) {
        Vec v[anchor_length];
        for (int k = 0; k < anchor_length; ++k)
            v[k] = load(block + q + k);
        any = or_(any, v[0]);
        Vec c[sets];
        for (int set = 0; set < sets; ++set) {
            c[set] = buckets_of(v[0], low[set][0], high[set][0]);
            for (int k = 1; k < anchor_length; ++k)
                c[set] = and_(c[set], buckets_of(v[k], low[set][k], high[set][k]));
        }
        const Vec all = sets == 1 ? c[0] : or_(c[0], c[sets - 1]);
        unsigned bits = ~top_bits(eq8(all, zero()));
        if constexpr (width < 32)
            bits &= (1u << (width & 31)) - 1;
        if (bits == 0)
            continue;
        unsigned char found[sets][width];
        for (int set = 0; set < sets; ++set)
            store(found[set], c[set]);
        do {
            const int j = __builtin_ctz(bits);
            bits &= bits - 1;
            unsigned in = found[0][j];
            if constexpr (sets > 1)
                in |= found[sets - 1][j] << 8;
            for (; in != 0; in &= in - 1) {
                const int i = __builtin_ctz(in);
                const int start = q + j - plan.anchor[i];
                if (start >= from && piece_at(block, start, to, plan, i))
                    note_piece(need, start, size, plan, i, filter_mark_shift);
            }
        } while (bits != 0);
    }
    return q;
}

} // namespace

namespace filter_detail {

TOLVAR_TARGET bool TOLVAR_FINDER(const unsigned char* block, int from, int to, int size,
                                 const PiecePlan& plan, std::uint8_t* need) {
    Vec any = zero();
    const int q = plan.count <= 8 ? find_in_vectors<1>(block, from, to, size, plan, need, any)
                                  : find_in_vectors<2>(block, from, to, size, plan, need, any);
    // The pieces whose anchors start in the last few positions, byte by byte.
    const unsigned char rest =
        find_from_anchors(block, from, q, to, size, plan, need, filter_mark_shift);
    return any_top(any) || rest >= 0x80;
}

} // namespace filter_detail

#else

namespace filter_detail {

// Not built: byte by byte.
bool TOLVAR_FINDER(const unsigned char* block, int from, int to, int size, const PiecePlan& plan,
                   std::uint8_t* need) {
    return find_pieces_portable(block, from, to, size, plan, need);
}

} // namespace filter_detail

#endif
