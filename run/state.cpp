// The run's state, defined once for the program and for whatever else links
// the search run.
#include "run/run.h"

RunState run = {{0, 0}, {}, 0, 12};
