// The masks of line_masks.h in vectors of 128 bits (match/vec128.h), 16
// bytes a compare: SSSE3 on x86-64, NEON on arm64 (see line_masks_body.h).
#include "dos/line_masks.h"
#include "match/vec/vec128.h"

#if TOLVAR_VEC128

#define TOLVAR_TARGET TOLVAR_128
#define TOLVAR_LOAD_AHEAD load_ahead_128

namespace dos {
namespace {
using namespace vec128;
// NEON makes a mask of 64 bytes from four vectors at once; SSSE3 takes a
// movemask for each, and the stops are then cheaper looked at.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool stops_by_compare = false;
#else
constexpr bool stops_by_compare = true;
#endif
} // namespace
} // namespace dos

#include "dos/line_masks_body.h"

namespace dos {

bool has_128() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // may run before the run-time library's own constructors
    return __builtin_cpu_supports("ssse3");
#else
    return true;
#endif
}

} // namespace dos

#else

namespace dos {

void load_ahead_128(PlainLines& lines, int count) {
    load_ahead_portable(lines, count);
}

bool has_128() {
    return false;
}

} // namespace dos

#endif
