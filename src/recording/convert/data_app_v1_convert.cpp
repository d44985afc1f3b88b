// First-generation converter of "WMTK0007" recordings.
//
// The recording is read block by block into one 512-byte buffer. Each DATA block becomes at most
// 80 records (the record buffer), compensated in file order with one processing state for the
// whole recording; CSV rows are written one per record inside the window, HDF5 rows once per
// block.
#include "recording/convert/data_app_v1_convert.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_csv.h>
#include <wmtk/wmtk_api_orientation.h>

#include "calibration/wmtk_compensation_batch.h"
#include "foundation/wmtk_internal.h"
#include "recording/hdf/data_app_hdf_dispatch.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/raw_v1/data_app_v1_blocks.h"

namespace {

using namespace wmtk::v1file;

// Records of one DATA block the converter holds (WMTK_0007_MAX_RECORDS).
constexpr uint32_t kMaxRecords = 80;

// Head fields of a DATA block.
constexpr std::size_t kDebugData = 4;
constexpr std::size_t kDebugFlags = 18;
constexpr std::size_t kOptionalData = 24;

class Converter0007 {
public:
    explicit Converter0007(wmtk_conversion_parameter_t* params) : p_(params), info_(params->info) {}

    // Steps after the argument check; *quiet is set for an ending that logs no error line.
    int run(bool* quiet);
    void release() { wmtk_cleanup_orientation_info(&state_.orientation_info); }

private:
    void set_up();
    int handle_block(const uint8_t* block, bool* quiet);
    int handle_header(const uint8_t* block);
    int settle_calibration(bool* quiet);
    void choose_factory_calibration();
    void choose_user_calibration();
    void handle_conf(const uint8_t* block);
    int plan();
    bool take_plan(const RecordingEnd& end);
    int handle_data(bool* quiet);
    int convert_plan(bool* quiet);
    // `at`: its place among the kept blocks in time order.
    int convert_placed(const uint8_t* block, std::size_t at, bool* quiet);
    int fill_records(const uint8_t* block, uint32_t first, uint32_t count);
    bool hdf_span(uint32_t n, uint64_t* i0, uint64_t* i1) const;
    int write_hdf_block(uint32_t n);
    void force_raw_versions();

