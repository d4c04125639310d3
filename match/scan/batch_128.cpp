// The batch's kernel in vectors of 128 bits (vec128.h): up to 12 windows a
// call in lanes of 32 bits, 24 in lanes of 16 (see batch_body.h).
#include "match/scan/batch.h"
#include "match/vec/vec128.h"

#if TOLVAR_VEC128

#define TOLVAR_TARGET TOLVAR_128
#define TOLVAR_DISTANCES distances_128
namespace {
using namespace vec128;
}
#include "match/scan/batch_body.h"

#else

namespace batch_detail {

int distances_128(ClassBits& bits, int line_length, int n, int count, int limit, const Pattern& p,
                  std::uint8_t* distances) {
    return distances_portable(bits, line_length, n, count, limit, p, distances);
}

} // namespace batch_detail

#endif
