// Half of a cycle with high/other, and an include of a file that is not there.
#include "recording/high/gone.h"
#include "recording/high/other.h"
#include "recording/high/top.h"
