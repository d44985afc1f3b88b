/*
 * Assembles first-generation recordings as byte images, one 512-byte block at a time. Setters fill
 * the header, the configuration and the blobs. add_samples and add_block append DATA blocks, and
 * build() concatenates the header, CAL, optional UCD, CONF and then the DATA blocks in call order.
 * Samples come from the motion script by a running index, next_sample_, that carries on across
 * add_samples calls. Free functions supply a known calibration blob, a hand-made version 4
 * recording and in-place edits for corrupting built bytes. TempFile writes bytes to a new file.
 */
#include "recording/v1_recording_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/compensation_builders.h"

namespace wmtk_test {

namespace {

// Little-endian with no bounds check: 0x0105 at width 4 becomes 05 01 00 00.
void put_at(uint8_t* p, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies at most `field` bytes and adds no terminator; any unused space keeps the zero fill of the
// value-initialised block.
void put_text(uint8_t* p, const std::string& text, std::size_t field) {
    std::memcpy(p, text.data(), std::min(text.size(), field));
}

}  // namespace

V1MotionScript v1_still() {
    return [](uint64_t) { return V1RawSample{}; };
}

V1MotionScript v1_turning(uint16_t gyro_counts, std::function<bool(uint64_t)> pressed) {
    // Example at k=0: the magnetometer reads x = 34768 and y = 32768; both turn by 0.01 rad each
    // sample after that. An empty `pressed` means the button is never down.
    return [gyro_counts, pressed](uint64_t k) {
        V1RawSample s;
        s.gyro[2] = static_cast<uint16_t>(32768 + gyro_counts);
        const double angle = 0.01 * static_cast<double>(k);
        s.mag[0] = static_cast<uint16_t>(32768 + std::lround(2000 * std::cos(angle)));
        s.mag[1] = static_cast<uint16_t>(32768 - std::lround(2000 * std::sin(angle)));
        s.mag[2] = 30000;
        s.button = pressed ? pressed(k) : false;
        return s;
    };
}

// Bits run in reverse, so the block's last sample takes bit 0. Up to 32 samples there is one bit
// each; up to 64, two samples share a bit; up to 128, four do. Example: n=24, k=0 gives bit 23;
// n=100, k=0 gives 99/4 = 24.
int v1_button_bit(uint32_t n, uint32_t k) {
    if (n == 0 || n > 128 || k >= n) return -1;
    const uint32_t reversed = n - 1 - k;
    if (n <= 32) return static_cast<int>(reversed);
    if (n <= 64) return static_cast<int>(reversed / 2);
    return static_cast<int>(reversed / 4);
}

// Throws invalid_argument outside 5 to 7. The default factory blob comes from the kit's writer,
// which may itself throw runtime_error.
V1RecordingBuilder::V1RecordingBuilder(int version) : version_(version), motion_(v1_still()) {
    if (version < 5 || version > 7) throw std::invalid_argument("first-generation builder makes versions 5 to 7");
    calibration_ = v1_calibration_blob(6);
    user_calibration_ = v1_erased_blob();
}

V1RecordingBuilder& V1RecordingBuilder::calibration(const V1Blob& blob) {
    calibration_ = blob;
    return *this;
}

V1RecordingBuilder& V1RecordingBuilder::user_calibration(const V1Blob& blob) {
    user_calibration_ = blob;
    return *this;
}

V1RecordingBuilder& V1RecordingBuilder::motion(V1MotionScript script) {
    motion_ = std::move(script);
    return *this;
}

std::size_t V1RecordingBuilder::sample_bytes() const {
    // The bools count as 0 or 1. With all sensors on, version 7 gives 2 + 18 = 20 bytes, and the
    // older versions give 12 + 8 = 20 (the magnetometer's three words plus the bridge current).
    if (version_ == 7) return 2 + 6 * (std::size_t{conf_.accel} + conf_.gyro + conf_.mag);
    return 6 * (std::size_t{conf_.accel} + conf_.gyro) + (conf_.mag ? 8 : 0);
}

uint32_t V1RecordingBuilder::full_block_samples() const {
    const std::size_t bytes = sample_bytes();
    // 480 is the block minus its 32-byte head; 480 / 20 = 24 samples. The cap is 240, and a sample
    // of 0 bytes (all sensors off) also gives 240, which avoids dividing by zero.
    return bytes == 0 ? 240 : static_cast<uint32_t>(std::min<std::size_t>(480 / bytes, 240));
}

uint32_t V1RecordingBuilder::sync_step() const {
    if (version_ != 7) return 20;
    // Integer division: 128 Hz gives 20, while 100 Hz truncates to 25. A rate of 0 falls back to
    // 20.
    return header_.sample_rate == 0 ? 20 : 2560 / header_.sample_rate;
}

V1RecordingBuilder& V1RecordingBuilder::add_samples(uint32_t samples, uint64_t first_sync,
                                                    const V1DataOptions& options) {
    const uint32_t per_block = options.block_samples != 0 ? options.block_samples : full_block_samples();
    const std::size_t bytes = sample_bytes();
    uint64_t sync = first_sync;
    // Full blocks first, then the remainder. For example, 3200 samples at 24 per block make 133
    // full blocks and one of 8.
    while (samples > 0) {
        const uint32_t n = std::min(samples, per_block);
        V1Block block{};
        std::memcpy(block.data(), "DATA", 4);
        put_at(&block[8], sync, 8);
        // count_field lets a test write a count that disagrees with the samples actually stored.
        put_at(&block[16], options.count_field ? *options.count_field : n, 2);
        put_at(&block[28], (options.locked ? 0x40u : 0u) | (uint32_t{options.optional_select} << 8), 2);
        block[31] = options.sync_offset;
        uint32_t bits = 0;
        std::size_t pos = 32;
        for (uint32_t k = 0; k < n; ++k) {
            // The index continues across calls, so a script sees one unbroken run of samples.
            const V1RawSample s = motion_(next_sample_ + k);
            const int bit = v1_button_bit(n, k);
            // Button bits are gathered even for samples that do not fit in the block.
            if (s.button && bit >= 0) bits |= 1u << bit;
            // When block_samples exceeds what 480 bytes hold, the extra samples are dropped from
            // the payload. They still advance n, next_sample_ and the sync.
            if (pos + bytes > kV1Block) continue;  // more samples than the block holds: count only
            auto word = [&block, &pos](uint16_t v) {
                put_at(&block[pos], v, 2);
                pos += 2;
            };
            // Word order within a sample: temperature (version 7 only), accelerometer, gyroscope,
            // magnetometer, then bridge current (older versions only).
            if (version_ == 7) word(s.temperature);
            if (conf_.accel)
                for (uint16_t v : s.acc) word(v);
            if (conf_.gyro)
                for (uint16_t v : s.gyro) word(v);
            if (conf_.mag) {
                for (uint16_t v : s.mag) word(v);
                if (version_ != 7) word(s.bridge_current);
            }
        }
        // Written after the loop because the bits are only known once every sample has been seen.
        put_at(&block[20], options.button_bits ? *options.button_bits : bits, 4);
        data_blocks_.push_back(block);
        next_sample_ += n;
        // The next block starts one step after this block's last sample; for example, 24 samples ×
        // 20 = 480 counts later.
        sync += uint64_t{n} * sync_step();
        samples -= n;
    }
    return *this;
}

// Keeps its place among the add_samples blocks but does not advance next_sample_ or any sync.
V1RecordingBuilder& V1RecordingBuilder::add_block(const V1Block& block) {
    data_blocks_.push_back(block);
    return *this;
}

V1Block V1RecordingBuilder::header_block() const {
    V1Block b{};
    // "WMTK000" followed by the version digit fills the 8 magic bytes, for example "WMTK0007".
    // Bytes 20 to 21 and 28 to 31 stay zero.
    const std::string magic = "WMTK000" + std::to_string(version_);
    std::memcpy(b.data(), magic.data(), 8);
    put_at(&b[8], header_.device_id, 4);
    put_at(&b[12], header_.hardware_id, 4);
    put_at(&b[16], header_.sample_rate, 2);
    put_at(&b[18], header_.decimation, 2);
    put_at(&b[22], header_.device_flags, 2);
    put_at(&b[24], header_.calibration_version, 4);
    put_text(&b[32], header_.firmware1, 128);
    put_text(&b[160], header_.firmware2, 128);
    put_text(&b[288], header_.firmware3, 128);
    put_text(&b[416], header_.case_id, 16);
    put_text(&b[432], header_.label, 16);
    return b;
}

V1Block V1RecordingBuilder::conf_block() const {
    V1Block b{};
    std::memcpy(b.data(), "CONF", 4);
    // A negative timezone is stored as its two's-complement 32-bit pattern.
    put_at(&b[4], static_cast<uint32_t>(conf_.timezone), 4);
    const uint32_t values[] = {conf_.accel,
                               conf_.gyro,
                               conf_.mag,
                               conf_.sd,
                               conf_.wireless,
                               conf_.accel_full_scale,
                               conf_.mag_set_reset,
                               conf_.temperature_sensor,
                               conf_.output_rate_code,
                               conf_.decimation_code,
                               conf_.decimation_bypass,
                               conf_.wireless_protocol};
    // The twelve values fill bytes 8 to 55, four bytes each.
    std::size_t pos = 8;
    for (uint32_t v : values) {
        put_at(&b[pos], v, 4);
        pos += 4;
    }
    put_text(&b[128], conf_.label, 16);
    return b;
}

void V1RecordingBuilder::blob_blocks(std::vector<uint8_t>& out, const char* prefix, const V1Blob& blob) const {
    for (int piece = 0; piece < 5; ++piece) {
        V1Block b{};
        std::memcpy(b.data(), prefix, 3);
        b[3] = static_cast<uint8_t>('0' + piece);
        // Four pieces of 508 bytes plus the last 16 cover exactly the 2048-byte blob; tags run
        // from prefix0 to prefix4.
        const std::size_t length = piece < 4 ? 508 : 16;
        std::memcpy(&b[4], blob.data() + piece * 508, length);
        out.insert(out.end(), b.begin(), b.end());
    }
}

std::vector<uint8_t> V1RecordingBuilder::build() const {
    std::vector<uint8_t> out;
    const V1Block head = header_block();
    out.insert(out.end(), head.begin(), head.end());
    blob_blocks(out, "CAL", calibration_);
    // Without UCD, the data starts at block 7 instead of 12, matching first_data_block().
    if (version_ == 7) blob_blocks(out, "UCD", user_calibration_);
    const V1Block conf = conf_block();
    out.insert(out.end(), conf.begin(), conf.end());
    for (const V1Block& b : data_blocks_) out.insert(out.end(), b.begin(), b.end());
    return out;
}

wmtk_sensor_compensation_t v1_known_compensation(int version) {
    wmtk_sensor_compensation_t comp;
    std::memset(&comp, 0, sizeof comp);
    // Any version other than 5 gets the version 6 tables; both version fields take the argument as
    // given.
    if (version == 5) {
        set_v5_calibration(comp);
    } else {
        V6Calibration c;
        c.mag_scale = 1.0;
        set_v6_calibration(comp, c);
    }
    comp.converted_calibration_version = static_cast<uint32_t>(version);
    comp.raw_calibration_version = static_cast<uint32_t>(version);
    return comp;
}

V1Blob v1_calibration_blob(int version) {
    const wmtk_sensor_compensation_t comp = v1_known_compensation(version);
    V1Blob blob{};
    // Goes through the kit's writer so the blob matches what the converter expects to read back.
    if (wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(blob.data(), &comp) != WMTK_OK) {
        throw std::runtime_error("calibration writer refused the known record");
    }
    return blob;
}

V1Blob v1_calibration_blob_v4() {
    // Everything after the three 8-byte biases stays zero; 2.5 × 2^50 = 2814749767106560.
    V1Blob blob{};
    // Accelerometer x, y, z biases of 2.5 in Q50: the version word's top bits are 00.
    for (int i = 0; i < 3; ++i) put_at(&blob[8 * i], static_cast<uint64_t>(std::llround(2.5 * 1125899906842624.0)), 8);
    return blob;
}

std::vector<uint8_t> v1_recording_0004() {
    // Six blocks: the header, four calibration pieces and one DATA block.
    std::vector<uint8_t> bytes(6 * kV1Block, 0);
    std::memcpy(bytes.data(), "WMTK0004", 8);
    v1_put(bytes, 8, 42, 4);
    bytes[12] = 5;  // 128 Hz
    v1_put(bytes, 400, 4, 4);
    const V1Blob blob = v1_calibration_blob_v4();
    // The header holds the blob's first 108 bytes at 404. The pieces hold 504, 504, 504 and 428
    // bytes from offset 8, giving 108 + 1512 + 428 = 2048.
    std::memcpy(&bytes[404], blob.data(), 108);
    for (int piece = 0; piece < 4; ++piece) {
        uint8_t* b = &bytes[(1 + piece) * kV1Block];
        // The comma operator keeps both writes under the if. The fourth piece gets no tag, so its
        // block begins with zero bytes.
        if (piece < 3) std::memcpy(b, "CAL", 3), b[3] = static_cast<uint8_t>('0' + piece);
        std::memcpy(b + 8, blob.data() + 108 + piece * 504, piece < 3 ? 504 : 428);
    }
    std::memcpy(&bytes[5 * kV1Block], "DATA", 4);
    v1_put(bytes, 5 * kV1Block + 8, kV1StartSync, 8);
    v1_put(bytes, 5 * kV1Block + 16, 10, 2);
    v1_put(bytes, 5 * kV1Block + 28, 0x24 | 0x100, 2);  // accelerometer and magnetometer
    return bytes;
}

V1Blob v1_erased_blob() {
    V1Blob blob;
    blob.fill(0xFF);
    return blob;
}

// Throws out_of_range instead of writing when pos + width runs past the end.
void v1_put(std::vector<uint8_t>& bytes, std::size_t pos, uint64_t value, int width) {
    if (pos + static_cast<std::size_t>(width) > bytes.size()) throw std::out_of_range("v1_put past the end");
    put_at(&bytes[pos], value, width);
}

void v1_put_block_field(std::vector<uint8_t>& bytes, int block, std::size_t offset, uint64_t value, int width) {
    // Block 12, offset 16 lands at byte 12 × 512 + 16 = 6160.
    v1_put(bytes, static_cast<std::size_t>(block) * kV1Block + offset, value, width);
}

void v1_erase_block(std::vector<uint8_t>& bytes, int block) {
    const std::size_t start = static_cast<std::size_t>(block) * kV1Block;
    // The whole block must lie inside the bytes, or nothing is written.
    if (start + kV1Block > bytes.size()) throw std::out_of_range("v1_erase_block past the end");
    std::memset(&bytes[start], 0xFF, kV1Block);
}

V1Block v1_tagged_block(const char* tag, uint8_t fill) {
    V1Block b;
    b.fill(fill);
    // Copies at most 4 tag characters; a shorter tag leaves the fill byte after it.
    std::memcpy(b.data(), tag, std::min<std::size_t>(std::strlen(tag), 4));
    return b;
}

// dir_ is declared before path_, so it is built first; path_ relies on that through
// dir_.file(stem). O_EXCL fails if the file already exists, and the mode limits it to the owner.
TempFile::TempFile(const std::vector<uint8_t>& bytes, const std::string& stem) : dir_(stem), path_(dir_.file(stem)) {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    std::size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at `done`. A result of 0 or less
    // stops it, and the size check after close turns that into an exception.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    if (done != bytes.size()) throw std::runtime_error("cannot write a temporary file");
}

// Members are destroyed in reverse order, path_ first and then dir_.
TempFile::~TempFile() = default;

}  // namespace wmtk_test
