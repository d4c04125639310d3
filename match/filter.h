// The block filter (filter/filter.h), at the path run/ includes.
#pragma once

#include "match/filter/filter.h"
