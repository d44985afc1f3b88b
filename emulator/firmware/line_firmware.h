// Base of the firmware models that speak a line-oriented text protocol: the host writes command
// lines (some followed by argument lines) to a bulk OUT endpoint and the device answers with reply
// lines on a bulk IN endpoint, normally closed by an "OK" line.
//
// The base does what every such firmware does the same way:
//   - line assembly: bytes are collected until one of the protocol's line-end bytes; "\r\n" ends
//     one line; empty lines are ignored, but for an awaited argument line (an empty value);
//   - argument lines: a command whose table row asks for N argument lines waits for them and runs
//     when the Nth arrives;
//   - scripting: override_reply() replaces a command's whole reply, refuse() replaces its closing
//     line (both for a number of commands, kAlways for all);
//   - the command log: every command run, with its argument lines, in order.
//
// A firmware is a class derived from LineCommandFirmware<Self> with one table of LineCommand rows,
// one row per command: its name, how many argument lines follow it, its handler and the device
// kinds that answer it. A handler appends its value lines and returns Answer::Close (the closing
// line follows) or Answer::Open (nothing follows: no reply, or an error line without a closing).
// Commands that no row of the device's kind matches get unknown_command().
//
//   class MyFirmware : public LineCommandFirmware<MyFirmware> {
//   public:
//       explicit MyFirmware(Device& d) : LineCommandFirmware(d, kProtocol, kKindSensorV2, kRows) {}
//   private:
//       static Answer ping(MyFirmware&, const Command&, Lines& out) { out.push_back("pong"); return Answer::Close; }
//       static constexpr Row kRows[] = {{"ping", 0, &ping, kKindSensorV2}};
//   };
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device_kinds.h"
#include "usb_emulator.h"

namespace wmtk::emu {

// How a line protocol is spoken.
struct LineProtocol {
    uint8_t in_endpoint = 0x81;           // where replies are written
    std::string_view line_ends = "\r\n";  // each of these bytes ends a line
    std::string_view reply_end = "\r\n";  // appended to every reply line
    std::string_view closing = "OK";      // the closing line of a command that succeeded
};

class LineFirmware {
public:
    struct Command {
        std::string line;               // the command line
        std::vector<std::string> args;  // its argument lines
    };
    using Lines = std::vector<std::string>;
    enum class Answer {
        Close,  // the value lines, then the closing line (or a refusal's)
        Open,   // the value lines only
    };

    LineFirmware(Device& device, LineProtocol protocol, KindSet kind);
    virtual ~LineFirmware() = default;
    LineFirmware(const LineFirmware&) = delete;
    LineFirmware& operator=(const LineFirmware&) = delete;

    // Bytes the host sent.
    void receive(std::span<const uint8_t> data);

    // Scripting. A command matches when its line equals `command` or begins with `command` and a
    // blank (letter case ignored); `count` replies are affected (kAlways: all).
    // The whole reply replaced by `raw` (sent as it stands; "" sends nothing).
    void override_reply(std::string command, std::string raw, int count = kAlways);
    // The closing line replaced by `closing`.
    void refuse(std::string command, std::string closing = "ERROR", int count = kAlways);

    // Every command run so far, in order.
    const std::vector<Command>& commands() const { return commands_; }
    // No unfinished line and no command waiting for argument lines.
    bool idle() const { return current_.empty() && !pending_; }

    Device& device() const { return device_; }
    KindSet kind() const { return kind_; }
    const LineProtocol& protocol() const { return protocol_; }

protected:
    // Number of argument lines that follow the command `line` (0: it runs at once).
    virtual size_t argument_lines(std::string_view line) const = 0;
    // The normal answer to a command.
    virtual Answer answer(const Command& command, Lines& lines) = 0;
    // Runs before the scripting and the normal answer; true when the command has been taken
    // without an answer (a device that only listens for one word while it streams).
    virtual bool intercept(const Command& command);

    // Writes `raw` to the IN endpoint as one piece ("" writes nothing).
    void send(std::string_view raw);
    // One "ERROR <text>" line and no closing line.
    static Answer fail(Lines& lines, std::string text);

private:
    struct Rule {
        std::string command;
        std::string text;
        int count;
        bool whole_reply;
    };

    void end_line();
    void run(const Command& command);
    Rule* take_rule(std::string_view line, bool whole_reply);

    Device& device_;
    LineProtocol protocol_;
    KindSet kind_;
    std::vector<Rule> rules_;
    std::string current_;
    uint8_t last_byte_ = 0;
    std::optional<Command> pending_;
    size_t pending_args_ = 0;
    std::vector<Command> commands_;
};

// One command of a line firmware's table.
template <class Firmware>
struct LineCommand {
    using Handler = LineFirmware::Answer (*)(Firmware&, const LineFirmware::Command&, LineFirmware::Lines&);
    std::string_view name;  // the whole command line, or with `prefix` its first word
    size_t argument_lines;  // lines that follow the command line
    Handler handler;
    KindSet kinds;        // the device kinds that answer it
    bool prefix = false;  // the line is the name, a blank and an operand ("get NAME")
};

// A line firmware driven by a table of LineCommand rows.
template <class Firmware>
class LineCommandFirmware : public LineFirmware {
public:
    using Row = LineCommand<Firmware>;

protected:
    LineCommandFirmware(Device& device, LineProtocol protocol, KindSet kind, std::span<const Row> rows)
        : LineFirmware(device, protocol, kind), rows_(rows) {}

    // The row of a command line, whichever kinds answer it: the argument lines of a command are
    // part of the family's grammar, so a device that does not answer a command still collects
    // them before it says so.
    const Row* find_row(std::string_view line) const {
        for (const Row& row : rows_) {
            if (row.prefix ? line.size() > row.name.size() && line.substr(0, row.name.size()) == row.name &&
                                 line[row.name.size()] == ' '
                           : line == row.name) {
                return &row;
            }
        }
        return nullptr;
    }

    size_t argument_lines(std::string_view line) const override {
        const Row* row = find_row(line);
        return row != nullptr ? row->argument_lines : 0;
    }

    Answer answer(const Command& command, Lines& lines) override {
        const Row* row = find_row(command.line);
        if (row == nullptr || (row->kinds & kind()) == 0) return unknown_command(command, lines);
        return row->handler(static_cast<Firmware&>(*this), command, lines);
    }

    // The answer to a command no row of this kind matches.
    virtual Answer unknown_command(const Command&, Lines& lines) { return fail(lines, "unknown command"); }

private:
    std::span<const Row> rows_;
};

}  // namespace wmtk::emu
