// Second-generation converter: setup, the pass over the sample times, the repair of sync-clock
// jumps, the conversion pass with resampling onto the output grid, and the final block.
#include "recording/data_app_v2_convert.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <wmtk/wmtk_api_csv.h>
#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_api_orientation.h>

#include "calibration/wmtk_orientation_batch.h"
#include "calibration/wmtk_record_interpolation.h"
#include "foundation/wmtk_data_integrity.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_platform.h"
#include "foundation/wmtk_record.h"
#include "foundation/wmtk_time.h"
#include "recording/data_app_v2_hdf.h"
#include "recording/data_app_v2_info.h"
#include "recording/wmtk_hdf_toolkit.h"
#include "recording/wmtk_memory_input.h"
#include "v2_common_misc.h"

namespace {

// Capacity of the record ring buffer cd->rec; advance() writes it to HDF as one list each time its
// last slot is filled, and finish_file() writes the part that is left.
constexpr int kRecordBufferSize = 1000;
// Passed unchanged to wmtk_initialize_orientation_info_v2 in setup().
constexpr double kLocalInclinationAngle = 1.17;
// Initial room of the time arrays; they grow with the samples actually found.
constexpr std::size_t kTimeArrayReserveCap = std::size_t{1} << 22;
// Recordings up to this size are converted from a copy in memory (an hour of one sensor is ~12 MB).
constexpr std::size_t kMaxInMemoryInput = std::size_t{1} << 30;

// Runs `phase` for the scope's lifetime, then the phase that ran before (timed conversions only).
class PhaseScope {
public:
    // enter() returns the phase that was current, and the destructor restores it. With no times
    // attached, enter() returns its own argument and records nothing, so the scope does nothing.
    PhaseScope(wmtk_convert_raw_2001_data_t* cd, wmtk_v2_convert_phase phase)
        : clock_(cd->phase_clock), previous_(clock_.enter(phase)) {}
    // The returned phase is dropped: nesting is carried by each scope's own previous_, not by the
    // clock.
    ~PhaseScope() { (void)clock_.enter(previous_); }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    // A reference into cd, so a scope must end before cd is destroyed.
    wmtk_v2_phase_clock& clock_;
    wmtk_v2_convert_phase previous_;
};

// Blocks of the second pass, the clock of a timed conversion read once for each: a block gathers
// consecutive record and padding structures until it holds kBlockRecords records or
// kBlockStructures structures, and ends before any other structure and when the pass ends.
constexpr int kBlockRecords = 128;
// A DATA structure counts as one record, so 64 DATA structures in a row close a block through the
// structure limit before they reach 128 records.
constexpr int kBlockStructures = 64;

// Groups the structures of pass2 for the phase clock. ahead() before each structure opens a block.
// begin_block does nothing while one is open, so consecutive structures share a block until done()
// or end() closes it.
class StructureBlocks {
public:
    // The counters start at zero and no block is open.
    explicit StructureBlocks(wmtk_convert_raw_2001_data_t* cd) : clock_(cd->phase_clock) {}
    // Closes a block still open when pass2 returns, on success or on error. end_block does nothing
    // when no block is open.
    ~StructureBlocks() { clock_.end_block(); }
    StructureBlocks(const StructureBlocks&) = delete;
    StructureBlocks& operator=(const StructureBlocks&) = delete;

    // Before a structure.
    void ahead() { clock_.begin_block(); }
    // After a structure that held up to `records` records.
    void done(int records) {
        // Example: a compressed structure adds COMPRESSED_RECORD_MAX_SAMPLES records, and a
        // padding structure adds 0 records but still counts as a structure.
        records_ += records;
        ++structures_;
        if (records_ >= kBlockRecords || structures_ >= kBlockStructures) end();
    }
    // Called for structures outside the block kinds; it also resets the counts so the next block
    // starts fresh.
    void end() {
        clock_.end_block();
        records_ = 0;
        structures_ = 0;
    }

private:
    wmtk_v2_phase_clock& clock_;
    int records_ = 0;
    int structures_ = 0;
};

// Text of a structure type byte, used only in debug and error logs.
const char* type_text(uint8_t type) { return wmtk_sd_structure_type_t_to_str(static_cast<sd_structure_type_t>(type)); }

// Maps done/total onto the band [base, base+share]. Example: base 25, share 75, done 500, total
// 1000 gives 62.5. When total is 0 the band end is reported. The result is capped at 100 because
// the sample count can exceed the estimated total.
void set_progress(wmtk_progress_t* progress, double base, double share, double done, double total) {
    if (progress == nullptr) return;
    double percent = base + (total > 0.0 ? done * share / total : share);
    progress->percent_complete = std::min(percent, 100.0);
}

// The decoder of one compressed block; decode() gives 1 for a sample, 0 at the end of the block.
struct BlockDecoder {
    // Decoder state carried between calls; it is reset in the constructor, so each block decodes
    // from its start.
    v2_compressed_record_decode_tracking tracking;
    const sd_card_compressed_data_samples_t* block;
    int decoded = 0;

    // block is only borrowed and must outlive the decoder.
    explicit BlockDecoder(const sd_card_compressed_data_samples_t* b) : tracking{}, block(b) {
        v2_compressed_records_t_init(nullptr, &tracking, nullptr, 0, 0);
    }
    // The cap keeps a block from yielding more than COMPRESSED_RECORD_MAX_SAMPLES samples, which
    // is the size of the fixed arrays in convert_compressed and finish_samples. decoded counts
    // successes only, so after a sample it is that sample's index plus one.
    bool next(filtered_data_sample_t* out) {
        if (decoded >= COMPRESSED_RECORD_MAX_SAMPLES) return false;
        const v2_decompression_resposne_t r =
            v2_compressed_records_t_decode_sample_reading2(&tracking, &block->compressed_data, out);
        if (r == V2_DECOMPRESSION_RESPONSE_SUCCESS) {
            ++decoded;
            return true;
        }
        // Any other response also ends the block; it is logged, but the samples decoded before it
        // are kept.
        if (r != V2_DECOMPRESSION_RESPONSE_NO_MORE_DATA) {
            wmtk_log_error(
                "ERROR, failed to decompress a record when we expected to. !did_decompression_flag-C, "
                "record_num=%d\n",
                decoded);
        }
        return false;
    }
};

// --------------------------------------------------------------------------------------------
// Pass 1

[[nodiscard]] int store_times(wmtk_convert_raw_2001_data_t* cd, const filtered_data_sample_t& s) {
    // Equality holds only once as iSample grows, so the warning is logged a single time however
    // many extra samples follow.
    if (cd->iSample == cd->recording_info.num_samples) {
        // The count is an estimate from the microcontroller clock's span; every sample is kept.
        wmtk_log_warning("Recording holds more samples than its information counted (%d); converting all of them\n",
                         cd->recording_info.num_samples);
    }
    // Both vectors grow together, one entry per sample in file order. repair_sync_times and
    // sample_sync_time index them by that order.
    try {
        cd->sync_timestamps.push_back(s.wireless_sync_time_us);
        cd->stm_timestamps.push_back(s.microcontroller_time_us);
    } catch (const std::bad_alloc&) {
        // A failed allocation is turned into a status, which ends pass1 and with it the
        // conversion.
        wmtk_log_error("Error allocating cd_ptr->sync_timestamps. Num samples: %d\n", cd->iSample + 1);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    ++cd->iSample;
    return WMTK_OK;
}

// The first pass walks the structures from data_start by their payload sizes and stores only the
// two times of every sample, plain or compressed. It then seeks back to data_start so that pass2
// starts at the same place. A failed header read is taken as the end of the file, and the pass
// still succeeds.
[[nodiscard]] int pass1(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start) {
    FILE* fh = cd->in_file;
    // Allocated once and reused for every compressed structure of the pass.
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
        // A copy, because the next reads overwrite cd->sd_data_header.
        const sd_card_data_header_t h = cd->sd_data_header;
        if (h.structure_type == SD_STRUCTURE_TYPE_DATA) {
            // The header was already read, so the reader is moved back to the structure start to
            // read the whole structure. A failed seek is only logged, and the read is still tried.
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
                while (decoder.next(&cd->host_data_out.data_sample)) {
                    // The same device_id assignment as in convert_compressed; pass1 itself only
                    // stores the times.
                    cd->host_data_out.device_id = params->info->device_id;
                    const int st = store_times(cd, cd->host_data_out.data_sample);
                    if (st != WMTK_OK) return st;
                }
            } else {
                wmtk_log_error("Failed to read compressed record\n");
            }
        }
        // A zero payload would leave p unchanged and repeat the same structure forever, so the
        // walk stops there. Structures of other types are passed over by this step without being
        // read.
        if (h.payload_size == 0) break;
        p += h.payload_size;
        if (f_lseek(fh, p) != 0) {
            wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
            break;
        }
        // The first pass covers 0 to 25 percent, by samples found against the estimated count.
        set_progress(params->progress, 0.0, 25.0, cd->iSample, cd->recording_info.num_samples);
    }
    // Rewinds for pass2; a failure here is fatal, unlike the seeks inside the loop.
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
    // Without an open HDF file (handle 0 or less) no status row is written and the call succeeds,
    // so the repair itself goes on.
    if (params->fout_hdf <= 0) return WMTK_OK;
    // Time spent writing is charged to the HDF phase and then returned to the repair phase.
    PhaseScope hdf(cd, WMTK_V2_PHASE_HDF);
    if (wmtk_hdf_write_data_status(params->fout_hdf, params->info->case_id, bits, time) != WMTK_OK) {
        wmtk_log_error("Failed to write a data status row to the HDF file\n");
        return WMTK_FILE_ERROR;
    }
    return WMTK_OK;
}

