// Device information of test sensors (see device_info_builders.h).
#include "support/device_info_builders.h"

#include <cstring>

namespace wmtk_test {

wmtk_device_info_t first_generation_info(const char* case_id, uint32_t device_id) {
    wmtk_device_info_t info{};
    info.hardware_id = 0x0305;
    info.device_id = device_id;
    // Copies at most sizeof(case_id) bytes and never a terminator. A shorter id ends in the zero
    // bytes of the value-initialized info; an id that fills the field is left unterminated.
    std::memcpy(info.case_id, case_id, strnlen(case_id, sizeof(info.case_id)));
    info.sample_rate = 128;
    info.decimation_factor = 5;
    return info;
}

}  // namespace wmtk_test
