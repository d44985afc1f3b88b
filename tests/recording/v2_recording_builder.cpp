/*
 * Builds test recordings as an in-memory byte vector. Each builder call fills one structure in a
 * zeroed buffer through put, with_header and put_bytes, then hands it to place. When the structure
 * would cross the current 512-byte block or leave a 1- to 3-byte tail, place first pads the block,
 * then appends the structure through raw. Calls to raw, zero_fill_block and truncate change bytes_
 * directly, so their output can break that rule. SI readings reach the bytes only through
 * si_fixed, which data uses directly and compressed uses via filtered_sample; ScopedFile and write
 * copy the finished bytes to disk.
 */
#include "v2_recording_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace v2rec {
namespace {

// Stores value little-endian, least significant byte first, and signed values go through their
// unsigned type, so an int16_t of -1 becomes FF FF. For example put<std::uint16_t>(b, 0, 0x1234)
// gives b[0] = 0x34 and b[1] = 0x12. The caller must keep offset + sizeof(T) within b, since
// nothing here grows the vector.
template <typename T>
void put(std::vector<std::uint8_t>& b, std::size_t offset, T value) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        b[offset + i] = static_cast<std::uint8_t>(u & 0xFFu);
        u = static_cast<U>(u >> 4 >> 4);
    }
}

// A zeroed structure of size bytes with its 4-byte header filled: size in bytes 0-1 (cut to 16
// bits), type in byte 2 and magic 'M' in byte 3. Callers pass at least 4.
std::vector<std::uint8_t> with_header(std::uint8_t type, std::size_t size) {
    std::vector<std::uint8_t> s(size, 0);
    put<std::uint16_t>(s, 0, static_cast<std::uint16_t>(size));
    s[2] = type;
    s[3] = 'M';
    return s;
}

void put_bytes(std::vector<std::uint8_t>& b, std::size_t offset, const void* src, std::size_t n) {
    std::memcpy(b.data() + offset, src, n);
}

}  // namespace

// An empty reading (type 0) is never converted and comes back all zero, which is how data() leaves
// an unused SI slot. Both structs are zeroed first, so every byte, padding included, is defined
// before it is copied into a structure.
si_generic_fixed_point_sample_t si_fixed(const SiReading& r) {
    si_generic_sample_t f;
    std::memset(&f, 0, sizeof f);
    f.sensor_reading_type = r.type;
    f.temperature_c = r.temperature_c;
    f.si.v3.si_x = r.values[0];
    f.si.v3.si_y = r.values[1];
    f.si.v3.si_z = r.values[2];
    si_generic_fixed_point_sample_t fixed;
    std::memset(&fixed, 0, sizeof fixed);
    if (r.type != 0) wmtk_si_float_to_fixed(&f, &fixed);
    return fixed;
}

// Each slot number indexes si_data_fixed_array directly and must lie inside it. A slot named twice
// keeps its last reading, and slots not named stay zero, that is, empty.
filtered_data_sample_t filtered_sample(std::uint64_t wireless_sync_time_us, std::uint64_t microcontroller_time_us,
                                       const std::vector<std::pair<unsigned, SiReading>>& slots) {
    filtered_data_sample_t s;
    std::memset(&s, 0, sizeof s);
    s.wireless_sync_time_us = wireless_sync_time_us;
    s.microcontroller_time_us = microcontroller_time_us;
    for (const auto& [slot, reading] : slots) s.data.samples.si_data_fixed_array[slot] = si_fixed(reading);
    return s;
}

// Fields sit at these offsets: total size at 0, the value 1 at 4, sensor_id at 12, the texts at 44
// and 204, and calibration at 236 and 2284. Texts are cut to 31 bytes, so the byte after them
// stays zero. Each calibration record is cut to 2048 bytes, so the factory one ends at 236 + 2048
// = 2284, where the user one starts, and that one ends at 2284 + 2048 = 4332, the image size.
std::vector<std::uint8_t> device_image(std::uint32_t sensor_id, std::string_view case_id, std::string_view module_id,
                                       const std::vector<std::uint8_t>& factory_cal,
                                       const std::vector<std::uint8_t>& user_cal) {
    std::vector<std::uint8_t> image(kImageSize, 0);
    put<std::uint32_t>(image, 0, static_cast<std::uint32_t>(kImageSize));
    put<std::uint32_t>(image, 4, 1);
    put<std::uint32_t>(image, 12, sensor_id);
    put_bytes(image, 44, case_id.data(), std::min<std::size_t>(case_id.size(), 31));
    put_bytes(image, 204, module_id.data(), std::min<std::size_t>(module_id.size(), 31));
    put_bytes(image, kImageFactoryCal, factory_cal.data(), std::min<std::size_t>(factory_cal.size(), 2048));
    put_bytes(image, kImageUserCal, user_cal.data(), std::min<std::size_t>(user_cal.size(), 2048));
    return image;
}