    wmtk_conversion_parameter_t* p_;
    wmtk_device_info_t* info_;
    wmtk_record_t rec_[kMaxRecords] = {};
    int status_[kMaxRecords] = {};
    wmtk_sensor_compensation_t sensor_comp_ = {};
    wmtk_device_state_data_t state_ = {};
    BlobPieces factory_;
    BlobPieces user_;
    bool conf_read_ = false;                    // the enable flags and rates are the recording's own
    uint8_t calibration_blob_[kBlobSize] = {};  // the chosen factory (or caller's) calibration
    bool calibration_settled_ = false;
    uint32_t calibration_version_ = 0;
    bool override_file_calibration_data_ = false;
    uint32_t sync_counts_per_sample_ = 0;
    uint32_t temp_count_ = 1;
    int64_t n_blocks_ = 0;
    int64_t block_count_ = 0;
    int sample_count_ = 0;  // records inside the window so far (CSV numbering)
    int hdf_rows_ = 0;      // records written to the HDF5 output so far
    // Where each DATA block's samples stand and where the recording ends, settled at the first
    // DATA block, when the sample size is known; the plan alone then says which blocks give
    // samples, and in which order.
    BlockPlan plan_;
    bool planned_ = false;
};

void Converter0007::set_up() {
    for (wmtk_record_t& r : rec_) {
        std::memset(&r, 0, sizeof r);
        r.gyro_temperature_sensor_selected = true;
    }
    std::memset(&state_, 0, sizeof state_);
    state_.first_sample = true;
    state_.mag_buffer_index = -1;
    state_.orientation_info.model = p_->orientation_model;
}

void Converter0007::force_raw_versions() {
    if (p_->store_si) return;
    sensor_comp_.converted_calibration_version = 5;
    sensor_comp_.raw_calibration_version = 5;
}

int Converter0007::handle_header(const uint8_t* block) {
    read_header_identity(block, info_);
    calibration_version_ = get_u32(block + header::kCalibrationVersion);
    sync_counts_per_sample_ = sync_step_for_rate(info_->sample_rate, p_->fin);  // logs a rate out of range
    return sync_counts_per_sample_ == 0 ? WMTK_FILE_ERROR : WMTK_OK;
}

// The calibrations are settled when the leading blocks end, at the first DATA block: the factory
// one (or the caller's in its place), then the recording's user calibration. A factory
// calibration that is not whole refuses the recording, unless the caller's replaces it or only
// raw values are stored: those need none, and no calibration is stored with them (version 0, an
// empty blob), so that no later reader of the output takes the damaged one for a calibration.
int Converter0007::settle_calibration(bool* quiet) {
    calibration_settled_ = true;
    if (!factory_.whole()) {
        if (info_->calibration_version_number < 5 && !p_->store_si && !p_->store_filtered) {
            report_partial_calibration(p_->fin, factory_, PartialCalibration::raw_only);
            std::memset(info_->calibration_binary_blob, 0, kBlobSize);
            info_->calibration_version_number = 0;
            std::memset(info_->user_calibration_binary_blob, 0, kBlobSize);
            info_->user_calibration_version_number = 0;
            force_raw_versions();
            return WMTK_OK;
        }
        if (info_->calibration_version_number < 5) {
            report_partial_calibration(p_->fin, factory_, PartialCalibration::refused);
            *quiet = true;
            return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
        }
        report_partial_calibration(p_->fin, factory_, PartialCalibration::replaced);
    }
    std::memcpy(calibration_blob_, factory_.bytes, kBlobSize);
    choose_factory_calibration();
    choose_user_calibration();
    return WMTK_OK;
}

// The factory calibration, or the caller's in its place when the caller supplied version 5 or
// above; its detected version decides the version the device information reports.
void Converter0007::choose_factory_calibration() {
    wmtk_log_debug("Default calibration version %d\n", static_cast<int>(info_->calibration_version_number));
    if (info_->calibration_version_number >= 5) {
        wmtk_log_debug("Caller provided calibration so using that instead of calibration stored in the .wmtk file\n");
        override_file_calibration_data_ = true;
        std::memcpy(calibration_blob_, info_->calibration_binary_blob, kBlobSize);
    } else {
        std::memcpy(info_->calibration_binary_blob, calibration_blob_, kBlobSize);
    }
    wmtk_calibration_data_t detected;
    std::memset(&detected, 0, sizeof detected);
    std::memcpy(&detected, calibration_blob_, sizeof detected);
    (void)wmtk_sensor_set_calibration_version(&detected);  // the version is what counts
    info_->calibration_version_number = detected.cal_version;
    wmtk_log_debug("info->calibration_version_number = %d\n", static_cast<int>(info_->calibration_version_number));
    wmtk_log_debug("calibration_version = %d\n", static_cast<int>(calibration_version_));

    // A record that cannot be converted leaves a version the compensation refuses (32).
    (void)wmtk_copy_calibration_response(&sensor_comp_, &detected);
    if (detected.cal_version >= 5) {
        const uint32_t converted = sensor_comp_.converted_calibration_version;
        if (converted >= 4 && converted <= 6) info_->calibration_version_number = converted;
    } else {
        info_->calibration_version_number = calibration_version_;
    }
    force_raw_versions();
}

// The recording's user calibration replaces the factory one when it is whole, of version 5 or
// above, and the caller supplied none. One that is not whole is never used: the factory
// calibration stays, with a warning naming the blocks that are missing.
void Converter0007::choose_user_calibration() {
    wmtk_calibration_data_t detected;
    std::memset(&detected, 0, sizeof detected);
    if (user_.whole()) {
        (void)wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(user_.bytes, &detected);
        wmtk_log_debug("user calibration version %d\n", static_cast<int>(detected.cal_version));
    } else if (!override_file_calibration_data_) {
        char name[kNameRoom];
        char missing[48];
        user_.missing("UCD", missing, sizeof missing);
        wmtk_log_warning("Recording '%s': its user calibration lacks %s and is not used; the factory calibration is\n",
                         stream_name(p_->fin, name, sizeof name), missing);
    }
    if (user_.whole() && detected.cal_version >= 5 && !override_file_calibration_data_) {
        wmtk_log_debug("Using user calibration data\n");
        std::memcpy(info_->user_calibration_binary_blob, user_.bytes, kBlobSize);
        info_->user_calibration_version_number = detected.cal_version;
        wmtk_log_debug("info->calibration_version_number = %d\n", static_cast<int>(info_->calibration_version_number));
        wmtk_log_debug("calibration_version = %d\n", static_cast<int>(calibration_version_));
        (void)wmtk_copy_calibration_response(&sensor_comp_, &detected);
        force_raw_versions();
    } else {
        std::memset(info_->user_calibration_binary_blob, 0, kBlobSize);
        info_->user_calibration_version_number = 0;
        wmtk_log_debug("Using factory calibration\n");
    }
    wmtk_print_calibration_data(&sensor_comp_);
}

void Converter0007::handle_conf(const uint8_t* block) {
    read_conf(block, info_, false);
    conf_read_ = true;
    wmtk_log_debug("timezone = %d\n", static_cast<int>(info_->timezone));
    const uint32_t rate_code = get_u32(block + conf::kOutputRate);
    info_->sample_rate = static_cast<uint16_t>(
        wmtk_monitor_output_select_rate_t_to_int(static_cast<wmtk_monitor_output_select_rate_t>(rate_code)));
    info_->decimation_rate = static_cast<WMTK_Decimation_Rates>(get_u32(block + conf::kDecimation));
}

// The sample pass over `count` samples of a block the walk placed, from its slot `first` on.
int Converter0007::fill_records(const uint8_t* block, uint32_t first, uint32_t count) {
    const uint32_t optional_data = get_u16(block + kOptionalData);
    const uint16_t block_flags = get_u16(block + data::kFlags);
    const uint32_t debug_data = get_u32(block + kDebugData);
    const uint16_t debug_flags = get_u16(block + kDebugFlags);
    const uint8_t* s = block + data::kSamples + std::size_t{first} * sample_size_0007(*info_);
    auto word = [&s]() {
        const uint16_t v = get_u16(s);
        s += 2;
        return v;
    };
    for (uint32_t k = 0; k < count; ++k) {
        wmtk_record_t& r = rec_[k];
        r.optional_data = optional_data;
        r.flags = block_flags & 0xFFu;
        r.opt_select = static_cast<uint8_t>(block_flags >> 8);
        r.accl_isPopulated = info_->accelerometer_enabled_flag;
        r.gyro_isPopulated = info_->gyroscope_enabled_flag;
        r.mag_isPopulated = info_->magnetometer_enabled_flag;
        r.accl_full_scale_mode = true;
        r.temperature_isPopulated = true;
        r.temperature = static_cast<double>(word() / temp_count_);
        read_sample_axes(r, *info_, s, false);
        r.debug_data = debug_data;
        r.debug_flags = debug_flags;
    }
    if (count == 0) return WMTK_OK;
    // The configuration does not change within a recording: one check stands for every sample.
    if (p_->store_si && (info_->calibration_version_number < 4 || info_->calibration_version_number > 6)) {
        return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    }
    (void)wmtk::compensation::compensate_records(&sensor_comp_, &state_, info_, rec_, count,
                                                 p_->dechop_raw_magnetometer ? 1 : 0, status_);
    return WMTK_OK;
}

// The block's records from the one at or before the window's start to the last at or before its
// end; false when none of them lies in the window.
bool Converter0007::hdf_span(uint32_t n, uint64_t* i0, uint64_t* i1) const {
    if (n == 0) return false;
    const uint64_t step = sync_counts_per_sample_;
    const uint64_t first = rec_[0].sync_val64;
    const uint64_t last = first + uint64_t{n - 1} * step;
    if (last < p_->sync_start_v1 || first > p_->sync_end_v1) return false;
    *i0 = first <= p_->sync_start_v1 ? (p_->sync_start_v1 - first) / step : 0;
    *i1 = last > p_->sync_end_v1 ? (p_->sync_end_v1 - first) / step : n - 1;
    if (*i1 > n - 1) *i1 = n - 1;  // a wrapped clock keeps the span inside the block
    return *i1 >= *i0;
}

// One HDF5 write per block, appended after the rows written so far.
int Converter0007::write_hdf_block(uint32_t n) {
    uint64_t i0 = 0;
    uint64_t i1 = 0;
    if (!hdf_span(n, &i0, &i1)) return WMTK_OK;
    const int count = static_cast<int>(i1 - i0 + 1);
    const int status = wmtk_write_record_list_hdf2(p_->fout_hdf, info_, &rec_[i0], hdf_rows_, 1, count, p_->store_raw,
                                                   p_->store_si, p_->store_filtered, p_->compress, false);
    if (status == WMTK_OK) hdf_rows_ += count;
    return status;
}

// Once the configuration gives the sample size: where the recording's samples end (a cut last
// block counts with the samples it holds whole; the information read reported the bytes past
// them), and where its DATA blocks stand, as the information reader placed them; says what the
// walk costs or mends. The stream is left where it was.
int Converter0007::plan() {
    FILE* fin = p_->fin;
    const off_t position = ftello(fin);
    RecordingEnd end;
    if (position < 0 || !find_recording_end(fin, sample_size_0007(*info_), &end) ||
        fseeko(fin, position, SEEK_SET) != 0) {
        report_refusal(fin, "Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    if (end.last_block <= kFirstDataBlock) {
        report_nblocks(fin, end.last_block);
        return WMTK_FILE_ERROR;
    }
    if (!take_plan(end) && (!plan_recording_0007(fin, end, *info_, sync_counts_per_sample_, &plan_) ||
                            fseeko(fin, position, SEEK_SET) != 0)) {
        report_refusal(fin, "Failed to read block in in_file\n");
        return WMTK_FILE_ERROR;
    }
    planned_ = true;
    // A recording header after the DATA blocks ends this recording: its last second is before it.
    // The blocks are counted as the plan counts them (a recording joined on inside a block moves
    // those after it).
    n_blocks_ = std::min(plan_.map.end.last_block, plan_.end_block - 1);
    report_block_plan(fin, plan_);
    return WMTK_OK;
}

// The plan the run's information read made, when it was made for this recording as the converter
// reads it: the same end, sample size and step. It is taken over, not copied.
bool Converter0007::take_plan(const RecordingEnd& end) {
    BlockPlan* given = p_->v1_plan;
    if (given == nullptr || given->step != sync_counts_per_sample_ ||
        given->capacity != kMaxSampleBytes / sample_size_0007(*info_) || given->end.last_block != end.last_block ||
        given->end.last_whole != end.last_whole || given->end.cut_samples != end.cut_samples) {
        return false;
    }
    plan_ = std::move(*given);
    *given = BlockPlan{};
    return true;
}

// The first DATA block: once the configuration and the calibration are settled, the recording's
// samples as its plan places them.
int Converter0007::handle_data(bool* quiet) {
    if (!conf_read_) {
        // Without the configuration the samples' layout is unknown: nothing is converted.
        report_unread_conf(p_->fin, kConfBlock0007);
        *quiet = true;
        return WMTK_FILE_ERROR;
    }
    if (!calibration_settled_) {
        const int settled = settle_calibration(quiet);
        if (settled != WMTK_OK) return settled;
    }
    if (sync_counts_per_sample_ == 0) {
        report_refusal(p_->fin, "DATA block before the header block: no sample rate\n");
        return WMTK_FILE_ERROR;
    }
    const int status = plan();
    return status != WMTK_OK ? status : convert_plan(quiet);
}

// The kept blocks in time order, each read where it stands in the file: a run placed out of the
// file's order is reached with a seek, and the file goes on from there. A cut last block gives the
// samples it holds whole.
int Converter0007::convert_plan(bool* quiet) {
    FILE* fin = p_->fin;
    uint8_t block[kBlockSize];
    int64_t at = -1;  // the byte the stream stands at
    const std::size_t n = plan_.kept.size();
    for (std::size_t k = 0; k < n; ++k) {
        const PlacedBlock& placed = plan_.kept[k];
        const int64_t b = placed.block;
        const int64_t byte = plan_.map.byte_of(b);
        if (p_->progress != nullptr) {
            p_->progress->percent_complete = static_cast<double>(k + 1) * 100.0 / static_cast<double>(n);
        }
        if (byte != at && fseeko(fin, static_cast<off_t>(byte), SEEK_SET) != 0) {
            report_refusal(fin, "Failed to seek in file: to the block at byte %" PRId64 "\n", byte);
            return WMTK_FILE_ERROR;
        }
        const std::size_t got = std::fread(block, 1, kBlockSize, fin);
        if (got != kBlockSize) {
            if (std::ferror(fin) || b <= plan_.map.end.last_whole) {
                report_refusal(fin, "Failed to read block in in_file: the block at byte %" PRId64 "\n", byte);
                return WMTK_FILE_ERROR;
            }
            std::memset(block + got, 0, kBlockSize - got);
        }
        at = byte + static_cast<int64_t>(got);
        const int status = convert_placed(block, k, quiet);
        if (status != WMTK_OK) return status;
    }
    return WMTK_OK;
}

// The samples of a kept block, `block` its bytes.
int Converter0007::convert_placed(const uint8_t* block, std::size_t at, bool* quiet) {
    const PlacedBlock* placed = &plan_.kept[at];
    const uint64_t first_sync = placed->sync;
    if (sample_count_ == 0 && first_sync > p_->sync_end_v1) {
        wmtk_log_debug("File start time is later than desired end time\n");
    }
    // The walk holds the count to the samples the block's bytes hold (of a cut last block, to those
    // it holds whole).
    const uint32_t n = placed->count;
    if (info_->decimation_bypass_flag) {
        temp_count_ = 1;
    } else {
        if (info_->decimation_factor == 0) {
            report_refusal(p_->fin, "Header decimation factor is 0 without decimation bypass\n");
            return WMTK_FILE_ERROR;
        }
        temp_count_ = info_->decimation_factor;
        while (temp_count_ > 16) temp_count_ /= 2;
    }
    const uint32_t held = n < kMaxRecords ? n : kMaxRecords;
    p_->samples_read += held;
    // Button pass: about the recording's last second reads as released.
    if (!placed->has_buttons()) {
        char name[kNameRoom];
        wmtk_log_warning("Recording '%s': Unexpected number of samples in block. Button status may be incorrect.\n",
                         stream_name(p_->fin, name, sizeof name));
    }
    const int64_t q = int64_t{info_->sample_rate} / plan_.samples_per_block;  // a kept block holds samples
    // The last second is the recording's in time: with runs out of the file's order, the k-th kept
    // block in time is measured by the place of the k-th kept block in the file.
    const int64_t place =
        plan_.by_block.empty() ? int64_t{placed->block} : int64_t{plan_.kept[plan_.by_block[at]].block};
    // A block among the last ones in the file that ends a second or more before the recording's
    // last sample (a pause lies between) is not in its last second: its presses stand.
    const bool last_second =
        place + 1 > n_blocks_ - q && placed->end(plan_.step) + kSyncCountsPerSecond > plan_.kept.back().end(plan_.step);
    const bool buttons = !last_second;
    for (uint32_t k = 0; k < held; ++k) {
        rec_[k].button_status = (buttons && placed->pressed(k)) ? 1 : 0;
        rec_[k].tag_data_isPopulated = false;
        rec_[k].sync_val64 = first_sync + uint64_t{sync_counts_per_sample_} * k;
    }

    // Samples that do not follow on from the ones converted before start the field's filter again.
    if (placed->fresh()) wmtk::compensation::restart_mag_filter(&state_);
    int status = fill_records(block, placed->skip, held);
    if (status == WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION) {
        // One line for the recording, not one per block: the calibration is the same throughout.
        char name[kNameRoom];
        const unsigned version = static_cast<unsigned>(info_->calibration_version_number);
        wmtk_log_error("Unusable calibration in recording '%s': %s calibration version %u (4 to 6 convert)\n",
                       stream_name(p_->fin, name, sizeof name),
                       override_file_calibration_data_ ? "the calibration given for blocks CAL0-CAL4 has"
                                                       : "blocks CAL0-CAL4 hold",
                       version);
        *quiet = true;
        return status;
    }
    const bool format_csv = p_->fout_csv != nullptr;
    for (uint32_t k = 0; k < held; ++k) {
        if (status_[k] != WMTK_OK) return status_[k];
        const uint64_t sync = rec_[k].sync_val64;
        if (sync < p_->sync_start_v1 || sync > p_->sync_end_v1) continue;
        if (format_csv) {
            status = wmtk_write_record_csv(p_->fout_csv, info_, &rec_[k], sample_count_, 1, p_->store_raw, p_->store_si,
                                           p_->csv_delimiter);
            if (status != WMTK_OK) return status;
        }
        ++sample_count_;
    }
    if (n > kMaxRecords) {
        report_refusal(p_->fin, "ERROR: buffer bounds check, block_sample_count >= WMTK_0007_MAX_RECORDS\n");
        return WMTK_BUFFER_VALIDATION;
    }
    if (p_->fout_hdf > 0) {
        status = write_hdf_block(held);
        if (status != WMTK_OK) return status;
    }
    return WMTK_OK;
}

int Converter0007::handle_block(const uint8_t* block, bool* quiet) {
    // From the first DATA block on the plan says what each block is: a block tagged as one of the
    // leading blocks there (a stale or misplaced copy) changes neither the configuration, and so
    // the samples' layout, nor the calibration.
    int piece = -1;
    if (std::memcmp(block, "WMTK0007", 8) == 0) return handle_header(block);
    if ((piece = blob_piece(block, "CAL", 3)) >= 0) {
        factory_.take(block, piece);
    } else if ((piece = blob_piece(block, "UCD", 3)) >= 0) {
        user_.take(block, piece);
    } else if (has_tag(block, "CONF")) {
        handle_conf(block);
    } else if (has_tag(block, "DATA")) {
        return handle_data(quiet);
    }
    // Blocks after the leading ones that are not DATA blocks were said by the walk.
    return WMTK_OK;
}

int Converter0007::run(bool* quiet) {
    set_up();
    info_->data_mode = DATA_MODE_LOGGED;
    std::memcpy(info_->sd_file_version, "WMTK0007", 9);
    FILE* fin = p_->fin;
    // Until the first DATA block shows where the samples end, every block counts, also a cut one.
    RecordingEnd size;
    if (fin == nullptr || !find_recording_end(fin, 0, &size)) return WMTK_FILE_ERROR;
    n_blocks_ = size.last_whole + (size.trailing > 0 ? 1 : 0);
    if (n_blocks_ <= kFirstDataBlock) {
        report_nblocks(fin, n_blocks_);
        return WMTK_FILE_ERROR;
    }
    if (fseeko(fin, 0, SEEK_SET) != 0) return WMTK_FILE_ERROR;
    uint8_t block[kBlockSize];
    if (std::fread(block, 1, kBlockSize, fin) != kBlockSize) {
        report_refusal(fin, "Failed to read block in infile: its header block\n");
        return WMTK_FILE_ERROR;
    }
    wmtk_log_debug("orientation model: %d\n", static_cast<int>(info_->orientation_model));
    // The leading blocks in file order up to the first DATA block, which converts the recording.
    for (;;) {
        ++block_count_;
        if (p_->progress != nullptr) {
            const double percent = static_cast<double>(block_count_) * 100.0 / static_cast<double>(n_blocks_ + 1);
            p_->progress->percent_complete = percent > 100.0 ? 100.0 : percent;
        }
        const int status = handle_block(block, quiet);
        if (status != WMTK_OK) return status;
        if (planned_) break;
        const std::size_t got = std::fread(block, 1, kBlockSize, fin);
        if (got != kBlockSize) {
            if (!std::feof(fin)) {
                report_refusal(fin, "Failed to read block in in_file: the block at byte %" PRId64 "\n",
                               block_count_ * static_cast<int64_t>(kBlockSize));
                return WMTK_FILE_ERROR;
            }
            break;
        }
    }
    if (planned_ && !plan_.kept.empty() && plan_.kept.back().sync < p_->sync_start_v1) {
        wmtk_log_debug("End of recording is earlier than start of desired section\n");
    }
    p_->samples_stored = static_cast<uint64_t>(p_->fout_hdf > 0 ? hdf_rows_ : sample_count_);
    wmtk_log_info("Successfully converted file\n");
    return WMTK_OK;
}

}  // namespace

extern "C" int wmtk_convert_raw_0007(wmtk_conversion_parameter_t* params) {
    WMTK_CHECK_NULL(params);
    WMTK_CHECK_NULL(params->info);
    std::unique_ptr<Converter0007> converter(new (std::nothrow) Converter0007(params));
    if (!converter) return WMTK_MEMORY_ALLOCATION_ERROR;
    bool quiet = false;
    const int status = converter->run(&quiet);
    converter->release();
    if (status != WMTK_OK && !quiet) {
        char name[wmtk::v1file::kNameRoom];
        wmtk_log_error("Error in wmtk_convert_raw_0007(), %d %s, recording '%s'\n", status, wmtk_status_text(status),
                       wmtk::v1file::stream_name(params->fin, name, sizeof name));
    }
    return status;
}
