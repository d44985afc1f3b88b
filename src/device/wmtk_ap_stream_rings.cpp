// The access point's clock model, its event rings and the texts of the stream's packet types.
//
// The ring indices travel with the context image; indices outside their ring (a damaged or foreign
// image) empty that ring before it is used instead of addressing memory beyond it.
#include <cinttypes>
#include <cstring>

#include "device/wmtk_ap_stream.h"
#include "foundation/wmtk_internal.h"
#include "foundation/wmtk_time.h"

namespace {

// Sync counts per second; wmtk_ap_update_sync_clock_modifier multiplies milliseconds by it and
// then divides by 1000 to get sync counts.
constexpr uint64_t kSyncCountsPerSecond = WMTK_SYNC_COUNTS_PER_SECOND;

// Empties a ring whose indices do not both lie inside it.
void check_ring(int32_t& head, int32_t& tail, int32_t length, const char* name) {
    // Both indices must lie in [0, length). With a length of 100, a head of 100 or a tail of -1
    // fails this check, and the ring is reset.
    if (head >= 0 && head < length && tail >= 0 && tail < length) return;
    wmtk_log_error("The %s ring's indices (%d, %d) lie outside its %d entries; emptying it\n", name, head, tail,
                   length);
    // Setting both indices to 0 makes head equal tail, which every reader here treats as empty, so
    // unread entries are dropped instead of being read from outside the array.
    head = 0;
    tail = 0;
}

// Indexed by the sample packet type. A null entry marks a value with no text, so text_of gives the
// fallback for 2 and 4, just as it does for 8 and above.
constexpr const char* kPacketTypeTexts[] = {
    "AP_FLAGS_SAMPLE_PACKET_TYPE_NO_DATA",
    "AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_DATA",
    nullptr,
    "AP_FLAGS_SAMPLE_PACKET_TYPE_EXTERNAL_SYNC",
    nullptr,
    "AP_FLAGS_SAMPLE_PACKET_TYPE_VESK_EVENT_DATA",
    "AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA_32",
    "AP_FLAGS_SAMPLE_PACKET_TYPE_GENERIC_DATA",
};
constexpr const char* kGenericTypeTexts[] = {
    "GENERIC_PACKET_TYPE_PROMISC",
    "GENERIC_PACKET_TYPE_AP_EVENT",
    "GENERIC_PACKET_TYPE_VESK_DATA",
};
constexpr const char* kApEventTexts[] = {
    "AP_EVENT_SYNC_NO_TYPE",
    "AP_EVENT_SYNC_DELTA_ERROR",
    "AP_EVENT_PACKET_CKSUM_ERROR",
    "AP_EVENT_NORMAL_VALID_PACKET",
};

// N comes from the array reference at compile time, so the bound check needs no separate length
// argument.
template <size_t N>
const char* text_of(const char* const (&table)[N], uint32_t value, const char* fallback) {
    if (value >= N || table[value] == nullptr) return fallback;
    return table[value];
}

}  // namespace

extern "C" {

int wmtk_ap_update_sync_clock_modifier(wmtk_access_point_handle* ap, uint64_t ap_sync_value,
                                       uint64_t processing_time_ms) {
    WMTK_CHECK_NULL(ap);
    ap->current_ap_sync_value_64 = ap_sync_value;
    // Multiplying before dividing keeps the fraction of a second: 250 ms adds a quarter of a
    // second's counts.
    const uint64_t estimate = ap_sync_value + processing_time_ms * kSyncCountsPerSecond / 1000u;
    const int64_t previous = ap->sync_value_clock_modifier;
    // The subtraction wraps in unsigned arithmetic and is then read as signed. A host clock ahead
    // of the estimate therefore gives a small negative modifier, not a huge positive one.
    const int64_t modifier = static_cast<int64_t>(estimate - wmtk_get_now_sync_value_host());
    ap->sync_value_clock_modifier = modifier;
    wmtk_log_debug("Updated sync value clock modifier to %" PRId64 " from %" PRId64 ", delta = %" PRId64 "\n", modifier,
                   previous, static_cast<int64_t>(static_cast<uint64_t>(previous) - static_cast<uint64_t>(modifier)));
    return WMTK_OK;
}

int wmtk_ap_enqueue_sync_event(wmtk_access_point_handle* ap, const wmtk_external_sync_data_t* event) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(event);
    wmtk_log_debug("Enqueueing external sync event: data = 0x%X, data_type = 0x%X, sync_value = %" PRId64
                   ", v2_sync_value = %" PRId64 ", ap_id=%u, v2_pin=%u\n",
                   event->data, event->data_type, static_cast<int64_t>(event->sync_value),
                   static_cast<int64_t>(event->sync_value_v2), event->ap_id, event->v2_pin);
    // The head is used as an array index below, so it is validated first.
    check_ring(ap->sync_data_array_head, ap->sync_data_array_tail, WMTK_AP_SYNC_ARRAY_LENGTH, "external sync event");
    // One slot always stays free. The ring counts as full when the advanced head would meet the
    // tail, and head equal to tail means empty, so 750 slots hold at most 749 events.
    const int32_t next = (ap->sync_data_array_head + 1) % WMTK_AP_SYNC_ARRAY_LENGTH;
    if (next == ap->sync_data_array_tail) {
        wmtk_log_error("External sync event data array is full, skipping enqueing of external sync event\n");
        return WMTK_STATUS_ERROR;
    }
    // The event goes into the old head slot before the head advances; the reader takes entries
    // from the tail.
    ap->sync_data_array[ap->sync_data_array_head] = *event;
    ap->sync_data_array_head = next;
    return WMTK_OK;
}

