// Names a header of the layer without its room path.
#pragma once

#include "base.h"
#include "recording/high/top.h"
