// Batch form of record compensation: one loop over an array of one sensor's records, for callers
// that process whole recordings (file conversion, orientation reprocessing).
#pragma once

#include <cstddef>

#include <wmtk/wmtk_types_calibration.h>
#include <wmtk/wmtk_types_compensation.h>
#include <wmtk/wmtk_types_device_info.h>
#include <wmtk/wmtk_types_record.h>

namespace wmtk::compensation {

// Compensates `count` records of one sensor in place, in time order, exactly as that many calls
// of wmtk_compensate_record_internal with the same compensation record, processing state and
// device information. status, when not null, receives each record's status. Returns the number
// of records whose status was not WMTK_OK.
std::size_t compensate_records(wmtk_sensor_compensation_t* compensation_data, wmtk_device_state_data_t* internal_info,
                               wmtk_device_info_t* public_info, wmtk_record_t* records, std::size_t count,
                               int dechop_raw_magnetometer, int* status);

// Sets the magnetometer's set/reset filter and its field ring up afresh at the next record, as at a
// sensor's first record; every other state (the orientation, the temperature, the rings of the
// other sensors) goes on. For records that do not follow on from the ones before: samples missing
// between them, or records whose time was mended. The filter's state spans its polarity flips, so
// samples from elsewhere in time would move the field of every record after them.
void restart_mag_filter(wmtk_device_state_data_t* internal_info);

}  // namespace wmtk::compensation
