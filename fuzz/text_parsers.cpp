// The number parsers of device answers on arbitrary bytes: unterminated answers, any size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <wmtk/wmtk_api_foundation.h>

#include "foundation/wmtk_misc.h"
#include "support/fuzz_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wmtk_set_log_level(WMTK_LL_NONE);
    // The answer exactly as received: no terminator behind it.
    std::vector<char> answer(data, data + size);
    double numbers[8];
    wmtk_get_n_numbers(numbers, answer.data(), static_cast<uint32_t>(answer.size()), 8);

    // The text parsers read terminated texts.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    uint32_t values[8];
    wmtk_parse_numbers(text.data(), values, 8);
    uint32_t value = 0;
    const int parsed = wmtk_parse_number_from_string(text.data(), "id=", &value);
    wmtk_test::fuzz_check(parsed == 0 || parsed == 1);
    strprefixCmp(text.data(), "OK");
    return 0;
}
