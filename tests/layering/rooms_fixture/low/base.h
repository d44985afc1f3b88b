// Includes upward: the check names this include.
#pragma once

#include "recording/high/top.h"
