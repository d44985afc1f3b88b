// Access point sample stream: the record dispatcher over both generations, the first-generation
// decoding pass, the access point clock model and the event rings the decoders fill.
//
// The handle holds a batch of up to 750 decoded records (data_array_start_idx to
// data_array_end_idx; both -1, or equal, when it is empty) refilled by one decoding pass when it is
// empty, and rings of ranging samples, external-sync events, button events and sensor events, each
// with one producer (the decoders) and one consumer (the streaming context) on the same thread.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_access_point.h>
#include <wmtk/wmtk_types_ap_stream.h>
#include <wmtk/wmtk_types_compensation.h>
#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_record.h>

extern "C" {

// ---- clock model --------------------------------------------------------------------------------

// Stores the access point's sync value and sets sync_value_clock_modifier to that value plus the
// processing time (in sync counts) minus the host's sync value now: adding the modifier to the
// host's sync value gives the access point's. WMTK_OK, or WMTK_NULL_PARAMETER_ERROR on a null handle.
[[nodiscard]] int wmtk_ap_update_sync_clock_modifier(wmtk_access_point_handle* ap, uint64_t ap_sync_value,
                                                     uint64_t processing_time_ms);

// ---- rings --------------------------------------------------------------------------------------

// Queue an external-sync / button event at the ring's head; 6 (and an error line) when the ring is
// full: the external-sync ring holds at most 749 unread events, the button ring 99.
[[nodiscard]] int wmtk_ap_enqueue_sync_event(wmtk_access_point_handle* ap, const wmtk_external_sync_data_t* event);
[[nodiscard]] int wmtk_ap_enqueue_button_event(wmtk_access_point_handle* ap, const wmtk_button_data_t* event);
// Queue a sensor event; WMTK_STATUS_ERROR when 99 unread events are waiting (the event is refused, nothing is
// overwritten).
[[nodiscard]] int wmtk_ap_enqueue_vesk_event(wmtk_access_point_handle* ap, const wmtk_vesk_event_packet_t* event);
// Queue a ranging sample; a full ring drops its oldest sample with a warning. 0.
int wmtk_ap_enqueue_ranging_sample(wmtk_access_point_handle* ap, const wmtk_ranging_sample_t* sample);
// Takes the oldest ranging sample; 4 when none.
[[nodiscard]] int wmtk_ap_get_next_ranging_record(wmtk_access_point_handle* ap, wmtk_ranging_sample_t* dest);
// Sync value of the next record of the batch without taking it; WMTK_NO_MORE_DATA when the batch is empty.
[[nodiscard]] int wmtk_ap_peek_next_sync_value(wmtk_access_point_handle* ap, uint64_t* dest);

// ---- texts --------------------------------------------------------------------------------------

const char* wmtk_ap_flags_sample_packet_type_t_str(uint32_t type);
const char* wmtk_generic_packet_type_t_tostr(uint32_t type);
const char* wmtk_ap_event_type_t_str(uint32_t type);

// ---- records ------------------------------------------------------------------------------------

// The next decoded record of an access point of either generation into `data` (may be null).
// With an empty batch and allow_ap_transfer a decoding pass refills it (which may read USB).
// 0: `data` holds one raw record; 4: no record now; 64: the handle is not open; else the error of
// the pass. `slots` is the context's 36 sensor slots (may be null); `generic_dest` receives the
// 64 bytes of the last generic packet that carried a sample (may be null).
[[nodiscard]] int wmtk_ap_get_next_access_point_record_internal_packed(wmtk_access_point_handle* ap,
                                                                       wmtk_record_t* data,
                                                                       host_sample_transfer_t* generic_dest, bool peek,
                                                                       per_device_info_t* slots, bool allow_ap_transfer,
                                                                       uint32_t ap_number, int64_t sync_time_delta_ms);
// One first-generation decoding pass over one USB transfer, then the first record as above; also
// 2 when a read inside a sample packet failed (the trailer is then left unread).
[[nodiscard]] int wmtk_v1_ap_get_next_access_point_record_internal_packed(wmtk_access_point_handle* ap,
                                                                          wmtk_record_t* data,
                                                                          host_sample_transfer_t* generic_dest,
                                                                          bool peek, per_device_info_t* slots,
                                                                          bool allow_ap_transfer, uint32_t ap_number);

// The check nibble of a sample: the low 4 bits of the byte sum of the nine axes, the common axis,
// the optional data and the low 32 bits of the full sync value.
uint8_t wmtk_ap_sample_check_nibble(const vesk_data_t* sample, uint64_t full_sync_value);

}  // extern "C"