// Writes the bytes in binary mode and closes the file so they are flushed, then reopens it
// read-only for the test. Empty bytes give an empty file, and a failure of either open throws
// runtime_error naming the path.
ScopedFile::ScopedFile(const std::vector<std::uint8_t>& bytes) : dir_("wmtk_v2rec"), path_(dir_.file("recording.dat")) {
    FILE* out = std::fopen(path_.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path_);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) throw std::runtime_error("cannot read " + path_);
}

// Takes over the open handle and leaves other with a null handle and an empty path, so only the
// moved-to object closes the file.
ScopedFile::ScopedFile(ScopedFile&& other) noexcept
    : dir_(std::move(other.dir_)), path_(std::move(other.path_)), file_(other.file_) {
    other.file_ = nullptr;
    other.path_.clear();
}

// A moved-from object holds null here and closes nothing.
ScopedFile::~ScopedFile() {
    if (file_ != nullptr) std::fclose(file_);
}

// Lays out the 78-byte file header. It starts with the 8-byte text, then at offset 8 the usual
// structure header (size 78, type FILE_HEADER, 'M'), version at 12, format at 14, and the sensor
// counts at 15 and 16, with 17 left zero. Next come three 32-bit ids from 18, the date bytes
// 30-35, the microcontroller time at 36 and the milliseconds at 44, and bytes 46-77 stay zero.
// Structures start at 78, so the first block has 434 bytes of room.
V2RecordingBuilder::V2RecordingBuilder(const FileHeader& h) : header_(h), bytes_(kFileHeaderSize, 0) {
    std::memcpy(bytes_.data(), "WMTK2001", 8);
    put<std::uint16_t>(bytes_, 8, static_cast<std::uint16_t>(kFileHeaderSize));
    bytes_[10] = kFileHeader;
    bytes_[11] = 'M';
    put<std::uint16_t>(bytes_, 12, 1);  // structure version
    bytes_[14] = 0;                     // file format
    bytes_[15] = h.num_raw_sensors;
    bytes_[16] = h.num_si_sensors;
    put<std::uint32_t>(bytes_, 18, h.hardware_id);
    put<std::uint32_t>(bytes_, 22, h.monitor_id);
    put<std::uint32_t>(bytes_, 26, h.monitor_type);
    bytes_[30] = h.year;
    bytes_[31] = h.month;
    bytes_[32] = h.day;
    bytes_[33] = h.hour;
    bytes_[34] = h.minute;
    bytes_[35] = h.second;
    put<std::uint64_t>(bytes_, 36, h.microcontroller_time_us);
    put<std::uint16_t>(bytes_, 44, h.milliseconds);
}

// Sizes below 4, above 512, or from 509 to 511 are refused. After padding the block is empty, and
// 512 - s must then be 0 or at least 4, so every accepted size is sure to fit there.
std::size_t V2RecordingBuilder::place(const std::vector<std::uint8_t>& s) {
    const std::size_t size = s.size();
    if (size < 4 || size > kBlock || (size > kBlock - 4 && size < kBlock)) {
        throw std::invalid_argument("structure size cannot be placed by the block rule");
    }
    // room is 1 to 512. At position 78, room is 434: a 12-byte CONFIG_VALUE leaves 422 and is
    // placed at 78, while a 432-byte structure would leave 2, so 434 bytes of padding go first and
    // it lands at 512.
    const std::size_t room = kBlock - position() % kBlock;
    if (size > room || (room - size > 0 && room - size < 4)) pad_block();
    return raw(s);
}

// Returns the offset the bytes start at, which is the length before appending.
std::size_t V2RecordingBuilder::raw(const std::vector<std::uint8_t>& any_bytes) {
    const std::size_t at = position();
    bytes_.insert(bytes_.end(), any_bytes.begin(), any_bytes.end());
    return at;
}

// At a block start room is 512 and nothing is written. Otherwise one PADDING structure whose
// stored size is the whole rest of the block is appended.
void V2RecordingBuilder::pad_block() {
    const std::size_t room = kBlock - position() % kBlock;
    if (room == kBlock) return;
    raw(with_header(kPadding, room));
}

