// Converters of the older first-generation formats "WMTK0004" to "WMTK0006": every record of the
// recording, no window, no button state. Kept for direct callers; conversion runs refuse these
// formats.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_csv.h>
#include <wmtk/wmtk_api_hdf.h>
#include <wmtk/wmtk_api_orientation.h>
#include <wmtk/wmtk_api_recording.h>
#include <wmtk/wmtk_types_recording.h>

#include "calibration/wmtk_compensation_batch.h"
#include "foundation/wmtk_internal.h"
#include "recording/hdf/data_app_hdf_dispatch.h"
#include "recording/raw_v1/data_app_v1.h"
#include "recording/common/data_app_guard.h"
#include "recording/hdf/wmtk_hdf_toolkit.h"

namespace {

using namespace wmtk::v1file;

constexpr uint32_t kMaxRecords = 80;
// These formats record at 128 Hz: 20 sync counts a sample, whatever rate the header names.
constexpr uint64_t kSyncStep = 20;
constexpr uint16_t kFormatRate = kOldFormatRate;

// DATA block head of these formats.
constexpr std::size_t kOptionalData = 18;
constexpr std::size_t kTemperatureSum = 24;

// "WMTK0004": header and calibration pieces.
namespace v4 {
constexpr std::size_t kRateCode = 12;
constexpr std::size_t kDecimationCode = 13;
constexpr std::size_t kFlags = 14;
constexpr std::size_t kFirmware[3] = {16, 144, 272};
constexpr std::size_t kCalibrationVersion = 400;
constexpr std::size_t kBlobHead = 404;
constexpr std::size_t kBlobHeadLength = 108;
constexpr std::size_t kPieceOffset = 8;
constexpr std::size_t kPieceLength = 504;
constexpr std::size_t kLastPieceLength = 428;
constexpr int kPieces = 4;  // "CAL0" to "CAL3" after the header's part
// What makes a "WMTK0004" calibration whole, for the line that refuses one that is not.
constexpr const char* kWholeFrom = "the header and CAL0 to CAL3";
}  // namespace v4

// What tells the three formats apart.
struct OldFormat {
    int version;  // 4, 5 or 6
    const char* magic;
    uint32_t newest_recording_calibration;  // the recording's calibration is used up to this header version
    uint32_t forced_version;                // calibration versions set when no SI values are stored
    bool buffered;                          // up to 80 records a block, one HDF5 write per block
    int progress_divisor_extra;             // percent = block_count * 100 / (nBlocks + this); -1: no progress
};

constexpr OldFormat kFormats[] = {
    {4, "WMTK0004", 4, 4, false, -1},
    {5, "WMTK0005", 5, 5, false, 0},
    {6, "WMTK0006", 5, 5, true, 1},
};

struct OldArgs {
    FILE* in_file;
    wmtk_device_info_t* info;
    FILE* out_file_csv;
    hid_t out_file_hdf;
    bool store_raw, store_si, store_filtered, compress;
    char csv_delimiter;
    wmtk_progress_t* progress;
    int dechop_raw_magnetometer;
};

class OldConverter {
public:
    OldConverter(const OldFormat& format, const OldArgs& args) : f_(format), a_(args), info_(args.info) {
        if (format.version == 4) factory_.pieces = v4::kPieces;
    }
    int run();
    void release() { wmtk_cleanup_orientation_info(&state_.orientation_info); }

private:
    void header_0004(const uint8_t* block);
    void header_0005(const uint8_t* block);
    void settle_rate(unsigned stored);
    void piece_0004(const uint8_t* block);
    int set_up_calibration();
    int handle_data(const uint8_t* block);
    void fill(wmtk_record_t& r, const uint8_t*& s, const uint8_t* block, uint32_t k, uint32_t n) const;
    [[nodiscard]] int write_out(wmtk_record_t* records, uint32_t count);

