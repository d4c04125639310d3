// The raw anchors' finder in vectors of 128 bits (vec128.h) (see raw_anchors_body.h).
#include "match/vec/vec128.h"

#define TOLVAR_RAW_FINDER find_raw_128
#include "match/filter/raw_anchors_body.h"
