#include "wmtk_misc.h"

#include <cctype>
#include <cstring>

extern "C" int strncasecmpLocal(const char* s1, const char* s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(s1[i]));
        const int b = std::tolower(static_cast<unsigned char>(s2[i]));
        if (a != b || a == 0) return static_cast<int>(static_cast<unsigned char>(a)) - static_cast<int>(static_cast<unsigned char>(b));
    }
    return 0;
}

extern "C" int strcasecmpLocal(const char* s1, const char* s2) {
    const size_t n1 = std::strlen(s1);
    const size_t n2 = std::strlen(s2);
    return strncasecmpLocal(s1, s2, n1 > n2 ? n1 : n2);
}

extern "C" float saturate_f(float value, float min_value, float max_value) {
    if (value > max_value) return max_value;
    if (value < min_value) return min_value;
    return value;
}