// Runs only for synchronized output, after pass1 and before pass2. It rewrites cd->sync_timestamps
// in place, so the i-th sample of pass2 reads its repaired time. Each jump also adds one data
// status row to the HDF file.
[[nodiscard]] int repair_sync_times(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    std::vector<uint64_t>& sync = cd->sync_timestamps;
    const std::vector<uint64_t>& stm = cd->stm_timestamps;
    // The epoch offset is added only to the times of the status rows; the stored times stay
    // without it.
    const uint64_t E = params->epoch_time_offset_us;
    const uint64_t two_intervals = 2 * cd->sample_interval_us;
    // A backward jump is applied by subtracting from this unsigned value. Its wrapped result still
    // adds the right amount modulo 2^64 when it is added to a timestamp.
    uint64_t adjust = 0;  // added to every sample before the current one (unsigned, wraps)
    // The second test stops the loop after index 1, when i wraps past zero. It also covers an
    // empty vector, where size()-1 wraps to SIZE_MAX. With one sample the loop does not run.
    for (std::size_t i = sync.size() - 1; i >= 1 && i < sync.size(); --i) {
        const uint64_t cur = sync[i] + adjust;  // final: all later jumps are already in it
        uint64_t prev = sync[i - 1] + adjust;
        // A forward gap of more than two intervals. Example: interval 1000, prev 10000, cur 15000,
        // and the microcontroller times differ by 1000. The gap of 5000 exceeds 2000, so jump =
        // 5000-1000 = 4000. Sample i-1 and every earlier sample move up by 4000, and prev becomes
        // 14000, one microcontroller step before cur.
        if (cur > prev && cur - prev > two_intervals) {
            uint64_t jump = 0;
            uint32_t bit = 0;
            // With the microcontroller times out of order no jump can be derived, so jump stays 0
            // and only the row is written.
            if (stm[i - 1] > stm[i]) {
                wmtk_log_error("Out of order stm timestamps\n");
                bit = 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER;
            } else {
                jump = (cur - prev) - (stm[i] - stm[i - 1]);
                bit = 1u << WMTK_DATA_INTEGRITY_SKIPPED_SAMPLE;
            }
            // The row is stamped with the sample's final sync time plus the epoch offset.
            const int st = write_status_row(params, cd, bit, cur + E);
            if (st != WMTK_OK) return st;
            wmtk_log_error("Adding jump %" PRIu64 " to samples before %d\n", jump, static_cast<int>(i));
            adjust += jump;
            prev += jump;
        }
        // A backward step, either as read or left after a forward repair. The earlier samples are
        // lowered so that sample i-1 lands exactly on cur. Example: cur 5000, prev 7000 gives jump
        // 2000, and sync[i-1] becomes 5000, equal to cur.
        if (cur < prev) {
            const uint64_t jump = prev - cur;
            wmtk_log_error("Subtracting jump %" PRIu64 " from samples before %d, cd_ptr->sync_timestamps[i]=%" PRIu64
                           ", cd_ptr->sync_timestamps[i-1]=%" PRIu64 "\n",
                           jump, static_cast<int>(i), cur, prev);
            adjust -= jump;
            const int st = write_status_row(params, cd, 1u << WMTK_DATA_INTEGRITY_OUT_OF_ORDER, cur + E);
            if (st != WMTK_OK) return st;
        }
        // Only sample i is written here; sample i-1 receives the adjustment when it becomes cur on
        // the next step.
        sync[i] = cur;
    }
    // Index 0 is never cur in the loop, so the adjustment accumulated over all jumps is applied to
    // it here.
    if (!sync.empty()) sync[0] += adjust;
    return WMTK_OK;
}

// --------------------------------------------------------------------------------------------
// The record buffer

[[nodiscard]] int write_block(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, int first,
                              int count) {
    // Writes count records from the start of cd->rec, with first as the index of the first of them
    // among all outputs. The HDF time is charged to its own phase.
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
    // Only the slot filled last triggers a write. Example: with 1000 slots, the output numbered
    // 999 (sample_count 999) fills slot 999, and records 0 to 999 are written. Without an HDF file
    // the buffer still cycles and its records are overwritten.
    if (params->fout_hdf > 0 && cd->record_buffer_ind == cd->record_buffer_size - 1) {
        const int st = write_block(params, cd, cd->sample_count - (cd->record_buffer_size - 1), cd->record_buffer_size);
        if (st != WMTK_OK) return st;
    }
    // sample_count counts every output ever produced, so it is also the index of the next output.
    ++cd->sample_count;
    ++cd->record_buffer_ind;
    // Wraps to slot 0 after a full write, so the next output starts the next block.
    if (cd->record_buffer_ind >= cd->record_buffer_size) cd->record_buffer_ind = 0;
    return WMTK_OK;
}

// Each grid time is computed from its index rather than by adding intervals, so truncation does
// not build up. Example: at 3 Hz, n = 3 gives start + 1000000 exactly, where three truncated
// intervals of 333333 would give 999999.
uint64_t grid_time(const wmtk_convert_raw_2001_data_t* cd, uint64_t start, int n) {
    return start + static_cast<uint64_t>(static_cast<double>(n) * 1000000.0 / cd->sample_rate);
}

