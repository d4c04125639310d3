// The block filter's kernel in vectors of 256 bits (vec256.h) for processors
// with AVX2: 16 stripes in lanes of 16 bits or 32 in lanes of 8 (see
// automaton_body.h).
#include "match/filter/filter.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256

#define TOLVAR_TARGET TOLVAR_256
namespace {
using namespace vec256;
}
#include "match/filter/automaton_body.h"

namespace filter_detail {

bool mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    return mark_striped(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

bool mark_avx2(const unsigned char* stream, int begin, int from, int to, bool skips,
               const Pattern& p, std::uint8_t* marks) {
    return mark_portable(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#endif
