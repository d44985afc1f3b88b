// The command channel of the emulated first-generation access point.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "firmware/ap1_firmware.h"

namespace wmtk::emu {

namespace {

constexpr uint8_t kTextOut = 0x05;
constexpr uint8_t kTextIn = 0x82;

std::string number(uint64_t v) { return std::to_string(v); }

// A decimal argument line; false when it is not one.
bool parse_number(const std::string& text, uint64_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

using Fw = AccessPointV1Firmware;
// Appends the value lines; false: no closing "OK" follows.
using TextHandler = bool (*)(Fw&, const Fw::TextCommand&, std::vector<std::string>&);
struct TextRow {
    const char* name;
    size_t argument_lines;
    TextHandler handler;
};

bool fail(std::vector<std::string>& out, const char* text) {
    out.push_back(std::string("ERROR ") + text);
    return false;
}

// One row per command; the number of lines each answers is the number the host reads.
constexpr TextRow kTextRows[] = {
    {"version", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(f.state().version_text);
         return true;
     }},
    {"boardversion", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(f.state().board_version_text);
         return false;
     }},
    {"id", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(number(f.state().id));
         return true;
     }},
    {"mode", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(f.state().mode == 1 ? "bootloader" : "firmware");
         return true;
     }},
    {"getsensorgroup", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(number(f.state().sensor_group));
         return true;
     }},
    {"getpipemappings", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         for (uint32_t id : f.state().pipe_mappings) out.push_back(number(id));
         return true;
     }},
    {"setpipemappings", 6, [](Fw& f, const Fw::TextCommand& c, std::vector<std::string>& out) {
         std::array<uint32_t, 6> ids{};
         for (size_t i = 0; i < ids.size(); ++i) {
             uint64_t v = 0;
             if (!parse_number(c.args[i], v)) return fail(out, "bad sensor id");
             ids[i] = static_cast<uint32_t>(v);
         }
         f.state().pipe_mappings = ids;
         return true;
     }},
    {"getsyncsubtractor", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         char low[16];
         char high[16];
         const uint64_t s = f.state().subtractor;
         std::snprintf(low, sizeof low, "%08X", static_cast<unsigned>(s & 0xFFFFFFFFu));
         std::snprintf(high, sizeof high, "%08X", static_cast<unsigned>(s >> 32));
         out.push_back(low);
         out.push_back(high);
         return true;
     }},
    {"getapdebuginfo", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(f.state().debug_info);
         return true;
     }},
    {"resetintobootloader", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>&) {
         f.reset_into_mode(1);
         return false;
     }},
    {"resetintofirmware", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>&) {
         f.reset_into_mode(2);
         return false;
     }},
    {"resetintoacm", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>&) {
         f.reset_into_mode(3);
         return false;
     }},
    {"reset sync pulse counter", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>&) {
         f.state().pulse_counter = 0;
         return true;
     }},
    {"get sync pulse counter", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         out.push_back(number(f.state().pulse_counter));
         return true;
     }},
    {"start n pwm outputs", 1, [](Fw& f, const Fw::TextCommand& c, std::vector<std::string>& out) {
         uint64_t n = 0;
         if (!parse_number(c.args[0], n)) return fail(out, "bad count");
         f.emit_pulses(n);
         return true;
     }},
    {"set calibration data", 2, [](Fw& f, const Fw::TextCommand& c, std::vector<std::string>& out) {
         uint64_t slot = 0;
         std::vector<uint8_t> block;
         if (!parse_number(c.args[0], slot) || slot >= Fw::kCalibrationSlots) return fail(out, "bad slot");
         if (!Fw::unhex(c.args[1], block) || block.size() != Fw::kCalibrationBlockSize) {
             return fail(out, "bad calibration data");
         }
         std::copy(block.begin(), block.end(), f.state().calibration[slot].begin());
         return true;
     }},
    {"get calibration data", 1, [](Fw& f, const Fw::TextCommand& c, std::vector<std::string>& out) {
         uint64_t slot = 0;
         if (!parse_number(c.args[0], slot) || slot >= Fw::kCalibrationSlots) return fail(out, "bad slot");
         const auto& block = f.state().calibration[slot];
         std::string text = Fw::hex(block.data(), block.size());
         const int digits = f.state().calibration_reply_digits;
         if (digits >= 0 && static_cast<size_t>(digits) < text.size()) text.resize(static_cast<size_t>(digits));
         out.push_back(std::move(text));
         return true;
     }},
    {"set configuration blob", 1, [](Fw& f, const Fw::TextCommand& c, std::vector<std::string>& out) {
         std::vector<uint8_t> blob;
         if (!Fw::unhex(c.args[0], blob)) return fail(out, "bad configuration blob");
         f.state().configuration_blob = std::move(blob);
         return true;
     }},
    {"get configuration blob", 0, [](Fw& f, const Fw::TextCommand&, std::vector<std::string>& out) {
         const auto& blob = f.state().configuration_blob;
         out.push_back(Fw::hex(blob.data(), blob.size()));
         return true;
     }},
};

const TextRow* find_row(const std::string& line) {
    for (const TextRow& row : kTextRows) {
        if (line == row.name) return &row;
    }
    return nullptr;
}

}  // namespace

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
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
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

void AccessPointV1Firmware::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    if (endpoint != kTextOut) {
        Device::on_bulk_out(endpoint, data);
        return;
    }
    for (uint8_t byte : data) {
        if (byte == 0 || byte == '\r') continue;
        if (byte == '\n') {
            end_line();
        } else {
            current_line_ += static_cast<char>(byte);
        }
    }
}

size_t AccessPointV1Firmware::argument_lines(const std::string& line) const {
    const TextRow* row = find_row(line);
    return row != nullptr ? row->argument_lines : 0;
}

void AccessPointV1Firmware::end_line() {
    if (current_line_.empty()) return;
    std::string line = std::move(current_line_);
    current_line_.clear();
    if (pending_args_ > 0) {
        pending_.args.push_back(std::move(line));
        if (pending_.args.size() == pending_args_) {
            pending_args_ = 0;
            run_text(pending_);
        }
        return;
    }
    pending_ = TextCommand{std::move(line), {}};
    pending_args_ = argument_lines(pending_.line);
    if (pending_args_ == 0) run_text(pending_);
}

bool AccessPointV1Firmware::answer_text(const TextCommand& command, std::vector<std::string>& lines) {
    const TextRow* row = find_row(command.line);
    if (row == nullptr) return fail(lines, "unknown command");
    return row->handler(*this, command, lines);
}

void AccessPointV1Firmware::run_text(const TextCommand& command) {
    text_commands_.push_back(command);
    for (Override& o : overrides_) {
        if (o.count == 0 || o.command != command.line) continue;
        if (o.count > 0) --o.count;
        if (!o.raw.empty()) deliver_in(kTextIn, bytes(o.raw));
        return;
    }
    std::vector<std::string> lines;
    const bool close = answer_text(command, lines);
    std::string raw;
    for (const std::string& l : lines) raw += l + "\r\n";
    if (close) raw += "OK\r\n";
    if (!raw.empty()) deliver_in(kTextIn, bytes(raw));
}

}  // namespace wmtk::emu
