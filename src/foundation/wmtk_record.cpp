// The sample record: empty record, copies, finite checks and the Inf/NaN report.
#include "foundation/wmtk_record.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "foundation/wmtk_logging.h"
#include "v2_packed_access.h"

namespace {

// True for an empty list; std::isfinite rejects NaN and both infinities.
bool all_finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

void wmtk_record_init_empty(wmtk_record_t* record) {
    if (record == nullptr) return;
    // Zeroing every byte, padding included, also leaves every populated flag false, so a fresh
    // record has no group for the finite check to test.
    std::memset(record, 0, sizeof *record);
    // Set after the memset, as the one field whose empty value is not zero.
    record->gyro_temperature_sensor_selected = true;
}

void wmtk_record_copy(wmtk_record_t* dest, const wmtk_record_t* src) {
    // Copying a record onto itself is skipped, since memcpy with overlapping source and
    // destination is undefined; a null on either side does nothing and reports nothing.
    if (dest == nullptr || src == nullptr || dest == src) return;
    std::memcpy(dest, src, sizeof *dest);
}

bool wmtk_check_finite_record(const wmtk_record_t* r) {
    if (r == nullptr) return true;
    // The accelerometer group covers the main axes as well as the high-range ones: the main axes
    // are what compensation and orientation read.
    if (r->accl_isPopulated && !all_finite({r->accl_x_axis_si, r->accl_y_axis_si, r->accl_z_axis_si,
                                            r->accl_high_x_axis_si, r->accl_high_y_axis_si, r->accl_high_z_axis_si})) {
        return false;
    }
    // Each group is tested only when its populated flag is set, so an unpopulated group may hold
    // any value, NaN included, and still pass; the first failing group ends the test.
    if (r->gyro_isPopulated && !all_finite({r->gyro_x_axis_si, r->gyro_y_axis_si, r->gyro_z_axis_si})) return false;
    if (r->mag_isPopulated && !all_finite({r->mag_x_axis_si, r->mag_y_axis_si, r->mag_z_axis_si})) return false;
    if (r->temperature_isPopulated && !std::isfinite(r->temperature_si)) return false;
    if (r->pressure_isPopulated && !std::isfinite(r->pressure_si)) return false;
    return true;
}

bool wmtk_check_finite_record_log(const wmtk_record_t* record, const char* variable_name) {
    // A null record passes the check and so never logs; a failing record is reported with its
    // record lines only, since the sample and float-struct pointers are passed as null.
    const bool finite = wmtk_check_finite_record(record);
    if (!finite) {
        // A null name prints as an empty one, giving "Found non-finite !".
        wmtk_log_error("ERROR: Found non-finite %s!\n", variable_name != nullptr ? variable_name : "");
        wmtk_log_inf_nan_record(nullptr, nullptr, 0, record);
    }
    return finite;
}

int wmtk_log_inf_nan_record(const si_generic_sample_t* dest_float_struct, const host_stream_data_sample_t* hsds,
                            uint32_t idx, const wmtk_record_t* rec) {
    // The sample group needs both a stream sample and a slot index in range; the data_sample
    // address is formed by byte offset and every slot field is read through the v2 accessors by
    // index, never by member access.
    if (hsds != nullptr && idx < V2_SI_SAMPLE_SLOTS) {
        const auto* sample = reinterpret_cast<const filtered_data_sample_t*>(
            reinterpret_cast<const std::uint8_t*>(hsds) + offsetof(host_stream_data_sample_t, data_sample));
        const std::uint8_t type = v2::slot_type(sample, idx);
        wmtk_log_error("Inf/NaN data: sensor_reading_type: %u(%s)\n", static_cast<unsigned>(type),
                       sensor_reading_type_t_to_str(static_cast<sensor_reading_type_t>(type)));
        wmtk_log_error("Inf/NaN data: temperature_c: %d\n", static_cast<int>(v2::slot_temperature(sample, idx)));
        // Axis values are printed as integers through an int cast.
        wmtk_log_error("Inf/NaN data: si_x: %d\n", static_cast<int>(v2::slot_value(sample, idx, 0)));
        wmtk_log_error("Inf/NaN data: si_y: %d\n", static_cast<int>(v2::slot_value(sample, idx, 1)));
        wmtk_log_error("Inf/NaN data: si_z: %d\n", static_cast<int>(v2::slot_value(sample, idx, 2)));
    }
    // Every group is printed whatever its populated flag, so an unpopulated group shows the value
    // it holds, zero for a record from wmtk_record_init_empty.
    if (rec != nullptr) {
        wmtk_log_error("Inf/NaN data: sync_val64: %" PRIu64 "\n", rec->sync_val64);
        wmtk_log_error("Inf/NaN data: v2_sync_val64_us: %" PRIu64 "\n", rec->v2_sync_val64_us);
        wmtk_log_error("Inf/NaN data: v2_mcu_time_val64_us: %" PRIu64 "\n", rec->v2_mcu_time_val64_us);
        wmtk_log_error("Inf/NaN data: accl_isPopulated: %u\n", static_cast<unsigned>(rec->accl_isPopulated));
        wmtk_log_error("Inf/NaN data: accl_x_axis_si: %f\n", rec->accl_x_axis_si);
        wmtk_log_error("Inf/NaN data: accl_y_axis_si: %f\n", rec->accl_y_axis_si);
        wmtk_log_error("Inf/NaN data: accl_z_axis_si: %f\n", rec->accl_z_axis_si);
        wmtk_log_error("Inf/NaN data: gyro_isPopulated: %u\n", static_cast<unsigned>(rec->gyro_isPopulated));
        wmtk_log_error("Inf/NaN data: gyro_x_axis_si: %f\n", rec->gyro_x_axis_si);
        wmtk_log_error("Inf/NaN data: gyro_y_axis_si: %f\n", rec->gyro_y_axis_si);
        wmtk_log_error("Inf/NaN data: gyro_z_axis_si: %f\n", rec->gyro_z_axis_si);
        wmtk_log_error("Inf/NaN data: mag_isPopulated: %u\n", static_cast<unsigned>(rec->mag_isPopulated));
        wmtk_log_error("Inf/NaN data: mag_x_axis_si: %f\n", rec->mag_x_axis_si);
        wmtk_log_error("Inf/NaN data: mag_y_axis_si: %f\n", rec->mag_y_axis_si);
        wmtk_log_error("Inf/NaN data: mag_z_axis_si: %f\n", rec->mag_z_axis_si);
        wmtk_log_error("Inf/NaN data: temperature_isPopulated: %u\n",
                       static_cast<unsigned>(rec->temperature_isPopulated));
        wmtk_log_error("Inf/NaN data: temperature_si: %f\n", rec->temperature_si);
        wmtk_log_error("Inf/NaN data: pressure_isPopulated: %u\n", static_cast<unsigned>(rec->pressure_isPopulated));
        wmtk_log_error("Inf/NaN data: pressure_si: %f\n", rec->pressure_si);
    }
    if (dest_float_struct != nullptr) {
        // The float struct is read with v2::load at byte offsets rather than by member access.
        const std::int8_t temperature =
            v2::load<std::int8_t>(dest_float_struct, offsetof(si_generic_sample_t, temperature_c));
        wmtk_log_error("Inf/NaN data: float_struct.temperature_c: %d\n", static_cast<int>(temperature));
        const auto value = [&](unsigned axis) {
            // Axes are taken as consecutive floats from the start of si: axis 2 is read two floats
            // past it.
            return v2::load<float>(dest_float_struct, offsetof(si_generic_sample_t, si) + axis * sizeof(float));
        };
        const float x = value(0), y = value(1), z = value(2);
        // Each axis carries its own isfinite flag, 1 or 0, beside its value.
        wmtk_log_error("Inf/NaN data: float_struct.si.v3.si_x: %f, isfinite=%u\n", static_cast<double>(x),
                       std::isfinite(x) ? 1u : 0u);
        wmtk_log_error("Inf/NaN data: float_struct.si.v3.si_y: %f, isfinite=%u\n", static_cast<double>(y),
                       std::isfinite(y) ? 1u : 0u);
        wmtk_log_error("Inf/NaN data: float_struct.si.v3.si_z: %f, isfinite=%u\n", static_cast<double>(z),
                       std::isfinite(z) ? 1u : 0u);
    }
    // The result is always 0, whatever was logged.
    return 0;
}

}  // extern "C"
