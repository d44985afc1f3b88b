/* Shared with the sensor firmware; installed in this place. */
#include "../../common_firmware/monitor_common_v2/v2_public_types.h"
