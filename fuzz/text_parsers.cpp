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
    // The parsers' results go to the heap, not the stack: their loops over the result array compile to
    // comparisons of addresses in it, which libFuzzer records and feeds back into inputs, and where
    // the stack lies depends on the size of the environment.
    std::vector<double> numbers(8);
    wmtk_get_n_numbers(numbers.data(), answer.data(), static_cast<uint32_t>(answer.size()), 8);

    // The text parsers read terminated texts.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<uint32_t> values(8);
    wmtk_parse_numbers(text.data(), values.data(), 8);
    uint32_t value = 0;
    const int parsed = wmtk_parse_number_from_string(text.data(), "id=", &value);
    wmtk_test::fuzz_check(parsed == 0 || parsed == 1);
    strprefixCmp(text.data(), "OK");
    return 0;
}
