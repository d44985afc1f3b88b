// Line assembly, scripting and the command log of the line-protocol firmware models.
#include "line_firmware.h"

#include <algorithm>
#include <cctype>

namespace wmtk::emu {

namespace {

// Compares lengths first, then each byte through tolower. Each char is cast to unsigned char
// first, so bytes above 0x7F are valid tolower arguments. Example: "Get" equals "gET", but "get"
// does not equal "get ".
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

LineFirmware::LineFirmware(Device& device, LineProtocol protocol, KindSet kind)
    : device_(device), protocol_(protocol), kind_(kind) {}

// Rules are appended, and take_rule scans them in order. An earlier rule for the same command
// therefore wins until its count is used up.
void LineFirmware::override_reply(std::string command, std::string raw, int count) {
    rules_.push_back(Rule{std::move(command), std::move(raw), count, true});
}

void LineFirmware::refuse(std::string command, std::string closing, int count) {
    rules_.push_back(Rule{std::move(command), std::move(closing), count, false});
}

// Returns the first live rule of the asked kind whose command is the whole line, or the line's
// start followed by a blank. For example, rule "get" matches "GET x" but not "getx". A count of 0
// marks a spent rule and is skipped. A negative count is never decremented, so that rule keeps
// matching.
LineFirmware::Rule* LineFirmware::take_rule(std::string_view line, bool whole_reply) {
    for (Rule& rule : rules_) {
        if (rule.whole_reply != whole_reply || rule.count == 0) continue;
        const bool match =
            iequal(line, rule.command) || (line.size() > rule.command.size() && line[rule.command.size()] == ' ' &&
                                           iequal(line.substr(0, rule.command.size()), rule.command));
        if (!match) continue;
        if (rule.count > 0) --rule.count;
        return &rule;
    }
    return nullptr;
}

void LineFirmware::receive(std::span<const uint8_t> data) {
    for (uint8_t byte : data) {
        // last_byte_ outlives each call, so a "\r\n" split across two receive() calls is still one
        // line end. Without the skip, the '\n' would end a second, empty line, and a command
        // awaiting argument lines would take it as an empty value.
        const bool crlf = byte == '\n' && last_byte_ == '\r';
        last_byte_ = byte;
        if (crlf) continue;  // CR LF ends one line
        if (protocol_.line_ends.find(static_cast<char>(byte)) != std::string_view::npos) {
            end_line();
        } else {
            current_ += static_cast<char>(byte);
        }
    }
}

void LineFirmware::end_line() {
    // An empty line is skipped, unless it is an awaited argument line (an empty value).
    if (current_.empty() && !pending_) return;
    // The moved-from string is left in an unspecified state, so the clear() below makes current_
    // empty before the next byte arrives.
    std::string line = std::move(current_);
    current_.clear();
    if (pending_) {
        pending_->args.push_back(std::move(line));
        // The pending command is moved out and reset before run(), so idle() holds during the
        // answer and the next line starts fresh.
        if (pending_->args.size() == pending_args_) {
            Command command = std::move(*pending_);
            pending_.reset();
            run(command);
        }
        return;
    }
    // The derived class decides from the command line alone how many argument lines follow; any
    // lines that arrive meanwhile are appended to args, not run.
    if (const size_t args = argument_lines(line); args > 0) {
        pending_ = Command{std::move(line), {}};
        pending_args_ = args;
        return;
    }
    run(Command{std::move(line), {}});
}

bool LineFirmware::intercept(const Command&) { return false; }

void LineFirmware::send(std::string_view raw) {
    if (!raw.empty()) device_.deliver_in(protocol_.in_endpoint, bytes(raw));
}

LineFirmware::Answer LineFirmware::fail(Lines& lines, std::string text) {
    lines.push_back("ERROR " + std::move(text));
    return Answer::Open;
}

void LineFirmware::run(const Command& command) {
    // Logged before intercept and scripting, so intercepted and overridden commands appear in
    // commands() too.
    commands_.push_back(command);
    if (intercept(command)) return;
    // A whole-reply override consumes one of its count even when its text is empty and nothing is
    // sent.
    if (const Rule* rule = take_rule(command.line, true)) {
        send(rule->text);
        return;
    }
    Lines lines;
    const Answer answered = answer(command, lines);
    std::string raw;
    for (const std::string& line : lines) {
        raw += line;
        raw += protocol_.reply_end;
    }
    // A refusal is only taken for a closing answer, so an Open answer such as fail() leaves the
    // refusal's count untouched.
    if (answered == Answer::Close) {
        const Rule* refusal = take_rule(command.line, false);
        raw += refusal != nullptr ? std::string_view(refusal->text) : protocol_.closing;
        raw += protocol_.reply_end;
    }
    // The reply goes out as one write. An Open answer with no lines sends nothing.
    send(raw);
}

}  // namespace wmtk::emu