// Same reach as pad_block, but with plain zero bytes and no structure header, so the block tail
// follows no structure layout.
void V2RecordingBuilder::zero_fill_block() {
    const std::size_t room = kBlock - position() % kBlock;
    if (room != kBlock) bytes_.resize(bytes_.size() + room, 0);
}

// Only shrinks: a size at or beyond the current length leaves the bytes as they are.
void V2RecordingBuilder::truncate(std::size_t size) { bytes_.resize(std::min(size, bytes_.size())); }

std::vector<std::uint8_t> V2RecordingBuilder::structure(std::uint8_t type, std::size_t declared_size,
                                                        const std::vector<std::uint8_t>& body, std::uint8_t magic) {
    // As many bytes as the declared size names (the header alone when that is below 4 or above a
    // block), and at least the body.
    const std::size_t length = declared_size >= 4 && declared_size <= kBlock ? declared_size : 4;
    std::vector<std::uint8_t> s(std::max(length, 4 + body.size()), 0);
    // The stored size is declared_size as given, cut to 16 bits, even when the byte count differs.
    // Declared 1000 gives 4 bytes saying 1000, and declared 2 gives 4 bytes saying 2.
    put<std::uint16_t>(s, 0, static_cast<std::uint16_t>(declared_size));
    s[2] = type;
    s[3] = magic;
    std::copy(body.begin(), body.end(), s.begin() + 4);
    return s;
}

std::vector<std::uint8_t> V2RecordingBuilder::compressed_bytes(std::size_t size, std::uint8_t samples,
                                                               std::uint64_t wireless_start, std::uint64_t mcu_start) {
    std::vector<std::uint8_t> s = with_header(kDataCompressed, std::max<std::size_t>(size, 4));
    // The vector holds max(size, 4) bytes while bytes 0-1 keep size itself, so a size under 4
    // yields a 4-byte structure that claims fewer.
    put<std::uint16_t>(s, 0, static_cast<std::uint16_t>(size));
    // 43 is the size compressed() gives a block with an empty encoder buffer (16 bytes of head
    // plus 27), and below it only the 4-byte header is filled. From 43 up, the fields sit where
    // compressed() puts them: device id 42 at 4, the two start times at 16 and 24, a 16-bit value
    // at 32 and the sample count at 34.
    if (s.size() >= 43) {
        put<std::uint32_t>(s, 4, 42);
        put<std::uint64_t>(s, 16, wireless_start);
        put<std::uint64_t>(s, 24, mcu_start);
        put<std::int16_t>(s, 32, 7812);
        s[34] = samples;
        s[35] = 0x00;  // slot 0 (accelerometer): no reading type; the list may stay empty
    }
    return s;
}

std::size_t V2RecordingBuilder::config_value(std::uint32_t field, std::uint32_t value) {
    // 12 bytes: the header, then the field at 4 and the value at 8, both 32-bit little-endian.
    std::vector<std::uint8_t> s = with_header(kConfigValue, 12);
    put(s, 4, field);
    put(s, 8, value);
    return place(s);
}

std::size_t V2RecordingBuilder::string(std::uint32_t field_type, std::uint32_t string_config, std::string_view text) {
    if (text.size() > 128) throw std::invalid_argument("a stored text holds at most 128 bytes");
    // 140 = 12 + 128. The text goes into the zeroed 128-byte area at 12, so any shorter text is
    // followed by zeros.
    std::vector<std::uint8_t> s = with_header(kString, 140);
    put(s, 4, field_type);
    put(s, 8, string_config);
    put_bytes(s, 12, text.data(), text.size());
    return place(s);
}

std::size_t V2RecordingBuilder::calibration_piece(std::uint32_t byte_offset, const std::uint8_t* data128) {
    // 136 = 8 + 128: the image offset at 4 and exactly 128 bytes read from data128.
    std::vector<std::uint8_t> s = with_header(kCalibration, 136);
    put(s, 4, byte_offset);
    put_bytes(s, 8, data128, 128);
    return place(s);
}

void V2RecordingBuilder::calibration_image(const std::vector<std::uint8_t>& image) {
    // 34 x 128 = 4352 bytes cover the 4332-byte image: a shorter image is zero-padded and a longer
    // one is cut at kImageSize. Each piece goes through place, so a fresh block takes three
    // 136-byte pieces (408 bytes) and is then padded.
    std::vector<std::uint8_t> padded(34 * 128, 0);
    std::copy_n(image.begin(), std::min(image.size(), kImageSize), padded.begin());
    for (std::uint32_t piece = 0; piece < 34; ++piece) calibration_piece(piece * 128, padded.data() + piece * 128);
}

