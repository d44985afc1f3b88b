// Ending the stream of a second-generation access point (the close of a streaming link needs it).
#include "device/wmtk_l1_v2_commands.h"
#include "device/wmtk_v2_text.h"

using namespace wmtk::v2;

extern "C" {

int wmtk_v2_stop_streaming(wmtk_v2_sensor_device_handle_t* handle) {
    WMTK_CHECK_NULL(handle);
    wmtk_log_debug("Stopping streaming on V2 device...\r\n");
    const char* command = "s\r";
    int r = send_command(handle, command);
    if (r != WMTK_OK) return r;
    if (handle->is_streaming_flag) {
        // A device that ignored the stop keeps sending: the flush then fails and the flag stays set.
        r = wmtk_v2_flush(handle);
        if (r != WMTK_OK) return r;
    }
    handle->is_streaming_flag = 0;
    return WMTK_OK;
}

}  // extern "C"
