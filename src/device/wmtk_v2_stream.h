// The second-generation access point stream: start and stop, the frame decoder the record
// dispatcher calls, the conversion of a stream sample into a record and the clock estimate.
//
// Every function returns a status (WMTK_Status) unless said otherwise; a null handle or required
// pointer gives WMTK_NULL_PARAMETER_ERROR.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_access_point.h>
#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_record.h>
#include <wmtk/wmtk_types_v2_link.h>

extern "C" {

// Echo synchronisation, a flush of the IN endpoint (given up after 5 s of input with WMTK_COMMUNICATIONS_ERROR), then
// "streamb\r"; sets the streaming flag. No reply line follows: the endpoint carries frames.
[[nodiscard]] int wmtk_v2_start_streaming(wmtk_v2_sensor_device_handle_t* link);

// Consumes frames until it holds one record (0, in dest_rec) or one ranging sample (0, in
// dest_range_sample, whose source_device_id is then not 0; dest_rec stays zeroed). Starts
// streaming when the link does not stream yet. WMTK_NO_MORE_DATA when nothing more is available now: nothing
// buffered and no transfer allowed, a filler sample, or an idle access point after 250 ms. Queues
// button and external-sync events, updates the clock model and the sensors' status in `slots`
// (the context's 36 slots, may be null). dest_range_sample may be null (ranging samples are then
// dropped).
[[nodiscard]] int wmtk_v2_stream_data_sample(wmtk_access_point_handle* ap, wmtk_record_t* dest_rec,
                                             wmtk_ranging_sample_t* dest_range_sample, bool allow_ap_transfer,
                                             per_device_info_t* slots);
// The next sample of the pending compressed block as a record; 4 at the end of the block, 82 on a
// decoding failure (both clear the pending state).
[[nodiscard]] int wmtk_v2_decode_handle_sample(wmtk_access_point_handle* ap, wmtk_record_t* dest);
// Fills the record's second-generation fields from a stream sample; empty readings are skipped.
[[nodiscard]] int wmtk_v2_host_stream_data_sample_t_to_wmtk_record_t(wmtk_access_point_handle* ap,
                                                                     const host_stream_data_sample_t* src,
                                                                     wmtk_record_t* dest);
// The access point's present clock in microseconds from its clock model (0 for a null handle).
uint64_t wmtk_ap_estimate_now_sync_value_v2(wmtk_access_point_handle* ap);
// Debug dump of a stream sample; 0.
int wmtk_print_sample(const host_stream_data_sample_t* sample);

}  // extern "C"
