/// \file
/// The common header of zefculib2, included by every module.
///
/// It is the one place that knows which backend is compiled: the real CUDA
/// runtime (ZEFCU_BACKEND_CUDA, nvcc) or the library's CPU stand-in for it
/// (ZEFCU_BACKEND_HOST, a plain C++ compiler).  The CMake targets
/// zefculib2::zefculib2_cuda and zefculib2::zefculib2 set the definition.
#pragma once

// The CMake targets require C++17 of their consumers; this says so to a build
// that does not take it from them.
#if __cplusplus < 201703L
#error "zefculib2 needs C++17 or later: compile with -std=c++17"
#endif

#include "zefculib2_version.hpp"

#include <type_traits>

#if defined(ZEFCU_BACKEND_CUDA) && defined(ZEFCU_BACKEND_HOST)
#error "zefculib2: define only one of ZEFCU_BACKEND_CUDA and ZEFCU_BACKEND_HOST"
#elif defined(ZEFCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#elif defined(ZEFCU_BACKEND_HOST)
#include <zefcu_hostrt/runtime.h>
#else
#error "zefculib2: define ZEFCU_BACKEND_CUDA or ZEFCU_BACKEND_HOST (link zefculib2::zefculib2_cuda or zefculib2::zefculib2)"
#endif

// Callable from host and device code, compiled for both from one definition.
/// Marks a function callable from host and device code (__host__ __device__).
#define ZEFCU_HD __host__ __device__

/// x, a product of any number of factors (a * b * c), rounded on its own
/// before it meets the next operation: it must not fuse with the sum it enters,
/// in host code compiled with the consumer's flags (GCC contracts multiply-adds
/// by default, in scalar code and in the loops it vectorizes).  Where the
/// processor has fused multiply-adds, GCC's product a * b becomes
/// fma(a, b, -0): the exact product plus a negative zero, rounded once, is
/// a * b bit for bit, zeros' signs included, but the compiler never contracts
/// it with a sum.  A multiply-add takes the multiply's place, in scalar code
/// and in vectorized loops alike, where __builtin_assoc_barrier, which keeps
/// scalar code apart, is dropped by GCC's vectorizer (what it costs the value
/// types: docs/benchmarks.md, "A consumer's own loops").  Without
/// fused multiply-adds nothing contracts but code compiled for another target
/// (a target attribute): there the assoc barrier keeps the scalar code apart.
/// nvcc's front end knows neither, and its host code keeps -ffp-contract=off;
/// device code keeps nvcc's contraction.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__) && defined(__FP_FAST_FMA) \
    && defined(__FP_FAST_FMAF)
#define ZEFCU_ROUNDED(x) ::zefcuda::detail::rounded_value(::zefcuda::detail::rounded_product{}->*x)

namespace zefcuda::detail {
inline float rounded_mul(float a, float b) { return __builtin_fmaf(a, b, -0.0f); }
inline double rounded_mul(double a, double b) { return __builtin_fma(a, b, -0.0); }

// rounded_product{} ->* a * b * c parses as ((rounded_product{} ->* a) * b) * c:
// the factors arrive one at a time.  Only the last product can meet a sum; the
// ones before it enter a product only, which nothing contracts, and stay
// plain products, which the compiler shares between terms and pairs into
// vectors.
struct rounded_product {};
template <typename T>
struct rounded_factor {
    T a;
};
template <typename T>
struct rounded_factors {
    T done, next;
};
template <typename T>
rounded_factor<T> operator->*(rounded_product, T a)
{
    static_assert(std::is_floating_point_v<T>, "ZEFCU_ROUNDED takes a floating-point product");
    return {a};
}
template <typename T, typename U>
rounded_factors<decltype(T() * U())> operator*(rounded_factor<T> f, U b)
{
    using R = decltype(T() * U());
    return {static_cast<R>(f.a), static_cast<R>(b)};
}
template <typename T, typename U>
rounded_factors<decltype(T() * U())> operator*(rounded_factors<T> f, U b)
{
    using R = decltype(T() * U());
    return {static_cast<R>(f.done * f.next), static_cast<R>(b)};
}
template <typename T>
T rounded_value(rounded_factors<T> f)
{
    return rounded_mul(f.done, f.next);
}
// One value: x * 1, rounded apart from the sum it enters.
template <typename T>
T rounded_value(rounded_factor<T> f)
{
    return rounded_mul(f.a, T(1));
}
}  // namespace zefcuda::detail
#elif defined(__GNUC__) && !defined(__clang__) && !defined(__CUDACC__) && __GNUC__ >= 12
#define ZEFCU_ROUNDED(x) __builtin_assoc_barrier(x)
#else
#define ZEFCU_ROUNDED(x) (x)
#endif

