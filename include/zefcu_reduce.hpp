/// \file
/// Reductions of a device buffer that report their status: sum, minimum and
/// maximum, the index of the extreme, and a transform-reduce over any
/// trivially copyable value, each in stream order and without printing.
///
/// Every reduction runs two kernels on the caller's stream: one partial result
/// per device thread, each thread taking its elements in grid-stride order,
/// then one thread combining the partials in thread order.  The number of
/// threads is fixed by n alone (reduce_sum_launch, reduce_minmax_launch), so
/// the combining order, and with it every bit of a floating-point result, is
/// the same on every GPU and on the host backend; the kernel runs those
/// threads on a grid of at least one block per multiprocessor.  For n below
/// 2^31 the sum and the extremes are those of dbuff_sum and dbuff_minmax, bit
/// for bit.
///
/// Status: each function returns cudaSuccess or the first error it met, and is
/// [[nodiscard]].  A runtime call that fails leaves the runtime as that call
/// left it (a failed allocation or launch stays the last error, a kernel fault
/// stays sticky); arguments the function refuses by itself (a null pointer, a
/// scratch area that is too small, a length beyond long long) return
/// cudaErrorInvalidValue without any runtime call.  A result reaches the
/// caller's memory only on success; nothing is printed.
///
/// Scratch: the functions without a reduce_scratch argument draw their device
/// scratch from a cache of the current device, safe to use from several host
/// threads; a second call of the same size allocates nothing.
/// reduce_scratch_release() frees the cache of the current device (call it
/// before cudaDeviceReset, which frees the memory under it).  The overloads
/// with a reduce_scratch use the caller's device memory instead, and the
/// _async variants, which leave their result in device memory and return
/// without waiting, always do: the caller keeps that memory alive, and unused
/// by anything else, until the stream has run the reduction.
#pragma once

#include "zefcu_common.hpp"
#include "detail/zefcu_reduce_kernels.hpp"

#include <cstddef>
#include <type_traits>