    const OldFormat& f_;
    OldArgs a_;
    wmtk_device_info_t* info_;
    wmtk_record_t rec_[kMaxRecords] = {};
    wmtk_sensor_compensation_t sensor_comp_ = {};
    wmtk_device_state_data_t state_ = {};
    BlobPieces factory_;  // the recording's own calibration
    uint32_t header_calibration_version_ = 0;
    bool calibration_ready_ = false;
    bool conf_read_ = false;
    bool rate_replaced_ = false;  // the header's rate was said to be replaced
    int sample_number_ = 0;
};

void OldConverter::header_0004(const uint8_t* block) {
    info_->device_id = get_u32(block + header::kDeviceId);
    std::snprintf(info_->case_id, sizeof info_->case_id, "SI-%06u", static_cast<unsigned>(info_->device_id % 1000000));
    std::memcpy(info_->device_label, info_->case_id, sizeof info_->device_label);
    info_->sample_rate = static_cast<uint16_t>(
        wmtk_monitor_output_select_rate_t_to_int(static_cast<wmtk_monitor_output_select_rate_t>(block[v4::kRateCode])));
    settle_rate(block[v4::kRateCode]);
    info_->decimation_rate = static_cast<WMTK_Decimation_Rates>(block[v4::kDecimationCode]);
    const uint16_t flags = get_u16(block + v4::kFlags);
    info_->time_good_flag = (flags & 0x1u) != 0;
    info_->decimation_bypass_flag = (flags & 0x8u) != 0;
    char* const firmware[] = {info_->firmware_version_string1, info_->firmware_version_string2,
                              info_->firmware_version_string3};
    for (int i = 0; i < 3; ++i) {
        std::memcpy(firmware[i], block + v4::kFirmware[i], header::kFirmwareLength);
        firmware[i][header::kFirmwareLength] = '\0';
    }
    header_calibration_version_ = get_u32(block + v4::kCalibrationVersion);
    // The header's part of the calibration: read, since its version is what lets the recording's
    // calibration be used at all.
    std::memcpy(factory_.bytes, block + v4::kBlobHead, v4::kBlobHeadLength);
}

// "CAL0" to "CAL3" by their tags; the last piece may also be a block that starts with 0, taken
// for it when it follows "CAL2" and no "CAL3" came.
void OldConverter::piece_0004(const uint8_t* block) {
    int piece = blob_piece(block, "CAL", 3);
    if (piece < 0 && block[0] == 0 && (factory_.seen & 0x4u) != 0 && (factory_.seen & 0x8u) == 0) piece = 3;
    if (piece < 0 || piece >= v4::kPieces) return;
    const std::size_t at = v4::kBlobHeadLength + static_cast<std::size_t>(piece) * v4::kPieceLength;
    factory_.put(piece, block + v4::kPieceOffset, at, piece < 3 ? v4::kPieceLength : v4::kLastPieceLength);
}

void OldConverter::header_0005(const uint8_t* block) {
    read_header_identity(block, info_);
    header_calibration_version_ = get_u32(block + header::kCalibrationVersion);
    settle_rate(info_->sample_rate);
}

// A sample's time does not depend on the header's rate in these formats (20 sync counts a
// sample); only the compensation's filters and the orientation tracker read the rate, and size
// their windows by it. A rate no sensor records at (0 or above the sync clock's 2560 Hz, or a
// "WMTK0004" rate code `stored` that names no rate) comes from a damaged header: the recording is
// converted at the formats' own 128 Hz, the samples' true spacing, with one warning.
void OldConverter::settle_rate(unsigned stored) {
    if (old_format_rate(info_->sample_rate) == info_->sample_rate) return;
    info_->sample_rate = kFormatRate;
    if (rate_replaced_) return;
    rate_replaced_ = true;
    char name[kNameRoom];
    if (f_.version == 4) {
        wmtk_log_warning("Recording '%s': its header's rate code %u names no sample rate; its samples are %" PRIu64
                         " sync counts apart, so it is converted at %u Hz\n",
                         stream_name(a_.in_file, name, sizeof name), stored, kSyncStep, unsigned{kFormatRate});
    } else {
        wmtk_log_warning(
            "Recording '%s': its header's sample rate %u Hz is out of range (1 to %u Hz); its samples are %" PRIu64
            " sync counts apart, so it is converted at %u Hz\n",
            stream_name(a_.in_file, name, sizeof name), stored, kSyncCountsPerSecond, kSyncStep, unsigned{kFormatRate});
    }
}

// The recording's calibration when the caller's is older than the header's and the header's
// version is one these formats stored, else the caller's; then the compensation record. The
// recording's calibration is used only when each of its pieces was read: one that is not whole
// refuses the recording before any sample.
int OldConverter::set_up_calibration() {
    calibration_ready_ = true;
    const bool recordings_own = info_->calibration_version_number < header_calibration_version_ &&
                                header_calibration_version_ >= 4 &&
                                header_calibration_version_ <= f_.newest_recording_calibration;
    if (!factory_.whole()) {
        const char* const whole_from = f_.version == 4 ? v4::kWholeFrom : "CAL0 to CAL4";
        if (recordings_own) {
            report_partial_calibration(a_.in_file, factory_, PartialCalibration::refused, whole_from);
            return WMTK_UNKNOWN_CALIBRATION_DATA_STRUCTURE;
        }
        report_partial_calibration(a_.in_file, factory_, PartialCalibration::not_needed, whole_from);
    }
    if (recordings_own) {
        std::memcpy(info_->calibration_binary_blob, factory_.bytes, kBlobSize);
        info_->calibration_version_number = header_calibration_version_;
    }
    if (a_.store_si && (info_->calibration_version_number < 4 || info_->calibration_version_number > 6)) {
        return WMTK_UNSUPPORTED_CALIBRATION_DATA_VERSION;
    }
    wmtk_calibration_data_t detected;
    std::memset(&detected, 0, sizeof detected);
    (void)wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(info_->calibration_binary_blob, &detected);
    (void)wmtk_copy_calibration_response(&sensor_comp_, &detected);  // a refused record fails compensation
    if (!a_.store_si) {
        sensor_comp_.converted_calibration_version = f_.forced_version;
        sensor_comp_.raw_calibration_version = f_.forced_version;
    }
    if (f_.version == 4 || info_->decimation_bypass_flag || info_->decimation_factor != 0) return WMTK_OK;
    report_refusal(a_.in_file, "Header decimation factor is 0 without decimation bypass\n");
    return WMTK_FILE_ERROR;
}

void OldConverter::fill(wmtk_record_t& r, const uint8_t*& s, const uint8_t* block, uint32_t k, uint32_t n) const {
    const uint16_t flags = get_u16(block + data::kFlags);
    std::memset(&r, 0, sizeof r);
    r.gyro_temperature_sensor_selected = true;
    r.sync_val64 = get_u64(block + data::kSync) + kSyncStep * k;
    if (f_.version != 4) {
        r.flags = flags & 0x0Fu;
        r.opt_select = static_cast<uint8_t>(flags >> 8);
        r.optional_data = get_u16(block + kOptionalData);
    }
    // The block carries one temperature: its sum over the block's raw readings.
    const double divisor = info_->decimation_bypass_flag || info_->decimation_factor == 0
                               ? static_cast<double>(n)
                               : static_cast<double>(info_->decimation_factor) * n;
    r.temperature = static_cast<double>(get_u32(block + kTemperatureSum)) / divisor;
    r.temperature_isPopulated = k == 0;
    r.accl_isPopulated = info_->accelerometer_enabled_flag;
    r.gyro_isPopulated = info_->gyroscope_enabled_flag;
    r.mag_isPopulated = info_->magnetometer_enabled_flag;
    r.accl_full_scale_mode = info_->accelerometer_full_scale_flag;
    read_sample_axes(r, *info_, s, true);
}

// Both outputs get every record of the call; the first failed write is the result.
int OldConverter::write_out(wmtk_record_t* records, uint32_t count) {
    int status = WMTK_OK;
    const auto keep = [&status](int written) {
        if (status == WMTK_OK) status = written;
    };
    if (f_.buffered) {
        for (uint32_t k = 0; k < count; ++k) {
            if (a_.out_file_csv != nullptr) {
                keep(wmtk_write_record_csv(a_.out_file_csv, info_, &records[k], sample_number_ + static_cast<int>(k), 1,
                                           a_.store_raw, a_.store_si, a_.csv_delimiter));
            }
        }
        if (a_.out_file_hdf > 0 && count > 0) {
            keep(wmtk_write_record_list_hdf2(a_.out_file_hdf, info_, records, sample_number_, 1,
                                             static_cast<int>(count), a_.store_raw, a_.store_si, a_.store_filtered,
                                             a_.compress, false));
        }
        sample_number_ += static_cast<int>(count);
        return status;
    }
    for (uint32_t k = 0; k < count; ++k) {
        if (a_.out_file_hdf > 0) {
            keep(wmtk_write_record_hdf2(a_.out_file_hdf, info_, &records[k], sample_number_, 1, a_.store_raw,
                                        a_.store_si, a_.store_filtered, a_.compress));
        }
        if (a_.out_file_csv != nullptr) {
            keep(wmtk_write_record_csv(a_.out_file_csv, info_, &records[k], sample_number_, 1, a_.store_raw,
                                       a_.store_si, a_.csv_delimiter));
        }
        ++sample_number_;
    }
    return status;
}

int OldConverter::handle_data(const uint8_t* block) {
    if (f_.version != 4 && !conf_read_) {
        // The enable flags come from the configuration block: without it the samples' layout is
        // unknown.
        report_unread_conf(a_.in_file, kConfBlock0005);
        return WMTK_FILE_ERROR;
    }
    if (!calibration_ready_) {
        const int status = set_up_calibration();
        if (status != WMTK_OK) return status;
    }
    const uint32_t n = get_u16(block + data::kCount);
    if (f_.version == 4) {
        // Enable flags, full scale and temperature sensor travel in each block's flags.
        const uint16_t flags = get_u16(block + data::kFlags);
        info_->gyroscope_enabled_flag = (flags & 0x02u) != 0;
        info_->magnetometer_enabled_flag = (flags & 0x04u) != 0;
        info_->accelerometer_full_scale_flag = (flags & 0x08u) != 0;
        info_->accelerometer_enabled_flag = (flags & 0x20u) != 0;
        info_->selected_temperature_sensor = (flags & 0x100u) != 0 ? WMTK_TEMP_SENSOR_GYRO : WMTK_TEMP_SENSOR_MSP;
    }
    const std::size_t sample_size =
        6 * (std::size_t{info_->accelerometer_enabled_flag} + info_->gyroscope_enabled_flag) +
        (info_->magnetometer_enabled_flag ? 8 : 0);
    if (n > kMaxRecords || n * sample_size > kMaxSampleBytes) {
        // Nothing of a block that would overrun the record buffer or its sample area is read.
        report_refusal(a_.in_file, "ERROR: buffer bounds check, block_sample_count >= WMTK_0007_MAX_RECORDS\n");
        return WMTK_BUFFER_VALIDATION;
    }
    const uint8_t* s = block + data::kSamples;
    const int dechop = a_.dechop_raw_magnetometer;
    if (f_.buffered) {
        for (uint32_t k = 0; k < n; ++k) fill(rec_[k], s, block, k, n);
        (void)wmtk::compensation::compensate_records(&sensor_comp_, &state_, info_, rec_, n, dechop, nullptr);
        return write_out(rec_, n);
    }
    for (uint32_t k = 0; k < n; ++k) {
        fill(rec_[0], s, block, k, n);
        (void)wmtk::compensation::compensate_records(&sensor_comp_, &state_, info_, rec_, 1, dechop, nullptr);
        const int status = write_out(rec_, 1);
        if (status != WMTK_OK) return status;
    }
    return WMTK_OK;
}

int OldConverter::run() {
    std::memset(&state_, 0, sizeof state_);
    state_.first_sample = true;
    state_.mag_buffer_index = -1;
    state_.orientation_info.model = info_->orientation_model;
    int64_t last = -1;
    if (!last_whole_block(a_.in_file, &last, false) || fseeko(a_.in_file, 0, SEEK_SET) != 0) {
        report_refusal(a_.in_file, "Failed to seek in file.\n");
        return WMTK_FILE_ERROR;
    }
    uint8_t block[kBlockSize];
    int64_t block_count = 0;
    while (std::fread(block, 1, kBlockSize, a_.in_file) == kBlockSize) {
        ++block_count;
        if (a_.progress != nullptr && f_.progress_divisor_extra >= 0 && last + f_.progress_divisor_extra > 0) {
            const double percent =
                static_cast<double>(block_count) * 100.0 / static_cast<double>(last + f_.progress_divisor_extra);
            a_.progress->percent_complete = percent > 100.0 ? 100.0 : percent;
        }
        int status = WMTK_OK;
        int piece = -1;
        if (std::memcmp(block, f_.magic, 8) == 0) {
            if (f_.version == 4) {
                header_0004(block);
            } else {
                header_0005(block);
            }
        } else if (has_tag(block, "DATA")) {
            status = handle_data(block);
        } else if (f_.version == 4) {
            piece_0004(block);
        } else if ((piece = blob_piece(block, "CAL", 3)) >= 0) {
            factory_.take(block, piece);
        } else if (has_tag(block, "CONF")) {
            read_conf(block, info_, false);
            conf_read_ = true;
            if (f_.version == 5) {
                std::memcpy(info_->device_label, info_->case_id, sizeof info_->device_label);
                wmtk_log_debug("Read timezone as %d\n", static_cast<int>(info_->timezone));
            }
        }
        if (status != WMTK_OK) return status;
    }
    wmtk_log_info("Successfully converted file\n");
    return WMTK_OK;
}

[[nodiscard]] int convert_old(int version, const OldArgs& args) {
    WMTK_CHECK_NULL(args.in_file);
    WMTK_CHECK_NULL(args.info);
    const OldFormat* format = nullptr;
    for (const OldFormat& f : kFormats) {
        if (f.version == version) format = &f;
    }
    std::unique_ptr<OldConverter> converter(new (std::nothrow) OldConverter(*format, args));
    if (!converter) return WMTK_MEMORY_ALLOCATION_ERROR;
    const int status = converter->run();
    converter->release();
    return status;
}

}  // namespace

