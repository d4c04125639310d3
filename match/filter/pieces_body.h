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

#include "match/filter/buckets_body.h"

// The vectors' part of the finder, for pieces in `sets` sets of eight:
// returns where it stopped and ORs what it read into `any`. Each byte that
// matters is below 0x80: a block with others is not vouched for.
template <int sets>
TOLVAR_TARGET int find_in_vectors(const unsigned char* block, int from, int to, int size,
                                  const PiecePlan& plan, std::uint8_t* need, Vec& any) {
    // A load for each character of the anchors, a byte further on each: all
    // within [from, to).
    return find_buckets<sets, anchor_length, true>(
        block, from, to, 0, plan.low, plan.high, any, [&](int q, int i) {
            const int start = q - plan.anchor[i];
            if (start >= from && piece_at(block, start, to, plan, i))
                note_piece(need, start, size, plan, i, filter_mark_shift);
        });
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
