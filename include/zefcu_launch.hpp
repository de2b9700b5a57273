/// \file
/// The launch layer: kernel<<<grid, block>>>(args...) on either backend, the
/// launch frame of the buffer operations, and the grid-stride loop that buffer
/// kernels follow.
#pragma once

#include "zefcu_common.hpp"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zefcuda {
namespace detail {
// The optional members of a grid-stride operation (see grid_stride_run).
template <typename Op, typename = void>
struct batches_loads : std::false_type {};
template <typename Op>
struct batches_loads<Op, std::void_t<decltype(Op::loads_in_flight)>> : std::true_type {};

template <typename Op, typename = void>
struct names_threads : std::false_type {};
template <typename Op>
struct names_threads<Op, std::void_t<decltype(std::declval<const Op&>().threads())>> : std::true_type {};

}  // namespace detail
}  // namespace zefcuda

#if defined(ZEFCU_BACKEND_HOST)
#include "detail/zefcu_launch_host.hpp"
#endif

namespace zefcuda {

/// Prints a buffer operation's error line, "zefcu::<opname> error: <error text>".
void print_op_error(const char* opname, cudaError_t err);

/// The form of a kernel whose body is one grid-stride loop over an operation
/// object built from the kernel's arguments, Op{args...}:
///
///   using state = ...;                    trivially copyable, per thread
///   long long count() const;              the loop runs over 0 .. count()-1
///   state start(long long thread) const;
///   void step(state&, long long i) const; thread t's indices t, t+T, ... in order
///   void finish(state&, long long thread) const;
///
/// with T threads in the grid (see grid_stride_run).  Launched with this form,
/// the host backend gets the kernel's bits without running it thread by
/// thread; a GPU runs the kernel.  grid_stride_form<void> is a kernel of no
/// particular form, run thread by thread.
///
/// The kernel of an operation is named once, beside it, by an overload found
/// through the form:
///
///   __global__ void fill_kf(float* d, int N, float v) { grid_stride_run(fill_op{d, N, v}); }
///   auto grid_stride_kernel(grid_stride_form<fill_op>) { return fill_kf; }
///
/// and launched by its form alone: launch_checked("fill", grid_stride_form<fill_op>{}, ...).
template <typename Op>
struct grid_stride_form {};

#if defined(ZEFCU_KERNEL_CODE)
/// Launches kernel on a grid of `grid` blocks of `block` threads, on the default
/// stream without dynamic shared memory: kernel<<<grid, block>>>(args...) on
/// either backend.  A refused configuration runs nothing and becomes the last
/// error, to be read with cudaGetLastError.  With a grid_stride_form first, the
/// launch of a kernel of that form: the result is the kernel's, bit for bit, on
/// either backend.
template <typename Op, typename... Params, typename... Args>
void launch(grid_stride_form<Op>, void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "launch: wrong number of kernel arguments");
#if defined(ZEFCU_BACKEND_CUDA)
    kernel<<<grid, block>>>(std::forward<Args>(args)...);
#else
    (void)detail::launch_on_host<Op>(kernel, grid, block, 0, nullptr, std::forward<Args>(args)...);
#endif
}

/// The same launch in stream order on `stream`, returning the launch's own
/// error (which the runtime also keeps as the last error, as after <<<>>>):
/// an error left pending by earlier calls is not taken for this launch's.
template <typename Op, typename... Params, typename... Args>
[[nodiscard]] cudaError_t launch_on(cudaStream_t stream, grid_stride_form<Op>, void (*kernel)(Params...),
                                    dim3 grid, dim3 block, Args&&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "launch_on: wrong number of kernel arguments");
#if defined(ZEFCU_BACKEND_CUDA)
    std::tuple<std::decay_t<Params>...> params(std::forward<Args>(args)...);
    return std::apply(
        [&](auto&... p) {
            void* argv[] = {static_cast<void*>(&p)..., nullptr};
            return cudaLaunchKernel(reinterpret_cast<const void*>(kernel), grid, block, argv, 0, stream);
        },
        params);
#else
    return detail::launch_on_host<Op>(kernel, grid, block, 0, stream, std::forward<Args>(args)...);
