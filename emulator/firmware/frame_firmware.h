// Base of the firmware models that speak a binary framed protocol: a header (optionally opened by
// magic bytes) carrying the payload length, the payload, and a CRC-16/XMODEM either behind the
// frame (over everything before it) or inside the header (over the payload alone).
//
// The base does what every such firmware does the same way:
//   - framing: make_frame() fills the length and CRC of a frame; receive() assembles the host's
//     bytes into frames (skipping bytes until the magic when there is one, refusing announced
//     lengths above the layout's limit) and hands each to on_frame() or on_bad_frame();
//   - frame-level faults on what the device sends (FrameFaults): a wrong CRC, a dropped,
//     duplicated, shortened or late frame, and a jump of the stream's sequence counter;
//   - logs of the frames received and sent.
//
// The CRC is written here from the polynomial, independently of the kit's table-driven one, so
// that a fault in either shows up as a disagreement.
//
//   class MyStream : public FrameFirmware {
//   public:
//       explicit MyStream(Device& d) : FrameFirmware(d, kLayout, 0x81) {}
//       void tick() {
//           Bytes header(4, 0); header[0] = 7;                       // type; length and CRC filled in
//           Bytes payload; put_le32(payload, static_cast<uint32_t>(next_sequence()));
//           send(make_frame(std::move(header), payload));
//       }
//   protected:
//       void on_frame(const FrameView& frame) override { ... frame.payload ... }
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "usb_emulator.h"

namespace wmtk::emu {

// CRC-16/XMODEM: polynomial 0x1021, initial value `crc` (0), most significant bit first, no final
// XOR. Check value over "123456789": 0x31C3.
uint16_t frame_crc16(std::span<const uint8_t> data, uint16_t crc = 0);

// Little-endian fields.
void put_le16(Bytes& out, uint16_t value);
void put_le32(Bytes& out, uint32_t value);
void put_le64(Bytes& out, uint64_t value);
uint64_t get_le(std::span<const uint8_t> data, size_t offset, size_t width);

// Where a frame's CRC sits and what it covers.
enum class FrameCrc {
    None,
    Trailer,        // 2 bytes after the payload, over the header and the payload
    HeaderPayload,  // 2 bytes at `crc_at` inside the header, over the payload alone
};

// The shape of one family's frames.
struct FrameLayout {
    Bytes magic{};              // opens every frame (empty: no magic)
    size_t header_bytes = 0;    // bytes before the payload, the magic included
    size_t length_at = 0;       // offset of the little-endian payload length in the header
    size_t length_width = 2;    // 1, 2 or 4
    size_t max_payload = 4096;  // a longer announced payload is not a frame
    FrameCrc crc = FrameCrc::None;
    size_t crc_at = 0;  // HeaderPayload: offset of the CRC in the header

    // Bytes of a whole frame with `payload` bytes.
    size_t frame_bytes(size_t payload) const { return header_bytes + payload + (crc == FrameCrc::Trailer ? 2 : 0); }
    // Offset of the CRC in a frame with `payload` bytes.
    size_t crc_offset(size_t payload) const { return crc == FrameCrc::Trailer ? header_bytes + payload : crc_at; }
};

// What the frame reader makes of the bytes at the start of a buffer.
struct FrameScan {
    enum Result {
        Incomplete,  // a frame may start here, more bytes are needed
        NotAFrame,   // no frame starts here (wrong magic, length beyond the limit): skip one byte
        BadCrc,      // a whole frame of `length` bytes whose CRC does not match
        Good,        // a whole frame of `length` bytes
    };
    Result result = Incomplete;
    size_t length = 0;
};
FrameScan scan_frame(const FrameLayout& layout, std::span<const uint8_t> data);

// A frame as the device sends it.
struct Frame {
    Bytes bytes;
    bool has_crc = false;
    size_t crc_at = 0;  // offset of its 2-byte little-endian CRC
};

// A received frame.
struct FrameView {
    std::span<const uint8_t> bytes;  // the whole frame
    std::span<const uint8_t> header;
    std::span<const uint8_t> payload;
};

// Faults of the frames a device sends, applied in send(). Counts run down by one per frame they
// hit (kAlways never runs out).
struct FrameFaults {
    int bad_crc = 0;       // the next N frames with a CRC carry a wrong one (every bit flipped)
    int dropped = 0;       // the next N frames are never sent
    int duplicated = 0;    // the next N frames are sent twice in a row
    int short_frames = 0;  // the next N frames are cut to short_bytes bytes
    size_t short_bytes = 3;
    int late = 0;                // the next N frames leave late_us later than due; frames sent
    uint64_t late_us = 100'000;  //   after one wait behind it, so the order stays
    int sync_jumps = 0;          // the next N next_sequence() calls first move the counter ahead
    uint64_t sync_jump = 1000;   //   by sync_jump (the stream's numbering skips, then goes on)
};

class FrameFirmware {
public:
    // Frames are written to `in_endpoint`, each as one write unless `frame_per_write` is false
    // (then the bytes flow on without ending a transfer by themselves).
    FrameFirmware(Device& device, FrameLayout layout, uint8_t in_endpoint, bool frame_per_write = true);
    virtual ~FrameFirmware() = default;
    FrameFirmware(const FrameFirmware&) = delete;
    FrameFirmware& operator=(const FrameFirmware&) = delete;

    // Bytes the host sent.
    void receive(std::span<const uint8_t> data);

    // A frame of `header` (header_bytes long, magic included or left to be filled) and `payload`
    // with its magic, length and CRC filled in.
    Frame make_frame(Bytes header, std::span<const uint8_t> payload) const;
    // Sends a frame, with the faults that are due.
    void send(Frame frame);
    // The stream's sequence counter: the value to put into the next frame (then one more).
    uint64_t next_sequence();
    void set_sequence(uint64_t value) { sequence_ = value; }

    FrameFaults& frame_faults() { return faults_; }
    const FrameLayout& layout() const { return layout_; }
    Device& device() const { return device_; }

    // Every good frame received, every frame refused for its CRC, and every frame written (as it
    // left, after faults; a duplicate twice, a dropped frame not at all).
    const std::vector<Bytes>& frames_received() const { return received_; }
    const std::vector<Bytes>& frames_refused() const { return refused_; }
    const std::vector<Bytes>& frames_sent() const { return sent_; }
    // Bytes skipped while looking for a frame.
    size_t skipped_bytes() const { return skipped_; }

protected:
    virtual void on_frame(const FrameView& frame);
    // A whole frame whose CRC does not match; the device ignores it by default.
    virtual void on_bad_frame(std::span<const uint8_t> frame);

private:
    void write(Bytes bytes);

    Device& device_;
    FrameLayout layout_;
    uint8_t in_endpoint_;
    bool frame_per_write_;
    FrameFaults faults_;
    uint64_t sequence_ = 0;
    uint64_t release_at_us_ = 0;
    Bytes pending_;
    size_t skipped_ = 0;
    std::vector<Bytes> received_;
    std::vector<Bytes> refused_;
    std::vector<Bytes> sent_;
};

}  // namespace wmtk::emu
