// UTF-8 lines for the matcher (units/utf8.h), at the path run/ includes.
#pragma once

#include "match/units/utf8.h"
