// Text commands of the emulated first-generation access point.
#include "firmware/ap1_text.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/ap1_firmware.h"

namespace wmtk::emu {

namespace {

// Commands come in as lines ended by "\n"; receive_bytes removes '\r' and NUL bytes before they
// get here. Replies end with "\r\n" and use "OK" as the closing line, and this firmware answers on
// IN endpoint 0x82.
constexpr LineProtocol kProtocol{.in_endpoint = 0x82, .line_ends = "\n", .reply_end = "\r\n", .closing = "OK"};

using Text = AccessPointV1Text;
using Fw = AccessPointV1Firmware;
using Answer = LineFirmware::Answer;
using Lines = LineFirmware::Lines;
using Command = LineFirmware::Command;

std::string number(uint64_t v) { return std::to_string(v); }

// A decimal argument line; false when it is not one.
bool parse_number(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // The whole argument must be consumed: "12" gives 12 and true, while "12a" stops at 'a' and
    // gives false.
    out = std::strtoull(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace

AccessPointV1Text::AccessPointV1Text(AccessPointV1Firmware& owner)
    : LineCommandFirmware(owner, kProtocol, kKindAccessPointV1, rows()), owner_(owner) {}

// Dropping '\r' and NUL means "version\r\n", "version\n" and "version\0\n" all reach the parser as
// the same line.
void AccessPointV1Text::receive_bytes(std::span<const uint8_t> data) {
    std::vector<uint8_t> kept;
    kept.reserve(data.size());
    for (uint8_t b : data) {
        if (b != 0 && b != '\r') kept.push_back(b);
    }
    receive(kept);
}

// The table is a function-local static, so the returned span stays valid for the life of the
// program. A row's second field is how many argument lines the command takes, and the handler
// reads them from c.args in that order.
std::span<const AccessPointV1Text::Row> AccessPointV1Text::rows() {
    static constexpr KindSet k = kKindAccessPointV1;
    // One row per command; the number of lines each answers is the number the host reads.
    static constexpr Row kRows[] = {
        {"version", 0,
         [](Text& t, const Command&, Lines& out) {
             out.push_back(t.owner().state().version_text);
             return Answer::Close;
         },
         k},
        {"boardversion", 0,
         [](Text& t, const Command&, Lines& out) {
             out.push_back(t.owner().state().board_version_text);
             return Answer::Open;
         },
         k},
        {"id", 0,
         [](Text& t, const Command&, Lines& out) {
             out.push_back(number(t.owner().state().id));
             return Answer::Close;
         },
         k},
        {"mode", 0,
         [](Text& t, const Command&, Lines& out) {
             // Only mode 1 reads as "bootloader"; every other value, 0 included, answers
             // "firmware".
             out.push_back(t.owner().state().mode == 1 ? "bootloader" : "firmware");
             return Answer::Close;
         },
         k},
        {"getsensorgroup", 0,
         [](Text& t, const Command&, Lines& out) {
             out.push_back(number(t.owner().state().sensor_group));
             return Answer::Close;
         },
         k},
        {"getpipemappings", 0,
         [](Text& t, const Command&, Lines& out) {
             for (uint32_t id : t.owner().state().pipe_mappings) out.push_back(number(id));
             return Answer::Close;
         },
         k},
        {"setpipemappings", 6,
         [](Text& t, const Command& c, Lines& out) {
             // All six ids are parsed before any is stored, so a bad fifth id fails the command
             // and leaves the old mappings untouched.
             std::array<uint32_t, 6> ids{};
             for (size_t i = 0; i < ids.size(); ++i) {
                 uint64_t v = 0;
                 if (!parse_number(c.args[i], v)) return LineFirmware::fail(out, "bad sensor id");
                 // The cast keeps the low 32 bits of the parsed number, so 4294967297 is stored as
                 // 1.
                 ids[i] = static_cast<uint32_t>(v);
             }
             t.owner().state().pipe_mappings = ids;
             return Answer::Close;
         },
         k},
        {"getsyncsubtractor", 0,
         [](Text& t, const Command&, Lines& out) {
             // The subtractor goes out as two lines of eight uppercase hex digits, low word first.
             // For example, 0x100000002 answers "00000002" and then "00000001". Each 16-byte
             // buffer holds the 8 digits plus the terminator.
             char low[16];
             char high[16];
             const uint64_t s = t.owner().state().subtractor;
             std::snprintf(low, sizeof low, "%08X", static_cast<unsigned>(s & 0xFFFFFFFFu));
             std::snprintf(high, sizeof high, "%08X", static_cast<unsigned>(s >> 32));
             out.push_back(low);
             out.push_back(high);
             return Answer::Close;
         },
         k},
        {"getapdebuginfo", 0,
         [](Text& t, const Command&, Lines& out) {
             out.push_back(t.owner().state().debug_info);
             return Answer::Close;
         },
         k},
        {"resetintobootloader", 0,
         [](Text& t, const Command&, Lines&) {
             t.owner().reset_into_mode(1);
             return Answer::Open;
         },
         k},
        {"resetintofirmware", 0,
         [](Text& t, const Command&, Lines&) {
             t.owner().reset_into_mode(2);
             return Answer::Open;
         },
         k},
        {"resetintoacm", 0,
         [](Text& t, const Command&, Lines&) {
             t.owner().reset_into_mode(3);
             return Answer::Open;
         },
         k},
        {"reset sync pulse counter", 0,
         [](Text& t, const Command&, Lines&) {
             t.owner().state().pulse_counter = 0;
             return Answer::Close;
         },
         k},
        {"get sync pulse counter", 0,
         [](Text& t, const Command&, Lines& out) {
             // Each read fails while the count is above zero and uses one up. With 2, the first
             // two reads fail and the third returns the counter.
             if (t.owner().state().failing_counter_reads > 0) {
                 --t.owner().state().failing_counter_reads;
                 return LineFirmware::fail(out, "counter unavailable");
             }
             out.push_back(number(t.owner().state().pulse_counter));
             return Answer::Close;
         },
         k},
        {"start n pwm outputs", 1,
         [](Text& t, const Command& c, Lines& out) {
             uint64_t n = 0;
             // A count of 0 parses and is passed on to emit_pulses unchanged.
             if (!parse_number(c.args[0], n)) return LineFirmware::fail(out, "bad count");
             t.owner().emit_pulses(n);
             return Answer::Close;
         },
         k},
        {"set calibration data", 2,
         [](Text& t, const Command& c, Lines& out) {
             uint64_t slot = 0;
             std::vector<uint8_t> block;
             // The slot is checked before anything else, so an out-of-range slot never indexes the
             // calibration array.
             if (!parse_number(c.args[0], slot) || slot >= Fw::kCalibrationSlots)
                 return LineFirmware::fail(out, "bad slot");
             // unhex rejects an odd length or a non-hex digit, and the size check requires exactly
             // one whole block. The copy happens only after both checks pass, so a failed command
             // leaves the stored block unchanged.
             if (!Fw::unhex(c.args[1], block) || block.size() != Fw::kCalibrationBlockSize) {
                 return LineFirmware::fail(out, "bad calibration data");
             }
             std::copy(block.begin(), block.end(), t.owner().state().calibration[slot].begin());
             return Answer::Close;
         },
         k},
        {"get calibration data", 1,
         [](Text& t, const Command& c, Lines& out) {
             uint64_t slot = 0;
             if (!parse_number(c.args[0], slot) || slot >= Fw::kCalibrationSlots)
                 return LineFirmware::fail(out, "bad slot");
             const auto& block = t.owner().state().calibration[slot];
             std::string text = Fw::hex(block.data(), block.size());
             // A negative digit count sends the whole hex text. A smaller count cuts it short: 10
             // digits send only the first 5 bytes. A count at or above the text's length also
             // sends the whole text.
             const int digits = t.owner().state().calibration_reply_digits;
             if (digits >= 0 && static_cast<size_t>(digits) < text.size()) text.resize(static_cast<size_t>(digits));
             out.push_back(std::move(text));
             return Answer::Close;
         },
         k},
        {"set configuration blob", 1,
         [](Text& t, const Command& c, Lines& out) {
             std::vector<uint8_t> blob;
             // No length check is made here, so any whole number of bytes replaces the stored
             // blob.
             if (!Fw::unhex(c.args[0], blob)) return LineFirmware::fail(out, "bad configuration blob");
             t.owner().state().configuration_blob = std::move(blob);
             return Answer::Close;
         },
         k},
        {"get configuration blob", 0,
         [](Text& t, const Command&, Lines& out) {
             const auto& blob = t.owner().state().configuration_blob;
             out.push_back(Fw::hex(blob.data(), blob.size()));
             return Answer::Close;
         },
         k},
    };
    return kRows;
}

// Each byte becomes two uppercase digits, high nibble first. For example, {0x0A, 0xF3} gives
// "0AF3", and a length of 0 gives an empty string.
std::string AccessPointV1Firmware::hex(const uint8_t* data, size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 0x0F];
    }
    return out;
}

bool AccessPointV1Firmware::unhex(const std::string& text, std::vector<uint8_t>& out) {
    // Rejecting an odd length first keeps text[i + 1] in range on every pass. Both upper- and
    // lowercase digits are accepted.
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // out is cleared up front, so on a false return it can hold the bytes decoded before the bad
    // digit.
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// Bulk OUT endpoint 0x05 carries the text commands; data for any other endpoint goes to the base
// Device handling.
void AccessPointV1Firmware::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint == 0x05) {
        text_->receive_bytes(data);
    } else {
        Device::on_bulk_out(endpoint, data);
    }
}

void AccessPointV1Firmware::override_reply(std::string command, std::string raw, int count) {
    text_->override_reply(std::move(command), std::move(raw), count);
}

}  // namespace wmtk::emu
