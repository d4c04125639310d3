// The block filter's kernel in vectors of 128 bits (vec128.h): 8 stripes in
// lanes of 16 bits or 16 in lanes of 8 (see automaton_body.h).
#include "match/filter/filter.h"
#include "match/vec/vec128.h"

#if TOLVAR_VEC128

#define TOLVAR_TARGET TOLVAR_128
namespace {
using namespace vec128;
}
#include "match/filter/automaton_body.h"

namespace filter_detail {

bool mark_128(const unsigned char* stream, int begin, int from, int to, bool skips,
              const Pattern& p, std::uint8_t* marks) {
    return mark_striped(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#else

namespace filter_detail {

bool mark_128(const unsigned char* stream, int begin, int from, int to, bool skips,
              const Pattern& p, std::uint8_t* marks) {
    return mark_portable(stream, begin, from, to, skips, p, marks);
}

} // namespace filter_detail

#endif
