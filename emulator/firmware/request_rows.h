// The one form in which the binary firmware models list the requests they answer: a row per
// request (its number; for a control request its direction and index range; the length of what
// it carries; the firmware it needs) with the handler that answers it. A model looks a request
// up in its rows and answers "unknown" and "wrong length" in its device's own way.
//
//   using Row = RequestRow<ControlReply (*)(Model&, const ControlRequest&)>;
//   constexpr Row kRows[] = {
//       Row::in(kGetMode, 0).from_protocol(2).by([](Model& m, const ControlRequest&) { ... }),
//       Row::out(kDockInfo, 3).indices(3, 5).at_least(8).by(set_led),
//   };
//   const RequestMatch<Row> match = find_request(kRows, control_key(request));
//   if (match.result != Match::Found) return ControlReply::stall();
//   return match.row->handler(model, request);
//
// A framed command has no direction or index: `Row::command(kPing, 0, ping)` is command kPing
// carrying no payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "usb_emulator.h"

namespace wmtk::emu {

enum class Direction : uint8_t { Any, Out, In };

// Which firmware serves a request: every one, from a protocol sub-version on, or from a
// bDeviceProtocol on.
enum class Gate : uint8_t { None, SubVersion, Protocol };

inline constexpr uint16_t kLastIndex = 0xFFFF;
inline constexpr size_t kAnyLength = std::numeric_limits<size_t>::max();

// A request as the lookup sees it.
struct RequestKey {
    uint8_t number = 0;
    Direction direction = Direction::Any;
    uint16_t index = 0;
    size_t length = 0;  // bytes it carries: a command's payload, a control request's data stage
};

inline RequestKey control_key(const ControlRequest& request) {
    return RequestKey{.number = request.request,
                      .direction = request.device_to_host() ? Direction::In : Direction::Out,
                      .index = request.index,
                      .length = request.data.size()};
}

template <class Handler>
struct RequestRow {
    uint8_t number = 0;
    Direction direction = Direction::Any;
    uint16_t index_from = 0;
    uint16_t index_to = kLastIndex;
    size_t length_from = 0;
    size_t length_to = kAnyLength;
    Handler handler = nullptr;
    Gate gate = Gate::None;
    uint64_t least = 0;  // the sub-version or bDeviceProtocol the gate asks for

    // A framed command carrying exactly `length` bytes.
    static constexpr RequestRow command(uint8_t number, size_t length, Handler handler) {
        return RequestRow{.number = number, .length_from = length, .length_to = length, .handler = handler};
    }
    // A control request at one index, carrying any data; its handler follows with by() (a row
    // cannot be left without one).
    struct Unanswered;
    static constexpr Unanswered in(uint8_t number, uint16_t index) {
        return {RequestRow{.number = number, .direction = Direction::In, .index_from = index, .index_to = index}};
    }
    static constexpr Unanswered out(uint8_t number, uint16_t index) {
        return {RequestRow{.number = number, .direction = Direction::Out, .index_from = index, .index_to = index}};
    }

    constexpr RequestRow indices(uint16_t from, uint16_t to) const {
        RequestRow row = *this;
        row.index_from = from;
        row.index_to = to;
        return row;
    }
    constexpr RequestRow any_index() const { return indices(0, kLastIndex); }
    // Carries `length` bytes or more.
    constexpr RequestRow at_least(size_t length) const {
        RequestRow row = *this;
        row.length_from = length;
        row.length_to = kAnyLength;
        return row;
    }
    constexpr RequestRow from_sub_version(uint64_t sub_version) const { return gated(Gate::SubVersion, sub_version); }
    constexpr RequestRow from_protocol(uint64_t protocol) const { return gated(Gate::Protocol, protocol); }

private:
    constexpr RequestRow gated(Gate g, uint64_t level) const {
        RequestRow row = *this;
        row.gate = g;
        row.least = level;
        return row;
    }
};

// A control request's row before its handler: the same settings, then by(handler).
template <class Handler>
struct RequestRow<Handler>::Unanswered {
    RequestRow row;

    constexpr Unanswered indices(uint16_t from, uint16_t to) const { return {row.indices(from, to)}; }
    constexpr Unanswered any_index() const { return {row.any_index()}; }
    constexpr Unanswered at_least(size_t length) const { return {row.at_least(length)}; }
    constexpr Unanswered from_sub_version(uint64_t sub_version) const { return {row.from_sub_version(sub_version)}; }
    constexpr Unanswered from_protocol(uint64_t protocol) const { return {row.from_protocol(protocol)}; }
    constexpr RequestRow by(Handler answer) const {
        RequestRow answered = row;
        answered.handler = answer;
        return answered;
    }
};

enum class Match : uint8_t { Found, Unknown, WrongLength };

template <class Row>
struct RequestMatch {
    Match result = Match::Unknown;
    const Row* row = nullptr;  // the row of the request's number, direction and index, if any
};

// The first row of the request's number, direction and index decides: the request is found when
// its length is in the row's range, else it has the wrong length. No row: unknown.
template <class Row, size_t N>
constexpr RequestMatch<Row> find_request(const Row (&rows)[N], const RequestKey& key) {
    for (const Row& row : rows) {
        if (row.number != key.number) continue;
        if (row.direction != Direction::Any && row.direction != key.direction) continue;
        if (key.index < row.index_from || key.index > row.index_to) continue;
        const bool length_ok = key.length >= row.length_from && key.length <= row.length_to;
        return RequestMatch<Row>{length_ok ? Match::Found : Match::WrongLength, &row};
    }
    return RequestMatch<Row>{};
}

}  // namespace wmtk::emu
