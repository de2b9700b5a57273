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
#include <tuple>
#include <type_traits>
#elif defined(ZEFCU_BACKEND_HOST)
#include <zefcu_hostrt/runtime.h>
#include <cstddef>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#else
#error "zefculib2: define ZEFCU_BACKEND_CUDA or ZEFCU_BACKEND_HOST (link zefculib2::zefculib2_cuda or zefculib2::zefculib2)"
#endif

#include <utility>

// Callable from host and device code, compiled for both from one definition.
#define ZEFCU_HD __host__ __device__

// Defined where kernels and their launches compile: under nvcc, and on the host
// backend.  A plain C++ file of the CUDA backend (host compiler, real runtime)
// sees only the host API: the thread indices and <<<>>> do not exist there.
#if defined(__CUDACC__) || defined(ZEFCU_BACKEND_HOST)
#define ZEFCU_KERNEL_CODE 1
#endif

namespace zefcuda {

// The library constants.  Each has internal linkage, so every module holds its
// own copy, in two forms under one name: a compile-time host constant and a
// device constant-memory variable that the module registers with the runtime.
// Device code can thus bind them to const references (every value type takes
// its scalars that way), which a host-only constexpr variable does not allow.
constexpr __constant__ int zefcu_defnblocks = 256;
constexpr __constant__ int zefcu_defnthreads = 512;
constexpr __constant__ int zefcu_defcputhreads = 8;

constexpr __constant__ double nan = __builtin_nan("");     // 0x7FF8000000000000
constexpr __constant__ float fnan = __builtin_nanf("");    // 0x7FC00000
constexpr __constant__ double inf = __builtin_huge_val();  // 0x7FF0000000000000
constexpr __constant__ float finf = __builtin_huge_valf(); // 0x7F800000
// One unit in the last place above the double nearest pi; 2*pi and pi/2 are
// exactly twice and half of it.
constexpr __constant__ double pi = 0x1.921fb54442d19p+1;   // 0x400921FB54442D19
constexpr __constant__ float pif = 0x1.921fb6p+1f;         // 0x40490FDB

// Kernels over a device buffer of N elements (instances in zefcuarray_dops).
template <typename T> __global__ void dbuff_sum_kf(T* dbuff, int N, T* dsums);
template <typename T> __global__ void dbuff_minmax_kf(T* dbuff, int N, T* dmaxs, T* dmins);
template <typename T> __global__ void dbuff_setall_kf(T* dbuff, int N, T val);

// The form of a kernel whose body is one grid-stride loop over an operation
// object built from the kernel's arguments, Op{args...}:
//
//   using state = ...;                    trivially copyable, per thread
//   long long count() const;              the loop runs over 0 .. count()-1
//   state start(long long thread) const;
//   void step(state&, long long i) const; thread t's indices t, t+T, ... in order
//   void finish(state&, long long thread) const;
//
// with T threads in the grid (see grid_stride_run).  Launched with this form,
// the host backend gets the same bits from one pass over the buffer: index i
// advances the state of thread i mod T, each worker owning a range of thread
// slots and walking the rows of T indices in order.  A GPU runs the kernel.
template <typename Op>
struct grid_stride_form {};

#if defined(ZEFCU_KERNEL_CODE)
#if defined(ZEFCU_BACKEND_HOST)
namespace detail {

// Threads first..last-1 of a grid of nthreads, in tiles whose states stay in
// cache while the walk crosses every row.  The wider the tile, the longer the
// contiguous piece of each row: a narrow one turns the walk into page-sized
// strided reads.  The states live in a buffer of the host thread, kept from
// one launch to the next: a memory fault leaves the walk by a long jump,
// which would leak a buffer of the walk's own.
inline unsigned char* thread_slot_buffer(size_t bytes)
{
    thread_local std::unique_ptr<unsigned char[]> buffer;
    thread_local size_t size = 0;
    if (size < bytes) {
        buffer.reset(new unsigned char[bytes]);
        size = bytes;
    }
    return buffer.get();
}

template <typename Op>
void run_thread_slots(const Op& op, unsigned long long first, unsigned long long last,
                      unsigned long long nthreads)
{
    using state = typename Op::state;
    static_assert(std::is_trivially_destructible_v<state> && alignof(state) <= alignof(std::max_align_t),
                  "slot states are plain values in a byte buffer");
    constexpr unsigned long long tile = 16384;
    state* const states = new (thread_slot_buffer(tile * sizeof(state))) state[tile];
    const long long count = op.count();
    const unsigned long long n = count > 0 ? static_cast<unsigned long long>(count) : 0;
    for (unsigned long long t0 = first; t0 < last; t0 += tile) {
        const unsigned long long width = last - t0 < tile ? last - t0 : tile;
        for (unsigned long long j = 0; j < width; ++j) states[j] = op.start(static_cast<long long>(t0 + j));
        // Four rows at a time while they are whole: each state is fetched once
        // for four of its thread's elements, taken in their order.
        unsigned long long row = t0;
        for (; row + 3 * nthreads + width <= n; row += 4 * nthreads)
            for (unsigned long long j = 0; j < width; ++j) {
                state s = states[j];
                const long long i = static_cast<long long>(row + j);
                const long long t = static_cast<long long>(nthreads);
                op.step(s, i);
                op.step(s, i + t);
                op.step(s, i + 2 * t);
                op.step(s, i + 3 * t);
                states[j] = s;
            }
        for (; row < n; row += nthreads) {
            const unsigned long long m = n - row < width ? n - row : width;
            for (unsigned long long j = 0; j < m; ++j) op.step(states[j], static_cast<long long>(row + j));
        }
        for (unsigned long long j = 0; j < width; ++j) op.finish(states[j], static_cast<long long>(t0 + j));
    }
}

// The stand-in's launch of kernel, with the slot walk of Op when Op is not void.
template <typename Op, typename... Params, typename... Args>
cudaError_t launch_on_host(void (*kernel)(Params...), dim3 grid, dim3 block, cudaStream_t stream, Args&&... args)
{
    // Arguments are converted and copied once at launch, as the real launch
    // does; every thread then gets its own copy of them.
    struct frame {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> args;
    };
    frame f{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    // The stand-in refuses pointer arguments that are not its device's memory,
    // as a GPU without unified addressing faults on them.
    zefcu_hostrt::pointer_arg pointers[sizeof...(Params) + 1] = {};
    unsigned npointers = 0;
    std::apply(
        [&](const auto&... a) {
            unsigned index = 0;
            (zefcu_hostrt::note_pointer_arg(pointers, npointers, index++, a), ...);
        },
        f.args);
    zefcu_hostrt::kernel_launch k{[](void* p) {
                                      frame* fr = static_cast<frame*>(p);
                                      std::apply(fr->kernel, fr->args);
                                  },
                                  &f, reinterpret_cast<void (*)()>(kernel), pointers, npointers};
    if constexpr (!std::is_void_v<Op>) {
        // Static, so that the slot walk, a plain function, reaches it uncaptured.
        static constexpr auto make_op = [](const auto& params) {
            return std::apply([](const auto&... a) { return Op{a...}; }, params);
        };
        k.slots = [](void* p, unsigned long long first, unsigned long long last,
                     unsigned long long nthreads) {
            const frame* fr = static_cast<const frame*>(p);
            const Op op = make_op(fr->args);
            run_thread_slots(op, first, last, nthreads);
        };
        const long long count = make_op(f.args).count();
        k.loop_count = count > 0 ? static_cast<unsigned long long>(count) : 0;
    }
    return zefcu_hostrt::launch(grid, block, 0, stream, k);
}

}  // namespace detail
#endif

// Launches kernel on a grid of `grid` blocks of `block` threads, on the default
// stream without dynamic shared memory: kernel<<<grid, block>>>(args...) on
// either backend.  A refused configuration runs nothing and becomes the last
// error, to be read with cudaGetLastError.  With a grid_stride_form first, the
// launch of a kernel of that form: the result is the kernel's, bit for bit, on
// either backend.  grid_stride_form<void> is a kernel of no particular form,
// run thread by thread.
template <typename Op, typename... Params, typename... Args>
void launch(grid_stride_form<Op>, void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args)
{
    static_assert(sizeof...(Params) == sizeof...(Args), "launch: wrong number of kernel arguments");
#if defined(ZEFCU_BACKEND_CUDA)
    kernel<<<grid, block>>>(std::forward<Args>(args)...);
#else
    (void)detail::launch_on_host<Op>(kernel, grid, block, nullptr, std::forward<Args>(args)...);
#endif
}

// The same launch in stream order on `stream`, returning the launch's own
// error (which the runtime also keeps as the last error, as after <<<>>>):
// an error left pending by earlier calls is not taken for this launch's.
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
    return detail::launch_on_host<Op>(kernel, grid, block, stream, std::forward<Args>(args)...);
#endif
}

template <typename... Params, typename... Args>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args)
{
    launch(grid_stride_form<void>{}, kernel, grid, block, std::forward<Args>(args)...);
}
#endif

}  // namespace zefcuda