#endif
}

/// kernel<<<grid, block>>>(args...) on either backend, as the overload above.
/// The overloads are told apart by their number of arguments against the
/// kernel's parameters, so that a kernel whose first parameters are a size and
/// a pointer cannot be mistaken for the launch with shared memory and a stream.
template <typename... Params, typename... Args,
          typename = std::enable_if_t<sizeof...(Params) == sizeof...(Args)>>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args)
{
    launch(grid_stride_form<void>{}, kernel, grid, block, std::forward<Args>(args)...);
}

/// kernel<<<grid, block, shared_bytes, stream>>>(args...) on either backend:
/// shared_bytes of dynamic shared memory per block (ZEFCU_DYNAMIC_SHARED), at
/// most the device's sharedMemPerBlock, else the launch fails with
/// cudaErrorInvalidValue.
template <typename... Params, typename... Args,
          typename = std::enable_if_t<sizeof...(Params) == sizeof...(Args)>>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, std::size_t shared_bytes, cudaStream_t stream,
            Args&&... args)
{
#if defined(ZEFCU_BACKEND_CUDA)
    kernel<<<grid, block, shared_bytes, stream>>>(std::forward<Args>(args)...);
#else
    (void)detail::launch_on_host<void>(kernel, grid, block, shared_bytes, stream, std::forward<Args>(args)...);
#endif
}

/// The launch of Op's kernel, the one its grid_stride_kernel overload names.
template <typename Op, typename... Args>
void launch(grid_stride_form<Op> form, dim3 grid, dim3 block, Args&&... args)
{
    launch(form, grid_stride_kernel(form), grid, block, std::forward<Args>(args)...);
}

/// Global index of the calling thread in a one-dimensional launch.  In 64 bits,
/// widened before the product: a launch may have up to 2^31 - 1 blocks of 1024
/// threads, far more than a 32-bit index can count.
__device__ inline long long grid_thread_index()
{
    return static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x;
}

/// Total number of threads of a one-dimensional launch, in 64 bits as well.
__device__ inline long long grid_stride()
{
    return static_cast<long long>(blockDim.x) * gridDim.x;
}

/// Calls body(i) for this thread's elements i0, i0 + stride, ... below N, in
/// that order.  The index stays 64-bit until it is known to be below N.
template <typename Body>
__device__ inline void grid_stride_loop(int N, Body&& body)
{
    const long long stride = grid_stride();
    for (long long i = grid_thread_index(); i < N; i += stride) body(static_cast<int>(i));
}

namespace detail {
template <typename Op>
__device__ inline long long loop_stride(const Op& op)
{
    if constexpr (names_threads<Op>::value)
        return op.threads();
    else
        return grid_stride();
}
}  // namespace detail

/// The body of a kernel of the grid-stride form (see grid_stride_form): the
/// calling thread's state from start, advanced by its indices in order, then
/// finish.
///
/// An operation that reads one value per index may split step into load(i)
/// and combine(state, value) and name loads_in_flight = B: a GPU thread then
/// issues B loads of its slice (i, i + stride, ..., i + (B-1) stride) before
/// it combines them in index order, as step would, instead of waiting for each
/// load in turn; the last, shorter slice too is loaded whole before it is
/// combined.
///
/// An operation may also name its own thread count, long long threads() const:
/// its loop then runs threads() threads whatever the grid, thread t taking
/// t, t + threads(), ...; the grid holds at least that many, and its threads
/// beyond them do nothing.  So the work of a fixed number of threads, and its
/// order, can be spread over a grid shaped for the device.
template <typename Op>
__device__ inline void grid_stride_run(const Op& op)
{
    const long long t = grid_thread_index();
    const long long stride = detail::loop_stride(op);
    if (t >= stride) return;
    const long long n = op.count();
    typename Op::state s = op.start(t);
    long long i = t;
    if constexpr (detail::batches_loads<Op>::value) {
        constexpr int B = Op::loads_in_flight;
        using loaded = decltype(op.load(i));
        for (; i + (B - 1) * stride < n; i += B * stride) {
            loaded v[B];
#if defined(__CUDACC__)
#pragma unroll
#endif
            // Last first: the first combine needs the last load issued, so
            // the compiler cannot start combining with loads still to issue.
            for (int k = B - 1; k >= 0; --k) v[k] = op.load(i + k * stride);
#if defined(__CUDACC__)
#pragma unroll
#endif
            for (int k = 0; k < B; ++k) op.combine(s, v[k]);
        }
        if (i < n) {
            // Fewer than B indices are left, a prefix of the slice.
            loaded v[B] = {};
#if defined(__CUDACC__)
#pragma unroll
#endif
            for (int k = 0; k < B; ++k)
                if (i + k * stride < n) v[k] = op.load(i + k * stride);
#if defined(__CUDACC__)
#pragma unroll
#endif
            for (int k = 0; k < B; ++k)
                if (i + k * stride < n) op.combine(s, v[k]);
        }
    } else {
        for (; i < n; i += stride) op.step(s, i);
    }
    op.finish(s, t);
}

