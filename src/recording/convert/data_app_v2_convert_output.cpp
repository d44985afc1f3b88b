// The outputs of the second-generation converter: the record buffer and its HDF5 blocks, one
// output resampled onto the grid (interpolation, integrity check, CSV row), the outputs up to a
// kept sample, and those at the end of the file.
#include "recording/convert/data_app_v2_convert_steps.h"

#include <cinttypes>
#include <cstddef>
#include <memory>

#include <wmtk/wmtk_api_csv.h>

#include "calibration/wmtk_record_interpolation.h"
#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"
#include "recording/hdf/data_app_v2_hdf.h"

using namespace wmtk::v2convert;

// --------------------------------------------------------------------------------------------
// The record buffer

namespace {

[[nodiscard]] int write_block(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, int first,
                              int count) {
    PhaseScope hdf(cd, WMTK_V2_PHASE_HDF);
    wmtk_log_debug("Writing v2 record list\n");  // the per-block trace of the HDF5 output
    const int st = wmtk_write_record_list_hdf_v2(params->fout_hdf, params->info, cd->rec.get(), first, 1, count,
                                                 params->compress, params->store_all_sensors);
    if (st != WMTK_OK) {
        wmtk_log_error("Failed to write record to HDF file, %u %s\n", static_cast<unsigned>(st), wmtk_status_text(st));
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Writes the block when its last slot has just been filled, then advances.
[[nodiscard]] int advance(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    if (params->fout_hdf > 0 && cd->record_buffer_ind == cd->record_buffer_size - 1) {
        const int st = write_block(params, cd, cd->sample_count - (cd->record_buffer_size - 1), cd->record_buffer_size);
        if (st != WMTK_OK) return st;
    }
    ++cd->sample_count;
    ++cd->record_buffer_ind;
    if (cd->record_buffer_ind >= cd->record_buffer_size) cd->record_buffer_ind = 0;
    return WMTK_OK;
}

uint64_t grid_time(const wmtk_convert_raw_2001_data_t* cd, uint64_t start, int n) {
    return start + static_cast<uint64_t>(static_cast<double>(n) * 1000000.0 / cd->sample_rate);
}

// One CSV row of an output record. A family the recording enables but the record does not hold
// (a sensor that recorded no reading of it) is left empty, as in the HDF5 file, which has no rows
// of it, rather than written as zeros.
[[nodiscard]] int write_csv_row(wmtk_conversion_parameter_t* params, wmtk_record_t* out, int row) {
    const wmtk_device_info_t* info = params->info;
    const bool missing = (info->accelerometer_enabled_flag && !out->accl_isPopulated) ||
                         (info->gyroscope_enabled_flag && !out->gyro_isPopulated) ||
                         (info->magnetometer_enabled_flag && !out->mag_isPopulated) ||
                         (info->pressure_enabled_flag && !out->pressure_isPopulated);
    if (!missing) {
        return wmtk_write_record_csv(params->fout_csv, params->info, out, row, 1, params->store_raw, params->store_si,
                                     params->csv_delimiter);
    }
    auto held = std::make_unique<wmtk_device_info_t>(*info);
    held->accelerometer_enabled_flag = info->accelerometer_enabled_flag && out->accl_isPopulated;
    held->gyroscope_enabled_flag = info->gyroscope_enabled_flag && out->gyro_isPopulated;
    held->magnetometer_enabled_flag = info->magnetometer_enabled_flag && out->mag_isPopulated;
    held->pressure_enabled_flag = info->pressure_enabled_flag && out->pressure_isPopulated;
    return wmtk_write_record_csv(params->fout_csv, held.get(), out, row, 1, params->store_raw, params->store_si,
                                 params->csv_delimiter);
}

// One output at time t from the pair (older, newer): interpolation, integrity check, CSV row,
// buffer slot.
[[nodiscard]] int produce_output(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* older, const wmtk_record_t* newer, uint64_t t) {
    if (cd->record_buffer_ind >= cd->record_buffer_size) {
        wmtk_log_error("ERROR: cd_ptr->record_buffer_ind >= cd_ptr->record_buffer_size, %d\n", cd->record_buffer_ind);
        return WMTK_BUFFER_VALIDATION;
    }
    // The output never lies before the older sample.
    const uint64_t older_time = older->v2_sync_val64_us;
    if (t < older_time) older->v2_sync_val64_us = t;
    wmtk_record_t* out = &cd->rec[static_cast<std::size_t>(cd->record_buffer_ind)];
    (void)wmtk_interpolate_samples(older, newer, out, t);
    // The pair is checked, said and marked once: the outputs after the first between the same two
    // samples (a gap bridged by many rows) repeat neither the check's lines nor its data-status
    // row, nor count towards a stuck sensor (the pair's readings do not change from row to row).
    if (newer->v2_sync_val64_us != cd->status_said_before) {
        // The first kept sample's predecessor is made, not recorded (that sample one interval
        // earlier), and no sample can be missing before the first: the pair is checked at the
        // time the predecessor was made at, not at the grid's first row before it (the grid's
        // start is counted back from the last sample, and where that count rounds half an
        // interval off it lies one and a half intervals before the first sample).
        wmtk_record_t made;
        const wmtk_record_t* checked = older;
        if (!cd->have_old_sample && older->v2_sync_val64_us != older_time) {
            wmtk_record_copy(&made, older);
            made.v2_sync_val64_us = older_time;
            checked = &made;
        }
        (void)wmtk_data_integrity_check(checked, newer, out, params->info, &cd->data_status);
        cd->status_said_before = newer->v2_sync_val64_us;
        if (cd->data_status.data_status != 0 && params->fout_hdf > 0) {
            wmtk_log_error("Data status: %d\n", static_cast<int>(cd->data_status.data_status));
            const int st = write_status_row(params, cd, cd->data_status.data_status, t);
            if (st != WMTK_OK) return st;
        }
    } else {
        out->data_status = cd->data_status.data_status;
    }
    out->sync_val64 = 0;
    if (params->fout_csv != nullptr) {
        PhaseScope csv(cd, WMTK_V2_PHASE_CSV);
        const int st = write_csv_row(params, out, cd->sample_count);
        if (st != WMTK_OK) {
            wmtk_log_error("Failed to write record to CSV file, %u %s\n", static_cast<unsigned>(st),
                           wmtk_status_text(st));
            return WMTK_FILE_ERROR;
        }
    }
    const int st = advance(params, cd);
    if (st != WMTK_OK) return st;
    cd->next_output_time_us = grid_time(cd, params->sync_start_us, cd->sample_count);
    return WMTK_OK;
}

}  // namespace

namespace wmtk::v2convert {

// The rest of a kept sample whose orientation is set: it becomes the newest sample (the first one
// gets a predecessor one interval earlier), then goes into the output itself (unsynchronised
// output, inside the sync span) or the outputs on the grid up to it are resampled, and it becomes
// the older sample.
[[nodiscard]] int finish_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                const wmtk_record_t& sample) {
    wmtk_record_copy(&cd->new_sample, &sample);
    wmtk_record_t& fresh = cd->new_sample;
    const uint64_t tau = fresh.v2_sync_val64_us;
    const uint64_t delta = cd->sample_interval_us;
    if (!cd->have_old_sample) {
        // The first kept sample gets a predecessor: itself one interval earlier.
        wmtk_record_copy(&cd->old_sample, &fresh);
        const uint64_t before = tau > delta ? tau - delta : 0;
        cd->old_sample.v2_sync_val64_us = before;
        cd->old_sample.sync_val64 = before;
    }
    const uint64_t start = params->sync_start_us;
    const uint64_t end = params->sync_end_us;
    wmtk_log_debug("params->store_unsynchronized=%u\n", static_cast<unsigned>(params->store_unsynchronized));
    wmtk_log_debug("params->sync_start_us       =%" PRIu64 "\n", start);
    wmtk_log_debug("params->sync_end_us         =%" PRIu64 "\n", end);
    wmtk_log_debug("new_sample.v2_sync_val64_us =%" PRIu64 "\n", tau);

    if (params->store_unsynchronized) {
        if (start < tau && tau < end) {
            if (cd->record_buffer_ind >= cd->record_buffer_size) {
                wmtk_log_error("ERROR: cd_ptr->record_buffer_ind >= cd_ptr->record_buffer_size, %d\n",
                               cd->record_buffer_ind);
                return WMTK_BUFFER_VALIDATION;
            }
            wmtk_record_t* out = &cd->rec[static_cast<std::size_t>(cd->record_buffer_ind)];
            wmtk_record_copy(out, &fresh);
            out->sync_val64 = wmtk_us_to_sync_counts(tau);
            wmtk_log_debug("cd_ptr->record_buffer_ind = %d\n", cd->record_buffer_ind);
            const int st = advance(params, cd);
            if (st != WMTK_OK) return st;
        }
    } else {
        wmtk_log_debug("samples:    %" PRIu64 ", %" PRIu64 ", %" PRIu64 ", %" PRId64 "\n",
                       cd->old_sample.v2_sync_val64_us, cd->next_output_time_us, tau,
                       static_cast<int64_t>(tau - cd->next_output_time_us));
        while (cd->next_output_time_us < tau) {
            const uint64_t t = cd->next_output_time_us;
            if (t < start || t > end) {
                wmtk_log_debug("%.15s: %" PRIu64 " < %" PRIu64 " or %" PRIu64 " > %" PRIu64 "\n", params->info->case_id,
                               t, start, t, end);
                break;
            }
            const int st = produce_output(params, cd, &cd->old_sample, &fresh, t);
            if (st != WMTK_OK) return st;
        }
    }
    wmtk_record_copy(&cd->prior_sample, &cd->old_sample);
    wmtk_record_copy(&cd->old_sample, &fresh);
    cd->have_old_sample = true;
    return WMTK_OK;
}

// End of the file: the output on the last kept sample's own time (when it falls on the grid inside
// the span, the loop above stops just before it), then the records still in the buffer.
[[nodiscard]] int finish_file(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    if (!params->store_unsynchronized && cd->have_old_sample) {
        const uint64_t t = cd->next_output_time_us;
        if (t == cd->old_sample.v2_sync_val64_us && t >= params->sync_start_us && t <= params->sync_end_us) {
            wmtk_record_t last;
            wmtk_record_copy(&last, &cd->old_sample);
            const int st = produce_output(params, cd, &cd->prior_sample, &last, t);
            if (st != WMTK_OK) return st;
        }
    }
    if (params->fout_hdf > 0 && cd->record_buffer_ind > 0) {
        return write_block(params, cd, cd->sample_count - cd->record_buffer_ind, cd->record_buffer_ind);
    }
    return WMTK_OK;
}

}  // namespace wmtk::v2convert