// One output at time t from the pair (older, newer): interpolation, integrity check, CSV row,
// buffer slot.
[[nodiscard]] int produce_output(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* older, const wmtk_record_t* newer, uint64_t t) {
    // A guard; advance() keeps the index below the buffer size.
    if (cd->record_buffer_ind >= cd->record_buffer_size) {
        wmtk_log_error("ERROR: cd_ptr->record_buffer_ind >= cd_ptr->record_buffer_size, %d\n", cd->record_buffer_ind);
        return WMTK_BUFFER_VALIDATION;
    }
    // The output never lies before the older sample.
    if (t < older->v2_sync_val64_us) older->v2_sync_val64_us = t;
    // The interpolated record is built straight in its buffer slot, which the next HDF block write
    // will include.
    wmtk_record_t* out = &cd->rec[static_cast<std::size_t>(cd->record_buffer_ind)];
    (void)wmtk_interpolate_samples(older, newer, out, t);
    (void)wmtk_data_integrity_check(older, newer, out, params->info, &cd->data_status);
    // Status rows are written only to an HDF file; a CSV-only conversion does not report them.
    if (cd->data_status.data_status != 0 && params->fout_hdf > 0) {
        wmtk_log_error("Data status: %d\n", static_cast<int>(cd->data_status.data_status));
        const int st = write_status_row(params, cd, cd->data_status.data_status, t);
        if (st != WMTK_OK) return st;
    }
    // Resampled outputs carry 0 here, while unsynchronized outputs carry the sample's sync counts.
    out->sync_val64 = 0;
    if (params->fout_csv != nullptr) {
        PhaseScope csv(cd, WMTK_V2_PHASE_CSV);
        // The CSV row is numbered with sample_count before advance() increments it, so rows are
        // numbered from 0.
        const int st = wmtk_write_record_csv(params->fout_csv, params->info, out, cd->sample_count, 1,
                                             params->store_raw, params->store_si, params->csv_delimiter);
        if (st != WMTK_OK) {
            wmtk_log_error("Failed to write record to CSV file, %u %s\n", static_cast<unsigned>(st),
                           wmtk_status_text(st));
            return WMTK_FILE_ERROR;
        }
    }
    // May write the full buffer to HDF before moving to the next slot.
    const int st = advance(params, cd);
    if (st != WMTK_OK) return st;
    // The next grid time follows from the new output count. Example: start 1000000 at 100 Hz after
    // 3 outputs gives 1030000.
    cd->next_output_time_us = grid_time(cd, params->sync_start_us, cd->sample_count);
    return WMTK_OK;
}

// --------------------------------------------------------------------------------------------
// One sample, in two halves around the orientation update so that the tracker can step over the
// samples of a whole block at once.

// Where each raw reading goes in the record, by its queue type. The high-range accelerometer keeps
// its signed counts; the other three-axis readings are unsigned counts.
struct RawTarget {
    // Queue type the reading maps to, matched against each raw slot's converted reading type.
    queue_type_t queue;
    // Stores x, y, z (or only x) of the reading into the record.
    void (*store)(wmtk_record_t* s, const raw_generic_sample_t& r);
};

// A conversion modulo 2^16 that keeps the bit pattern. Example: -1 becomes 65535.
uint16_t u16(int16_t v) { return static_cast<uint16_t>(v); }

// Every entry whose queue matches is applied. A queue type with no entry is not stored, although
// it is still logged.
constexpr RawTarget kRawTargets[] = {
    {QUEUE_TYPE_ACCEL_MID_G,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->accl_x_axis = u16(r.raw.r3.raw_x), s->accl_y_axis = u16(r.raw.r3.raw_y),
         s->accl_z_axis = u16(r.raw.r3.raw_z);
         s->accl_isPopulated = true;
     }},
    {QUEUE_TYPE_ACCEL_HIGH_G,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         // These fields take the signed counts unchanged, and this entry sets no populated flag.
         s->accl_high_x_axis = r.raw.r3.raw_x, s->accl_high_y_axis = r.raw.r3.raw_y,
         s->accl_high_z_axis = r.raw.r3.raw_z;
     }},
    {QUEUE_TYPE_GYRO,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->gyro_x_axis = u16(r.raw.r3.raw_x), s->gyro_y_axis = u16(r.raw.r3.raw_y),
         s->gyro_z_axis = u16(r.raw.r3.raw_z);
         s->gyro_isPopulated = true;
     }},
    {QUEUE_TYPE_MAG,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         s->mag_x_axis = u16(r.raw.r3.raw_x), s->mag_y_axis = u16(r.raw.r3.raw_y), s->mag_z_axis = u16(r.raw.r3.raw_z);
         s->mag_isPopulated = true;
     }},
    {QUEUE_TYPE_TEMPERATURE,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         // Single-value sensors use only the x member of the three-axis union.
         s->temperature = static_cast<double>(r.raw.r3.raw_x);
         s->temperature_isPopulated = true;
     }},
    {QUEUE_TYPE_PRESSURE,
     [](wmtk_record_t* s, const raw_generic_sample_t& r) {
         // Pressure takes only x, in the same unsigned conversion as the axes.
         s->pressure = u16(r.raw.r3.raw_x);
         s->pressure_isPopulated = true;
     }},
};

// Where each SI reading goes in the record, by its sensor reading type.
struct SiTarget {
    // Compared with the slot's sensor_reading_type byte.
    uint8_t reading_type;
    // Receives the x, y, z of the converted reading; single-value entries ignore y and z.
    void (*store)(wmtk_record_t* s, double a, double b, double c);
};

