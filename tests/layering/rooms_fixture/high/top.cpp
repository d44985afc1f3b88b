// Half of a cycle with high/other: top includes other, other includes top.
#include "recording/high/other.h"
#include "recording/high/top.h"
