/* The kit's public interface: plain C functions returning WMTK_Status codes.
 *
 * Threading: every call is synchronous and runs on the caller's thread; the kit starts no threads
 * and takes no locks. One thread drives the kit: a handle or a streaming context is used by one
 * caller at a time, and one asynchronous read of the access points runs at a time. */
#ifndef WMTK_H
#define WMTK_H

#include "wmtk_types.h"
#include "wmtk_api_foundation.h"
#include "wmtk_api_vocabulary.h"
#include "wmtk_api_device_info.h"
#include "wmtk_api_numerics.h"
#include "wmtk_api_calibration.h"
#include "wmtk_api_orientation.h"
#include "wmtk_api_recalibration.h"
#include "wmtk_api_usb.h"
#include "wmtk_api_v2_commands.h"
#include "wmtk_api_access_point.h"
#include "wmtk_api_hdf.h"
#include "wmtk_api_csv.h"
#include "wmtk_api_sensor.h"
#include "wmtk_api_recording.h"
#include "wmtk_api_v2_buttons.h"
#include "wmtk_api_reprocess.h"
#include "wmtk_api_sensor_cmd.h"
#include "wmtk_api_sensor_info.h"
#include "wmtk_api_tekhex.h"
#include "wmtk_api_context.h"
#include "wmtk_api_streaming_config.h"
#include "wmtk_api_context_stats.h"
#include "wmtk_api_context_image.h"
#include "wmtk_api_autoconfig.h"

#endif /* WMTK_H */
