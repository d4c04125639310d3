// The run-wide records, defined once for the program and for whatever else
// links the search run.
#include "run/run.h"

RunTotals totals;
char saved_directory[path_max + 1];
std::uint32_t start_ticks;
int field_width = 12;
