// One allocation of emulated device memory and the canaries around it.
#pragma once

#include "state.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zefcu_hostrt::detail {

struct allocation {
    uintptr_t region = 0;  // first data page
    size_t data_len = 0;   // data pages; the guard page follows
    uintptr_t base = 0;    // the user range [base, base + size)
    size_t size = 0;
    size_t padded = 0;     // size rounded up to the alignment: base + padded is the guard
    unsigned long long serial = 0;
    int device = 0;
    // Page protection: 0 closed, 1 being opened, 2 open for the running kernel.
    std::atomic<int> kernel_open{0};
    allocation* next_opened = nullptr;

    uintptr_t span_end() const { return region + data_len + page_size(); }
};

constexpr unsigned char poison_byte = 0xFF;  // all-ones floats and doubles are NaN
constexpr unsigned char canary_byte = 0xA5;

// Where a kernel wrote outside the user range but inside its pages, on the
// canary around it.
enum class breach { none, before_start, past_end };

inline bool holds_canary(uintptr_t begin, uintptr_t end)
{
    // Both canaries are shorter than a page.
    static const std::vector<unsigned char> expected(page_size(), canary_byte);
    return std::memcmp(reinterpret_cast<const void*>(begin), expected.data(), end - begin) == 0;
}

// The canaries of a, read directly: the caller has access to its pages.
inline breach canary_breach_in_open(const allocation& a)
{
    if (!holds_canary(a.region, a.base)) return breach::before_start;
    if (!holds_canary(a.base + a.size, a.base + a.padded)) return breach::past_end;
    return breach::none;
}

// "before the start of " or "past the end of ".
inline const char* breach_text(breach b)
{
    return b == breach::before_start ? "before the start of " : "past the end of ";
}

}  // namespace zefcu_hostrt::detail