// The three accelerometer types fill three separate field sets but share one populated flag. Only
// the fused set feeds the orientation update in finish_samples.
constexpr SiTarget kSiTargets[] = {
    {SENSOR_READING_TYPE_BMA28X_ACCEL,
     [](wmtk_record_t* s, double a, double b, double c) {
         s->accl_low_x_axis_si = a, s->accl_low_y_axis_si = b, s->accl_low_z_axis_si = c;
         s->accl_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_ADXL375_ACCEL,
     [](wmtk_record_t* s, double a, double b, double c) {
         s->accl_high_x_axis_si = a, s->accl_high_y_axis_si = b, s->accl_high_z_axis_si = c;
         s->accl_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_FUSED_ACCEL,
     [](wmtk_record_t* s, double a, double b, double c) {
         s->accl_x_axis_si = a, s->accl_y_axis_si = b, s->accl_z_axis_si = c;
         s->accl_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_MAX21000_GYRO,
     [](wmtk_record_t* s, double a, double b, double c) {
         s->gyro_x_axis_si = a, s->gyro_y_axis_si = b, s->gyro_z_axis_si = c;
         s->gyro_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_MAG5883_MAG,
     [](wmtk_record_t* s, double a, double b, double c) {
         s->mag_x_axis_si = a, s->mag_y_axis_si = b, s->mag_z_axis_si = c;
         s->mag_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_BMP280_PRESSURE,
     [](wmtk_record_t* s, double a, double, double) {
         s->pressure_si = a;
         s->pressure_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_BMA28X_TEMPERATURE,
     [](wmtk_record_t* s, double a, double, double) {
         s->temperature_si = a;
         s->temperature_isPopulated = true;
     }},
    {SENSOR_READING_TYPE_BMP280_TEMPERATURE,
     [](wmtk_record_t* s, double a, double, double) {
         s->temperature_si = a;
         s->temperature_isPopulated = true;
     }},
};

// The sample's sync time: its own (unsynchronised output) or the repaired one of the time pass.
[[nodiscard]] int sample_sync_time(const wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd,
                                   uint64_t* tau) {
    // The sample most recently read or decoded into host_data_out.
    const filtered_data_sample_t& s = cd->host_data_out.data_sample;
    const uint64_t E = params->epoch_time_offset_us;
    // The time of pass1 is not used here, and convert() does not run the repair in this mode.
    if (params->store_unsynchronized) {
        *tau = s.wireless_sync_time_us + E;
        return WMTK_OK;
    }
    // input_sample_count counts samples in the same file order in which pass1 pushed them, so
    // index i takes the i-th repaired time. Both passes must decode the same samples in the same
    // order.
    const auto index = static_cast<std::size_t>(cd->input_sample_count);
    // A sample with no entry from pass1 makes the whole conversion fail.
    if (index >= cd->sync_timestamps.size()) {
        wmtk_log_error("Found more samples in the conversion pass than in the time pass (%zu)\n",
                       cd->sync_timestamps.size());
        return WMTK_FILE_ERROR;
    }
    *tau = cd->sync_timestamps[index] + E;
    return WMTK_OK;
}

// True when tau lies in the conversion span widened by one sample interval on each side.
bool inside_span(const wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd, uint64_t tau) {
    // Example: start 1000000, end 2000000, interval 10000 accepts 990000 to 2010000. A sample just
    // before start is kept, so it can be the older sample of the first grid output.
    const uint64_t start = params->sync_start_us;
    const uint64_t end = params->sync_end_us;
    const uint64_t delta = cd->sample_interval_us;
    // The lower bound stops at 0 instead of wrapping.
    const uint64_t lower = start > delta ? start - delta : 0;
    // The upper bound saturates at UINT64_MAX.
    const uint64_t upper = end > UINT64_MAX - delta ? UINT64_MAX : end + delta;
    if (tau >= lower && tau <= upper) return true;
    // The logged bounds are the unwidened start and end.
    wmtk_log_debug("%.15s: %" PRIu64 " < %" PRIu64 " or %" PRIu64 " > %" PRIu64 "\n", params->info->case_id, tau, start,
                   tau, end);
    return false;
}

// Raw readings sit at the slot of their queue type: all six slots are looked at.
void store_raw_readings(wmtk_conversion_parameter_t* params, const filtered_data_sample_t& s, wmtk_record_t* sample) {
    // The number of non-empty raw slots; the per-queue delta below is tracked only when it is
    // exactly one.
    int populated_raw = 0;
    for (const raw_generic_sample_t& r : s.data.samples.raw_data_array) populated_raw += r.sensor_reading_type != 0;
    for (unsigned q = 0; q < V2_RAW_SAMPLE_SLOTS; ++q) {
        const raw_generic_sample_t& r = s.data.samples.raw_data_array[q];
        if (r.sensor_reading_type == 0) continue;
        const queue_type_t queue =
            wmtk_sensor_reading_type_to_to_queue_type_t(static_cast<sensor_reading_type_t>(r.sensor_reading_type));
        for (const RawTarget& target : kRawTargets) {
            if (target.queue == queue) target.store(sample, r);
        }
        uint64_t since = 0;
        // The range test on queue keeps the index into last_raw_sync_times in bounds. The delta is
        // unsigned, so the first reading of a queue gives its full microcontroller time.
        if (populated_raw == 1 && queue >= 0 && queue < QUEUE_TYPE_COUNT_END_ELEMENT) {
            // since is only logged; last_raw_sync_times carries the previous time of each queue
            // across samples.
            since = s.microcontroller_time_us - params->last_raw_sync_times[queue];
            params->last_raw_sync_times[queue] = s.microcontroller_time_us;
        }
        wmtk_log_debug("Raw Data: %s %d %d %d, sensor_type_time_delta_us=%" PRIu64 "\n",
                       wmtk_queue_type_t_to_str(queue), r.raw.r3.raw_x, r.raw.r3.raw_y, r.raw.r3.raw_z, since);
    }
}

// SI readings of a DATA structure sit at their position, those of a compressed block at their
// output class: all eight slots are looked at (empty ones hold type 0).
void store_si_readings(wmtk_convert_raw_2001_data_t* cd, const filtered_data_sample_t& s, wmtk_record_t* sample) {
    // Empty slots are skipped, so only the types that are present overwrite fields of the sample.
    for (unsigned j = 0; j < V2_SI_SAMPLE_SLOTS; ++j) {
        const si_generic_fixed_point_sample_t& f = s.data.samples.si_data_fixed_array[j];
        if (f.sensor_reading_type == SENSOR_READING_TYPE_NONE) {
            wmtk_log_debug("Sensor Reading Type = SENSOR_READING_TYPE_NONE\n");
            continue;
        }
        // Zeroed, so the fields that the conversion does not set read as 0.
        si_generic_sample_t v{};
        (void)wmtk_si_fixed_to_float(&f, &v);
        // Non-finite values are logged with their slot index and still stored.
        if (!wmtk_check_finite_data(&v)) (void)wmtk_log_inf_nan_record(&v, &cd->host_data_out, j, nullptr);
        const double a = v.si.v3.si_x;
        const double b = v.si.v3.si_y;
        const double c = v.si.v3.si_z;
        // All targets with the matching reading type are applied, as in the raw table.
        for (const SiTarget& target : kSiTargets) {
            if (target.reading_type == f.sensor_reading_type) target.store(sample, a, b, c);
        }
        wmtk_log_debug("SI Data: %s %f %f %f\n",
                       sensor_reading_type_t_to_str(static_cast<sensor_reading_type_t>(f.sensor_reading_type)), a, b,
                       c);
    }
}

// The sample's times, the span test, then its raw and SI readings into *sample. *kept is false
// for a sample outside the span (it changes nothing else).
[[nodiscard]] int prepare_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* sample, bool* kept) {
    *kept = false;
    // prepare_sample fills *sample from the sample in host_data_out. It sets the times, then tests
    // the span, then stores the readings. The *sample is not finished here; finish_samples adds
    // the orientation and the outputs.
    const filtered_data_sample_t& s = cd->host_data_out.data_sample;
    const uint64_t E = params->epoch_time_offset_us;
    wmtk_log_debug("Successfully read sample, epoch_ms_offset= %" PRIu64 ", wireless_sync= %" PRIu64
                   ", microcontroller_time_us= %" PRIu64 ", delta=%" PRId64 "us\n",
                   s.sync_epoch_ms_offset, s.wireless_sync_time_us, s.microcontroller_time_us,
                   static_cast<int64_t>(s.microcontroller_time_us - params->last_mcu_time_us));
    // Updated for every sample, also for the ones dropped below, so the logged delta is measured
    // from the previous sample in the file.
    params->last_mcu_time_us = s.microcontroller_time_us;
    cd->most_recent_time_epoch_us = s.wireless_sync_time_us + E;
    cd->most_recent_time_stm = s.microcontroller_time_us;

    // Cleared first, so fields that no reading of this sample sets stay empty instead of holding
    // the previous sample's values.
    wmtk_record_init_empty(sample);
    sample->v2_mcu_time_val64_us = s.microcontroller_time_us;
    uint64_t tau = 0;
    // A failure leaves input_sample_count unchanged and ends the conversion.
    const int st = sample_sync_time(params, cd, &tau);
    if (st != WMTK_OK) return st;
    sample->v2_sync_val64_us = tau;
    sample->sync_val64 = tau;
    // Counted before the span test, so dropped samples still use up their slot of sync_timestamps
    // and the later samples stay aligned with pass1.
    ++cd->input_sample_count;
    // Outside the span the sample is dropped. The times and counters above are already updated,
    // and the readings are not stored.
    if (!inside_span(params, cd, tau)) return WMTK_OK;
    *kept = true;

    wmtk_log_debug("cd_ptr->header.data.v2_0.num_raw_sensors = %d\n",
                   static_cast<int>(cd->header.data.v2_0.num_raw_sensors));
    wmtk_log_debug("cd_ptr->header.data.v2_0.num_si_sensors = %d\n",
                   static_cast<int>(cd->header.data.v2_0.num_si_sensors));
    // The raw readings go in first and the SI readings second; the two tables write separate
    // fields apart from the populated flags.
    store_raw_readings(params, s, sample);
    store_si_readings(cd, s, sample);
    return WMTK_OK;
}

// The rest of a kept sample whose orientation is set: it becomes the newest sample (the first one
// gets a predecessor one interval earlier), then goes into the output itself (unsynchronised
// output, inside the sync span) or the outputs on the grid up to it are resampled, and it becomes
// the older sample.
[[nodiscard]] int finish_sample(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                const wmtk_record_t& sample) {
    // new_sample is the working copy; sample itself stays untouched.
    wmtk_record_copy(&cd->new_sample, &sample);
    wmtk_record_t& fresh = cd->new_sample;
    const uint64_t tau = fresh.v2_sync_val64_us;
    const uint64_t delta = cd->sample_interval_us;
    // Before any kept sample, old_sample holds an empty record. The copy gives the first outputs
    // an older neighbour. Example: tau 1000500 and interval 10000 give 990500, or 0 when tau is no
    // more than one interval.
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
        // The bounds are exclusive here, while inside_span admits one interval beyond each side,
        // so the samples in those margins are kept but not written.
        if (start < tau && tau < end) {
            if (cd->record_buffer_ind >= cd->record_buffer_size) {
                wmtk_log_error("ERROR: cd_ptr->record_buffer_ind >= cd_ptr->record_buffer_size, %d\n",
                               cd->record_buffer_ind);
                return WMTK_BUFFER_VALIDATION;
            }
            wmtk_record_t* out = &cd->rec[static_cast<std::size_t>(cd->record_buffer_ind)];
            wmtk_record_copy(out, &fresh);
            // Unsynchronized records keep the sample unchanged apart from sync_val64, which is
            // converted from microseconds to sync counts.
            out->sync_val64 = wmtk_us_to_sync_counts(tau);
            wmtk_log_debug("cd_ptr->record_buffer_ind = %d\n", cd->record_buffer_ind);
            const int st = advance(params, cd);
            if (st != WMTK_OK) return st;
        }
    } else {
        wmtk_log_debug("samples:    %" PRIu64 ", %" PRIu64 ", %" PRIu64 ", %" PRId64 "\n",
                       cd->old_sample.v2_sync_val64_us, cd->next_output_time_us, tau,
                       static_cast<int64_t>(tau - cd->next_output_time_us));
        // Outputs at every grid time strictly before tau are interpolated between old_sample and
        // this sample. Example: old 1000000, grid at 1005000 and 1015000, tau 1020000 gives two
        // outputs, and 1025000 waits for the next sample. A grid time equal to tau waits as well.
        while (cd->next_output_time_us < tau) {
            const uint64_t t = cd->next_output_time_us;
            // The grid time is not advanced on a break, so once it passes end every later sample
            // stops here. When start was 0, setup() left the grid at 0 below the new start, so no
            // output is produced.
            if (t < start || t > end) {
                wmtk_log_debug("%.15s: %" PRIu64 " < %" PRIu64 " or %" PRIu64 " > %" PRIu64 "\n", params->info->case_id,
                               t, start, t, end);
                break;
            }
            const int st = produce_output(params, cd, &cd->old_sample, &fresh, t);
            if (st != WMTK_OK) return st;
        }
    }
    // prior_sample keeps the older neighbour of the last pair; finish_file needs it to produce the
    // last sample's own output.
    wmtk_record_copy(&cd->prior_sample, &cd->old_sample);
    // From here on this sample is the older neighbour of the next kept sample.
    wmtk_record_copy(&cd->old_sample, &fresh);
    cd->have_old_sample = true;
    return WMTK_OK;
}

// Orientation of `count` kept samples with the fused accelerometer, then their outputs. A failed
// update ends the conversion after the samples before it were finished.
[[nodiscard]] int finish_samples(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                 wmtk_record_t* samples, std::size_t count) {
    // Nothing is updated for an empty batch, and no phase change or clock reading happens.
    if (count == 0) return WMTK_OK;
    PhaseScope orientation(cd, WMTK_V2_PHASE_ORIENTATION);
    // The arrays are sized for the largest compressed block; convert_compressed never passes more
    // samples than that.
    double acc[3 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    double gyro[3 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    double mag[3 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    double q[4 * COMPRESSED_RECORD_MAX_SAMPLES] = {};
    int status[COMPRESSED_RECORD_MAX_SAMPLES] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const wmtk_record_t& r = samples[i];
        // The fused accelerometer SI values, with gyroscope and magnetometer SI values, laid out
        // three per sample.
        const double a[] = {r.accl_x_axis_si, r.accl_y_axis_si, r.accl_z_axis_si};
        const double g[] = {r.gyro_x_axis_si, r.gyro_y_axis_si, r.gyro_z_axis_si};
        const double m[] = {r.mag_x_axis_si, r.mag_y_axis_si, r.mag_z_axis_si};
        std::memcpy(acc + 3 * i, a, sizeof a);
        std::memcpy(gyro + 3 * i, g, sizeof g);
        std::memcpy(mag + 3 * i, m, sizeof m);
    }
    (void)wmtk::orientation::update_batch(&cd->internal_info.orientation_info, true, count, acc, gyro, mag, q, status);
    (void)cd->phase_clock.enter(WMTK_V2_PHASE_RESAMPLE);
    for (std::size_t i = 0; i < count; ++i) {
        // The samples before the first failure are already finished, and this one and the later
        // ones are not.
        if (status[i] != WMTK_OK) {
            wmtk_log_error("Failed to do orientation update, %d %s\n", status[i], wmtk_status_text(status[i]));
            return status[i];
        }
        wmtk_record_t& r = samples[i];
        r.orientation_quaternion0 = q[4 * i];
        r.orientation_quaternion1 = q[4 * i + 1];
        r.orientation_quaternion2 = q[4 * i + 2];
        r.orientation_quaternion3 = q[4 * i + 3];
        // Each sample is finished in order, because finish_sample moves old_sample forward one
        // sample at a time.
        const int st = finish_sample(params, cd, r);
        if (st != WMTK_OK) return st;
    }
    return WMTK_OK;
}

// The conversion pass covers 25 to 100 percent, by outputs against the estimated sample count.
void update_progress(wmtk_conversion_parameter_t* params, const wmtk_convert_raw_2001_data_t* cd) {
    set_progress(params->progress, 25.0, 75.0, cd->sample_count, cd->recording_info.num_samples);
}

// Decodes one compressed block and prepares its samples one by one, keeping only those inside the
// span. The kept samples then go through one orientation batch. Progress is updated once per
// block.
[[nodiscard]] int convert_compressed(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd,
                                     const sd_card_compressed_data_samples_t* block) {
    BlockDecoder decoder(block);
    // At most one entry per decoded sample, and the decoder caps these at
    // COMPRESSED_RECORD_MAX_SAMPLES.
    wmtk_record_t kept[COMPRESSED_RECORD_MAX_SAMPLES];
    std::size_t n = 0;
    while (decoder.next(&cd->host_data_out.data_sample)) {
        cd->host_data_out.device_id = params->info->device_id;
        wmtk_log_debug("Converting compressed sample # %u\n", static_cast<unsigned>(decoder.decoded - 1));
        bool is_kept = false;
        // A dropped sample's slot is reused by the next sample, because n only grows for kept
        // samples.
        const int st = prepare_sample(params, cd, &kept[n], &is_kept);
        if (st != WMTK_OK) {
            // Samples decoded before this one are finished first, as they were handled before it.
            const int done = finish_samples(params, cd, kept, n);
            // An error from finishing takes precedence over the preparation error.
            return done != WMTK_OK ? done : st;
        }
        if (is_kept) ++n;
    }
    const int st = finish_samples(params, cd, kept, n);
    update_progress(params, cd);
    return st;
}

// The second pass reads every structure from data_start. Samples and compressed blocks are
// converted; other contents go to wmtk_convert_raw_2001_handle_contents. Structures are grouped
// into timing blocks along the way. The pass ends without error when a header cannot be read.
[[nodiscard]] int pass2(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t data_start) {
    FILE* fh = cd->in_file;
    auto block = std::make_unique<sd_card_compressed_data_samples_t>();
    sd_card_large_data_union_t scratch{};
    StructureBlocks blocks(cd);
    off_t p = data_start;
    for (;;) {
        wmtk_log_debug("Reading data file at position %u, block offset = %u\n", static_cast<unsigned>(p),
                       static_cast<unsigned>(p % SAMPLE_DATA_BLOCK_SIZE));
        // A fresh header each time, unlike pass1, which reads into cd->sd_data_header.
        sd_card_data_header_t h{};
        unsigned int got = 0;
        if (f_read(fh, &h, sizeof h, &got) != 0) {
            wmtk_log_error("Failed to read new structure header. Reached end of file.\n");
            return WMTK_OK;
        }
        wmtk_log_debug("  Header data type=%u (%s), size=%u\n", h.structure_type, type_text(h.structure_type),
                       static_cast<unsigned>(h.payload_size));
        // Padding joins a block; the other contents are rare and their costs differ widely, so they
        // are timed on their own, between blocks.
        const bool in_block = h.structure_type == SD_STRUCTURE_TYPE_DATA ||
                              h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED ||
                              h.structure_type == SD_STRUCTURE_TYPE_PADDING;
        // A structure of any other kind closes the open block, so its own cost is measured outside
        // blocks.
        if (in_block)
            blocks.ahead();
        else
            blocks.end();
        int st = WMTK_OK;
        int records = 0;
        if (h.structure_type == SD_STRUCTURE_TYPE_DATA || h.structure_type == SD_STRUCTURE_TYPE_DATA_COMPRESSED) {
            // The header was already read, so the reader goes back to the structure start; here a
            // failed seek ends the conversion.
            if (f_lseek(fh, p) != 0) {
                wmtk_log_error("Failed to seek to target position in data file.\n");
                return WMTK_FILE_ERROR;
            }
            if (h.structure_type == SD_STRUCTURE_TYPE_DATA) {
                if (sdcard_next_read_sample(fh, &cd->host_data_out, nullptr, &cd->header, &scratch, nullptr)) {
                    st = wmtk_convert_raw_2001_handle_record(params, cd, p);
                } else {
                    wmtk_log_error("Failed to read sample\n");
                }
                // Progress is updated after each DATA structure, also when its read failed.
                update_progress(params, cd);
            } else if (sdcard_next_read_sample(fh, nullptr, block.get(), &cd->header, &scratch, nullptr)) {
                st = convert_compressed(params, cd, block.get());
            } else {
                // A failed read of a structure is logged and skipped; the pass continues at the
                // next structure.
                wmtk_log_error("Failed to read compressed record, %s\n", "wmtk_convert_raw_2001");
            }
            // A compressed structure counts as a full block of samples for the timing, however
            // many it held.
            records = h.structure_type == SD_STRUCTURE_TYPE_DATA ? 1 : COMPRESSED_RECORD_MAX_SAMPLES;
        } else {
            PhaseScope other(cd, WMTK_V2_PHASE_OTHER);
            st = wmtk_convert_raw_2001_handle_contents(params, cd, p, h.structure_type);
        }
        // Counted before the status check, so the structure is in the block even when it failed;
        // the StructureBlocks destructor then closes it.
        if (in_block) blocks.done(records);
        if (st != WMTK_OK) return st;
        // Checked after the structure was handled. A zero size would repeat the same structure,
        // and an oversized one is rejected. Unlike pass1, both cases fail the conversion.
        if (h.payload_size == 0 || h.payload_size > SD_STRUCTURE_MAX_SIZE) {
            wmtk_log_error("ERROR: payload_size=%u, structure_type=%u, start_pos=%" PRIu64 "\n",
                           static_cast<unsigned>(h.payload_size), h.structure_type, static_cast<uint64_t>(p));
            return WMTK_FILE_ERROR;
        }
        // The next structure follows directly after this one's payload.
        p += h.payload_size;
        if (f_lseek(fh, p) != 0) {
            wmtk_log_error("Error seeking to offset %d\n", static_cast<int>(p));
            return WMTK_FILE_ERROR;
        }
    }
}

// End of the file: the output on the last kept sample's own time (when it falls on the grid inside
// the span, the loop above stops just before it), then the records still in the buffer.
[[nodiscard]] int finish_file(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    // The pending grid time is produced only when it equals the last kept sample's time and lies
    // inside the span. The output interpolates between that sample and the one before it. Example:
    // next grid 1020000 and last tau 1020000.
    if (!params->store_unsynchronized && cd->have_old_sample) {
        const uint64_t t = cd->next_output_time_us;
        if (t == cd->old_sample.v2_sync_val64_us && t >= params->sync_start_us && t <= params->sync_end_us) {
            // A local copy becomes the newer neighbour; prior_sample is the older one and may be
            // lowered in place.
            wmtk_record_t last;
            wmtk_record_copy(&last, &cd->old_sample);
            const int st = produce_output(params, cd, &cd->prior_sample, &last, t);
            if (st != WMTK_OK) return st;
        }
    }
    // Writes the part of the buffer filled since the last full write. Example: 2500 outputs with
    // the index at 500 write records 2000 to 2499 from slots 0 to 499. With the index at 0
    // everything is already written.
    if (params->fout_hdf > 0 && cd->record_buffer_ind > 0) {
        return write_block(params, cd, cd->sample_count - cd->record_buffer_ind, cd->record_buffer_ind);
    }
    return WMTK_OK;
}

// Setup up to the first pass: information, buffers, file header, tracker, grid.
[[nodiscard]] int setup(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd, off_t* data_start) {
    // Prepares the conversion in order. It reads the recording information for the estimated
    // sample count, allocates and clears the record buffer, reads the file header and checks the
    // sample rate. It then starts the orientation tracker, sets the output grid and reserves the
    // time arrays. It leaves the file at the first structure.
    wmtk_device_info_t* info = params->info;
    cd->in_file = params->fin;
    cd->record_buffer_size = kRecordBufferSize;
    // Cleared first, so fields the reader leaves unset are 0.
    std::memset(&cd->recording_info, 0, sizeof cd->recording_info);
    const int info_status = wmtk_read_file_info_2001(params->fin, &cd->recording_info);
    if (info_status != WMTK_OK) {
        wmtk_log_error("Failed to read the recording information, %d %s\n", info_status, wmtk_status_text(info_status));
        return info_status;
    }
    wmtk_log_debug("converting from sync %" PRIu64 " to %" PRIu64 ".\n", params->sync_start_us, params->sync_end_us);
    wmtk_log_debug("epoch time offset = %" PRIu64 " us.\n", params->epoch_time_offset_us);
    wmtk_log_debug("num_samples: %d\n", cd->recording_info.num_samples);
    if (params->progress != nullptr) {
        // snprintf truncates to the task buffer and always terminates it.
        std::snprintf(params->progress->task, sizeof params->progress->task, "%s", "Converting recording");
        params->progress->percent_complete = 0;
    }
    // Recordings with sock data can only be written to HDF, so a CSV output ends the conversion
    // here.
    if (info->have_sk_data && params->fout_csv != nullptr) {
        wmtk_log_error("Unable to convert instrumented sock data to CSV file. HDF output format must be used.\n");
        return WMTK_FILE_ERROR;
    }
    // nothrow turns a failed allocation into a status instead of an exception.
    cd->rec.reset(new (std::nothrow) wmtk_record_t[kRecordBufferSize]);
    if (!cd->rec) {
        wmtk_log_error("ERROR allocating memory for rec\n");
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    // Every slot starts empty; advance() and produce_output overwrite them as outputs arrive.
    for (int i = 0; i < kRecordBufferSize; ++i) wmtk_record_init_empty(&cd->rec[static_cast<std::size_t>(i)]);

    // The file header is read from offset 0; a failed seek or read ends the conversion.
    if (f_lseek(params->fin, 0) != 0 || !sdcard_read_file_header(params->fin, &cd->header)) {
        wmtk_log_error("Failed to read 2001 file cd_ptr->header\n");
        return WMTK_FILE_ERROR;
    }
    const sd_card_file_structure_header_v2_0_t& v = cd->header.data.v2_0;
    // The year is stored as years since 1900 and the month from 0.
    wmtk_log_debug("file time = %u-%u-%u %u-%u-%u\n", v.file_create_year + 1900u, v.file_create_month + 1u,
                   v.file_create_day, v.file_create_hour, v.file_create_minute, v.file_create_second);
    wmtk_log_debug(
        "cd_ptr->header.data_header.structure_type=%u (%s), cd_ptr->header.data_header.payload_size=%u, "
        "#raw=%u, #si=%u\n",
        cd->header.data_header.structure_type, type_text(cd->header.data_header.structure_type),
        static_cast<unsigned>(cd->header.data_header.payload_size), v.num_raw_sensors, v.num_si_sensors);
    wmtk_log_debug("hardware_id = %u\n", static_cast<unsigned>(v.hardware_id));
    wmtk_log_debug("Converting file containing data from sensor ID: %.15s\n", info->case_id);

    // Checked before the divisions by the rate when the interval is set below.
    if (info->sample_rate == 0) {
        wmtk_log_error("ERROR: The recording has no sample rate; it cannot be converted.\n");
        return WMTK_FILE_ERROR;
    }
    cd->internal_info.first_sample = true;
    cd->internal_info.mag_buffer_index = -1;
    cd->internal_info.orientation_info.model = static_cast<uint32_t>(params->orientation_model);
    const int tracker = wmtk_initialize_orientation_info_v2(&cd->internal_info.orientation_info, info->sample_rate,
                                                            params->orientation_model, kLocalInclinationAngle);
    if (tracker != WMTK_OK) return tracker;

    // Set before the zero-start adjustment below, so with a start of 0 the grid stays at 0, below
    // the span, and finish_sample produces no output.
    cd->next_output_time_us = params->sync_start_us;
    cd->sample_rate = info->sample_rate;
    // Truncated: at 3 Hz the interval is 333333 us. The interval is used for jump detection, the
    // span margins and the first predecessor, while grid_time uses the exact rate.
    cd->sample_interval_us = static_cast<uint64_t>(1000000.0 / cd->sample_rate);
    if (params->sync_start_us == 0) {
        // Lifts a start of 0 to one interval.
        params->sync_start_us = cd->sample_interval_us;
        if (!params->store_unsynchronized) wmtk_log_warning("No output samples: conversion start is 0\n");
    }
    try {
        // A negative count reserves nothing, and the reserve is capped at 2^22 entries. The
        // vectors still grow past that as pass1 finds samples.
        const auto estimate = static_cast<std::size_t>(std::max(cd->recording_info.num_samples, 0));
        cd->sync_timestamps.reserve(std::min(estimate, kTimeArrayReserveCap));
        cd->stm_timestamps.reserve(std::min(estimate, kTimeArrayReserveCap));
    } catch (const std::bad_alloc&) {
        wmtk_log_error("Error allocating cd_ptr->stm_timestamps. Num samples: %d\n", cd->recording_info.num_samples);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    }
    *data_start = static_cast<off_t>(sizeof(sd_card_file_structure_header_t));
    return f_lseek(params->fin, *data_start) == 0 ? WMTK_OK : WMTK_FILE_ERROR;
}

// The conversion steps run in order, each only after the one before succeeded: setup, pass1, the
// repair, pass2, the final outputs. The repair runs only for synchronized output. Each step is
// charged to its own phase.
[[nodiscard]] int convert(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd) {
    off_t data_start = 0;
    int st = setup(params, cd, &data_start);
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_PASS1);
        st = pass1(params, cd, data_start);
    }
    if (st == WMTK_OK && !params->store_unsynchronized) {
        PhaseScope phase(cd, WMTK_V2_PHASE_REPAIR);
        st = repair_sync_times(params, cd);
    }
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_DECODE);
        st = pass2(params, cd, data_start);
    }
    if (st == WMTK_OK) {
        PhaseScope phase(cd, WMTK_V2_PHASE_RESAMPLE);
        st = finish_file(params, cd);
    }
    return st;
}

}  // namespace

// Converts one sample already read into cd_ptr->host_data_out. A sample outside the span returns
// success without any output. start_pos is not used.
int wmtk_convert_raw_2001_handle_record(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_data_t* cd_ptr,
                                        off_t start_pos) {
    WMTK_CHECK_NULL(params);
    WMTK_CHECK_NULL(cd_ptr);
    (void)start_pos;
    wmtk_record_t sample;
    bool kept = false;
    const int st = prepare_sample(params, cd_ptr, &sample, &kept);
    if (st != WMTK_OK || !kept) return st;
    // A single sample goes through the same batch path as a compressed block, with a count of 1.
    return finish_samples(params, cd_ptr, &sample, 1);
}

// Every clock reading is counted. It is called only when times is set, because enter, begin_block
// and end_block return earlier without times.
uint64_t wmtk_v2_phase_clock::read_clock() {
    ++times->clock_reads;
    return wmtk_v2_phase_clock_now(*times);
}

// Switches the current phase and returns the previous one. Outside a block, or in a measured
// block, the time since the last reading is charged to the phase being left. In an unmeasured
// block, only entries are counted, without reading the clock, as long as the phase already has a
// measured cost per entry.
wmtk_v2_convert_phase wmtk_v2_phase_clock::enter(wmtk_v2_convert_phase phase) {
    if (times == nullptr) return phase;
    const wmtk_v2_convert_phase previous = current;
    if (in_block && !measured) {
        // There is no clock reading here; share_block_time spreads the block's time later by these
        // counts.
        if (measured_entries[phase] != 0) {
            ++block_entries[phase];
            current = phase;
            return previous;
        }
        // A phase not measured yet: the block so far is shared out, the rest of it is measured.
        share_block_time(read_clock());
        start_measuring();
        current = phase;
        ++measured_entries[phase];
        return previous;
    }
    // Charges the time since the last reading to the phase being left.
    const uint64_t now = read_clock();
    times->ns[current] += now - since_ns;
    since_ns = now;
    current = phase;
    // Counted only inside blocks; measured_ns and measured_entries together give the cost per
    // entry.
    if (in_block) ++measured_entries[phase];
    return previous;
}

// reading_ns is estimated only while it is still UINT64_MAX. It is the smallest of 8 differences
// between consecutive readings, the cost of one reading. Every measured block snapshots the phase
// totals in block_start_ns.
void wmtk_v2_phase_clock::start_measuring() {
    if (reading_ns == UINT64_MAX) {
        // The cheapest of a few back-to-back readings.
        uint64_t last = read_clock();
        for (int k = 0; k < 8; ++k) {
            const uint64_t now = read_clock();
            reading_ns = std::min(reading_ns, now - last);
            last = now;
        }
    }
    measured = true;
    std::copy(std::begin(times->ns), std::end(times->ns), std::begin(block_start_ns));
}

void wmtk_v2_phase_clock::finish_measuring() {
    // Adds each phase's growth during the measured block to its measured time, to be divided later
    // by its measured entries.
    for (int p = 0; p < WMTK_V2_PHASE_COUNT; ++p) measured_ns[p] += times->ns[p] - block_start_ns[p];
}

// Charges the time since the last reading to the phases the block entered, each by its entries
// times its measured cost per entry (all of it to the block's first phase when nothing is known).
void wmtk_v2_phase_clock::share_block_time(uint64_t now) {
    // Example: 1000 ns elapsed, phase A entered 2 times at 300 ns each (weight 600) and phase B
    // once at 200 ns (weight 200). A gets 750 and B gets 250. The cost of a reading is taken off
    // each per-entry cost first, floored at 0.
    const uint64_t elapsed = now - since_ns;
    since_ns = now;
    double weight[WMTK_V2_PHASE_COUNT] = {};
    double sum = 0;
    for (int p = 0; p < WMTK_V2_PHASE_COUNT; ++p) {
        if (block_entries[p] == 0 || measured_entries[p] == 0) continue;
        const double per_entry = static_cast<double>(measured_ns[p]) / static_cast<double>(measured_entries[p]);
        weight[p] = block_entries[p] * std::max(0.0, per_entry - static_cast<double>(reading_ns));
        sum += weight[p];
    }
    uint64_t charged = 0;
    int largest = block_first;
    if (sum > 0) {
        for (int p = 0; p < WMTK_V2_PHASE_COUNT; ++p) {
            const auto share = static_cast<uint64_t>(static_cast<double>(elapsed) * (weight[p] / sum));
            // The cap keeps the total charged from exceeding elapsed despite floating-point
            // rounding.
            const uint64_t part = std::min(share, elapsed - charged);
            times->ns[p] += part;
            charged += part;
            // The ties go to block_first, so with equal weights the block's starting phase
            // receives the remainder.
            if (weight[p] > weight[largest]) largest = p;
        }
    }
    // When no phase has a weight, all of elapsed goes to block_first.
    times->ns[largest] += elapsed - charged;  // what rounding left
    // The counts are cleared so the next unmeasured stretch starts from zero.
    std::fill(std::begin(block_entries), std::end(block_entries), 0u);
}

// Opens a block unless one is open already or nothing is timed. A few blocks are measured with
// clock readings at each phase change. The others only count phase entries and are shared out by
// the measured costs when they end.
void wmtk_v2_phase_clock::begin_block() {
    if (times == nullptr || in_block) return;
    in_block = true;
    ++blocks;
    // An xorshift step of the pick state chooses which blocks are measured.
    pick ^= pick << 13;
    pick ^= pick >> 17;
    pick ^= pick << 5;
    block_first = current;
    // A block is measured when pick is a multiple of 16, and also whenever the current phase has
    // no measured entry yet, so every phase gets a cost per entry before it is estimated.
    if (pick % 16 == 0 || measured_entries[current] == 0) {
        // The time up to here belongs to the phase running before the block.
        const uint64_t now = read_clock();
        times->ns[current] += now - since_ns;
        since_ns = now;
        start_measuring();
        ++measured_entries[current];
    } else {
        measured = false;
        // The starting phase counts as one entry, so it takes part in the sharing.
        block_entries[current] = 1;
    }
}

// Closes an open block with one clock reading. A measured block charges the current phase and adds
// its growth to the measured totals; an unmeasured block shares its time out by entries.
void wmtk_v2_phase_clock::end_block() {
    if (times == nullptr || !in_block) return;
    const uint64_t now = read_clock();
    if (measured) {
        times->ns[current] += now - since_ns;
        since_ns = now;
        finish_measuring();
    } else {
        share_block_time(now);
    }
    in_block = false;
    measured = false;
}

uint64_t wmtk_v2_phase_clock_now(const wmtk_convert_raw_2001_times_t& times) {
    // Thread CPU time or steady wall time, as the caller chose in times.
    return times.thread_cpu_time ? wmtk::platform::thread_cpu_ns() : wmtk::platform::steady_ns();
}

// An untimed conversion; every phase-clock operation then does nothing.
int wmtk_convert_raw_2001(wmtk_conversion_parameter_t* params) { return wmtk_convert_raw_2001_timed(params, nullptr); }

// Converts the recording in params->fin to the outputs in params. When times is given, it also
// charges wall or CPU time to the phases, counts clock readings and adds the number of outputs.
int wmtk_convert_raw_2001_timed(wmtk_conversion_parameter_t* params, wmtk_convert_raw_2001_times_t* times) {
    WMTK_CHECK_NULL(params);
    WMTK_CHECK_NULL(params->fin);
    WMTK_CHECK_NULL(params->info);
    // The starting reading is counted like every other reading.
    if (times != nullptr) ++times->clock_reads;
    const uint64_t entered = times != nullptr ? wmtk_v2_phase_clock_now(*times) : 0;
    // nothrow turns a failed allocation into WMTK_MEMORY_ALLOCATION_ERROR, the status already set
    // below.
    auto cd = std::unique_ptr<wmtk_convert_raw_2001_data_t>(new (std::nothrow) wmtk_convert_raw_2001_data_t{});
    int st = WMTK_MEMORY_ALLOCATION_ERROR;
    if (cd == nullptr) {
        wmtk_log_error("ERROR allocating memory for rec\n");
    } else {
        cd->phase_clock.times = times;
        // Time from entry up to the first phase change is charged to the initial current phase.
        cd->phase_clock.since_ns = entered;
        wmtk_record_init_empty(&cd->old_sample);
        wmtk_record_init_empty(&cd->new_sample);
        wmtk_record_init_empty(&cd->prior_sample);
        // The reader steps through the file by seeking; a copy in memory serves those steps without
        // system calls (a file too large for that is converted from the disk as it is).
        st = wmtk::recording::with_file_in_memory(&params->fin, kMaxInMemoryInput,
                                                  [&] { return convert(params, cd.get()); });
        // The orientation tracker is released whatever convert() returned, including when setup
        // failed before the tracker was started.
        wmtk_cleanup_orientation_info(&cd->internal_info.orientation_info);
        // A negative count adds nothing.
        if (times != nullptr) times->outputs += static_cast<uint64_t>(std::max(cd->sample_count, 0));
    }
    if (st == WMTK_OK) {
        wmtk_log_info("Successfully converted file, version = WMTK2001\n");
    } else {
        wmtk_log_info("Error while converting file, version = WMTK2001, %d %s\n", st, wmtk_status_text(st));
    }
    if (times != nullptr) {
        // The last phase is charged with the same reading that ends the whole, so the phases add up.
        ++times->clock_reads;
        const uint64_t now = wmtk_v2_phase_clock_now(*times);
        // Without conversion data, the whole time since entry is charged to the other phase.
        if (cd != nullptr)
            times->ns[cd->phase_clock.current] += now - cd->phase_clock.since_ns;
        else
            times->ns[WMTK_V2_PHASE_OTHER] += now - entered;
        // total_ns uses the same two readings as the phases, so the phase times add up to it.
        times->total_ns += now - entered;
    }
    return st;
}
