// Half of a cycle with high/other.
#pragma once

#include "recording/low/base.h"
