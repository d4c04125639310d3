// The block filter's stream in vectors of 128 bits (vec128.h): 16 bytes of
// code page 437 at a time (see stream_body.h).
#include "match/vec/vec128.h"

#define TOLVAR_STREAM_MAKER make_stream_128
#include "match/filter/stream_body.h"
