// Framing, CRC and frame-level faults of the binary firmware models.
#include "frame_firmware.h"

#include <algorithm>

namespace wmtk::emu {

namespace {

// Consumes one use of a fault count. A count of 0 means none left, a positive count runs down by
// one, and a negative count is used without ever running out.
bool take(int& count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
}

}  // namespace

uint16_t frame_crc16(std::span<const uint8_t> data, uint16_t crc) {
    for (uint8_t byte : data) {
        // Each byte enters the top of the register, and each of the 8 shifts XORs in 0x1021 when
        // the top bit was set before the shift.
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

void put_le16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_le32(Bytes& out, uint32_t value) {
    // Built from two 16-bit halves, low half first, so every width comes out least significant
    // byte first.
    put_le16(out, static_cast<uint16_t>(value));
    put_le16(out, static_cast<uint16_t>(value >> 16));
}

void put_le64(Bytes& out, uint64_t value) {
    put_le32(out, static_cast<uint32_t>(value));
    put_le32(out, static_cast<uint32_t>(value >> 32));
}

uint64_t get_le(std::span<const uint8_t> data, size_t offset, size_t width) {
    uint64_t value = 0;
    // Bytes past the end of data read as zero, so a short buffer gives the value of the bytes it
    // has; width must be at most 8.
    for (size_t i = 0; i < width && offset + i < data.size(); ++i) value |= uint64_t{data[offset + i]} << (8 * i);
    return value;
}

FrameScan scan_frame(const FrameLayout& layout, std::span<const uint8_t> data) {
    // Only as much of the magic as has arrived is compared. A buffer holding a correct magic
    // prefix is therefore Incomplete rather than NotAFrame, and an empty magic always matches.
    const size_t magic_seen = std::min(data.size(), layout.magic.size());
    if (!std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(magic_seen), layout.magic.begin())) {
        return {FrameScan::NotAFrame, 0};
    }
    if (data.size() < layout.header_bytes) return {FrameScan::Incomplete, 0};
    const uint64_t payload = get_le(data, layout.length_at, layout.length_width);
    // An oversized announced length rejects this start byte instead of waiting for bytes that may
    // never come.
    if (payload > layout.max_payload) return {FrameScan::NotAFrame, 0};
    // Example: a 6-byte header with a Trailer CRC and a 10-byte payload gives 18 bytes, with the
    // CRC at offsets 16 and 17.
    const size_t length = layout.frame_bytes(static_cast<size_t>(payload));
    if (data.size() < length) return {FrameScan::Incomplete, 0};
    const auto frame = data.first(length);
    const auto body = frame.subspan(layout.header_bytes, static_cast<size_t>(payload));
    uint16_t expected = 0;
    uint16_t carried = 0;
    switch (layout.crc) {
        case FrameCrc::None: return {FrameScan::Good, length};
        case FrameCrc::Trailer: expected = frame_crc16(frame.first(layout.header_bytes + body.size())); break;
        case FrameCrc::HeaderPayload: expected = frame_crc16(body); break;
    }
    carried = static_cast<uint16_t>(get_le(frame, layout.crc_offset(body.size()), 2));
    // A CRC mismatch still reports the frame's length, so the reader skips the whole frame.
    return {carried == expected ? FrameScan::Good : FrameScan::BadCrc, length};
}

FrameFirmware::FrameFirmware(Device& device, FrameLayout layout, uint8_t in_endpoint, bool frame_per_write)
    : device_(device), layout_(std::move(layout)), in_endpoint_(in_endpoint), frame_per_write_(frame_per_write) {}

Frame FrameFirmware::make_frame(Bytes header, std::span<const uint8_t> payload) const {
    // The header is padded with zeros or cut to header_bytes. The magic and the length then
    // overwrite their places, so callers may leave them zero.
    header.resize(layout_.header_bytes, 0);
    std::copy(layout_.magic.begin(), layout_.magic.end(), header.begin());
    for (size_t i = 0; i < layout_.length_width; ++i) {
        // The payload size is written in length_width bytes, least significant first; bits above
        // that width are lost.
        header[layout_.length_at + i] = static_cast<uint8_t>(payload.size() >> (8 * i));
    }
    Frame frame;
    frame.bytes = std::move(header);
    frame.bytes.insert(frame.bytes.end(), payload.begin(), payload.end());
    if (layout_.crc == FrameCrc::None) return frame;
    frame.has_crc = true;
    frame.crc_at = layout_.crc_offset(payload.size());
    uint16_t crc = 0;
    if (layout_.crc == FrameCrc::Trailer) {
        // The trailer CRC is computed over the header and payload before it is appended.
        crc = frame_crc16(frame.bytes);
        put_le16(frame.bytes, crc);
    } else {
        // For HeaderPayload, the CRC goes into the header bytes at crc_at once the payload is
        // attached.
        crc = frame_crc16(payload);
        frame.bytes[frame.crc_at] = static_cast<uint8_t>(crc);
        frame.bytes[frame.crc_at + 1] = static_cast<uint8_t>(crc >> 8);
    }
    return frame;
}

uint64_t FrameFirmware::next_sequence() {
    // The jump is applied before the value is handed out. For example, counter 5 with sync_jump
    // 1000 returns 1005, and the next call returns 1006.
    if (take(faults_.sync_jumps)) sequence_ += faults_.sync_jump;
    return sequence_++;
}

void FrameFirmware::send(Frame frame) {
    // A dropped frame returns before any other fault count is consumed.
    if (take(faults_.dropped)) return;
    // The bad-CRC fault needs a CRC lying within the bytes. It is applied before shortening, so a
    // frame that is both corrupted and cut may lose the flipped bytes.
    if (frame.has_crc && frame.crc_at + 2 <= frame.bytes.size() && take(faults_.bad_crc)) {
        frame.bytes[frame.crc_at] ^= 0xFF;
        frame.bytes[frame.crc_at + 1] ^= 0xFF;
    }
    // Frames no longer than short_bytes are not shortened and leave the count for a later frame.
    if (frame.bytes.size() > faults_.short_bytes && take(faults_.short_frames)) {
        frame.bytes.resize(faults_.short_bytes);
    }
    const uint64_t now = device_.now_us();
    // A late frame pushes the release time forward. At now 0 with late_us 100000 the frame leaves
    // at 100000, and a frame sent at 50000 also waits until 100000, which keeps the order.
    if (take(faults_.late)) release_at_us_ = std::max(release_at_us_, now) + faults_.late_us;
    // A duplicate is two writes of the same bytes, and each write is logged in frames_sent.
    const int copies = take(faults_.duplicated) ? 2 : 1;
    for (int i = 0; i < copies; ++i) write(frame.bytes);
}

void FrameFirmware::write(Bytes bytes) {
    sent_.push_back(bytes);
    const uint64_t now = device_.now_us();
    // While a release time lies ahead, the bytes are scheduled for it; otherwise they go out at
    // once.
    if (release_at_us_ > now) {
        device_.schedule_in(in_endpoint_, release_at_us_ - now, std::move(bytes), frame_per_write_);
    } else {
        device_.deliver_in(in_endpoint_, std::move(bytes), frame_per_write_);
    }
}

void FrameFirmware::receive(std::span<const uint8_t> data) {
    // New bytes are appended to whatever partial frame earlier calls left.
    pending_.insert(pending_.end(), data.begin(), data.end());
    size_t start = 0;
    while (start < pending_.size()) {
        const auto rest = std::span<const uint8_t>(pending_).subspan(start);
        const FrameScan scan = scan_frame(layout_, rest);
        if (scan.result == FrameScan::Incomplete) break;
        // Where no frame starts, only one byte is skipped before scanning again, so a magic
        // starting later is still found.
        if (scan.result == FrameScan::NotAFrame) {
            ++skipped_;
            ++start;
            continue;
        }
        const auto frame = rest.first(scan.length);
        if (scan.result == FrameScan::BadCrc) {
            refused_.emplace_back(frame.begin(), frame.end());
            on_bad_frame(frame);
        } else {
            received_.emplace_back(frame.begin(), frame.end());
            // The payload length is the frame length minus that of an empty frame: 18 - 8 = 10 for
            // a 6-byte header with a trailer.
            const size_t payload = scan.length - layout_.frame_bytes(0);
            on_frame(FrameView{frame, frame.first(layout_.header_bytes), frame.subspan(layout_.header_bytes, payload)});
        }
        start += scan.length;
    }
    // Everything scanned is dropped, and an incomplete tail stays for the next call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
}

void FrameFirmware::on_frame(const FrameView&) {}
void FrameFirmware::on_bad_frame(std::span<const uint8_t>) {}

}  // namespace wmtk::emu
