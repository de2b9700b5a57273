// Room for N values of a value type in a kernel's shared memory.
//
// The value types zero themselves in their default constructors (cuvect3()
// is the zero vector, cumat3() the zero matrix), and nvcc refuses a
// __shared__ variable whose type has a constructor that does anything:
//
//     __shared__ cumat3 tile[64];                  // error: dynamic initialization is not supported
//     __shared__ shared_storage<cumat3, 64> tile;  // fine: raw bytes, aligned for cumat3
//
// Each thread then puts its value in place (tile.construct(k, ...), or an
// assignment once constructed) and the block synchronizes before others read
// it.  The value types are trivially copyable and trivially destructible, so
// nothing has to be destroyed at the end of the kernel.
#pragma once

#include "zefcu_common.hpp"

#include <cstddef>
#include <new>
#include <type_traits>

namespace zefcuda {

template <typename T, std::size_t N>
struct shared_storage {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "shared_storage holds trivially copyable, trivially destructible values");
    alignas(T) unsigned char bytes[N * sizeof(T)];

    // Makes slot k a T built from args (T() is the designed zero value).
    template <typename... Args>
    ZEFCU_HD T& construct(std::size_t k, const Args&... args)
    {
        return *::new (static_cast<void*>(bytes + k * sizeof(T))) T(args...);
    }
    // Slot k, once constructed.
    ZEFCU_HD T& operator[](std::size_t k) { return *reinterpret_cast<T*>(bytes + k * sizeof(T)); }
    ZEFCU_HD const T& operator[](std::size_t k) const { return *reinterpret_cast<const T*>(bytes + k * sizeof(T)); }
    static constexpr std::size_t size() { return N; }
};

}  // namespace zefcuda
