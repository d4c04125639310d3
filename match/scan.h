// The window scan (scan/scan.h), at the path run/ includes.
#pragma once

#include "match/scan/scan.h"
