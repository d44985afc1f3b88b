// Byte-copy access to members of the packed sample forms. The packed structures have no
// alignment, so their members are read and written by memcpy at fixed offsets, never through
// pointers to the members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "v2_common.h"

namespace v2 {

// Copies sizeof(T) bytes from base plus offset into a local, so the read works at any alignment; T
// must be trivially copyable, and the caller must keep offset plus sizeof(T) inside the object.
template <typename T>
inline T load(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
    return value;
}

// T is deduced from `value` unless given, so the argument's type sets how many bytes are written;
// set_wireless_time passes a uint64_t and so writes 8.
template <typename T>
inline void store(void* base, std::size_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof value);
}

// Offsets inside filtered_data_sample_t.
inline constexpr std::size_t kSampleWirelessTime = offsetof(filtered_data_sample_t, wireless_sync_time_us);
inline constexpr std::size_t kSampleMcuTime = offsetof(filtered_data_sample_t, microcontroller_time_us);
inline constexpr std::size_t kSampleFlags = offsetof(filtered_data_sample_t, flags);
inline constexpr std::size_t kSampleEpochOffset = offsetof(filtered_data_sample_t, sync_epoch_ms_offset);
// The slot array sits inside the nested `data` member, so the two offsets are added to measure it
// from the start of the sample.
inline constexpr std::size_t kSampleSiSlots =
    offsetof(filtered_data_sample_t, data) + offsetof(filtered_data_sample_slots_t, si_data_fixed_array);
inline constexpr std::size_t kSampleRawSlots =
    offsetof(filtered_data_sample_t, data) + offsetof(filtered_data_sample_slots_t, raw_data_array);

// Slot n starts n slot sizes after slot 0, e.g. slot 2 at kSampleSiSlots + 2 *
// sizeof(si_generic_fixed_point_sample_t); nothing limits `slot`.
inline constexpr std::size_t si_slot_offset(unsigned slot) {
    return kSampleSiSlots + slot * sizeof(si_generic_fixed_point_sample_t);
}
// The axes are taken as consecutive int16_t values inside `si`, so axis 1 lies 2 bytes after axis
// 0.
inline constexpr std::size_t si_value_offset(unsigned slot, unsigned axis) {
    return si_slot_offset(slot) + offsetof(si_generic_fixed_point_sample_t, si) + axis * sizeof(int16_t);
}

// Fixed-point slot `slot` (output class, 0..7) of a sample; `axis` 0..2 is si_x, si_y, si_z.
inline std::uint8_t slot_type(const filtered_data_sample_t* s, unsigned slot) {
    // The type byte is read at the slot's own offset, with nothing added, so it is the slot's
    // first byte.
    return load<std::uint8_t>(s, si_slot_offset(slot));
}
inline void set_slot_type(filtered_data_sample_t* s, unsigned slot, std::uint8_t type) {
    store<std::uint8_t>(s, si_slot_offset(slot), type);
}
inline std::int8_t slot_temperature(const filtered_data_sample_t* s, unsigned slot) {
    return load<std::int8_t>(s, si_slot_offset(slot) + offsetof(si_generic_fixed_point_sample_t, temperature_c));
}
inline void set_slot_temperature(filtered_data_sample_t* s, unsigned slot, std::int8_t t) {
    store<std::int8_t>(s, si_slot_offset(slot) + offsetof(si_generic_fixed_point_sample_t, temperature_c), t);
}
inline std::int16_t slot_value(const filtered_data_sample_t* s, unsigned slot, unsigned axis) {
    return load<std::int16_t>(s, si_value_offset(slot, axis));
}
inline void set_slot_value(filtered_data_sample_t* s, unsigned slot, unsigned axis, std::int16_t v) {
    store<std::int16_t>(s, si_value_offset(slot, axis), v);
}

// The 64-bit times may sit at any alignment in the packed sample, so they are read through load.
inline std::uint64_t wireless_time(const filtered_data_sample_t* s) {
    return load<std::uint64_t>(s, kSampleWirelessTime);
}
inline void set_wireless_time(filtered_data_sample_t* s, std::uint64_t t) { store(s, kSampleWirelessTime, t); }
inline std::uint64_t mcu_time(const filtered_data_sample_t* s) { return load<std::uint64_t>(s, kSampleMcuTime); }
inline void set_mcu_time(filtered_data_sample_t* s, std::uint64_t t) { store(s, kSampleMcuTime, t); }

}  // namespace v2
