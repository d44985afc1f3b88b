// Helpers shared by the calibration record tests: the log capture and record builders.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <wmtk/wmtk.h>

#include "support/log_capture.h"

namespace wmtk_test {

inline int64_t q50(double v) { return std::llround(v * 1125899906842624.0); }

}  // namespace wmtk_test
