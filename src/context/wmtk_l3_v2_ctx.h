// Second-generation systems in the streaming context: opening the access points, their clocks and
// mesh tables.
#pragma once

#include <wmtk/wmtk_types_context.h>

extern "C" {

[[nodiscard]] int wmtk_ctx_v2_open_all_access_points(wmtk_context_t* the_context);
[[nodiscard]] int wmtk_ap_v2_init_handle_settings(wmtk_context_t* the_context);
// Reads every second-generation access point's mesh table into consecutive sensor slots; the last
// failure is returned.
[[nodiscard]] int wmtk_ctx_v2_mesh_devices_cmd(wmtk_context_t* the_context);
// sync_time_delta_ms = host wall clock (ms) - access point 0's clock (us) / 1000.
[[nodiscard]] int wmtk_update_sync_time_delta_ms(wmtk_context_t* the_context);
}
