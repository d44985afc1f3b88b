// Calibration records as devices and files hand them over, on arbitrary bytes: version detection,
// the conversion of a stored record into the host record, the writers of the stored version 5 and
// 6 forms, and the print, check and matrix functions. Every record lives in a heap object of
// exactly its own size, so a read or write past any of them is caught.
//
// Input: one option byte, then the 2048-byte blob (shorter inputs are padded with zeros).
//   bits 0..2 of the option byte: the version a host record built from the blob claims
//             (4, 5, 6, 7, 0, 3, 8, 0xFFFFFFFF).
//
// Checked beyond memory safety:
//   - detection succeeds exactly for the versions 4, 5 and 6, and then the record converts into a
//     version 6 host record (older versions are upgraded);
//   - a writer either succeeds or leaves its blob all zero;
//   - a stored version 5 or 6 record written from a host record reads back into a host record that
//     writes the same bytes again (writing is idempotent after one round).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <wmtk/wmtk_api_calibration.h>
#include <wmtk/wmtk_api_foundation.h>

namespace {

constexpr size_t kBlobSize = sizeof(calibration_data_t);  // 2048

void check(bool condition) {
    if (!condition) __builtin_trap();
}

template <typename T>
std::unique_ptr<T> zeroed() {
    auto p = std::make_unique<T>();
    std::memset(static_cast<void*>(p.get()), 0, sizeof(T));
    return p;
}

// A heap copy of exactly sizeof(T) bytes of `bytes`.
template <typename T>
std::unique_ptr<T> copy_of(const uint8_t* bytes) {
    auto p = std::make_unique<T>();
    std::memcpy(static_cast<void*>(p.get()), bytes, sizeof(T));
    return p;
}

bool all_zero(const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Stored record S read into host record H, written back, read and written again: the two written
// forms must be the same bytes. The writer's blob has exactly the stored record's size.
template <typename S, typename H>
void round_trip(const uint8_t* stored_bytes, int (*copy)(H*, S*), int (*write)(uint8_t*, const H*), uint32_t version) {
    auto stored = copy_of<S>(stored_bytes);
    auto host = zeroed<H>();
    check(copy(host.get(), stored.get()) == WMTK_OK);

    auto first = std::make_unique<uint8_t[]>(sizeof(S));
    const int r = write(first.get(), host.get());
    if (r != WMTK_OK) {
        check(all_zero(first.get(), sizeof(S)));
        return;
    }

    // What was written is recognised as its own version.
    auto blob = std::make_unique<uint8_t[]>(kBlobSize);
    std::memset(blob.get(), 0, kBlobSize);
    std::memcpy(blob.get(), first.get(), sizeof(S));
    auto unit = zeroed<wmtk_calibration_data_t>();
    check(wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob.get(), unit.get()) == WMTK_OK);
    check(unit->cal_version == version);

    auto again = copy_of<S>(first.get());
    auto host2 = zeroed<H>();
    check(copy(host2.get(), again.get()) == WMTK_OK);
    auto second = std::make_unique<uint8_t[]>(sizeof(S));
    check(write(second.get(), host2.get()) == WMTK_OK);
    check(std::memcmp(first.get(), second.get(), sizeof(S)) == 0);
}

constexpr uint32_t kClaimedVersions[8] = {4, 5, 6, 7, 0, 3, 8, 0xFFFFFFFFu};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        wmtk_set_log_level(WMTK_LL_NONE);
        return true;
    }();
    (void)quiet;
    if (size == 0) return 0;
    const uint8_t options = data[0];
    auto blob = std::make_unique<uint8_t[]>(kBlobSize);
    std::memset(blob.get(), 0, kBlobSize);
    std::memcpy(blob.get(), data + 1, size - 1 < kBlobSize ? size - 1 : kBlobSize);

    // 1. As a device or a file delivers it: detection, then conversion into the host record.
    auto unit = zeroed<wmtk_calibration_data_t>();
    const int detected = wmtk_convert_calibration_blob_to_wmtk_calibration_data_t(blob.get(), unit.get());
    const uint32_t version = unit->cal_version;
    check((detected == WMTK_OK) == (version == 4 || version == 5 || version == 6));
    auto comp = zeroed<wmtk_sensor_compensation_t>();
    const int copied = wmtk_copy_calibration_response(comp.get(), unit.get());
    check((copied == WMTK_OK) == (detected == WMTK_OK));
    if (copied == WMTK_OK) {
        check(comp->raw_calibration_version == version);
        check(comp->converted_calibration_version == CALIBRATION_V6);
        wmtk_validate_calibration_data(comp.get());
        wmtk_print_calibration_data(comp.get());
        auto out = std::make_unique<uint8_t[]>(kBlobSize);
        std::memset(out.get(), 0xA5, kBlobSize);
        const int written = wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(out.get(), comp.get());
        if (written == WMTK_OK) {
            // The version 6 form and nothing of the caller's buffer behind it.
            check(all_zero(out.get() + sizeof(wmtk_calibration_data_v6_t),
                           kBlobSize - sizeof(wmtk_calibration_data_v6_t)));
            round_trip<wmtk_calibration_data_v6_t, calibration_v6_t>(
                out.get(), wmtk_copy_calibration_response_v6, wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob,
                CALIBRATION_V6);
        } else {
            check(all_zero(out.get(), kBlobSize));
        }
    }

    // 2. The blob read as a stored version 5 and version 6 record, whatever its version word says.
    round_trip<wmtk_calibration_data_v5_t, calibration_v5_t>(blob.get(), wmtk_copy_calibration_response_v5,
                                                             wmtk_convert_wmtk_calibration_data_v5_to_calibration_blob,
                                                             CALIBRATION_V5);
    round_trip<wmtk_calibration_data_v6_t, calibration_v6_t>(blob.get(), wmtk_copy_calibration_response_v6,
                                                             wmtk_convert_wmtk_calibration_data_v6_to_calibration_blob,
                                                             CALIBRATION_V6);

    // 3. A host record of arbitrary content (the blob repeated) claiming any version: checks,
    //    print, matrices and the writer, which either succeeds or leaves zeros.
    auto host = std::make_unique<wmtk_sensor_compensation_t>();
    auto* host_bytes = reinterpret_cast<uint8_t*>(host.get());
    for (size_t i = 0; i < sizeof *host; ++i) host_bytes[i] = blob[i % kBlobSize];
    host->converted_calibration_version = kClaimedVersions[options & 7u];
    wmtk_validate_calibration_data(host.get());
    wmtk_print_calibration_data(host.get());
    wmtk_calculate_compensation_matrices(host.get());
    auto out = std::make_unique<uint8_t[]>(kBlobSize);
    std::memset(out.get(), 0xA5, kBlobSize);
    if (wmtk_convert_wmtk_calibration_data_t_to_calibration_blob(out.get(), host.get()) != WMTK_OK) {
        check(all_zero(out.get(), kBlobSize));
    }

    // 4. The blob as a second-generation (version 7) record.
    auto v7 = copy_of<calibration_data_t>(blob.get());
    wmtk_print_calibration_data_v7(v7.get());
    wmtk_calculate_compensation_matrices_v7(v7.get());
    return 0;
}
