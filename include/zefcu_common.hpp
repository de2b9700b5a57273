// The common header of zefculib2, included by every module.
//
// It is the one place that knows which backend is compiled: the real CUDA
// runtime (ZEFCU_BACKEND_CUDA, nvcc) or the library's CPU stand-in for it
// (ZEFCU_BACKEND_HOST, a plain C++ compiler).  The CMake targets
// zefculib2::zefculib2_cuda and zefculib2::zefculib2 set the definition.
#pragma once

// The CMake targets require C++17 of their consumers; this says so to a build
// that does not take it from them.
#if __cplusplus < 201703L
#error "zefculib2 needs C++17 or later: compile with -std=c++17"
#endif

#include "zefculib2_version.hpp"

#if defined(ZEFCU_BACKEND_CUDA) && defined(ZEFCU_BACKEND_HOST)
#error "zefculib2: define only one of ZEFCU_BACKEND_CUDA and ZEFCU_BACKEND_HOST"
#elif defined(ZEFCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#elif defined(ZEFCU_BACKEND_HOST)
#include <zefcu_hostrt/runtime.h>
#include <tuple>
#include <type_traits>
#else
#error "zefculib2: define ZEFCU_BACKEND_CUDA or ZEFCU_BACKEND_HOST (link zefculib2::zefculib2_cuda or zefculib2::zefculib2)"
#endif

#include <utility>

// Callable from host and device code, compiled for both from one definition.
#define ZEFCU_HD __host__ __device__

namespace zefcuda {

constexpr int zefcu_defnblocks = 256;
constexpr int zefcu_defnthreads = 512;
constexpr int zefcu_defcputhreads = 8;

// Compile-time constants with internal linkage: every module has its own copy,
// and device code gets them as immediates, identical to the host values.
constexpr double nan = __builtin_nan("");             // 0x7FF8000000000000
constexpr float fnan = __builtin_nanf("");            // 0x7FC00000
constexpr double inf = __builtin_huge_val();          // 0x7FF0000000000000
constexpr float finf = __builtin_huge_valf();         // 0x7F800000
// One unit in the last place above the double nearest pi; 2*pi and pi/2 are
// exactly twice and half of it.
constexpr double pi = 0x1.921fb54442d19p+1;           // 0x400921FB54442D19
constexpr float pif = 0x1.921fb6p+1f;                 // 0x40490FDB

// Kernels over a device buffer of N elements (instances in zefcuarray_dops).
template <typename T> __global__ void dbuff_sum_kf(T* dbuff, int N, T* dsums);
template <typename T> __global__ void dbuff_minmax_kf(T* dbuff, int N, T* dmaxs, T* dmins);
template <typename T> __global__ void dbuff_setall_kf(T* dbuff, int N, T val);

#if defined(__CUDACC__) || defined(ZEFCU_BACKEND_HOST)
// Launches kernel on a grid of `grid` blocks of `block` threads, on the default
// stream without dynamic shared memory: kernel<<<grid, block>>>(args...) on
// either backend.  A refused configuration runs nothing and becomes the last
// error, to be read with cudaGetLastError.
template <typename... Params, typename... Args>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "launch: wrong number of kernel arguments");
#if defined(ZEFCU_BACKEND_CUDA)
    kernel<<<grid, block>>>(std::forward<Args>(args)...);
#else
    // Arguments are converted and copied once at launch, as the real launch
    // does; every thread then gets its own copy of them.
    struct frame {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> args;
    };
    frame f{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    zefcu_hostrt::launch(grid, block, 0, nullptr,
                         [](void* p) {
                             frame* fr = static_cast<frame*>(p);
                             std::apply(fr->kernel, fr->args);
                         },
                         &f);
#endif
}
#endif

}  // namespace zefcuda
