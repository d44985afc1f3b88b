/* Public types of the kit. */
#ifndef WMTK_TYPES_H
#define WMTK_TYPES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "wmtk_status.h"
#include "wmtk_types_foundation.h"
#include "v2_common_enums.h"
#include "v2_public_types.h"
#include "v2_common.h"
#include "v2_compression.h"
#include "wmtk_types_vocabulary.h"
#include "wmtk_types_record.h"
#include "wmtk_types_device_info.h"
#include "wmtk_types_calibration.h"
#include "wmtk_types_orientation.h"
#include "wmtk_types_ukf.h"
#include "wmtk_types_compensation.h"
#include "wmtk_types_usb.h"
#include "wmtk_types_v2_link.h"
#include "wmtk_types_recording.h"
#include "wmtk_types_handle.h"
#include "wmtk_types_sensor_handle.h"
#include "wmtk_types_sensor_cmd.h"
#include "wmtk_types_access_point.h"
#include "wmtk_types_ap_stream.h"
#include "wmtk_types_context.h"
#include "wmtk_types_hdf.h"
#include "wmtk_types_csv.h"
#include "wmtk_types_tekhex.h"
#include "wmtk_types_streaming_config.h"

#endif /* WMTK_TYPES_H */
