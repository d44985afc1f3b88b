// The edge of the recording layer's exported calls: no exception leaves them into a C caller.
// Each exported call is a function-try-block whose handler gives the status:
//
//   int wmtk_some_call(...) try {
//       ...
//   } catch (...) {
//       return wmtk_status_of_current_exception("wmtk_some_call");
//   }
//
// Memory that runs out (std::bad_alloc, and std::length_error for a size no container can hold)
// gives 8; any other exception (a system facility that fails, a file system error) gives 20, the
// status of the layer's file work. Either way one error line names the call. Calls that return a
// handle log the same way and return their own failure value.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>

#include "foundation/wmtk_internal.h"

// Only inside a catch block: logs the exception being handled and gives its status.
inline int wmtk_status_of_current_exception(const char* call) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        wmtk_log_error("%s: out of memory\n", call);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    } catch (const std::length_error&) {
        wmtk_log_error("%s: out of memory\n", call);
        return WMTK_MEMORY_ALLOCATION_ERROR;
    } catch (const std::exception& e) {
        wmtk_log_error("%s: %s\n", call, e.what());
        return WMTK_FILE_ERROR;
    } catch (...) {
        wmtk_log_error("%s: unexpected failure\n", call);
        return WMTK_FILE_ERROR;
    }
}
