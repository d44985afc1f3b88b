// The streaming context inside the kit: the registry of live contexts and the one entry check
// that every exported context call runs.
#pragma once

#include <cstdint>

#include <wmtk/wmtk_types_context.h>
#include <wmtk/wmtk_types_handle.h>

#include "context/wmtk_record_ll_disk.h"
#include "device/wmtk_generation.h"
#include "foundation/wmtk_internal.h"

#define WMTK_MAX_ALLOCATED_CONTEXT_HANDLES 256

extern "C" {

// Process-wide registry of live contexts (an empty slot is null); cleared on the first allocation.
extern wmtk_context_t* g_valid_allocated_handles_list[WMTK_MAX_ALLOCATED_CONTEXT_HANDLES];
extern bool g_has_initialized_handle_list_flag;

void wmtk_initialize_allocated_handle_list(void);

// The entry check: null → WMTK_NULL_PARAMETER_ERROR with the null-parameter message naming `file` and `line`; not in
// the registry → WMTK_INVALID_CONTEXT_HANDLE after the "dangling pointer" message; else WMTK_OK.
[[nodiscard]] int wmtk_ctx_check_entry(const void* context, const char* file, int line, const char* name);
// The registry part alone: WMTK_INVALID_CONTEXT_HANDLE with the message, else WMTK_OK (null is not looked at).
[[nodiscard]] int wmtk_ctx_check_registered(const void* context);

// One sensor slot's processing state back to its start: the orientation buffers released, the
// state zeroed, first_sample true, mag_buffer_index -1.
void wmtk_ctx_reset_slot_state(per_device_info_t* slot);

// Number of configured access points, never more than the context's 12 slots.
uint32_t wmtk_ctx_configured_aps(const wmtk_context_t* ctx);

// The context's generation, which every generation-dependent path of the context follows: the tag
// of its first access point slot. The tag answers even while the slot's link is closed (an image
// read back, a link closed under it); a slot that was never opened or was disconnected answers
// WMTK_UNKNOWN_HANDLE_VERSION.
wmtk_handle_version_t wmtk_ctx_generation(const wmtk_context_t* ctx);
}

// Runs `v1()` or `v2()` by the context's generation; `unknown` as for the device handles.
template <class V1, class V2>
[[nodiscard]] int wmtk_ctx_dispatch(const wmtk_context_t* ctx, V1&& v1, V2&& v2, wmtk_unknown_generation unknown) {
    return wmtk_generation_dispatch(wmtk_ctx_generation(ctx), v1, v2, unknown);
}

// Runs the entry check and returns its status from the calling function on failure.
#define WMTK_CTX_CHECK(context)                                                                                \
    do {                                                                                                       \
        const int wmtk_ctx_check_status_ = wmtk_ctx_check_entry((context), WMTK_LOG_FILE, __LINE__, #context); \
        if (wmtk_ctx_check_status_ != 0) return wmtk_ctx_check_status_;                                        \
    } while (0)

// The same for calls that return a figure (an id, an index, a count, a time): a null context gives
// `null_result` (no message), a context that is not registered gives the registry status negated
// (-WMTK_INVALID_CONTEXT_HANDLE), so that it can never be read as a figure. Unsigned results receive it as 0xFFFFFFF0.
#define WMTK_CTX_CHECK_FIGURE(context, null_result)                              \
    do {                                                                         \
        if ((context) == nullptr) return (null_result);                          \
        const int wmtk_ctx_check_status_ = wmtk_ctx_check_registered((context)); \
        if (wmtk_ctx_check_status_ != 0) return -wmtk_ctx_check_status_;         \
    } while (0)

// The same with the null-parameter message, for calls whose null result is logged.
#define WMTK_CTX_CHECK_FIGURE_LOGGED(context, null_result)                                              \
    do {                                                                                                \
        if ((context) == nullptr) {                                                                     \
            wmtk_log_null_pointer_error(WMTK_LOG_FILE, __LINE__, "parameter '%s' is null\n", #context); \
            return (null_result);                                                                       \
        }                                                                                               \
        const int wmtk_ctx_check_status_ = wmtk_ctx_check_registered((context));                        \
        if (wmtk_ctx_check_status_ != 0) return -wmtk_ctx_check_status_;                                \
    } while (0)

namespace wmtk::context {
// Test hook: puts `value` into registry slot `index` directly (filler pointers stand in for live
// contexts where the address space for 256 real ones is not available). Returns the old value.
wmtk_context_t* registry_slot_for_tests(int index, wmtk_context_t* value);
}  // namespace wmtk::context
