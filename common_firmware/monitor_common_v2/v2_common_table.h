// Lookups over the constant tables of the firmware-shared vocabularies.
#pragma once

#include <cstddef>
#include <cstring>
#include <iterator>

namespace v2_table {

// Text of value `v` in a table indexed from `base`; `dflt` outside the table.
template <std::size_t N>
constexpr const char* text_at(const char* const (&table)[N], int v, const char* dflt, int base = 0) {
    const long long index = static_cast<long long>(v) - base;
    return (index >= 0 && index < static_cast<long long>(N)) ? table[index] : dflt;
}

// Values first..last (inclusive) share one result.
template <typename T>
struct range_entry {
    int first;
    int last;
    T value;
};

template <typename T, std::size_t N>
constexpr T range_lookup(const range_entry<T> (&table)[N], int v, T dflt) {
    for (const auto& e : table) {
        if (v >= e.first && v <= e.last) return e.value;
    }
    return dflt;
}

// True when the ranges cover every value of 0..count-1 exactly once (checked at compile time).
template <typename T, std::size_t N>
constexpr bool ranges_partition(const range_entry<T> (&table)[N], int count) {
    for (int v = 0; v < count; ++v) {
        int hits = 0;
        for (const auto& e : table) {
            if (v >= e.first && v <= e.last) ++hits;
        }
        if (hits != 1) return false;
    }
    for (const auto& e : table) {
        if (e.first > e.last || e.first < 0 || e.last >= count) return false;
    }
    return true;
}

// True when no value of the ranges lies in more than one range.
template <typename T, std::size_t N>
constexpr bool ranges_disjoint(const range_entry<T> (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].first > table[i].last) return false;
        for (std::size_t j = i + 1; j < N; ++j) {
            if (table[i].first <= table[j].last && table[j].first <= table[i].last) return false;
        }
    }
    return true;
}

// First index in [0, count) whose text equals `s` exactly; `count` when none does.
template <std::size_t N>
inline int exact_index(const char* const (&table)[N], int count, const char* s) {
    if (s == nullptr) return count;
    for (int i = 0; i < count && i < static_cast<int>(N); ++i) {
        if (std::strcmp(table[i], s) == 0) return i;
    }
    return count;
}

}  // namespace v2_table