Sample V2RecordingBuilder::sample(std::uint64_t sync_time_us, std::uint64_t microcontroller_time_us) const {
    Sample s;
    // A fixed test sample stamped with the header's monitor_id, holding two raw and three SI
    // readings. data() writes only as many of them as the header's counts allow.
    s.device_id = header_.monitor_id;
    s.sync_time_us = sync_time_us;
    s.microcontroller_time_us = microcontroller_time_us;
    s.raw = {RawReading{1, 0, 25, {100, -200, 4096}}, RawReading{4, 0, 30, {-5, 6, -7}}};
    s.si = {SiReading{8, 24, {0.5f, -1.25f, 9.75f}}, SiReading{4, 25, {0.125f, -0.25f, 1.0f}},
            SiReading{5, 0, {20.0f, -35.5f, 12.25f}}};
    return s;
}

std::size_t V2RecordingBuilder::data(const Sample& sample) {
    const std::size_t raw_count = header_.num_raw_sensors;
    const std::size_t si_count = header_.num_si_sensors;
    // 36 bytes plus 10 per raw slot and 8 per SI slot, taken from the header's counts, gives 80
    // bytes for the default 2 and 3. place throws when the total is not placeable; 50 raw sensors,
    // for example, give 536.
    std::vector<std::uint8_t> s = with_header(kData, 36 + 10 * raw_count + 8 * si_count);
    put(s, 4, sample.device_id);
    put(s, 8, sample.sync_epoch_ms_offset);
    put(s, 16, sample.sync_time_us);
    put(s, 24, sample.microcontroller_time_us);
    put(s, 32, sample.flags);
    // Each raw slot is 10 bytes: type, auxiliary byte, 16-bit temperature and three 16-bit values.
    // Slots the sample lacks stay zero, that is, empty.
    for (std::size_t i = 0; i < raw_count && i < sample.raw.size(); ++i) {
        const RawReading& r = sample.raw[i];
        const std::size_t at = 36 + 10 * i;
        s[at] = r.type;
        s[at + 1] = r.temperature_aux;
        put(s, at + 2, r.temperature);
        for (std::size_t a = 0; a < 3; ++a) put(s, at + 4 + 2 * a, r.values[a]);
    }
    for (std::size_t j = 0; j < si_count && j < sample.si.size(); ++j) {
        // SI slots hold the fixed-point form from si_fixed, so an empty reading stays all zero.
        const si_generic_fixed_point_sample_t f = si_fixed(sample.si[j]);
        put_bytes(s, 36 + 10 * raw_count + 8 * j, &f, sizeof f);
    }
    return place(s);
}

CompressedBlock V2RecordingBuilder::compressed(const std::vector<filtered_data_sample_t>& samples,
                                               std::int16_t nominal_delta_us, std::uint32_t device_id,
                                               std::uint64_t sync_epoch_ms_offset) {
    v2_compressed_record_encode_tracking tracking;
    v2_compressed_records_t block;
    v2_compressed_records_t_init(&tracking, nullptr, &block, nominal_delta_us, COMPRESSED_RECORD_SD_CARD_BUFFER_SIZE);
    CompressedBlock out;
    for (const filtered_data_sample_t& f : samples) {
        // Stops at the first sample the encoder refuses, and later samples are not tried. The
        // length of encoded_samples is therefore the number of samples the block holds.
        if (!v2_compressed_records_t_append_sample_reading(&tracking, &block, &f,
                                                           CONFIG_V2_SI_SD_DATA_LOGGING_DEFAULT)) {
            break;
        }
        // A block codes the two times and the SI values only.
        filtered_data_sample_t carried;
        std::memset(&carried, 0, sizeof carried);
        carried.wireless_sync_time_us = f.wireless_sync_time_us;
        carried.microcontroller_time_us = f.microcontroller_time_us;
        for (unsigned slot = 0; slot < V2_SI_SAMPLE_SLOTS; ++slot) {
            carried.data.samples.si_data_fixed_array[slot] = f.data.samples.si_data_fixed_array[slot];
            carried.data.samples.si_data_fixed_array[slot].temperature_c = 0;
        }
        out.encoded_samples.push_back(carried);
    }
    // Empty input, or a first sample the encoder refuses, leaves nothing taken and throws.
    if (out.encoded_samples.empty()) throw std::invalid_argument("the encoder took no sample");
    // 16 bytes of head (the header, the device id at 4 and the epoch offset at 8) plus the block's
    // first 27 bytes and its used buffer: 16 + 27 + buffer_offset = 43 + buffer_offset. Only that
    // used part of block is copied.
    const std::size_t size = 43 + tracking.buffer_offset;
    std::vector<std::uint8_t> s = with_header(kDataCompressed, size);
    put(s, 4, device_id);
    put(s, 8, sync_epoch_ms_offset);
    put_bytes(s, 16, &block, 27 + tracking.buffer_offset);
    // place throws if 43 + buffer_offset is not a placeable size. size is the stored size, and
    // offset is where place put the block.
    out.offset = place(s);
    out.size = size;
    return out;
}

