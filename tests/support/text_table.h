// Checking a to-text function against a table of values and the texts they must give:
//
//   constexpr wmtk_test::text_case k_states[] = {{0, "IDLE"}, {1, "RUNNING"}};
//   wmtk_test::expect_texts(state_to_str, "state_to_str", k_states);
#pragma once

#include <cstddef>

#include <gtest/gtest.h>

namespace wmtk_test {

struct text_case {
    int value;
    const char* text;
};

template <typename E, std::size_t N>
void expect_texts(const char* (*fn)(E), const char* fn_name, const text_case (&cases)[N]) {
    for (const auto& c : cases) {
        const char* got = fn(static_cast<E>(c.value));
        ASSERT_NE(got, nullptr) << fn_name << "(" << c.value << ")";
        EXPECT_STREQ(got, c.text) << fn_name << "(" << c.value << ")";
    }
}

}  // namespace wmtk_test
