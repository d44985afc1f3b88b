// Batch form of record compensation.
#include "calibration/wmtk_compensation_batch.h"

#include "calibration/wmtk_compensation.h"

namespace wmtk::compensation {

// Records go through in array order and every call updates internal_info, so the state one record
// leaves is what the next one starts from; a failing record is counted and does not stop the loop.
std::size_t compensate_records(wmtk_sensor_compensation_t* compensation_data, wmtk_device_state_data_t* internal_info,
                               wmtk_device_info_t* public_info, wmtk_record_t* records, std::size_t count,
                               int dechop_raw_magnetometer, int* status) {
    std::size_t failed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int st = wmtk_compensate_record_internal(compensation_data, internal_info, public_info, &records[i],
                                                       dechop_raw_magnetometer);
        if (st != 0) ++failed;
        if (status != nullptr) status[i] = st;
    }
    return failed;
}

// Index -1 is the value the version 4 magnetometer path treats as a first record, refilling its
// rings from the record it is given.
void restart_mag_filter(wmtk_device_state_data_t* internal_info) { internal_info->mag_buffer_index = -1; }

}  // namespace wmtk::compensation
