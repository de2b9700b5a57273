// The machinery behind zefcu_reduce.hpp: each reduction's per-thread step and
// its combination of the partials, the two kernels, and the frames that queue
// them on a stream with cached or caller-supplied scratch.
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_launch.hpp"

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace zefcuda {

// Launch size of a reduction.
struct dbuff_launch {
    int nblocks;
    int nthreads;
};

// Device memory of the caller for one reduction at a time; bytes from
// reduce_scratch_bytes or transform_reduce_scratch_bytes.
struct reduce_scratch {
    void* data = nullptr;
    std::size_t bytes = 0;
};

namespace detail {

// A host-and-device member that calls the user's functors, which may be
// device-only (a __device__ lambda): nvcc is told not to check the host side,
// which never runs them.
#if defined(__CUDACC__)
#define ZEFCU_CALLS_USER_CODE _Pragma("nv_exec_check_disable")
#else
#define ZEFCU_CALLS_USER_CODE
#endif

// Integers add in their unsigned type, so that an overflowing sum wraps, the
// same on host and device, instead of being undefined.
template <typename T>
ZEFCU_HD T wrapping_add(T a, T b)
{
    if constexpr (std::is_integral<T>::value) {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    } else {
        return a + b;
    }
}

// Loads a thread issues before it combines them: `in_flight` bytes of values
// of `bytes` bytes, 1 ... 64 values.  A reduction runs a fixed, small number
// of threads (5120 for a large sum, 12800 for the extremes), so the bytes each
// keeps in flight are what keeps a GPU's memory busy; by Little's law, 256
// bytes for the sum and 128 for the extremes (the model in docs/benchmarks.md).
constexpr int loads_in_flight_for(std::size_t bytes, std::size_t in_flight)
{
    const std::size_t k = in_flight / (bytes == 0 ? 1 : bytes);
    return k < 1 ? 1 : k > 64 ? 64 : static_cast<int>(k);
}
constexpr std::size_t sum_bytes_in_flight = 256;
constexpr std::size_t extremes_bytes_in_flight = 128;

// The partial result of one thread and how the next element changes it, for
// each reduction.  A thread's elements come in grid-stride order; every
// thread has at least one, since the launch rules keep the thread count at or
// below n.

// ((0 + a0) + a1) + ..., in T.
template <typename T>
struct sum_reduction {
    const T* data;
    long long n;
    using partial = T;
    using result = T;
    static constexpr int loads_in_flight = loads_in_flight_for(sizeof(T), sum_bytes_in_flight);
    ZEFCU_HD long long count() const { return n; }
    ZEFCU_HD T start(long long) const { return 0; }
    ZEFCU_HD T load(long long i) const { return data[i]; }
    ZEFCU_HD void combine(T& sum, T x) const { sum = wrapping_add(sum, x); }
    ZEFCU_HD T result_of(const T* parts, long long nparts) const
    {
        T total = 0;
        for (long long k = 0; k < nparts; ++k) total = wrapping_add(total, parts[k]);
        return total;
    }
};

template <typename T>
struct extremes {
    T max, min;
};

// The first element goes into both extremes; then a greater element replaces
// the maximum and a lesser one the minimum (the first element meets itself,
// which replaces nothing, not even a NaN).  So a NaN first element stays, a
// later NaN is passed over, and of equal values the earlier one stays.
template <typename T>
struct minmax_reduction {
    const T* data;
    long long n;
    using partial = extremes<T>;
    using result = extremes<T>;
    static constexpr int loads_in_flight = loads_in_flight_for(sizeof(T), extremes_bytes_in_flight);
    ZEFCU_HD long long count() const { return n; }
    ZEFCU_HD partial start(long long t) const
    {
        if (t >= n) return {T(0), T(0)};
        const T x = data[t];
        return {x, x};
    }
    ZEFCU_HD T load(long long i) const { return data[i]; }
    // Both extremes are stored whether they changed or not: the host
    // compiler may then pick without branching.
    ZEFCU_HD void combine(partial& e, T x) const
    {
        T mx = e.max, mn = e.min;
        if (x > mx) mx = x;
        if (x < mn) mn = x;
        e = {mx, mn};
    }
    ZEFCU_HD result result_of(const partial* parts, long long nparts) const
    {
        result r = parts[0];
        for (long long k = 1; k < nparts; ++k) {
            if (parts[k].max > r.max) r.max = parts[k].max;
            if (parts[k].min < r.min) r.min = parts[k].min;
        }
        return r;
    }
};

template <typename T>
struct indexed {
    T value;
    unsigned long long index;
};

// The extreme's first index: per thread, only a strictly better element
// replaces the candidate; across threads, an equal candidate of a lower index
// does too.  NaNs as for the extremes.
template <typename T, bool largest>
struct arg_reduction {
    const T* data;
    long long n;
    using partial = indexed<T>;
    using result = indexed<T>;
    ZEFCU_HD static bool better(T x, T than) { return largest ? x > than : x < than; }
    ZEFCU_HD long long count() const { return n; }
    ZEFCU_HD partial start(long long t) const
    {
        if (t >= n) return {T(0), 0};
        return {data[t], static_cast<unsigned long long>(t)};
    }
    ZEFCU_HD void step(partial& p, long long i) const
    {
        const T x = data[i];
        if (better(x, p.value)) p = {x, static_cast<unsigned long long>(i)};
    }
    ZEFCU_HD result result_of(const partial* parts, long long nparts) const
    {
        result r = parts[0];
        for (long long k = 1; k < nparts; ++k) {
            const partial& p = parts[k];
            if (better(p.value, r.value) || (p.value == r.value && p.index < r.index)) r = p;
        }
        return r;
    }
};

// Thread t starts from transform(data[t]) and combines transform(data[i]) of
// its further elements, i = t + T, t + 2T, ... (T threads); the partials are
// then combined into init in thread order.  The walk's indices are shifted by
// T, so that it visits exactly those further elements.
template <typename T, typename U, typename Transform, typename Combine>
struct transform_reduction {
    const T* data;
    long long n;
    long long nthreads;
    U init;
    Transform transform;
    Combine op;
    using partial = U;
    using result = U;
    static constexpr int loads_in_flight =
        loads_in_flight_for(sizeof(U) > sizeof(T) ? sizeof(U) : sizeof(T), sum_bytes_in_flight);
    ZEFCU_CALLS_USER_CODE
    ZEFCU_HD long long count() const { return n - nthreads; }
    ZEFCU_CALLS_USER_CODE
    ZEFCU_HD U start(long long t) const { return static_cast<U>(transform(data[t])); }
    ZEFCU_CALLS_USER_CODE
    ZEFCU_HD U load(long long i) const { return static_cast<U>(transform(data[i + nthreads])); }
    ZEFCU_CALLS_USER_CODE
    ZEFCU_HD void combine(U& acc, const U& x) const { acc = op(acc, x); }
    ZEFCU_CALLS_USER_CODE
    ZEFCU_HD U result_of(const U* parts, long long nparts) const
    {
        U acc = init;
        for (long long k = 0; k < nparts; ++k) acc = op(acc, parts[k]);
        return acc;
    }
};

template <typename R, typename = void>
struct steps_by_load : std::false_type {};
template <typename R>
struct steps_by_load<R, std::void_t<decltype(R::loads_in_flight)>> : std::true_type {};

// The grid-stride operation of the first kernel: reduction R's walk, each
// thread's partial stored in its slot.
template <typename R>
struct partial_walk {
    R r;
    typename R::partial* parts;
    using state = typename R::partial;
    ZEFCU_HD long long count() const { return r.count(); }
    ZEFCU_HD state start(long long t) const { return r.start(t); }
    ZEFCU_HD void finish(state& s, long long t) const { parts[t] = s; }
    ZEFCU_HD void step(state& s, long long i) const
    {
        if constexpr (steps_by_load<R>::value)
            r.combine(s, r.load(i));
        else
            r.step(s, i);
    }
};

// partial_walk with the batched loads of grid_stride_run, where R reads one
// value per index.
template <typename R, bool = steps_by_load<R>::value>
struct partial_kernel_op : partial_walk<R> {};
template <typename R>
struct partial_kernel_op<R, true> : partial_walk<R> {
    using loaded = decltype(std::declval<const R&>().load(0));
    static constexpr int loads_in_flight = R::loads_in_flight;
    ZEFCU_HD loaded load(long long i) const { return this->r.load(i); }
    ZEFCU_HD void combine(typename R::partial& s, const loaded& x) const { this->r.combine(s, x); }
};

// Op run by `nthreads` threads of a larger grid (see grid_stride_run).
template <typename Op>
struct over_threads : Op {
    long long nthreads;
    ZEFCU_HD long long threads() const { return nthreads; }
};

// The grid that runs `threads` threads of a reduction: at least one block per
// multiprocessor, so that every one of them has loads to issue, of at most
// spread_block_threads threads.  The threads are spread evenly; the last block
// may be partly idle.  The kernels declare that bound with at least one block
// per multiprocessor (ZEFCU_SPREAD_BOUNDS): the compiler then gives a thread
// the registers to keep all its loads in flight, which it does not for a
// kernel that might run blocks of 1024 threads at full occupancy.
constexpr int spread_block_threads = 128;
#define ZEFCU_SPREAD_BOUNDS __launch_bounds__(zefcuda::detail::spread_block_threads, 1)

inline dbuff_launch spread_launch(long long threads, int multiprocessors)
{
    constexpr long long most = spread_block_threads;
    long long nblocks = (threads + most - 1) / most;
    if (nblocks < multiprocessors) nblocks = multiprocessors;
    if (nblocks < 1) nblocks = 1;
    const long long nthreads = (threads + nblocks - 1) / nblocks;
    return {static_cast<int>(nblocks), static_cast<int>(nthreads < 1 ? 1 : nthreads)};
}

// spread_launch of `threads` threads on the current device, whose
// multiprocessor count is asked of the runtime once per device.
[[nodiscard]] cudaError_t spread_grid(long long threads, dbuff_launch* grid);

// Where the result goes: a device slot, or the two extremes' own slots (either
// may be null).
template <typename V>
struct store_to {
    V* out;
    ZEFCU_HD void operator()(const V& v) const { *out = v; }
};
template <typename T>
struct store_extremes {
    T* min;
    T* max;
    ZEFCU_HD void operator()(const extremes<T>& e) const
    {
        if (max != nullptr) *max = e.max;
        if (min != nullptr) *min = e.min;
    }
};
struct store_index {
    std::size_t* index;
    template <typename T>
    ZEFCU_HD void operator()(const indexed<T>& p) const
    {
        *index = static_cast<std::size_t>(p.index);
    }
};

#if defined(ZEFCU_KERNEL_CODE)
template <typename R>
__global__ void ZEFCU_SPREAD_BOUNDS reduce_partials_kf(over_threads<partial_kernel_op<R>> op)
{
    grid_stride_run(op);
}

template <typename R, typename Sink>
__global__ void reduce_result_kf(R r, const typename R::partial* parts, long long nparts, Sink sink)
{
    sink(r.result_of(parts, nparts));
}
#endif

constexpr std::size_t scratch_alignment = 256;

constexpr std::size_t round_up(std::size_t bytes) { return (bytes + scratch_alignment - 1) / scratch_alignment * scratch_alignment; }

// Scratch of a reduction of partials P and result V over `threads` threads:
// the partials, then one result slot.
template <typename P, typename V>
constexpr std::size_t scratch_bytes(long long threads)
{
    return round_up(static_cast<std::size_t>(threads) * sizeof(P)) + sizeof(V);
}

inline long long thread_count(dbuff_launch ls) { return static_cast<long long>(ls.nblocks) * ls.nthreads; }

// The cache of the current device: a block of at least `bytes` bytes, taken
// from the cache or allocated, and given back after use.
struct scratch_block {
    void* data = nullptr;
    std::size_t bytes = 0;
    int device = 0;
};
[[nodiscard]] cudaError_t scratch_acquire(std::size_t bytes, scratch_block* block);
void scratch_give_back(const scratch_block& block);

// Both kernels of reduction r on `stream`, the result given to sink.
template <typename R, typename Sink>
[[nodiscard]] cudaError_t enqueue_reduction(const R& r, dbuff_launch ls, void* scratch, Sink sink,
                                            cudaStream_t stream)
{
#if defined(ZEFCU_KERNEL_CODE)
    auto* parts = static_cast<typename R::partial*>(scratch);
    dbuff_launch grid;
    if (const cudaError_t err = spread_grid(thread_count(ls), &grid)) return err;
    using walk_op = over_threads<partial_kernel_op<R>>;
    const walk_op walk{{{r, parts}}, thread_count(ls)};
    const cudaError_t err = launch_on(stream, grid_stride_form<walk_op>{}, reduce_partials_kf<R>,
                                      dim3(grid.nblocks), dim3(grid.nthreads), walk);
    if (err != cudaSuccess) return err;
    return launch_on(stream, grid_stride_form<void>{}, reduce_result_kf<R, Sink>, dim3(1), dim3(1), r,
                     static_cast<const typename R::partial*>(parts), thread_count(ls), sink);
#else
    static_assert(sizeof(R) == 0, "the reductions' kernels compile under nvcc or on the host backend");
    return cudaErrorInvalidDeviceFunction;
#endif
}

// The reduction into device memory, in stream order, on the caller's scratch.
template <typename R, typename Sink>
[[nodiscard]] cudaError_t reduce_async(const R& r, dbuff_launch ls, reduce_scratch scratch, Sink sink,
                                       cudaStream_t stream)
{
    using P = typename R::partial;
    if (scratch.data == nullptr || scratch.bytes < scratch_bytes<P, typename R::result>(thread_count(ls)))
        return cudaErrorInvalidValue;
    return enqueue_reduction(r, ls, scratch.data, sink, stream);
}

// The reduction into host memory: both kernels, the copy of the result and
// the wait for the stream.  The result reaches *out on success only.  Without
// the caller's scratch the scratch comes from the cache, and goes back to it
// only once the stream has finished with it.
template <typename R>
[[nodiscard]] cudaError_t reduce_to_host(const R& r, dbuff_launch ls, const reduce_scratch* caller,
                                         typename R::result* out, cudaStream_t stream)
{
    using P = typename R::partial;
    using V = typename R::result;
    const long long threads = thread_count(ls);
    const std::size_t bytes = scratch_bytes<P, V>(threads);
    scratch_block cached;
    reduce_scratch scratch;
    if (caller == nullptr) {
        if (const cudaError_t err = scratch_acquire(bytes, &cached)) return err;
        scratch = {cached.data, cached.bytes};
    } else if (caller->data == nullptr || caller->bytes < bytes) {
        return cudaErrorInvalidValue;
    } else {
        scratch = *caller;
    }
    V* slot = reinterpret_cast<V*>(static_cast<unsigned char*>(scratch.data) + round_up(threads * sizeof(P)));
    alignas(V) unsigned char value[sizeof(V)];
    cudaError_t err = enqueue_reduction(r, ls, scratch.data, store_to<V>{slot}, stream);
    if (err == cudaSuccess) err = cudaMemcpyAsync(value, slot, sizeof(V), cudaMemcpyDeviceToHost, stream);
    // Also after a failure: the scratch is not reused before the stream is done with it.
    const cudaError_t waited = cudaStreamSynchronize(stream);
    if (err == cudaSuccess) err = waited;
    if (cached.data != nullptr) scratch_give_back(cached);
    if (err == cudaSuccess) std::memcpy(static_cast<void*>(out), value, sizeof(V));
    return err;
}

// T is taken from the buffer alone, so that a null output needs no cast.
template <typename T>
struct no_deduce_t {
    using type = T;
};
template <typename T>
using no_deduce = typename no_deduce_t<T>::type;

// The partials travel as bytes and live in arrays.
template <typename U>
constexpr void check_transform_value()
{
    static_assert(std::is_trivially_copyable<U>::value && std::is_default_constructible<U>::value,
                  "transform_reduce: U must be trivially copyable and default constructible");
}

// Lengths reach the kernels as long long.
inline bool length_fits(std::size_t n) { return n <= static_cast<std::size_t>(~0ull >> 1); }

}  // namespace detail

}  // namespace zefcuda
