// The block filter's kernel in vectors of 128 bits (vec128.h): 8 stripes in
// lanes of 16 bits or 16 in lanes of 8 (see automaton_body.h).
#include "match/vec/vec128.h"

#define TOLVAR_KERNEL mark_128
#include "match/filter/automaton_body.h"