// Defined where kernels and their launches compile: under nvcc, and on the host
// backend.  A plain C++ file of the CUDA backend (host compiler, real runtime)
// sees only the host API: the thread indices and <<<>>> do not exist there.
#if defined(__CUDACC__) || defined(ZEFCU_BACKEND_HOST)
/// Defined where kernels and zefcuda::launch compile: under nvcc and on the host backend.
#define ZEFCU_KERNEL_CODE 1
#else
// There, a kernel's thread indices name a type that says what to do, rather
// than "'blockIdx' was not declared" (the host backend compiles the same file).
namespace zefcuda::detail {
struct kernels_need_a_cu_file_compiled_by_nvcc {};
}  // namespace zefcuda::detail
extern const zefcuda::detail::kernels_need_a_cu_file_compiled_by_nvcc threadIdx, blockIdx, blockDim, gridDim;
#endif

/// Declares `name`, the calling block's dynamic shared memory seen as an array
/// of `type` (its size is the launch's shared_bytes): extern __shared__ type
/// name[] under nvcc.  The stand-in keeps per-block variables thread-local,
/// which an extern declaration cannot be.
#if defined(ZEFCU_BACKEND_HOST)
#define ZEFCU_DYNAMIC_SHARED(type, name) type* const name = static_cast<type*>(zefcu_hostrt::dynamic_shared_memory())
#else
#define ZEFCU_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#endif

namespace zefcuda {

///@{
/// The library constants.  Each has internal linkage, so every module holds its
/// own copy, in two forms under one name: a compile-time host constant and a
/// device constant-memory variable that the module registers with the runtime.
/// Device code can thus bind them to const references (every value type takes
/// its scalars that way), which a host-only constexpr variable does not allow.
constexpr __constant__ int zefcu_defnblocks = 256;
/// Default threads per block of a launch, 512.
constexpr __constant__ int zefcu_defnthreads = 512;
/// Default number of host threads, 8.
constexpr __constant__ int zefcu_defcputhreads = 8;
///@}

/// Quiet NaN, 0x7FF8000000000000.
constexpr __constant__ double nan = __builtin_nan("");     // 0x7FF8000000000000
/// Single-precision quiet NaN, 0x7FC00000.
constexpr __constant__ float fnan = __builtin_nanf("");    // 0x7FC00000
/// Positive infinity.
constexpr __constant__ double inf = __builtin_huge_val();  ///< 0x7FF0000000000000
/// Single-precision positive infinity.
constexpr __constant__ float finf = __builtin_huge_valf(); ///< 0x7F800000
///@{
/// One unit in the last place above the double nearest pi; 2*pi and pi/2 are
/// exactly twice and half of it.
constexpr __constant__ double pi = 0x1.921fb54442d19p+1;   ///< 0x400921FB54442D19
constexpr __constant__ float pif = 0x1.921fb6p+1f;         ///< 0x40490FDB
///@}

///@{
/// Kernels over a device buffer of N elements (instances in zefcuarray_dops).
template <typename T> __global__ void dbuff_sum_kf(T* dbuff, int N, T* dsums);
template <typename T> __global__ void dbuff_minmax_kf(T* dbuff, int N, T* dmaxs, T* dmins);
template <typename T> __global__ void dbuff_setall_kf(T* dbuff, int N, T val);
///@}

}  // namespace zefcuda