extern "C" {

int wmtk_convert_raw_0006(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                          bool store_raw, bool store_si, bool store_filtered, bool compress, char csv_delimiter,
                          wmtk_progress_t* progress, int dechop_raw_magnetometer) try {
    wmtk_hdf_quiet quiet;
    return convert_old(6, {in_file, info, out_file_csv, out_file_hdf, store_raw, store_si, store_filtered, compress,
                           csv_delimiter, progress, dechop_raw_magnetometer});
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_convert_raw_0006");
}

int wmtk_convert_raw_0005(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                          bool store_raw, bool store_si, bool store_filtered, bool compress, char csv_delimiter,
                          wmtk_progress_t* progress, int dechop_raw_magnetometer) try {
    wmtk_hdf_quiet quiet;
    return convert_old(5, {in_file, info, out_file_csv, out_file_hdf, store_raw, store_si, store_filtered, compress,
                           csv_delimiter, progress, dechop_raw_magnetometer});
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_convert_raw_0005");
}

int wmtk_convert_raw_0004(FILE* in_file, wmtk_device_info_t* info, FILE* out_file_csv, hid_t out_file_hdf,
                          bool store_raw, bool store_si, bool store_filtered, bool compress, char csv_delimiter,
                          int dechop_raw_magnetometer) try {
    wmtk_hdf_quiet quiet;
    return convert_old(4, {in_file, info, out_file_csv, out_file_hdf, store_raw, store_si, store_filtered, compress,
                           csv_delimiter, nullptr, dechop_raw_magnetometer});
} catch (...) {
    return wmtk_status_of_current_exception("wmtk_convert_raw_0004");
}

}  // extern "C"
