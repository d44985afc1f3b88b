// The code that first-generation sensor bootloaders require before they accept flash writes: a
// build setting (WMTK_SENSOR_FLASH_UNLOCK_CODE), which the emulated sensor firmware gets too.
#pragma once

#ifndef WMTK_SENSOR_FLASH_UNLOCK_CODE
#error "WMTK_SENSOR_FLASH_UNLOCK_CODE must be set by the build"
#endif

// Eight characters; the terminator is not sent.
inline constexpr char kWmtkSensorFlashUnlockCode[] = WMTK_SENSOR_FLASH_UNLOCK_CODE;
static_assert(sizeof kWmtkSensorFlashUnlockCode == 9, "the flash unlock code has 8 characters");
