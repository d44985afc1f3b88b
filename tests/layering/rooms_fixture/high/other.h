#pragma once

#include "recording/high/top.h"
