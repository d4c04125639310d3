// The block filter's stream in vectors of 128 bits (vec128.h): 16 bytes of
// code page 437 at a time (see stream_body.h).
#include "match/filter/filter.h"
#include "match/vec/vec128.h"

#if TOLVAR_VEC128

#define TOLVAR_TARGET TOLVAR_128
#define TOLVAR_STREAM_MAKER make_stream_128
namespace {
using namespace vec128;
}
#include "match/filter/stream_body.h"

#else

namespace filter_detail {

int make_stream_128(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                    const Pattern& p) {
    return make_stream_portable(f, block, size, from, need, p);
}

} // namespace filter_detail

#endif