std::size_t V2RecordingBuilder::range(const Range& r) {
    // 36 bytes: two 32-bit ids at 4 and 8, then three 64-bit values at 12, 20 and 28.
    std::vector<std::uint8_t> s = with_header(kDataRange, 36);
    put(s, 4, r.device_id);
    put(s, 8, r.remote_device_id);
    put(s, 12, r.wireless_sync_time_us);
    put(s, 20, r.stm32_time_us);
    put(s, 28, r.range);
    return place(s);
}

std::size_t V2RecordingBuilder::metrics(std::uint32_t type, std::uint64_t stm32_time_us,
                                        const std::array<std::int32_t, 8>& values) {
    // 48 = 16 + 8 x 4: type at 4, the 64-bit time at 8 and eight 32-bit values from 16.
    std::vector<std::uint8_t> s = with_header(kMetrics, 48);
    put(s, 4, type);
    put(s, 8, stm32_time_us);
    for (std::size_t i = 0; i < 8; ++i) put(s, 16 + 4 * i, values[i]);
    return place(s);
}

namespace {
// ERROR_STATE and ERROR_EVENT share this 36-byte layout and differ only in the type byte: three
// 64-bit values at 4, 12 and 20, and two 32-bit ones at 28 and 32.
std::vector<std::uint8_t> error_structure(std::uint8_t type, const ErrorRecord& e) {
    std::vector<std::uint8_t> s = with_header(type, 36);
    put(s, 4, e.sync_epoch_ms_offset);
    put(s, 12, e.wireless_sync_time_us);
    put(s, 20, e.microcontroller_time_ms);
    put(s, 28, e.event_type);
    put(s, 32, e.count_or_state);
    return s;
}
}  // namespace

std::size_t V2RecordingBuilder::error_state(const ErrorRecord& e) { return place(error_structure(kErrorState, e)); }
std::size_t V2RecordingBuilder::error_event(const ErrorRecord& e) { return place(error_structure(kErrorEvent, e)); }

std::size_t V2RecordingBuilder::button_press(std::uint32_t event, std::uint64_t stm32_time_us,
                                             std::uint64_t sync_time_us, std::uint32_t selected_option) {
    // 28 bytes: event at 4, the two 64-bit times at 8 and 16, and the option at 24.
    std::vector<std::uint8_t> s = with_header(kButtonPress, 28);
    put(s, 4, event);
    put(s, 8, stm32_time_us);
    put(s, 16, sync_time_us);
    put(s, 24, selected_option);
    const std::size_t at = place(s);
    // The link is built before last_press_ moves on, so it names the previous press (0 for the
    // first) rather than this one. The press and the link are placed separately, so padding may
    // fall between them.
    std::vector<std::uint8_t> link = with_header(kLastButtonPressOffset, 8);
    put(link, 4, last_press_);
    place(link);
    // Offsets are kept as 32 bits.
    last_press_ = static_cast<std::uint32_t>(at);
    return at;
}

// Adds only a link naming the latest press and leaves last_press_ as it is, so repeated calls give
// identical links.
std::size_t V2RecordingBuilder::last_press_link() {
    std::vector<std::uint8_t> link = with_header(kLastButtonPressOffset, 8);
    put(link, 4, last_press_);
    return place(link);
}

// Overwrites path with the bytes as they stand. Empty bytes give an empty file, and a failed open
// throws runtime_error.
void V2RecordingBuilder::write(const std::string& path) const {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write " + path);
    if (!bytes_.empty()) std::fwrite(bytes_.data(), 1, bytes_.size(), out);
    std::fclose(out);
}

}  // namespace v2rec
