// The masks of line_masks.h in vectors of 128 bits (match/vec128.h), 16
// bytes a compare: SSSE3 on x86-64, NEON on arm64 (see line_masks_body.h),
// and the count of quiet chunks that makes them as it goes
// (quiet_chunks_body.h).
#include "match/lines/quiet_count.h"
#include "match/vec/vec128.h"

#define TOLVAR_LOAD_AHEAD load_ahead_128
#include "match/lines/line_masks_body.h"

#ifdef TOLVAR_LAYER
// The count needs a population count instruction, which some processors
// with SSSE3 lack: match_kernels_of takes this form only where there is one.
#if defined(__x86_64__) || defined(__i386__)
#define TOLVAR_QUIET_ATTRIBUTES __attribute__((target("ssse3,popcnt")))
#else
#define TOLVAR_QUIET_ATTRIBUTES TOLVAR_TARGET
#endif
#define TOLVAR_QUIET_CHUNKS take_quiet_chunks_128
#include "match/lines/quiet_chunks_body.h"
#else
// Not built: with the masks made ahead.
void take_quiet_chunks_128(QuietCount& q, PlainLines& lines, const BlockFilter& filter,
                           int line_max, int first) {
    take_quiet_chunks_ahead(q, lines, filter, line_max, first);
}
#endif