///@{
/// Launches kernel with nblocks x nthreads, waits for the device and returns the
/// runtime's last error (cudaSuccess when the kernel ran cleanly).  With a
/// grid_stride_form first, the launch of a kernel of that form.
template <typename Op, typename... Params, typename... Args>
[[nodiscard]] cudaError_t launch_sync(grid_stride_form<Op> form, void (*kernel)(Params...), int nblocks,
                                      int nthreads, Args&&... args)
{
    // A negative count becomes an unsigned extent far beyond the limits and is
    // refused by the runtime, like any other invalid configuration.
    launch(form, kernel, dim3(static_cast<unsigned>(nblocks)), dim3(static_cast<unsigned>(nthreads)),
           std::forward<Args>(args)...);
    cudaDeviceSynchronize();
    return cudaGetLastError();
}

template <typename... Params, typename... Args>
[[nodiscard]] cudaError_t launch_sync(void (*kernel)(Params...), int nblocks, int nthreads, Args&&... args)
{
    return launch_sync(grid_stride_form<void>{}, kernel, nblocks, nthreads, std::forward<Args>(args)...);
}

template <typename Op, typename... Args>
[[nodiscard]] cudaError_t launch_sync(grid_stride_form<Op> form, int nblocks, int nthreads, Args&&... args)
{
    return launch_sync(form, grid_stride_kernel(form), nblocks, nthreads, std::forward<Args>(args)...);
}
///@}

///@{
/// The launch frame of a buffer operation: launch_sync, then on failure print
/// "zefcu::<opname> error: <error text>" and carry on.  Returns the error, which
/// the designed operations, printing it, may leave unread.
template <typename Op, typename... Params, typename... Args>
cudaError_t launch_checked(const char* opname, grid_stride_form<Op> form, void (*kernel)(Params...),
                           int nblocks, int nthreads, Args&&... args)
{
    cudaError_t err = launch_sync(form, kernel, nblocks, nthreads, std::forward<Args>(args)...);
    if (err != cudaSuccess) print_op_error(opname, err);
    return err;
}

template <typename... Params, typename... Args>
cudaError_t launch_checked(const char* opname, void (*kernel)(Params...), int nblocks, int nthreads,
                           Args&&... args)
{
    return launch_checked(opname, grid_stride_form<void>{}, kernel, nblocks, nthreads,
                          std::forward<Args>(args)...);
}

template <typename Op, typename... Args>
cudaError_t launch_checked(const char* opname, grid_stride_form<Op> form, int nblocks, int nthreads,
                           Args&&... args)
{
    return launch_checked(opname, form, grid_stride_kernel(form), nblocks, nthreads,
                          std::forward<Args>(args)...);
}
///@}
#else
/// A plain C++ file of the CUDA backend: its compiler has no kernels to launch.
template <typename... Args>
void launch(Args&&...)
{
    static_assert(sizeof...(Args) < 0, "zefcuda::launch: kernels and their launches need a .cu file "
                                       "compiled by nvcc; this is a plain C++ file of the CUDA backend");
}
#endif

}  // namespace zefcuda
