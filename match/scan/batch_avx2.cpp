// The batch's kernel in vectors of 256 bits (vec256.h) for processors with
// AVX2: up to 24 windows a call in lanes of 32 bits, 32 in lanes of 16 (see
// batch_body.h).
#include "match/scan/batch.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256

#define TOLVAR_TARGET TOLVAR_256
#define TOLVAR_DISTANCES distances_avx2
namespace {
using namespace vec256;
}
#include "match/scan/batch_body.h"

#else

namespace batch_detail {

int distances_avx2(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                   std::uint8_t* distances) {
    return distances_portable(bits, line_length, n, count, limit, p, distances);
}

} // namespace batch_detail

#endif
