// The masks of line_masks.h in vectors of 256 bits (match/vec256.h), 32
// bytes a compare, for processors with AVX2 (see line_masks_body.h), and the
// count of quiet chunks that makes them as it goes (quiet_chunks_body.h).
#include "match/lines/quiet_count.h"
#include "match/vec/vec256.h"

#define TOLVAR_LOAD_AHEAD load_ahead_avx2
#include "match/lines/line_masks_body.h"

#ifdef TOLVAR_LAYER
#define TOLVAR_QUIET_CHUNKS take_quiet_chunks_avx2
#define TOLVAR_QUIET_ATTRIBUTES TOLVAR_TARGET
#include "match/lines/quiet_chunks_body.h"
#else
// Not built: with the masks made ahead.
void take_quiet_chunks_avx2(QuietCount& q, PlainLines& lines, const BlockFilter& filter,
                            int line_max, int first) {
    take_quiet_chunks_ahead(q, lines, filter, line_max, first);
}
#endif
