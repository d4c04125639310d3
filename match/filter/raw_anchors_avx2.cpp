// The raw anchors' finder in vectors of 256 bits (vec256.h), for processors with AVX2 (see
// raw_anchors_body.h).
#include "match/vec/vec256.h"

#define TOLVAR_RAW_FINDER find_raw_avx2
#include "match/filter/raw_anchors_body.h"