int wmtk_ap_enqueue_button_event(wmtk_access_point_handle* ap, const wmtk_button_data_t* event) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(event);
    wmtk_log_debug("Enqueueing button event: device_id = %u, button_event = %u, sync_value = %" PRIu64 "\n",
                   event->device_button_data.device_id, event->device_button_data.button_event, event->sync_val64);
    check_ring(ap->button_data_array_head, ap->button_data_array_tail, WMTK_AP_BUTTON_ARRAY_LENGTH, "button event");
    // The same one-free-slot rule limits the button ring to its length minus one unread events.
    const int32_t next = (ap->button_data_array_head + 1) % WMTK_AP_BUTTON_ARRAY_LENGTH;
    if (next == ap->button_data_array_tail) {
        wmtk_log_error("Button event data array is full, skipping enqueing of button event\n");
        return WMTK_STATUS_ERROR;
    }
    ap->button_data_array[ap->button_data_array_head] = *event;
    ap->button_data_array_head = next;
    return WMTK_OK;
}

int wmtk_ap_enqueue_vesk_event(wmtk_access_point_handle* ap, const wmtk_vesk_event_packet_t* event) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(event);
    check_ring(ap->vesk_event_data_array_head, ap->vesk_event_data_array_tail, WMTK_AP_VESK_EVENT_ARRAY_LENGTH,
               "sensor event");
    const int32_t next = (ap->vesk_event_data_array_head + 1) % WMTK_AP_VESK_EVENT_ARRAY_LENGTH;
    // A full ring keeps its unread events: advancing onto the tail would make it look empty.
    if (next == ap->vesk_event_data_array_tail) {
        wmtk_log_error("Sensor event data array is full, skipping enqueing of sensor event\n");
        return WMTK_STATUS_ERROR;
    }
    // The packet's bytes are copied as they are, padding included.
    std::memcpy(&ap->vesk_event_packet_data_array[ap->vesk_event_data_array_head], event, sizeof *event);
    ap->vesk_event_data_array_head = next;
    return WMTK_OK;
}

int wmtk_ap_enqueue_ranging_sample(wmtk_access_point_handle* ap, const wmtk_ranging_sample_t* sample) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(sample);
    int32_t& read = ap->ranging_data_array_start_idx;
    int32_t& write = ap->ranging_data_array_end_idx;
    // Here the write index is the end index and the read index is the start index.
    check_ring(write, read, WMTK_AP_RANGING_ARRAY_LENGTH, "ranging");
    // Unlike the event rings, this ring never refuses a sample. If the advanced write index meets
    // the read index, the read index also advances. Example with length 4, read 0, write 3: slot 3
    // is written, write wraps to 0, read moves to 1, and samples remain in slots 1 to 3.
    ap->ranging_data_array[write] = *sample;
    write = (write + 1) % WMTK_AP_RANGING_ARRAY_LENGTH;
    if (write == read) {
        wmtk_log_warning("Discarding ranging data as it is not being used...\n");
        read = (read + 1) % WMTK_AP_RANGING_ARRAY_LENGTH;
    }
    return WMTK_OK;
}

int wmtk_ap_get_next_ranging_record(wmtk_access_point_handle* ap, wmtk_ranging_sample_t* dest) {
    WMTK_CHECK_NULL(ap);
    WMTK_CHECK_NULL(dest);
    int32_t& read = ap->ranging_data_array_start_idx;
    int32_t& write = ap->ranging_data_array_end_idx;
    check_ring(write, read, WMTK_AP_RANGING_ARRAY_LENGTH, "ranging");
    // Equal indices mean the ring is empty; dest is left untouched.
    if (read == write) return WMTK_NO_MORE_DATA;
    *dest = ap->ranging_data_array[read];
    read = (read + 1) % WMTK_AP_RANGING_ARRAY_LENGTH;
    return WMTK_OK;
}

int wmtk_ap_peek_next_sync_value(wmtk_access_point_handle* ap, uint64_t* dest) {
    if (ap == nullptr || dest == nullptr) return WMTK_NULL_PARAMETER_ERROR;
    const int32_t start = ap->data_array_start_idx;
    // A start index outside the batch, such as -1, counts as empty. The record is only read, so
    // the start index does not move.
    if (start < 0 || start >= WMTK_AP_DATA_ARRAY_LENGTH) return WMTK_NO_MORE_DATA;
    *dest = ap->data_array[start].sync_val64;
    return WMTK_OK;
}

const char* wmtk_ap_flags_sample_packet_type_t_str(uint32_t type) {
    return text_of(kPacketTypeTexts, type, "UNKNOWN_SAMPLE_PACKET_TYPE");
}

// Only 0 to 2 have texts; any other value gives "UNKNOWN".
const char* wmtk_generic_packet_type_t_tostr(uint32_t type) { return text_of(kGenericTypeTexts, type, "UNKNOWN"); }

const char* wmtk_ap_event_type_t_str(uint32_t type) {
    // Values 4 and above give the fallback.
    return text_of(kApEventTexts, type, "AP_EVENT_PACKET_UNKNOWN_TYPE");
}

}  // extern "C"
