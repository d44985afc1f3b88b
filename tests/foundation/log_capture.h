// The in-memory log capture of the test support library under the name the test programs have
// always included (global LogCapture, with the kit's internal header).
#pragma once

#include "foundation/wmtk_internal.h"
#include "support/log_capture.h"

using wmtk_test::LogCapture;
