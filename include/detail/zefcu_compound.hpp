// Compound assignment of the value types, written once: a op= b is
// a = a op b with the type's own binary operator, so it rounds as that
// operator does, and b may be a itself or one of its elements (the result is
// complete before a is written).
#pragma once

#include "zefcu_common.hpp"

namespace zefcuda {
namespace detail {

// An empty base of value type V: it adds no member, so V stays trivially
// copyable with its own constructors.
template <typename V>
struct compound_assign {
    template <typename B>
    ZEFCU_HD V& operator+=(const B& b)
    {
        return assign(self() + b);
    }
    template <typename B>
    ZEFCU_HD V& operator-=(const B& b)
    {
        return assign(self() - b);
    }
    template <typename B>
    ZEFCU_HD V& operator*=(const B& b)
    {
        return assign(self() * b);
    }
    template <typename B>
    ZEFCU_HD V& operator/=(const B& b)
    {
        return assign(self() / b);
    }

private:
    ZEFCU_HD V& self() { return static_cast<V&>(*this); }
    ZEFCU_HD V& assign(const V& r) { return self() = r; }
};

}  // namespace detail
}  // namespace zefcuda
