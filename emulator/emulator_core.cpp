// The emulated bus and devices, and the engine that runs transfers on virtual time.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "emulator_internal.h"

namespace wmtk::emu {

namespace {

// A blocking transfer without time-out gives up after this much virtual time without an event.
constexpr uint64_t kEndlessWaitUs = 3600ull * 1000000ull;

// Removes every occurrence of `state` from `list`; nothing changes when it is absent.
void erase_from(std::vector<TransferState*>& list, const TransferState* state) {
    list.erase(std::remove(list.begin(), list.end(), state), list.end());
}

// Every byte that moved on one bulk endpoint of a device, in order.
Bytes bulk_bytes(const Device& device, TransferKind kind, uint8_t endpoint) {
    Bytes out;
    for (const TranscriptEntry& e : device.transcript()) {
        // Chunks are concatenated in transcript order, so the result is the endpoint's byte
        // stream; it is empty when the device has no bus, because `transcript()` then returns
        // nothing.
        if (e.kind == kind && e.endpoint == endpoint) out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

}  // namespace

// Copies each character as one byte, with no terminator added.
Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Registry& registry() {
    // Because the pointer is never deleted, Bus destructors that run during static destruction
    // still find a valid registry.
    static Registry* instance = new Registry();  // lives to the end of the process
    return *instance;
}

Bus& current_bus() {
    Registry& reg = registry();
    // A default bus is made on first use, and again after every bus is destroyed, because ~Bus
    // leaves `current` null when no bus remains.
    if (reg.current == nullptr) reg.current = make_default_bus();
    return *reg.current;
}

// ---------------------------------------------------------------------------------------------
// Engine

Bus& Engine::enter(const char* function) {
    Bus& bus = current_bus();
    // The count is taken before hooks run, so a hook sees a count that includes this call.
    bus.call_counts_[function] += 1;
    // Hooks may add hooks; run the due ones from a copy.
    std::vector<std::function<void()>> due;
    for (auto it = bus.hooks_.begin(); it != bus.hooks_.end();) {
        // Each matching call counts a hook down by one: with occurrence 3, `remaining` goes 3, 2,
        // 1, 0 and the hook fires on the third call. It is then erased, so it fires once.
        if (it->function == function && --it->remaining <= 0) {
            due.push_back(std::move(it->action));
            it = bus.hooks_.erase(it);
        } else {
            ++it;
        }
    }
    // Actions run only after the list walk ends, so a hook that calls `at_call` cannot invalidate
    // the iterator. Hooks added here are checked from the next call on.
    for (auto& action : due) action();
    // Catching up after the hooks means any already-due event that a hook scheduled runs before
    // the libusb function goes on.
    catch_up(bus);
    return bus;
}

// Runs the events already due at the current clock without moving the clock.
void Engine::catch_up(Bus& bus) { run_due(bus, clock::now_us()); }

bool Engine::next_event_time(const Bus& bus, uint64_t* time_us) {
    if (bus.events_.empty()) return false;
    *time_us = bus.events_.begin()->first.first;
    return true;
}

void Engine::run_due(Bus& bus, uint64_t time_us) {
    // The head is checked again on each pass, so events an action adds at or before `time_us` run
    // in this same call. Equal times run in scheduling order, because the sequence breaks the tie.
    while (!bus.events_.empty() && bus.events_.begin()->first.first <= time_us) {
        // The event is taken out before its action runs, so the action may add or remove events
        // freely, and removing its own key has no effect.
        auto node = bus.events_.extract(bus.events_.begin());
        Bus::Event& event = node.mapped();
        // During the action, device code reads this scheduled time through `device_time`.
        bus.sim_now_ = node.key().first;
        // An event tagged with a device is dropped if that device was unplugged or replugged,
        // since `plug` bumps the generation. Untagged events (deadlines, busy times,
        // re-enumeration) always run.
        if (event.device != nullptr && (!event.device->attached_ || event.device->generation_ != event.generation)) {
            continue;  // the device left after scheduling this
        }
        // While this flag is set, `device_time` returns the event's time instead of the clock.
        bus.in_event_ = true;
        event.action();
        bus.in_event_ = false;
    }
    // The bus time lands on `time_us` even when no event ran.
    bus.sim_now_ = time_us;
}

void Engine::wait_until(Bus& bus, uint64_t time_us) {
    uint64_t next = 0;
    // The clock steps from event to event, so each action sees the clock at its own time. With
    // events at 5 and 9 and a target of 10, the clock goes to 5, then 9, then 10.
    while (next_event_time(bus, &next) && next <= time_us) {
        clock::advance_to(next);
        run_due(bus, next);
    }
    // This is recorded only when a real clock would actually sleep forward.
    if (!clock::is_virtual() && clock::real_wait_is_misuse() && time_us > clock::now_us()) {
        note_misuse(bus, "waited in real time: install the virtual clock");
    }
    clock::advance_to(time_us);
    run_due(bus, time_us);
}

// In `catch_up` the clock may already be past an event's time, so inside an action the event's own
// time is reported instead.
uint64_t Engine::device_time(const Bus& bus) { return bus.in_event_ ? bus.sim_now_ : clock::now_us(); }

void Engine::note_misuse(Bus& bus, std::string text) {
    // The linear search stores each distinct message only once.
    if (std::find(bus.misuse_.begin(), bus.misuse_.end(), text) == bus.misuse_.end()) {
        bus.misuse_.push_back(std::move(text));
    }
}

std::pair<uint64_t, uint64_t> Engine::add_event(Bus& bus, uint64_t time_us, Device* device,
                                                std::function<void()> action) {
    // The sequence makes every key unique, even when several events share one time.
    std::pair<uint64_t, uint64_t> key{time_us, bus.next_sequence_++};
    // The device's current generation is stored so that `run_due` can drop the event after a
    // replug.
    uint32_t generation = device != nullptr ? device->generation_ : 0;
    bus.events_.emplace(key, Bus::Event{device, generation, std::move(action)});
    return key;
}

// Erasing by key has no effect if the event already ran or was removed.
void Engine::remove_event(Bus& bus, std::pair<uint64_t, uint64_t> key) { bus.events_.erase(key); }

Device* Engine::live_device(const libusb_device_handle* handle) {
    // Returns null for a null handle, a device whose bus is gone, an unplugged device, or a handle
    // opened on an earlier connection.
    if (handle == nullptr || handle->dev == nullptr) return nullptr;
    Device* device = handle->dev->device;
    if (device == nullptr || !device->attached_ || device->generation_ != handle->generation) {
        return nullptr;
    }
    return device;
}

bool Engine::endpoint_exists(const Device& device, uint8_t endpoint) {
    const auto& list = device.config_.endpoints;
    // An empty endpoint list in the config means every endpoint number is accepted.
    return list.empty() || std::find(list.begin(), list.end(), endpoint) != list.end();
}

void Engine::record(Bus& bus, TranscriptEntry entry) { bus.transcript_.push_back(std::move(entry)); }

// `operator[]` creates a default endpoint state on first use.
Device::EndpointState& Engine::endpoint_state(Device& device, uint8_t endpoint) { return device.endpoints_[endpoint]; }

bool Engine::take_fault(int& count) {
    // `kAlways` fires every time without being counted down. A positive count fires that many
    // times (2 gives true, true, then false), and zero or a negative count never fires.
    if (count == kAlways) return true;
    if (count > 0) {
        --count;
        return true;
    }
    return false;
}

int Engine::start(TransferState& state) {
    Bus& bus = *state.bus;
    Device& device = *state.device;
    libusb_transfer* t = state.transfer;
    // A TransferState is reused across submissions, so every per-run field is reset here.
    t->actual_length = 0;
    t->status = LIBUSB_TRANSFER_COMPLETED;
    state.ignore_data = false;
    state.limit = SIZE_MAX;
    state.has_deadline = false;
    state.busy_us = 0;
    state.has_busy_event = false;
    state.accepted.clear();
    // A transfer submitted from inside an event action is timed from that event's time.
    state.started_us = device_time(bus);
    state.phase = Phase::Pending;
    // The state is listed as pending before it can complete at once; `deliver_callbacks` or
    // `forget` later takes it out.
    registry().pending.push_back(&state);

    EndpointFaults* faults = nullptr;
    if (auto it = device.faults_.endpoints.find(state.endpoint); it != device.faults_.endpoints.end()) {
        faults = &it->second;
    }
    Device::EndpointState& ep = endpoint_state(device, state.endpoint);
    // The halted flag stays set, so later transfers on this endpoint stall as well.
    if (faults != nullptr && take_fault(faults->stalls)) ep.halted = true;
    if (ep.halted) {
        // A stall completes at once, before any deadline event exists.
        complete(state, LIBUSB_TRANSFER_STALL);
        return 0;
    }
    // `never_complete` is consumed only by asynchronous transfers. When it fires, the time-out and
    // partial counters are left untouched.
    bool never = !state.sync && faults != nullptr && take_fault(faults->never_complete);
    if (faults != nullptr && !never) {
        // At most one of the two data faults is consumed per start, and the time-out fault wins.
        if (take_fault(faults->timeouts)) {
            state.ignore_data = true;
        } else if (take_fault(faults->partial_timeouts)) {
            state.limit = faults->partial_bytes;
        }
    }
    // A never-completing transfer gets no deadline. It stays Pending until it is forgotten, its
    // device leaves, or its bus goes.
    if (never) {
        state.ignore_data = true;
    } else if (t->timeout != 0) {
        // The time-out is in milliseconds: 250 ms from a start of 1000 us puts the deadline at
        // 251000 us. The event is untagged, so it fires even after an unplug; `on_deadline` checks
        // the phase.
        state.has_deadline = true;
        TransferState* target = &state;
        state.deadline_key = add_event(bus, state.started_us + t->timeout * 1000ull, nullptr,
                                       [target] { Engine::on_deadline(*target); });
    }

    // Queued data is served first. If the transfer is still waiting, the device's IN source may
    // produce data, and a second pump picks up whatever it queued.
    if (state.in) {
        pump(device, state.endpoint);
        if (state.phase == Phase::Pending) {
            device.on_in_wait(state.endpoint);
            if (state.phase == Phase::Pending) pump(device, state.endpoint);
        }
        return 0;
    }

    if (state.ignore_data) return 0;  // also a transfer that never completes
    start_out(state);
    return 0;
}

// OUT: the device takes the bytes now, after its busy time, or (faults) only some of them.
void Engine::start_out(TransferState& state) {
    Bus& bus = *state.bus;
    Device& device = *state.device;
    libusb_transfer* t = state.transfer;
    // A negative length counts as zero bytes.
    size_t length = static_cast<size_t>(std::max(0, t->length));
    // Partial fault: the device takes min(length, limit) bytes at once. The transfer is not
    // completed here, so it waits for its deadline and then times out with that actual length.
    if (state.limit != SIZE_MAX) {
        size_t n = std::min(length, state.limit);
        state.accepted.assign(t->buffer, t->buffer + n);
        t->actual_length = static_cast<int>(n);
        device.on_bulk_out(state.endpoint, std::span<const uint8_t>(t->buffer, n));
        return;
    }
    // The default `out_busy_us` returns 0, which means the bytes are accepted at once.
    state.busy_us = device.out_busy_us(state.endpoint, length);
    // There are three cases. Zero busy time completes now. A busy time at or past the deadline
    // takes nothing now, and `on_deadline` takes a share. Anything else schedules a busy event.
    if (state.busy_us == 0 || (state.has_deadline && state.busy_us >= t->timeout * 1000ull)) {
        if (state.busy_us == 0) {
            state.accepted.assign(t->buffer, t->buffer + length);
            t->actual_length = static_cast<int>(length);
            device.on_bulk_out(state.endpoint, std::span<const uint8_t>(t->buffer, length));
            // A sink may already have finished the transfer, for example by unplugging the device,
            // which completes it with NO_DEVICE.
            if (state.phase == Phase::Pending) complete(state, LIBUSB_TRANSFER_COMPLETED);
        }
        return;  // a busy time past the deadline: the deadline takes part of the bytes
    }
    TransferState* target = &state;
    state.has_busy_event = true;
    // This event fires at the start time plus the busy time. `complete` and `forget` remove it,
    // and the phase check covers a transfer that already ended.
    state.busy_key = add_event(bus, state.started_us + state.busy_us, nullptr, [target, length] {
        target->has_busy_event = false;
        if (target->phase != Phase::Pending) return;
        libusb_transfer* tr = target->transfer;
        target->accepted.assign(tr->buffer, tr->buffer + length);
        tr->actual_length = static_cast<int>(length);
        if (target->device != nullptr) {
            target->device->on_bulk_out(target->endpoint, std::span<const uint8_t>(tr->buffer, length));
        }
        if (target->phase == Phase::Pending) Engine::complete(*target, LIBUSB_TRANSFER_COMPLETED);
    });
}

void Engine::on_deadline(TransferState& state) {
    // A deadline that fires after the transfer ended does nothing.
    if (state.phase != Phase::Pending) return;
    state.has_deadline = false;
    libusb_transfer* t = state.transfer;
    // The proportional take applies only to an OUT transfer with a busy time, with no data fault
    // active and with a device still present.
    if (!state.in && state.busy_us != 0 && !state.ignore_data && state.limit == SIZE_MAX && state.device != nullptr) {
        // A slow device took part of the bytes before the time-out.
        size_t length = static_cast<size_t>(std::max(0, t->length));
        // The share of bytes matches the share of busy time that passed. For 1000 bytes, a 10 ms
        // time-out and a 40000 us busy time, 1000*10000/40000 gives 250 bytes. The 128-bit product
        // keeps the multiplication from overflowing.
        size_t n = static_cast<size_t>(static_cast<unsigned __int128>(length) * t->timeout * 1000u / state.busy_us);
        n = std::min(n, length);
        state.accepted.assign(t->buffer, t->buffer + n);
        t->actual_length = static_cast<int>(n);
        if (n > 0) state.device->on_bulk_out(state.endpoint, std::span<const uint8_t>(t->buffer, n));
        // The sink may have finished the transfer while taking the bytes.
        if (state.phase != Phase::Pending) return;
    }
    complete(state, LIBUSB_TRANSFER_TIMED_OUT);
}

void Engine::complete(TransferState& state, libusb_transfer_status status) {
    Bus* bus = state.bus;
    libusb_transfer* t = state.transfer;
    // The transfer's pending events are removed so that they never fire on a finished transfer.
    if (bus != nullptr && state.has_deadline) remove_event(*bus, state.deadline_key);
    if (bus != nullptr && state.has_busy_event) remove_event(*bus, state.busy_key);
    state.has_deadline = false;
    state.has_busy_event = false;
    // SHORT_NOT_OK turns only a short success into an error; a short time-out keeps its TIMED_OUT
    // status.
    if (status == LIBUSB_TRANSFER_COMPLETED && (t->flags & LIBUSB_TRANSFER_SHORT_NOT_OK) != 0 &&
        t->actual_length < t->length) {
        status = LIBUSB_TRANSFER_ERROR;
    }
    t->status = status;
    // Done transfers stay in `registry().pending` until their callback is delivered, and `pump`
    // skips them.
    state.phase = Phase::Done;
    if (bus != nullptr) {
        TranscriptEntry entry;
        entry.time_us = device_time(*bus);
        entry.device = state.device;
        entry.kind = state.in ? TransferKind::BulkIn : TransferKind::BulkOut;
        entry.endpoint = state.endpoint;
        // IN entries record what arrived in the buffer. OUT entries record only the accepted
        // bytes, which may be fewer than the length.
        if (state.in) {
            entry.data.assign(t->buffer, t->buffer + std::max(0, t->actual_length));
        } else {
            entry.data = state.accepted;
        }
        entry.status = status;
        entry.async = !state.sync;
        record(*bus, std::move(entry));
    }
    // Only asynchronous transfers queue for a callback.
    if (!state.sync) registry().done.push_back(&state);
}

void Engine::pump(Device& device, uint8_t endpoint) {
    // A detached device moves no data.
    if (!device.attached_) return;
    Device::EndpointState& ep = endpoint_state(device, endpoint);
    // Transfers on one endpoint are served in the order they were submitted.
    std::vector<TransferState*> waiting;
    for (TransferState* s : registry().pending) {
        if (s->phase == Phase::Pending && s->in && s->device == &device && s->endpoint == endpoint) {
            waiting.push_back(s);
        }
    }
    for (TransferState* s : waiting) {
        // An ignored transfer at the head blocks every later transfer on this endpoint, because
        // the loop returns instead of skipping it.
        if (s->ignore_data) return;
        libusb_transfer* t = s->transfer;
        size_t capacity = static_cast<size_t>(std::max(0, t->length));
        bool finished = false;
        while (!ep.queue.empty() && !finished) {
            Device::InChunk& chunk = ep.queue.front();
            size_t have = static_cast<size_t>(t->actual_length);
            // The room is the effective capacity min(capacity, limit) less what is already held,
            // floored at zero. With capacity 64, limit 10 and 10 bytes held, the room is 0.
            size_t room = std::min(capacity, s->limit) - std::min(have, std::min(capacity, s->limit));
            size_t left = chunk.data.size() - chunk.offset;
            size_t n = std::min(room, left);
            if (n > 0) {
                std::memcpy(t->buffer + have, chunk.data.data() + chunk.offset, n);
                chunk.offset += n;
                t->actual_length = static_cast<int>(have + n);
            }
            // A chunk larger than the buffer keeps its offset for the next transfer. A 100-byte
            // chunk into a 64-byte buffer fills this transfer, and the next one gets the remaining
            // 36.
            bool chunk_done = chunk.offset == chunk.data.size();
            // `end_of_write` ends a transfer short: a 10-byte chunk marked as the end completes a
            // 64-byte read with 10 bytes. An unmarked small chunk lets reading go on into the next
            // chunk.
            bool end = chunk_done && chunk.end_of_write;
            if (chunk_done) ep.queue.erase(ep.queue.begin());
            size_t now_have = static_cast<size_t>(t->actual_length);
            if (s->limit != SIZE_MAX && now_have >= s->limit && now_have < capacity) {
                return;  // fault: takes no more and waits for its deadline
            }
            if (end || now_have >= capacity) finished = true;
            if (!finished && n == 0 && !chunk_done) return;  // no room: never spin
        }
        // When the queue runs dry first, this transfer keeps waiting, and so do the ones behind
        // it.
        if (!finished) return;
        complete(*s, LIBUSB_TRANSFER_COMPLETED);
    }
}

int Engine::wait_sync(Bus& bus, TransferState& state) {
    uint64_t waited_from = clock::now_us();
    while (state.phase == Phase::Pending) {
        uint64_t next = 0;
        // The wait counts as endless when no event is left or the next one is more than an hour
        // away. A deadline beyond that hour also ends here, advancing the clock by an hour and
        // timing the transfer out.
        if (!next_event_time(bus, &next) || next > waited_from + kEndlessWaitUs) {
            note_misuse(bus, "blocking transfer without time-out waits forever");
            clock::advance_to(clock::now_us() + kEndlessWaitUs);
            complete(state, LIBUSB_TRANSFER_TIMED_OUT);
            break;
        }
        wait_until(bus, next);
    }
    // Asynchronous callbacks that came due on this bus during the wait run here too.
    deliver_callbacks(bus);
    return 0;
}

void Engine::deliver_callbacks(Bus& bus) {
    Registry& reg = registry();
    while (true) {
        // The search starts again after each callback, since a callback may submit, finish or free
        // other transfers.
        auto it =
            std::find_if(reg.done.begin(), reg.done.end(), [&bus](const TransferState* s) { return s->bus == &bus; });
        if (it == reg.done.end()) return;
        TransferState* state = *it;
        reg.done.erase(it);
        erase_from(reg.pending, state);
        // The transfer is made Idle before its callback runs, so the callback can submit it again.
        state->phase = Phase::Idle;
        libusb_transfer* t = state->transfer;
        // The flag is read before the callback, because the callback may change the flags.
        bool free_after = (t->flags & LIBUSB_TRANSFER_FREE_TRANSFER) != 0;
        if (t->callback != nullptr) t->callback(t);
        if (free_after) libusb_free_transfer(t);
    }
}

int Engine::claim(Device& device, const libusb_device_handle* handle, int interface_number) {
    auto it = device.claims_.find(interface_number);
    // A second claim by the same handle succeeds; a claim by any other handle gets BUSY.
    if (it != device.claims_.end()) return it->second == handle ? 0 : LIBUSB_ERROR_BUSY;
    device.claims_[interface_number] = handle;
    return 0;
}

int Engine::release(Device& device, const libusb_device_handle* handle, int interface_number) {
    auto it = device.claims_.find(interface_number);
    // Only the handle that holds the claim can release it.
    if (it == device.claims_.end() || it->second != handle) return LIBUSB_ERROR_NOT_FOUND;
    device.claims_.erase(it);
    return 0;
}

void Engine::drop_claims(Device& device, const libusb_device_handle* handle) {
    std::erase_if(device.claims_, [handle](const auto& claim) { return claim.second == handle; });
}

ControlReply Engine::control(Device& device, const ControlRequest& request) { return device.on_control(request); }

int Engine::handle_events(Bus& bus, uint64_t span_us, int* completed) {
    // A non-zero `*completed` returns at once without running anything.
    if (completed != nullptr && *completed != 0) return 0;
    auto has_done = [&bus] {
        const auto& done = registry().done;
        return std::any_of(done.begin(), done.end(), [&bus](const TransferState* s) { return s->bus == &bus; });
    };
    uint64_t limit = clock::now_us() + span_us;
    uint64_t next = 0;
    // Events run one at a time, so the loop stops as soon as some transfer on this bus is done.
    while (!has_done() && next_event_time(bus, &next) && next <= limit) {
        clock::advance_to(next);
        run_due(bus, next);
    }
    if (!has_done()) {
        // When nothing is done yet, the clock moves to the end of the span. A call that finishes
        // nothing still returns 0.
        wait_until(bus, limit);
        if (!has_done()) return 0;
    }
    deliver_callbacks(bus);
    return 0;
}

void Engine::forget(TransferState& state) {
    Registry& reg = registry();
    // This is `complete` without a status, a transcript entry or a callback.
    if (state.bus != nullptr && state.has_deadline) remove_event(*state.bus, state.deadline_key);
    if (state.bus != nullptr && state.has_busy_event) remove_event(*state.bus, state.busy_key);
    state.has_deadline = false;
    state.has_busy_event = false;
    erase_from(reg.pending, &state);
    erase_from(reg.done, &state);
    state.phase = Phase::Idle;
}

void Engine::device_left(Device& device) {
    std::vector<TransferState*> hit;
    for (TransferState* s : registry().pending) {
        if (s->device == &device && s->phase == Phase::Pending) hit.push_back(s);
    }
    // Asynchronous transfers cut off here still get their NO_DEVICE callbacks from
    // `deliver_callbacks`.
    for (TransferState* s : hit) complete(*s, LIBUSB_TRANSFER_NO_DEVICE);
    // Claims, IN queues and halts are cleared, so a replugged device starts empty.
    device.claims_.clear();
    device.endpoints_.clear();
}

void Engine::bus_destroyed(Bus& bus) {
    Registry& reg = registry();
    // libusb objects can outlive their bus; their pointers are nulled so later calls see the
    // device as gone.
    for (libusb_device* dev : reg.devices) {
        if (dev->bus == &bus) {
            dev->bus = nullptr;
            dev->device = nullptr;
        }
    }
    for (auto& [list, owner] : reg.lists) {
        if (owner == &bus) owner = nullptr;
    }
    for (auto& [config, owner] : reg.configs) {
        if (owner == &bus) owner = nullptr;
    }
    for (auto& [t, state] : reg.transfers) {
        if (state->owner == &bus) state->owner = nullptr;
        if (state->bus == &bus) {
            if (state->phase != Phase::Idle) {
                std::fprintf(stderr, "usb emulator: bus destroyed with a transfer pending on endpoint 0x%02X\n",
                             state->endpoint);
            }
            // The event keys are dropped without removal, because the events end with the bus.
            state->has_deadline = false;
            state->has_busy_event = false;
            erase_from(reg.pending, state);
            erase_from(reg.done, state);
            state->phase = Phase::Idle;
            state->bus = nullptr;
            state->device = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(DeviceConfig config) : config_(std::move(config)) {}

Device::~Device() = default;

// A device not attached to any bus reads the clock directly.
uint64_t Device::now_us() const { return bus_ != nullptr ? Engine::device_time(*bus_) : clock::now_us(); }

void Device::deliver_in(uint8_t endpoint, Bytes data, bool end_of_write) {
    // Data for an unplugged device is dropped.
    if (!attached_) return;
    endpoints_[endpoint].queue.push_back(InChunk{std::move(data), 0, end_of_write});
    Engine::pump(*this, endpoint);
}

void Device::schedule_in(uint8_t endpoint, uint64_t delay_us, Bytes data, bool end_of_write) {
    // The shared pointer lets copies of the action share one buffer instead of copying the bytes;
    // the data is moved out when the action runs.
    auto shared = std::make_shared<Bytes>(std::move(data));
    schedule(delay_us,
             [this, endpoint, shared, end_of_write] { deliver_in(endpoint, std::move(*shared), end_of_write); });
}

size_t Device::queued_in(uint8_t endpoint) const {
    auto it = endpoints_.find(endpoint);
    if (it == endpoints_.end()) return 0;
    size_t total = 0;
    // A chunk that was partly read counts only its unread tail.
    for (const auto& chunk : it->second.queue) total += chunk.data.size() - chunk.offset;
    return total;
}

void Device::clear_in(uint8_t endpoint) {
    if (auto it = endpoints_.find(endpoint); it != endpoints_.end()) it->second.queue.clear();
}

void Device::schedule(uint64_t delay_us, std::function<void()> action) {
    // Actions are dropped when the device has no bus or is unplugged. Events are tagged with this
    // device, so they are skipped after an unplug or replug.
    if (bus_ == nullptr || !attached_) return;
    Engine::add_event(*bus_, now_us() + delay_us, this, std::move(action));
}

void Device::halt(uint8_t endpoint) { endpoints_[endpoint].halted = true; }

bool Device::halted(uint8_t endpoint) const {
    auto it = endpoints_.find(endpoint);
    return it != endpoints_.end() && it->second.halted;
}

void Device::unplug() {
    if (!attached_) return;
    // The flag is cleared before `device_left`, so any pump triggered by its completions moves
    // nothing.
    attached_ = false;
    Engine::device_left(*this);
    on_unplug();
}

void Device::plug() {
    if (attached_) return;
    attached_ = true;
    // The new generation invalidates earlier handles in `live_device` and stale device events in
    // `run_due`.
    ++generation_;
    on_plug();
}

void Device::reenumerate(uint64_t delay_us, uint8_t new_address) {
    Bus* bus = bus_;
    // The return time is computed before the unplug, from the device's time at the call.
    uint64_t back_at = now_us() + delay_us;
    unplug();
    if (bus == nullptr) return;
    // The event is untagged, so it runs while the device is unplugged. A new address of 0 picks
    // the next free address on the device's bus.
    Engine::add_event(*bus, back_at, nullptr, [this, new_address] {
        uint8_t address = new_address;
        if (address == 0) address = bus_->next_free_address(config_.bus);
        config_.address = address;
        plug();
    });
}

// Only the config changes; no unplug or replug happens.
void Device::relocate(uint8_t bus, uint8_t address) {
    config_.bus = bus;
    config_.address = address;
}

Bytes Device::out_bytes(uint8_t endpoint) const { return bulk_bytes(*this, TransferKind::BulkOut, endpoint); }

Bytes Device::in_bytes(uint8_t endpoint) const { return bulk_bytes(*this, TransferKind::BulkIn, endpoint); }

std::vector<ControlRequest> Device::control_requests() const {
    std::vector<ControlRequest> out;
    if (bus_ == nullptr) return out;
    for (const auto& e : bus_->transcript_) {
        // Control setups are taken from the bus transcript, in order.
        if (e.device == this && e.kind == TransferKind::Control) out.push_back(e.setup);
    }
    return out;
}

std::vector<TranscriptEntry> Device::transcript() const {
    std::vector<TranscriptEntry> out;
    if (bus_ == nullptr) return out;
    for (const auto& e : bus_->transcript_) {
        if (e.device == this) out.push_back(e);
    }
    return out;
}

int Device::open_handles() const {
    int n = 0;
    for (const libusb_device_handle* h : registry().handles) {
        // This compares only the device pointer, so handles opened on earlier connections of this
        // device count too.
        if (h->dev != nullptr && h->dev->device == this) ++n;
    }
    return n;
}

std::vector<int> Device::claimed_interfaces() const {
    std::vector<int> out;
    for (const auto& [interface, handle] : claims_) out.push_back(interface);
    return out;
}

// An endpoint never used reports 0.
int Device::clear_halts(uint8_t endpoint) const {
    auto it = endpoints_.find(endpoint);
    return it == endpoints_.end() ? 0 : it->second.clear_halts;
}

ControlReply Device::on_control(const ControlRequest& request) {
    // With no handler installed, every control request stalls.
    if (control_handler_) return control_handler_(*this, request);
    return ControlReply::stall();
}

void Device::on_bulk_out(uint8_t endpoint, std::span<const uint8_t> data) {
    // With no sink, the bytes are still recorded by `complete`, just not handled.
    if (auto it = out_sinks_.find(endpoint); it != out_sinks_.end() && it->second) {
        it->second(*this, endpoint, data);
    }
}

void Device::on_in_wait(uint8_t endpoint) {
    if (auto it = in_sources_.find(endpoint); it != in_sources_.end() && it->second) {
        it->second(*this, endpoint);
    }
}

uint64_t Device::out_busy_us(uint8_t, size_t) { return 0; }

// ---------------------------------------------------------------------------------------------
// Bus

Bus::Bus() {
    Registry& reg = registry();
    reg.buses.push_back(this);
    // The newest bus becomes current.
    reg.current = this;
    sim_now_ = clock::now_us();
}

Bus::~Bus() {
    Registry& reg = registry();
    Engine::bus_destroyed(*this);
    std::erase(reg.buses, this);
    // When a bus is destroyed, the newest remaining bus becomes current.
    reg.current = reg.buses.empty() ? nullptr : reg.buses.back();
}

uint8_t Bus::next_free_address(uint8_t bus_number) const {
    std::set<uint8_t> used;
    for (const auto& d : devices_) {
        if (d->attached_ && d->config_.bus == bus_number) used.insert(d->config_.address);
    }
    // Addresses rotate per bus number through 2..127, starting after the last one handed out.
    // After 127 the search wraps to 2, and a `last` of 0 or 1 also starts at 2. If all 126
    // addresses are in use, the result is 0.
    uint8_t& last = last_address_[bus_number];
    for (int step = 0; step < 126; ++step) {
        last = static_cast<uint8_t>(last >= 127 || last < 2 ? 2 : last + 1);
        if (used.count(last) == 0) return last;
    }
    return 0;
}

Device& Bus::attach(std::unique_ptr<Device> device) {
    Device& ref = *device;
    ref.bus_ = this;
    // Address 0 in the config asks for the next free address.
    if (ref.config_.address == 0) ref.config_.address = next_free_address(ref.config_.bus);
    devices_.push_back(std::move(device));
    // The first listing entry of a device has ordinal 0.
    listings_.push_back(Listing{&ref, 0});
    ref.on_plug();
    return ref;
}

Device& Bus::add(DeviceConfig config) { return attach(std::make_unique<Device>(std::move(config))); }

void Bus::list_again(Device& device) {
    int ordinal = 0;
    for (const auto& l : listings_) {
        // The ordinal counts the device's earlier entries, so a third listing gets 2.
        if (l.device == &device) ++ordinal;
    }
    listings_.push_back(Listing{&device, ordinal});
}

std::vector<Device*> Bus::devices() const {
    std::vector<Device*> out;
    for (const auto& d : devices_) out.push_back(d.get());
    return out;
}

void Bus::at_call(std::string function, int occurrence, std::function<void()> action) {
    // An occurrence of 0 or less is raised to 1, which fires on the next call.
    hooks_.push_back(Hook{std::move(function), std::max(1, occurrence), std::move(action)});
}

int Bus::calls(std::string_view function) const {
    auto it = call_counts_.find(function);
    return it == call_counts_.end() ? 0 : it->second;
}

uint64_t Bus::now_us() const { return Engine::device_time(*this); }

void Bus::run_until(uint64_t time_us) {
    // Events already due run before the wait starts.
    Engine::catch_up(*this);
    Engine::wait_until(*this, time_us);
}

int Bus::open_handles() const {
    int n = 0;
    for (const libusb_device_handle* h : registry().handles) {
        if (h->dev != nullptr && h->dev->bus == this) ++n;
    }
    return n;
}

int Bus::claimed_interfaces() const {
    int n = 0;
    for (const auto& d : devices_) n += static_cast<int>(d->claims_.size());
    return n;
}

int Bus::pending_transfers() const {
    int n = 0;
    for (const TransferState* s : registry().pending) {
        if (s->bus == this) ++n;
    }
    return n;
}

int Bus::allocated_transfers() const {
    int n = 0;
    for (const auto& [t, s] : registry().transfers) {
        // Synchronous transfers are not counted.
        if (s->owner == this && !s->sync) ++n;
    }
    return n;
}

int Bus::device_lists() const {
    int n = 0;
    for (const auto& [list, owner] : registry().lists) {
        if (owner == this) ++n;
    }
    return n;
}

int Bus::device_refs() const {
    int n = 0;
    for (const libusb_device* d : registry().devices) {
        // The references of every device on this bus are summed, not the number of devices.
        if (d->bus == this) n += d->refs;
    }
    return n;
}

int Bus::config_descriptors() const {
    int n = 0;
    for (const auto& [config, owner] : registry().configs) {
        if (owner == this) ++n;
    }
    return n;
}

std::string Bus::leaks() const {
    std::string out;
    // A zero count adds nothing, so the result is empty when nothing leaked, and otherwise reads
    // like "1 open handle(s), 2 pending transfer(s)".
    auto add = [&out](const char* what, int n) {
        if (n == 0) return;
        if (!out.empty()) out += ", ";
        out += std::to_string(n) + " " + what;
    };
    add("open handle(s)", open_handles());
    add("claimed interface(s)", claimed_interfaces());
    add("pending transfer(s)", pending_transfers());
    add("allocated transfer(s)", allocated_transfers());
    add("device list(s)", device_lists());
    add("device reference(s)", device_refs());
    add("configuration descriptor(s)", config_descriptors());
    return out;
}

}  // namespace wmtk::emu
