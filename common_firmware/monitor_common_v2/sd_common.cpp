// Structure reader of the storage-card recordings, shared with the sensor firmware.

#include "sd_common.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "v2_common_misc.h"
#include "v2_report.h"

namespace {

constexpr int kDebug = V2_REPORT_DEBUG;
constexpr int kError = V2_REPORT_ERROR;

// Gives -1 when the position cannot be taken; next_read_sample treats a negative position as the
// end of the scan.
off_t tell(FILE* fh) { return ftello(fh); }

// True only when every requested byte arrived; the count of bytes read is dropped, so callers
// cannot tell a short read from a failed one.
bool read_exact(FILE* fh, void* dest, std::size_t size) {
    unsigned int got = 0;
    return f_read(fh, dest, static_cast<int>(size), &got) == 0;
}

// Checks a structure header read at p; logs the failing check. A size of 0 is refused too: such a
// structure cannot be stepped over.
bool structure_header_ok(const sd_card_data_header_t& h, off_t p, bool within_block_checked = false) {
    // Checks run in a fixed order (magic, size limit, type, zero size, block crossing), and only
    // the first failure is logged.
    if (h.magic_number != SD_STRUCTURE_MAGIC_NUMBER) {
        v2_report(kError, "Error Event: ERROR_EMMC_BAD_MAGIC1\n");
        return false;
    }
    if (h.payload_size > SD_STRUCTURE_MAX_SIZE) {
        v2_report(kError, "Error Event: ERROR_EMMC_PAYLOAD_TOO_BIG\n");
        return false;
    }
    if (h.structure_type > SD_STRUCTURE_TYPE_LAST_BUTTON_PRESS_OFFSET) {
        v2_report(kError, "Error Event: ERROR_EMMC_BAD_STRUCT_TYPE\n");
        return false;
    }
    const char* type_text = wmtk_sd_structure_type_t_to_str(static_cast<sd_structure_type_t>(h.structure_type));
    if (h.payload_size == 0) {
        v2_report(kError, "ERROR: Structure of size 0 at data_offset=%" PRId64 ", data_type=%s\n",
                  static_cast<int64_t>(p), type_text);
        return false;
    }
    // The flag skips only the block-crossing test; magic, size and type are still checked.
    if (within_block_checked) return true;
    // Example: p=1000 and size 40 give end 1040, start block 1000/512=1 and end block 1039/512=2,
    // so the structure is refused. With size 24, end-1 is 1023, still block 1, so it is accepted.
    const off_t end = p + h.payload_size;
    const off_t start_block = p / SAMPLE_DATA_BLOCK_SIZE;
    const off_t end_block = (end - 1) / SAMPLE_DATA_BLOCK_SIZE;
    if (start_block != end_block) {
        v2_report(kError,
                  "ERROR: Data crossed a block boundry. data_offset=%" PRId64 ", end_data_offset=%" PRId64
                  ", start_block=%" PRId64 ", end_block=%" PRId64 ", data_type=%s\n",
                  static_cast<int64_t>(p), static_cast<int64_t>(end), static_cast<int64_t>(start_block),
                  static_cast<int64_t>(end_block), type_text);
        v2_report(kError, "Error Event: ERROR_EMMC_DATA_BOUNDRY\n");
        return false;
    }
    return true;
}

// Expects the stream at the structure's header and reads all 36 bytes into scratch. Fields of *out
// that are not set here keep their earlier values, and the range flag is ORed into the existing
// flags.
bool read_range(FILE* fh, host_stream_data_sample_t* out, sd_card_large_data_union_t* scratch) {
    if (!read_exact(fh, &scratch->range_data, sizeof scratch->range_data)) {
        v2_report(kError, "Error Event: ERROR_EMMC_HEADER_RD_FAIL\n");
        return false;
    }
    const sd_card_range_data_t& r = scratch->range_data;
    const sd_range_data_t range = r.ranging_data_value;
    v2_report(kDebug, "Ranging data: %" PRIu64 "m, ID=%u\n", range.anchor_timestamp, range.remote_device_id);
    out->device_id = r.device_id;
    filtered_data_sample_t& s = out->data_sample;
    s.flags = s.flags | FILTERED_DATA_SAMPLE_FLAGS_RANGE_DATA;
    s.wireless_sync_time_us = range.wireless_sync_time_us;
    s.microcontroller_time_us = range.stm32_time_us;
    s.data.range_data_value.wireless_sync_time_us = range.wireless_sync_time_us;
    s.data.range_data_value.stm32_time_us = range.stm32_time_us;
    s.data.range_data_value.remote_device_id = range.remote_device_id;
    s.data.range_data_value.anchor_timestamp = range.anchor_timestamp;
    return true;
}

bool read_data(FILE* fh, host_stream_data_sample_t* out, sd_card_file_structure_header_t* config,
               sd_card_large_data_union_t* scratch) {
    // Zeroing keeps the reading slots beyond this file's sensor counts at zero bytes instead of
    // leftovers from an earlier structure that shared the scratch.
    std::memset(scratch, 0, sizeof *scratch);
    std::uint8_t* bytes = scratch->bytes;
    bool ok = true;
    // A failed read is logged and marked, but the following reads still run, so every failing part
    // gets its own log line.
    if (!read_exact(fh, bytes, sizeof(sd_card_data_header_t))) {
        v2_report(kError, "Error Event: ERROR_EMMC_HEADER_RD_FAIL\n");
        ok = false;
    }
    // These 32 bytes land at offset 4 and fill device_id through flags, ending at the raw readings
    // at offset 36.
    if (!read_exact(fh, bytes + sizeof(sd_card_data_header_t), SD_CARD_DATA_SAMPLE_HEAD_SIZE)) {
        v2_report(kError, "Error Event: ERROR_EMMC_DATA_HD_RD_FAIL\n");
        ok = false;
    }
    // In the file each raw reading takes 10 bytes and each SI reading 8. The in-memory room is 60
    // and 56 bytes, so this accepts at most 6 raw and 7 SI sensors.
    const unsigned raw_size = 10u * config->data.v2_0.num_raw_sensors;
    const unsigned si_size = 8u * config->data.v2_0.num_si_sensors;
    constexpr unsigned kRawRoom = sizeof(raw_generic_sample_t) * MAX_SD_CARD_RAW_SENSORS;
    constexpr unsigned kSiRoom = sizeof(si_generic_fixed_point_sample_t) * MAX_SD_CARD_SI_SENSORS;
    // Returns before reading any readings; the caller still seeks to the end of the structure.
    if (raw_size > kRawRoom || si_size > kSiRoom) {
        v2_report(kError, "Error Event: ERROR_EMMC_SAMPLE_SIZE\n");
        v2_report(
            kError,
            "raw_samples_size = %u, si_samples_size = %u, MAX_SD_CARD_RAW_SENSORS=%u, MAX_SD_CARD_SI_SENSORS = %u, "
            "raw_size = %u, si_size = %u\n",
            raw_size, si_size, MAX_SD_CARD_RAW_SENSORS, MAX_SD_CARD_SI_SENSORS, kRawRoom, kSiRoom);
        return false;
    }
    // The SI readings come straight after the raw ones in the stream, but they go to si_data's
    // fixed offset in memory.
    if (raw_size > 0 && !read_exact(fh, bytes + offsetof(sd_card_data_sample_t, raw_data), raw_size)) {
        v2_report(kError, "Error Event: ERROR_EMMC_RAW_SAMP_RD_FAIL\n");
        ok = false;
    }
    if (si_size > 0 && !read_exact(fh, bytes + offsetof(sd_card_data_sample_t, si_data), si_size)) {
        v2_report(kError, "Error Event: ERROR_EMMC_SI_SAMP_RD_FAIL\n");
        ok = false;
    }
    // Conversion happens only when every part arrived, so *out is untouched after a failed read.
    if (ok) sdcard_sd_sample_to_host(&scratch->data_sample, out, config);
    return ok;
}

bool read_compressed(FILE* fh, unsigned structure_size, sd_card_compressed_data_samples_t* dest) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(dest);
    struct Piece {
        std::size_t offset;
        std::size_t size;
    };
    // Three fixed pieces go to their in-memory offsets: the structure header, then 12 bytes of
    // device_id and sync_epoch_ms_offset, then the records header. Only what follows is
    // variable-length.
    constexpr Piece kPieces[] = {
        {0, sizeof(sd_card_data_header_t)},
        {offsetof(sd_card_compressed_data_samples_t, device_id), 12},
        {offsetof(sd_card_compressed_data_samples_t, compressed_data), sizeof(v2_compressed_records_header_t)},
    };
    bool ok = true;
    unsigned counted = 0;
    for (const Piece& piece : kPieces) {
        unsigned int got = 0;
        if (f_read(fh, bytes + piece.offset, static_cast<int>(piece.size), &got) != 0) {
            v2_report(kError, "Error Event: ERROR_EMMC_FF_READ\n");
            ok = false;
        }
        // Bytes are counted as they arrive, short reads included, so the remainder is taken from
        // what was actually consumed.
        counted += got;
    }
    // A structure shorter than its head leaves a negative remainder, refused like an oversized one.
    const std::int64_t remaining = static_cast<std::int64_t>(structure_size) - counted;
    // The upper bound keeps the variable part inside the fixed data buffer.
    if (remaining < 0 || remaining > COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE) {
        v2_report(kError,
                  "ERROR reading compressed data into compressed structure buffer, insufficient space. "
                  "bytes_remaining_in_structure=%u, buffer_size=%u\n",
                  static_cast<unsigned>(remaining), static_cast<unsigned>(COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE));
        v2_report(kError, "Error Event: ERROR_EMMC_FF_READ\n");
        return false;
    }
    if (remaining > 0 && !read_exact(fh, dest->compressed_data.data_buffer, static_cast<std::size_t>(remaining))) {
        v2_report(kError, "Error Event: ERROR_EMMC_FF_READ\n");
        ok = false;
    }
    return ok;
}

}  // namespace

