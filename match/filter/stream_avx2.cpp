// The block filter's stream in vectors of 256 bits (vec256.h) for processors
// with AVX2: 32 bytes of code page 437 at a time (see stream_body.h).
#include "match/filter/filter.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256

#define TOLVAR_TARGET TOLVAR_256
#define TOLVAR_STREAM_MAKER make_stream_avx2
namespace {
using namespace vec256;
}
#include "match/filter/stream_body.h"

#else

namespace filter_detail {

int make_stream_avx2(BlockFilter& f, const unsigned char* block, int size, int from, int need,
                     const Pattern& p) {
    return make_stream_portable(f, block, size, from, need, p);
}

} // namespace filter_detail

#endif