namespace zefcuda {

/// Launch sizes of the reductions (dbuff_launch), from n alone.
/// n <= 100: 1 x 1; otherwise 10 blocks of trunc(sqrtf(n / 10)) threads, 1 ... 512.
dbuff_launch reduce_sum_launch(std::size_t n);
/// n <= 25: 1 x 1; otherwise 25 blocks of trunc(sqrtf(n / 25)) threads, 1 ... 512.
dbuff_launch reduce_minmax_launch(std::size_t n);

/// Frees the scratch cached for the current device; the next reduction there
/// allocates again.  Scratch in use by a reduction at that moment stays cached.
[[nodiscard]] cudaError_t reduce_scratch_release();

/// Scratch bytes that any of reduce_sum, reduce_minmax, argmin and argmax of n
/// elements of T needs (T among float, double, int, unsigned, long long).
template <typename T>
[[nodiscard]] std::size_t reduce_scratch_bytes(std::size_t n);

/// Scratch bytes of a transform_reduce of n elements into U.
template <typename U>
[[nodiscard]] std::size_t transform_reduce_scratch_bytes(std::size_t n)
{
    const std::size_t k = n < 1 ? 1 : n;
    return detail::scratch_bytes<U, U>(detail::thread_count(reduce_sum_launch(k)));
}

///@{
/// The sum of the n elements of d into *result (0 for n = 0).  T is float,
/// double, int, unsigned or long long; integers wrap as their unsigned types do.
template <typename T>
[[nodiscard]] cudaError_t reduce_sum(const T* d, std::size_t n, T* result, cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t reduce_sum(const T* d, std::size_t n, T* result, reduce_scratch scratch,
                                     cudaStream_t s = 0);
///@}
/// d_result in device memory; returns once the work is queued.
template <typename T>
[[nodiscard]] cudaError_t reduce_sum_async(const T* d, std::size_t n, T* d_result, reduce_scratch scratch,
                                           cudaStream_t s = 0);

///@{
/// The smallest element into *min and the largest into *max; either may be
/// null, not both.  n = 0 has no extremes: cudaErrorInvalidValue.
template <typename T>
[[nodiscard]] cudaError_t reduce_minmax(const T* d, std::size_t n, detail::no_deduce<T>* min, detail::no_deduce<T>* max,
                                        cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t reduce_minmax(const T* d, std::size_t n, detail::no_deduce<T>* min, detail::no_deduce<T>* max,
                                        reduce_scratch scratch, cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t reduce_minmax_async(const T* d, std::size_t n, detail::no_deduce<T>* d_min,
                                              detail::no_deduce<T>* d_max, reduce_scratch scratch, cudaStream_t s = 0);
///@}

///@{
/// The first index of the smallest (largest) element, under reduce_minmax's
/// rules: the index of its minimum (maximum), the lowest one among elements
/// that compare equal to it (+0 and -0 among them).  n = 0: cudaErrorInvalidValue.
template <typename T>
[[nodiscard]] cudaError_t argmin(const T* d, std::size_t n, std::size_t* index, cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t argmin(const T* d, std::size_t n, std::size_t* index, reduce_scratch scratch,
                                 cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t argmin_async(const T* d, std::size_t n, std::size_t* d_index, reduce_scratch scratch,
                                       cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t argmax(const T* d, std::size_t n, std::size_t* index, cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t argmax(const T* d, std::size_t n, std::size_t* index, reduce_scratch scratch,
                                 cudaStream_t s = 0);
template <typename T>
[[nodiscard]] cudaError_t argmax_async(const T* d, std::size_t n, std::size_t* d_index, reduce_scratch scratch,
                                       cudaStream_t s = 0);
///@}

#if defined(ZEFCU_KERNEL_CODE)
namespace detail {
/// The caller's scratch, or the cache's when null (a pointer of its own, so
/// that a stream given as 0 is no scratch).
template <typename T, typename U, typename Transform, typename Combine>
[[nodiscard]] cudaError_t transform_to_host(const T* d, std::size_t n, U init, Transform t, Combine c, U* result,
                                            const reduce_scratch* scratch, cudaStream_t s)
{
    check_transform_value<U>();
    if (result == nullptr || (d == nullptr && n != 0) || !length_fits(n)) return cudaErrorInvalidValue;
    if (n == 0) {
        *result = init;
        return cudaSuccess;
    }
    const dbuff_launch ls = reduce_sum_launch(n);
    const transform_reduction<T, U, Transform, Combine> r{
        d, static_cast<long long>(n), thread_count(ls), init, t, c};
    return reduce_to_host(r, ls, scratch, result, s);
}
}  // namespace detail

/// combine(... combine(combine(init, p0), p1) ..., p(T-1)) into *result, where
/// thread k's partial pk is combine(... combine(t(d[k]), t(d[k + T])) ...,
/// t(d[k + mT])) over its elements in grid-stride order, T = the thread count
/// of reduce_sum_launch(n).  For n = 0 the result is init.  Transform (U from
/// const T&) and Combine (U from two U) are functors or lambdas callable in
/// device code (__device__ or __host__ __device__); U is trivially copyable
/// and default constructible.
/// The order depends on n alone, so the bits do too, even where combine is not
/// associative.  Instantiated in the caller's code: compile it with nvcc (with
/// --extended-lambda for __device__ lambdas) or for the host backend.
template <typename T, typename U, typename Transform, typename Combine>
[[nodiscard]] cudaError_t transform_reduce(const T* d, std::size_t n, U init, Transform t, Combine c, U* result,
                                           reduce_scratch scratch, cudaStream_t s = 0)
{
    return detail::transform_to_host(d, n, init, t, c, result, &scratch, s);
}

/// transform_reduce with scratch cached for the current device (see reduce_scratch_release).
template <typename T, typename U, typename Transform, typename Combine>
[[nodiscard]] cudaError_t transform_reduce(const T* d, std::size_t n, U init, Transform t, Combine c, U* result,
                                           cudaStream_t s = 0)
{
    return detail::transform_to_host(d, n, init, t, c, result, nullptr, s);
}

/// The same into device memory, in stream order; for n = 0, init is written
/// there by a kernel as well.
template <typename T, typename U, typename Transform, typename Combine>
[[nodiscard]] cudaError_t transform_reduce_async(const T* d, std::size_t n, U init, Transform t, Combine c,
                                                 U* d_result, reduce_scratch scratch, cudaStream_t s = 0)
{
    detail::check_transform_value<U>();
    if (d_result == nullptr || (d == nullptr && n != 0) || !detail::length_fits(n)) return cudaErrorInvalidValue;
    const dbuff_launch ls = reduce_sum_launch(n < 1 ? 1 : n);
    const detail::transform_reduction<T, U, Transform, Combine> r{
        d, static_cast<long long>(n), n == 0 ? 0 : detail::thread_count(ls), init, t, c};
    // No element: no partial, and the result kernel combines none into init.
    if (n == 0)
        return launch_on(s, grid_stride_form<void>{}, detail::reduce_result_kf<decltype(r), detail::store_to<U>>,
                         dim3(1), dim3(1), r, static_cast<const U*>(nullptr), 0LL, detail::store_to<U>{d_result});
    return detail::reduce_async(r, ls, scratch, detail::store_to<U>{d_result}, s);
}
#endif

}  // namespace zefcuda
