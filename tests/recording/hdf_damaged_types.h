// Recordings of the kit with one stored type rewritten in place, as a damaged file holds it: the
// datatype message of the root group's "FileFormatVersion" attribute, of a sensor's dataset or of
// a member of a compound table, found by its bytes below the object's header and rewritten so that
// its layout lies outside its size. HDF5 1.10.8 takes such a type as it stands. Bytes in, bytes
// out: the same rewrite of the fuzz target's committed seeds makes its inputs of damaged types.
#pragma once

#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "recording/hdf_test_support.h"

namespace hdf_test {

enum class type_damage {
    version_precision,       // "FileFormatVersion" (u32) declares 4863 bits of precision
    time_offset,             // version 4 /SI-000042/Time (u64) declares its bits from bit 64
    accelerometer_exponent,  // version 5 Accelerometer (f64) has its exponent at bit 200
    wide_exponent,           // the same, made a 16-byte float with an 80-bit exponent
    fields_overlap,          // the same with a mantissa of 53 bits, into its exponent
    member_precision,        // version 5 Metrics/Battery's "Voltage (mV)" (i32): 4863 bits
    member_offset,           // the same member placed at byte 48 of the 48-byte record
};

// Where a damage is made: below the header of `object`, after `name` when it has one (the
// attribute's or the member's), the first `pattern` (the type's bytes as the kit writes it, or for
// a member's place the bytes that follow its name); `bytes` replace those from byte `at` of it.
struct type_damage_site {
    type_damage damage;
    const char* object;
    const char* name;
    const char* pattern;
    size_t at;
    const char* bytes;
};
constexpr type_damage_site kTypeDamages[] = {
    {type_damage::version_precision, "/", "FileFormatVersion", "100000000400000000002000", 10, "ff12"},
    {type_damage::time_offset, "/SI-000042/Time", "", "100000000800000000004000", 8, "4000"},
    {type_damage::accelerometer_exponent, "/Sensors/AB-000001/Accelerometer", "",
     "11203f000800000000004000340b0034ff030000", 12, "c8"},
    {type_damage::wide_exponent, "/Sensors/AB-000001/Accelerometer", "", "11203f000800000000004000340b0034ff030000", 2,
     "7f00100000000000800028500028"},
    {type_damage::fields_overlap, "/Sensors/AB-000001/Accelerometer", "", "11203f000800000000004000340b0034ff030000",
     15, "35"},
    {type_damage::member_precision, "/Sensors/AB-000001/Metrics/Battery", "Voltage (mV)", "100800000400000000002000",
     10, "ff12"},
    {type_damage::member_offset, "/Sensors/AB-000001/Metrics/Battery", "Voltage (mV)", "1000000000000000", 0, "30"},
};

inline std::string from_hex(const char* hex) {
    std::string out;
    for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
        out += static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
    return out;
}

// The bytes of the recording `file` with `damage` made (empty, with a failure, when the type is not
// where the kit writes it).
inline std::string damaged_type_bytes(const std::string& file, type_damage damage) {
    const type_damage_site* site = nullptr;
    for (const type_damage_site& s : kTypeDamages)
        if (s.damage == damage) site = &s;
    std::string bytes = read_text(file);
    H5O_info_t info{};
    const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const bool found = f >= 0 && H5Oget_info_by_name2(f, site->object, &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0;
    if (f >= 0) H5Fclose(f);
    if (!found || info.addr >= bytes.size()) {
        ADD_FAILURE() << file << ": no object " << site->object;
        return {};
    }
    size_t from = static_cast<size_t>(info.addr);
    if (site->name[0] != '\0') from = bytes.find(std::string(site->name) + '\0', from);
    const size_t at = from == std::string::npos ? from : bytes.find(from_hex(site->pattern), from);
    if (at == std::string::npos || at - from > 256) {
        ADD_FAILURE() << file << ": the type of " << site->object << " " << site->name << " is not where it was";
        return {};
    }
    const std::string edit = from_hex(site->bytes);
    bytes.replace(at + site->at, edit.size(), edit);
    return bytes;
}

// Makes `damage` in the recording `file`.
inline void damage_stored_type(const std::string& file, type_damage damage) {
    const std::string bytes = damaged_type_bytes(file, damage);
    ASSERT_FALSE(bytes.empty());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// The fuzz target's inputs of damaged types: a committed seed with one damage made.
struct damaged_type_input {
    const char* name;
    const char* seed;
    type_damage damage;
};
constexpr damaged_type_input kDamagedTypeInputs[] = {
    {"v5_version_precision_4863", "seed_v5_one_sensor", type_damage::version_precision},
    {"v4_time_offset_past_size", "seed_v4_one_sensor", type_damage::time_offset},
    {"v5_accelerometer_exponent_past_size", "seed_v5_one_sensor", type_damage::accelerometer_exponent},
};

}  // namespace hdf_test
