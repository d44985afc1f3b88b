// The time pass of the second-generation converter, which stores every sample's sync and
// microcontroller times, and the repair of the sync times before the decoding pass.
#include "recording/data_app_v2_convert_steps.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <wmtk/wmtk_api_hdf.h>

#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"

// --------------------------------------------------------------------------------------------
// Pass 1

namespace {

// Appends one sample's sync time and microcontroller time, and counts the sample in iSample. The
// two vectors are filled side by side so that the repair pass can pair them by index.
[[nodiscard]] int store_times(wmtk_convert_raw_2001_data_t* cd, const filtered_data_sample_t& s) {
    // The warning fires only once, when the count is first reached. Later extra samples are stored
    // without it.
    if (cd->iSample == cd->recording_info.num_samples) {
        // The count is an estimate from the microcontroller clock's span; every sample is kept.
        wmtk_log_warning("Recording holds more samples than its information counted (%d); converting all of them\n",
                         cd->recording_info.num_samples);
    }
    try {
        cd->sync_timestamps.push_back(s.wireless_sync_time_us);
        cd->stm_timestamps.push_back(s.microcontroller_time_us);
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Error allocating cd_ptr->sync_timestamps. Num samples: %d\n", cd->iSample + 1);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    ++cd->iSample;
    return WMTK_OK;
}

}  // namespace

namespace wmtk::v2convert {

// Reads the records one after another from data_start. Each pass through the loop reads a header
// and then reads the whole record again from its start. Records of other types are only stepped
// over by their payload size. The pass stops on a failed header read, a zero payload or a failed
// seek, and a single bad record is logged and skipped.
[[nodiscard]] int pass1(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start) {
    FILE* fh = cd->in_file;
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    off_t p = data_start;
    for (;;) {
        unsigned int got = 0;
        if (f_read(fh, &cd->sd_data_header, sizeof cd->sd_data_header, &got) != 0) {
            wmtk_log_error("Failed to read 2001 sd structure header. cd_ptr->iSample = %d, %u != %u\n", cd->iSample,
                           got, static_cast<unsigned>(sizeof cd->sd_data_header));
            break;
        }
        // h keeps this record's type and payload size, which the advance at the bottom of the loop
        // needs.
        const sd_card_data_header_t h = cd->sd_data_header;
        if (h.structure_type == SD_STRUCTURE_TYPE_DATA) {
            // The header read moved the file past p. The sample reader has to start again at the
            // start of the record.
            if (f_lseek(fh, p) != 0)
                wmtk_log_error("Failed to seek to target position %u in data file.\n", static_cast<unsigned>(p));
            if (sdcard_next_read_sample(fh, &cd->host_data_out, nullptr, &cd->header, &scratch, nullptr)) {
                const int st = store_times(cd, cd->host_data_out.data_sample);
                if (st != WMTK_OK) return st;
            } else {
                wmtk_log_error("Failed to read sample\n");
            }
        } else if (h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) {
            if (f_lseek(fh, p) != 0)
                wmtk_log_error("Failed to seek to target position %u in data file.\n", static_cast<unsigned>(p));
            if (sdcard_next_read_sample(fh, nullptr, block.get(), &cd->header, &scratch, nullptr)) {
                BlockDecoder decoder(block.get());
                // A compressed record can yield many samples. Each one goes through the same store
                // path as an uncompressed sample.
                while (decoder.next(&cd->host_data_out.data_sample)) {
                    cd->host_data_out.device_id = params->info->device_id;
                    const int st = store_times(cd, cd->host_data_out.data_sample);
                    if (st != WMTK_OK) return st;
                }
            } else {
                wmtk_log_error("Failed to read compressed record\n");
            }
        }
        // A payload size of zero would leave p where it is and read the same record forever.
        if (h.payload_size == 0) break;
        p += h.payload_size;
        if (f_lseek(fh, p) != 0) {
            wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
            break;
        }
        // This pass reports the first quarter of the progress range, from 0 to 25.
        set_progress(params->progress, 0.0, 25.0, cd->iSample, cd->recording_info.num_samples);
    }
    // Rewinds to the first record so that the decoding pass starts from the same point.
    if (f_lseek(fh, data_start) != 0) {
        wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(data_start));
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// --------------------------------------------------------------------------------------------
// Repair of the sync times, walking backwards. Every jump moves all earlier samples; the moves are
// carried as one running adjustment so that the walk stays linear in the number of samples.

[[nodiscard]] int write_status_row(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, uint32_t bits,
                                   uint64_t time) {
    // When there is no HDF output, nothing is written and the call counts as a success.
    if (params->fout_hdf <= 0) return WMTK_OK;
    PhaseScope hdf(cd, WMTK_V2_PHASE_HDF);
    if (wmtk_hdf_write_data_status(params->fout_hdf, params->info->case_id, bits, time) != WMTK_OK) {
        wmtk_log_error("Failed to write a data status row to the HDF file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Walks the samples from last to first and makes the sync times agree with the microcontroller
// times. Example with a sample interval of 1000: sync[i-1]=10000, sync[i]=15000 and the stm times
// 1000 apart give a gap of 5000, which is more than 2000. The jump is then 5000-1000=4000, and
// every earlier sample moves up by 4000, so the gap becomes 1000. A backward step instead lowers
// all earlier samples by prev-cur.
[[nodiscard]] int repair_sync_times(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    std::vector<uint64_t>& sync = cd->sync_timestamps;
    const std::vector<uint64_t>& stm = cd->stm_timestamps;
    const uint64_t E = params->epoch_time_offset_us;
    const uint64_t two_intervals = 2 * cd->sample_interval_us;
    uint64_t adjust = 0;  // added to every sample before the current one (unsigned, wraps)
    // The test i < sync.size() ends the loop once i wraps below zero. It also skips the loop for
    // an empty vector, where size()-1 wraps. A vector of one sample fails i >= 1.
    for (std::size_t i = sync.size() - 1; i >= 1 && i < sync.size(); --i) {
        const uint64_t cur = sync[i] + adjust;  // final: all later jumps are already in it
        uint64_t prev = sync[i - 1] + adjust;
        if (cur > prev && cur - prev > two_intervals) {
            uint64_t jump = 0;
            uint32_t bit = 0;
            // If the microcontroller times run backwards, the jump stays zero, so only the status
            // row is recorded.
            if (stm[i - 1] > stm[i]) {
                wmtk_log_error("Out of order stm timestamps\n");
                bit = 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER;
            } else {
                // Taking away the elapsed microcontroller time leaves that spacing as the repaired
                // gap.
                jump = (cur - prev) - (stm[i] - stm[i - 1]);
                bit = 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE;
            }
            // The status row is stamped with the repaired sync time plus the epoch offset.
            const int st = write_status_row(params, cd, bit, cur + E);
            if (st != WMTK_OK) return st;
            wmtk_log_error("Adding jump %" PRIu64 " to samples before %d\n", jump, static_cast<int>(i));
            adjust += jump;
            // Moving prev too means the backward check below compares against the shifted value.
            prev += jump;
        }
        if (cur < prev) {
            const uint64_t jump = prev - cur;
            wmtk_log_error("Subtracting jump %" PRIu64 " from samples before %d, cd_ptr->sync_timestamps[i]=%" PRIu64
                           ", cd_ptr->sync_timestamps[i-1]=%" PRIu64 "\n",
                           jump, static_cast<int>(i), cur, prev);
            // The subtraction is done on unsigned values and wraps. It still lowers the earlier
            // samples by jump, because the arithmetic is modulo 2^64.
            adjust -= jump;
            const int st = write_status_row(params, cd, 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER, cur + E);
            if (st != WMTK_OK) return st;
        }
        // Only sync[i] is written back here. sync[i-1] gets its adjustment when it becomes cur on
        // the next step.
        sync[i] = cur;
    }
    // The loop never reaches sample 0 as cur, so it takes the whole running adjustment here.
    if (!sync.empty()) sync[0] += adjust;
    return WMTK_OK;
}

}  // namespace wmtk::v2convert
