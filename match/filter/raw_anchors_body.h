// The raw anchors' finder (raw_anchors.h), written once over the vector
// layer: included by one small file per vector width (raw_anchors_128.cpp,
// raw_anchors_avx2.cpp), which includes its layer (TOLVAR_LAYER and
// TOLVAR_TARGET where the build has it; byte by byte without) and names the
// finder, TOLVAR_RAW_FINDER. The raw_looked_bytes bytes from each
// position (and looked_from on) are looked up by their nibbles in the tables of the forms, a bit
// for each form in two sets of eight; where a form's bit stays standing, it
// is compared there. Most vectors of a block hold none.
#include "match/filter/filter.h"
#include "match/filter/raw_anchors.h"
#include "match/filter/raw_walk.h"

#ifdef TOLVAR_LAYER

namespace {

using namespace TOLVAR_LAYER;

#include "match/filter/buckets_body.h"

// The vectors' part of the finder, for forms in `sets` sets of eight:
// returns where it stopped.
template <int sets>
TOLVAR_TARGET int find_in_vectors(RawFilter& raw, const unsigned char* block, int from, int to,
                                  int size, const Pattern& p, std::uint8_t* marks) {
    const RawPlan& plan = raw.plan;
    Vec any = zero(); // unused: the bytes are not all below 0x80
    return find_buckets<sets, raw_looked_bytes, false>(
        block, from, to, plan.looked_from, plan.low, plan.high, any, [&](int q, int f) {
            // raw_hit would pass over a form in a line already let through,
            // and turn down most of the others from a few bytes.
            if (q >= raw.line_end && filter_detail::raw_form_at(plan, block, q, to, f) &&
                filter_detail::raw_may_hit(plan, block, size, q, f, p))
                filter_detail::raw_hit(raw, block, size, q, f, p, marks);
        });
}

} // namespace

namespace filter_detail {

TOLVAR_TARGET void TOLVAR_RAW_FINDER(RawFilter& raw, const unsigned char* block, int from, int to,
                                     int size, const Pattern& p, std::uint8_t* marks) {
    const int q = raw.plan.forms <= 8 ? find_in_vectors<1>(raw, block, from, to, size, p, marks)
                                      : find_in_vectors<2>(raw, block, from, to, size, p, marks);
    // The forms that start in the last few positions, byte by byte.
    find_raw_portable(raw, block, q, to, size, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

// Not built: byte by byte.
void TOLVAR_RAW_FINDER(RawFilter& raw, const unsigned char* block, int from, int to, int size,
                       const Pattern& p, std::uint8_t* marks) {
    find_raw_portable(raw, block, from, to, size, p, marks);
}

} // namespace filter_detail

#endif
