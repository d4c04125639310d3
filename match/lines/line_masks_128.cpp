// The masks of line_masks.h in vectors of 128 bits (match/vec128.h), 16
// bytes a compare: SSSE3 on x86-64, NEON on arm64 (see line_masks_body.h).
#include "match/vec/vec128.h"

#define TOLVAR_LOAD_AHEAD load_ahead_128
#include "match/lines/line_masks_body.h"
