// The masks of line_masks.h in vectors of 256 bits (match/vec256.h), 32
// bytes a compare, for processors with AVX2 (see line_masks_body.h).
#include "dos/line_masks.h"
#include "match/vec/vec256.h"

#if TOLVAR_VEC256

#define TOLVAR_TARGET TOLVAR_256
#define TOLVAR_LOAD_AHEAD load_ahead_avx2

namespace dos {
namespace {
using namespace vec256;
// Two movemasks make a mask of 64 bytes.
constexpr bool stops_by_compare = true;
} // namespace
} // namespace dos

#include "dos/line_masks_body.h"

namespace dos {

bool has_avx2() {
    __builtin_cpu_init(); // may run before the run-time library's own constructors
    return __builtin_cpu_supports("avx2");
}

} // namespace dos

#else

namespace dos {

void load_ahead_avx2(PlainLines&, int) {}

bool has_avx2() {
    return false;
}

} // namespace dos

#endif
