// The masks of line_masks.h in vectors of 256 bits (match/vec256.h), 32
// bytes a compare, for processors with AVX2 (see line_masks_body.h).
#include "match/vec/vec256.h"

#define TOLVAR_LOAD_AHEAD load_ahead_avx2
#include "match/lines/line_masks_body.h"
