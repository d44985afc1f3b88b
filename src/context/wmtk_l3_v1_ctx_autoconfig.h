// First-generation auto-configuration: the synchronisation-cable test, the address block of a
// radio channel, the radio set-up of one access point, the dock poll, and the whole procedure
// that brings a first-generation system (fresh, or restored from a stored plan) into streaming.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_streaming_config.h>

extern "C" {

// The whole procedure. `streaming_config` may be null only in restore mode
// (`context_restore_flag` true), which re-applies the radio plan the context holds and leaves the
// docked sensors alone.
[[nodiscard]] int wmtk_ctx_v1_autoconfigure_devices_and_accesspoint_streaming_internal(
    wmtk_ctx_t context, wmtk_streaming_config_t* streaming_config, bool context_restore_flag);

// 100 PWM pulses from access point 0; every configured access point must count exactly 100
// (up to 5 reads, 49 ms apart). 25 when one does not; the failing request's status otherwise.
[[nodiscard]] int wmtk_ap_verify_synchornization_cable(wmtk_ctx_t context);

// High-order bytes of a radio's receive addresses for channel `wireless_channel`: radio A
// (`a_channel` true) 0xF000BA00 | c << 16 | c, radio B 0xF000A500 | c << 14 | c >> 2.
uint32_t wmtk_get_block_for_channel_number(uint32_t wireless_channel, bool a_channel);

// Counts the docked sensors that answer a ping, opening docking station i into sensor slot i
// until an index does not open; every slot opened is closed again. WMTK_OK, or WMTK_UNABLE_TO_PING_MONITOR_ERROR when a
// station that forwards data has a sensor that does not answer (the count then leaves it out).
[[nodiscard]] int wmtk_ctx_poll_for_attached_sensors(wmtk_ctx_t context, int32_t* num_attached_sensors);
}