extern "C" {

// The count is zeroed before the argument checks, so it reads 0 on rejected arguments. A short
// read, including end of file, gives 1 with the partial count stored.
int f_read(FILE* stream, void* data, int size, unsigned int* bytes_written) {
    unsigned int ignored = 0;
    unsigned int* count = bytes_written != nullptr ? bytes_written : &ignored;
    *count = 0;
    if (stream == nullptr || data == nullptr || size < 0) return 1;
    const std::size_t s = std::fread(data, 1, static_cast<std::size_t>(size), stream);
    *count = static_cast<unsigned int>(s);
    if (s != static_cast<std::size_t>(size)) {
        v2_report(kDebug, "fread error, s=%d, size=%d\n", static_cast<int>(s), size);
        return 1;
    }
    return 0;
}

// Offsets are always absolute, from the start of the file.
int f_lseek(FILE* fh, off_t offset) {
    if (fh == nullptr) return -1;
    return fseeko(fh, offset, SEEK_SET);
}

// Restores the starting position after seeking to the end. The result is -1 if any of the three
// position steps fails.
off_t f_size(FILE* fh) {
    if (fh == nullptr) return -1;
    const off_t here = ftello(fh);
    if (here < 0 || fseeko(fh, 0, SEEK_END) != 0) return -1;
    const off_t size = ftello(fh);
    if (fseeko(fh, here, SEEK_SET) != 0) return -1;
    return size;
}

bool sdcard_read_file_header(FILE* fh, sd_card_file_structure_header_t* header) {
    if (fh == nullptr || header == nullptr) return false;
    unsigned int got = 0;
    const int r = f_read(fh, header, static_cast<int>(sizeof *header), &got);
    if (r != 0) {
        v2_report(kDebug, "File header read error, r=%u\n", static_cast<unsigned>(r));
        return false;
    }
    if (got != sizeof *header) {
        v2_report(kDebug, "File header read error, num_bytes_written=%u, sizeof(*header)=%u\n", got,
                  static_cast<unsigned>(sizeof *header));
        return false;
    }
    return true;
}

// sdcard_next_read_sample, where the caller may have checked that the structure at the current
// position lies within one block of its own file (`first_checked`).
static bool next_read_sample(FILE* fh, host_stream_data_sample_t* host_data_out,
                             sd_card_compressed_data_samples_t* dest_compressed_data,
                             sd_card_file_structure_header_t* header_config, sd_card_large_data_union_t* temp_data_ptr,
                             bool first_checked) {
    // Either output may be null. With both null, no structure is wanted, so the loop skips
    // structures until the end of the file or a bad header.
    if (fh == nullptr || header_config == nullptr || temp_data_ptr == nullptr) return false;
    // Cleared once per call, before the scan, not per structure skipped.
    if (dest_compressed_data != nullptr) std::memset(dest_compressed_data, 0, sizeof *dest_compressed_data);
    // The end of the file is found by comparing positions, so a clean end returns false without
    // any read error being logged.
    const off_t file_size = f_size(fh);
    if (file_size < 0) return false;

    for (;;) {
        const off_t p = tell(fh);
        if (p < 0 || p >= file_size) return false;
        // Start of the next 512-byte block, e.g. p=1000 gives 1*512+512=1024. This is where the
        // scan resumes after a bad header, so a later call can go on from there.
        const off_t next_block = p / SAMPLE_DATA_BLOCK_SIZE * SAMPLE_DATA_BLOCK_SIZE + SAMPLE_DATA_BLOCK_SIZE;

        sd_card_data_header_t h{};
        if (!read_exact(fh, &h, sizeof h)) {
            v2_report(kError, "Error Event: ERROR_EMMC_FAILED_READ_RECORD\n");
            f_lseek(fh, next_block);
            return false;
        }
        // The caller's check covers only the first structure at the starting position; every
        // structure skipped past afterwards gets the full block test.
        const bool checked = first_checked;
        first_checked = false;
        if (!structure_header_ok(h, p, checked)) {
            f_lseek(fh, next_block);
            return false;
        }
        const unsigned size = h.payload_size;
        const auto type = static_cast<sd_structure_type_t>(h.structure_type);
        const bool wanted_sample =
            host_data_out != nullptr && (type == SD_STRUCTURE_TYPE_DATA || type == SD_STRUCTURE_TYPE_DATA_RANGE);
        const bool wanted_block = dest_compressed_data != nullptr && type == SD_STRUCTURE_TYPE_DATA_COMPRESSED;
        // A structure that is not wanted is stepped over by its size. Since a zero size was
        // refused above, each pass moves the position forward.
        if (!wanted_sample && !wanted_block) {
            if (f_lseek(fh, p + size) != 0) return false;
            continue;
        }

        // Seeks back because each reader reads the structure from its own header.
        if (f_lseek(fh, p) != 0) return false;
        bool ok = false;
        if (type == SD_STRUCTURE_TYPE_DATA_RANGE) {
            ok = read_range(fh, host_data_out, temp_data_ptr);
        } else if (type == SD_STRUCTURE_TYPE_DATA) {
            ok = read_data(fh, host_data_out, header_config, temp_data_ptr);
        } else {
            ok = read_compressed(fh, size, dest_compressed_data);
        }
        // Seeks past the whole structure whatever the reader consumed. A DATA structure larger
        // than 36+10R+8S bytes, or a reader that stopped early, still leaves the stream at the
        // next structure.
        if (f_lseek(fh, p + size) != 0) return false;
        return ok;
    }
}

bool sdcard_next_read_sample(FILE* fh, host_stream_data_sample_t* host_data_out,
                             sd_card_compressed_data_samples_t* dest_compressed_data,
                             sd_card_file_structure_header_t* header_config, sd_card_large_data_union_t* temp_data_ptr,
                             void* chp) {
    (void)chp;
    // Passes false, so even the first structure must lie within one block counted from the start
    // of the file.
    return next_read_sample(fh, host_data_out, dest_compressed_data, header_config, temp_data_ptr, false);
}

bool sdcard_read_whole_sample(FILE* fh, host_stream_data_sample_t* host_data_out,
                              sd_card_compressed_data_samples_t* dest_compressed_data,
                              sd_card_file_structure_header_t* header_config,
                              sd_card_large_data_union_t* temp_data_ptr) {
    // Passes true, so the first structure skips the block test measured from the start of the
    // combined file.
    return next_read_sample(fh, host_data_out, dest_compressed_data, header_config, temp_data_ptr, true);
}

void sdcard_sd_sample_to_host(const sd_card_data_sample_t* src, host_stream_data_sample_t* dest,
                              sd_card_file_structure_header_t* header_config) {
    if (src == nullptr || dest == nullptr || header_config == nullptr) return;
    // The whole destination is cleared first, so queue slots and SI slots with no reading stay
    // zero.
    std::memset(dest, 0, sizeof *dest);
    filtered_data_sample_t& s = dest->data_sample;
    s.sync_epoch_ms_offset = src->sync_epoch_ms_offset;
    s.wireless_sync_time_us = src->sync_time_us;
    s.microcontroller_time_us = src->microcontroller_time_us;
    s.flags = src->flags;
    dest->device_id = src->device_id;

    const unsigned raw_count = header_config->data.v2_0.num_raw_sensors;
    // The MAX bound holds even for a header that read_data never checked, since this function is
    // callable directly.
    for (unsigned i = 0; i < raw_count && i < MAX_SD_CARD_RAW_SENSORS; ++i) {
        const raw_generic_sample_t reading = src->raw_data[i];
        if (reading.sensor_reading_type == SENSOR_READING_TYPE_NONE) continue;
        const queue_type_t q = wmtk_sensor_reading_type_to_to_queue_type_t(
            static_cast<sensor_reading_type_t>(reading.sensor_reading_type));
        // Raw readings are placed by the queue their type maps to. A type mapping outside the
        // queue range is dropped, and two readings mapping to the same queue leave the later one.
        if (q >= QUEUE_TYPE_ACCEL_MID_G && q < QUEUE_TYPE_COUNT_END_ELEMENT) s.data.samples.raw_data_array[q] = reading;
    }
    const unsigned si_count = header_config->data.v2_0.num_si_sensors;
    for (unsigned j = 0; j < si_count && j < MAX_SD_CARD_SI_SENSORS; ++j) {
        const si_generic_fixed_point_sample_t reading = src->si_data[j];
        // SI readings keep their index j, so a skipped NONE reading leaves a zero slot rather than
        // shifting the later ones down.
        if (reading.sensor_reading_type != SENSOR_READING_TYPE_NONE) s.data.samples.si_data_fixed_array[j] = reading;
    }
}

}  // extern "C"
