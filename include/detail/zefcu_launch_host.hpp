// The host backend's side of zefcuda::launch (zefcu_launch.hpp): the kernel's
// frame handed to the stand-in's executor, and the slot walk that runs a
// grid-stride kernel in one pass over its buffer.  Private: included by
// zefcu_launch.hpp on the host backend only.
#pragma once

#include "../zefcu_common.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zefcuda {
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

// An Op whose thread t's starting state follows cheaply from that of thread
// t - d (start_after(earlier, t), the same value as start(t); d is the Op's
// start_stride, 1 when it names none) has the walk derive each tile's states
// from the first d, in d independent chains.
template <typename Op, typename = void>
struct starts_in_sequence : std::false_type {};
template <typename Op>
struct starts_in_sequence<Op, std::void_t<decltype(std::declval<const Op&>().start_after(
                                  std::declval<const typename Op::state&>(), 0LL))>> : std::true_type {};
template <typename Op, typename = void>
struct start_stride : std::integral_constant<unsigned long long, 1> {};
template <typename Op>
struct start_stride<Op, std::void_t<decltype(Op::start_stride)>>
    : std::integral_constant<unsigned long long, Op::start_stride> {};

// An Op that names lanes = L and step_lanes(states, i), the step of threads
// i .. i+L-1 of one row at indices i .. i+L-1 with their states states[0 ..
// L-1], has the walk advance L threads side by side: loops of a fixed length
// over neighbouring threads, which the compiler can turn into vector code.
template <typename Op, typename = void>
struct steps_in_lanes : std::false_type {};
template <typename Op>
struct steps_in_lanes<Op, std::void_t<decltype(Op::lanes)>> : std::true_type {};

// Threads 0 .. m-1 of a tile take their step at row + j, L at a time where
// the Op has lanes; returns the first thread left to the caller.
template <typename Op>
unsigned long long step_tile_lanes(const Op& op, typename Op::state* states, unsigned long long row,
                                   unsigned long long m)
{
    unsigned long long j = 0;
    if constexpr (steps_in_lanes<Op>::value) {
        constexpr unsigned long long L = Op::lanes;
        for (; j + L <= m; j += L) op.step_lanes(states + j, static_cast<long long>(row + j));
    }
    return j;
}

// The walk is built twice on x86-64 with GCC, for AVX2 and for the baseline,
// and the loader picks the one the CPU runs: the lanes' loops then take eight
// 32-bit lanes to a register instead of four.  AVX2 brings no fused
// multiply-add (that is FMA's), so the floating-point results are the same.
// The Op's functions are inlined into each build (flatten), or a large one
// (Philox's lanes) would stay a call to its baseline code.  Not under
// ThreadSanitizer, whose runtime is not up yet when the loader runs the
// choice (the program crashes at its start).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZEFCU_WALK_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define ZEFCU_WALK_CLONES
#endif

// Index i advances the state of thread i mod nthreads: walking the rows of
// nthreads indices in order gives every thread its indices in its own order,
// hence the bits of the kernel run thread by thread.  An Op that names its
// thread count runs that many of the grid's threads, the rest idle.
template <typename Op>
ZEFCU_WALK_CLONES void run_thread_slots(const Op& op, unsigned long long first, unsigned long long last,
                      unsigned long long nthreads)
{
    if constexpr (names_threads<Op>::value) {
        const long long own = op.threads();
        nthreads = own > 0 ? static_cast<unsigned long long>(own) : 0;
        if (last > nthreads) last = nthreads;
    }
    using state = typename Op::state;
    static_assert(std::is_trivially_destructible_v<state> && alignof(state) <= alignof(std::max_align_t),
                  "slot states are plain values in a byte buffer");
    constexpr unsigned long long tile = 16384;
    state* const states = new (thread_slot_buffer(tile * sizeof(state))) state[tile];
    const long long count = op.count();
    const unsigned long long n = count > 0 ? static_cast<unsigned long long>(count) : 0;
    for (unsigned long long t0 = first; t0 < last; t0 += tile) {
        const unsigned long long width = last - t0 < tile ? last - t0 : tile;
        if constexpr (starts_in_sequence<Op>::value) {
            constexpr unsigned long long d = start_stride<Op>::value;
            const unsigned long long heads = width < d ? width : d;
            for (unsigned long long j = 0; j < heads; ++j) states[j] = op.start(static_cast<long long>(t0 + j));
            for (unsigned long long j = d; j < width; ++j)
                states[j] = op.start_after(states[j - d], static_cast<long long>(t0 + j));
        } else {
            for (unsigned long long j = 0; j < width; ++j) states[j] = op.start(static_cast<long long>(t0 + j));
        }
        // Four rows at a time while they are whole: each state is fetched once
        // for four of its thread's elements, taken in their order.  With
        // lanes, the L states of a lane group stay in the L1 cache instead.
        unsigned long long row = t0;
        for (; row + 3 * nthreads + width <= n; row += 4 * nthreads) {
            unsigned long long j = 0;
            if constexpr (steps_in_lanes<Op>::value) {
                constexpr unsigned long long L = Op::lanes;
                for (; j + L <= width; j += L)
                    for (unsigned long long r = 0; r < 4; ++r)
                        op.step_lanes(states + j, static_cast<long long>(row + r * nthreads + j));
            }
            for (; j < width; ++j) {
                state s = states[j];
                const long long i = static_cast<long long>(row + j);
                const long long t = static_cast<long long>(nthreads);
                op.step(s, i);
                op.step(s, i + t);
                op.step(s, i + 2 * t);
                op.step(s, i + 3 * t);
                states[j] = s;
            }
        }
        for (; row < n; row += nthreads) {
            const unsigned long long m = n - row < width ? n - row : width;
            for (unsigned long long j = step_tile_lanes(op, states, row, m); j < m; ++j)
                op.step(states[j], static_cast<long long>(row + j));
        }
        for (unsigned long long j = 0; j < width; ++j) op.finish(states[j], static_cast<long long>(t0 + j));
    }
}

// The stand-in's launch of kernel, with the slot walk of Op when Op is not void.
template <typename Op, typename... Params, typename... Args>
cudaError_t launch_on_host(void (*kernel)(Params...), dim3 grid, dim3 block, size_t shared_bytes,
                           cudaStream_t stream, Args&&... args)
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
    return zefcu_hostrt::launch(grid, block, shared_bytes, stream, k);
}

}  // namespace detail
}  // namespace zefcuda
