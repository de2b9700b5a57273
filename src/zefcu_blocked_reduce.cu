#include "zefcu_blocked_reduce.hpp"

namespace zefcuda {

index_range split_blocks(std::size_t n, std::size_t parts, std::size_t k)
{
    if (parts == 0 || k >= parts) return {};
    const std::size_t blocks = reduce_block_count(n);
    const std::size_t base = blocks / parts, extra = blocks % parts;
    const std::size_t first_block = k * base + (k < extra ? k : extra);
    const std::size_t nblocks = base + (k < extra ? 1 : 0);
    const std::size_t first = first_block * reduce_block_size;
    const std::size_t last = (first_block + nblocks) * reduce_block_size;
    const std::size_t clamp_first = first < n ? first : n;
    return {clamp_first, last < n ? last : n};
}

namespace {

// The blocks of a range as the kernels see them: `full` blocks of B
// elements, then, when `tail` > 0, one block of `tail` elements.  Block b's
// reduction runs as reduce_sum (reduce_minmax) of that block alone would: its
// launch rule gives its thread count, thread t takes the block's elements
// t, t + T, ... in order, and the threads' partials combine in thread order.
// Every such thread is one slot here, the full blocks' slots first.
template <typename R>
struct block_layout {
    decltype(R::data) data;
    long long full;
    long long full_threads;
    long long tail;
    long long tail_threads;
    ZEFCU_HD long long slots() const { return full * full_threads + (tail > 0 ? tail_threads : 0); }
    ZEFCU_HD long long blocks() const { return full + (tail > 0 ? 1 : 0); }
    ZEFCU_HD long long threads_of(long long b) const { return b < full ? full_threads : tail_threads; }
    ZEFCU_HD R block(long long b) const
    {
        return R{data + b * static_cast<long long>(reduce_block_size),
                 b < full ? static_cast<long long>(reduce_block_size) : tail};
    }
};

// First kernel: one index per slot, its thread's partial into parts[slot].
template <typename R>
struct block_slots_op {
    block_layout<R> layout;
    typename R::partial* parts;
    using state = int;
    ZEFCU_HD long long count() const { return layout.slots(); }
    ZEFCU_HD state start(long long) const { return 0; }
    ZEFCU_HD void finish(state&, long long) const {}
    ZEFCU_HD void step(state&, long long slot) const
    {
        const long long in_full = layout.full * layout.full_threads;
        const long long b = slot < in_full ? slot / layout.full_threads : layout.full;
        const long long t = slot < in_full ? slot % layout.full_threads : slot - in_full;
        const long long nthreads = layout.threads_of(b);
        const R r = layout.block(b);
        typename R::partial p = r.start(t);
        for (long long i = t; i < r.n; i += nthreads) r.combine(p, r.load(i));
        parts[slot] = p;
    }
};

// Second kernel: one index per block, its threads' partials combined.
template <typename R>
struct block_results_op {
    block_layout<R> layout;
    const typename R::partial* parts;
    typename R::result* out;
    using state = int;
    ZEFCU_HD long long count() const { return layout.blocks(); }
    ZEFCU_HD state start(long long) const { return 0; }
    ZEFCU_HD void finish(state&, long long) const {}
    ZEFCU_HD void step(state&, long long b) const
    {
        out[b] = layout.block(b).result_of(parts + b * layout.full_threads, layout.threads_of(b));
    }
};

template <typename R>
__global__ void block_slots_kf(block_slots_op<R> op)
{
    grid_stride_run(op);
}

template <typename R>
__global__ void block_results_kf(block_results_op<R> op)
{
    grid_stride_run(op);
}

// Any launch size gives the same bits, each index being computed alone.
dbuff_launch index_launch(long long count)
{
    const long long threads = 256;
    long long blocks = (count + threads - 1) / threads;
    if (blocks > 1024) blocks = 1024;
    if (blocks < 1) blocks = 1;
    return {static_cast<int>(blocks), static_cast<int>(threads)};
}

template <typename R>
cudaError_t blocks_to_host(decltype(R::data) d, std::size_t first, std::size_t last,
                           dbuff_launch (*rule)(std::size_t), typename R::result* partials, cudaStream_t s)
{
    using P = typename R::partial;
    using V = typename R::result;
    // An empty part may sit anywhere, at the global end (split_blocks gives
    // such parts) as well as on a block boundary.
    if (last < first) return cudaErrorInvalidValue;
    if (first == last) return cudaSuccess;
    if (first % reduce_block_size != 0 || !detail::length_fits(last) || d == nullptr || partials == nullptr)
        return cudaErrorInvalidValue;
    const std::size_t n = last - first;
    const long long tail = static_cast<long long>(n % reduce_block_size);
    const block_layout<R> layout{d,
                                 static_cast<long long>(n / reduce_block_size),
                                 detail::thread_count(rule(reduce_block_size)),
                                 tail,
                                 tail > 0 ? detail::thread_count(rule(static_cast<std::size_t>(tail))) : 0};
    const long long nslots = layout.slots(), nblocks = layout.blocks();
    const std::size_t parts_bytes = detail::round_up(static_cast<std::size_t>(nslots) * sizeof(P));
    detail::scratch_block scratch;
    if (const cudaError_t err =
            detail::scratch_acquire(parts_bytes + static_cast<std::size_t>(nblocks) * sizeof(V), &scratch))
        return err;
    auto* parts = static_cast<P*>(scratch.data);
    auto* out = reinterpret_cast<V*>(static_cast<unsigned char*>(scratch.data) + parts_bytes);
    const dbuff_launch ls = index_launch(nslots), lb = index_launch(nblocks);
    cudaError_t err = launch_on(s, grid_stride_form<block_slots_op<R>>{}, block_slots_kf<R>, dim3(ls.nblocks),
                                dim3(ls.nthreads), block_slots_op<R>{layout, parts});
    if (err == cudaSuccess)
        err = launch_on(s, grid_stride_form<block_results_op<R>>{}, block_results_kf<R>, dim3(lb.nblocks),
                        dim3(lb.nthreads), block_results_op<R>{layout, parts, out});
    if (err == cudaSuccess)
        err = cudaMemcpyAsync(partials, out, static_cast<std::size_t>(nblocks) * sizeof(V), cudaMemcpyDeviceToHost,
                              s);
    // Also after a failure: the scratch goes back only once the stream is done with it.
    const cudaError_t waited = cudaStreamSynchronize(s);
    if (err == cudaSuccess) err = waited;
    detail::scratch_give_back(scratch);
    return err;
}

}  // namespace

template <typename T>
cudaError_t reduce_sum_blocks(const T* d, std::size_t first, std::size_t last, detail::no_deduce<T>* partials, cudaStream_t s)
{
    return blocks_to_host<detail::sum_reduction<T>>(d, first, last, reduce_sum_launch, partials, s);
}

template <typename T>
cudaError_t reduce_minmax_blocks(const T* d, std::size_t first, std::size_t last, block_extremes<T>* partials,
                                 cudaStream_t s)
{
    return blocks_to_host<detail::minmax_reduction<T>>(d, first, last, reduce_minmax_launch, partials, s);
}

template <typename T>
cudaError_t combine_sum_blocks(const T* partials, std::size_t nblocks, T* result)
{
    if (result == nullptr || (partials == nullptr && nblocks != 0)) return cudaErrorInvalidValue;
    *result = detail::sum_reduction<T>{nullptr, 0}.result_of(partials, static_cast<long long>(nblocks));
    return cudaSuccess;
}

template <typename T>
cudaError_t combine_minmax_blocks(const block_extremes<T>* partials, std::size_t nblocks, detail::no_deduce<T>* min,
                                  detail::no_deduce<T>* max)
{
    if ((min == nullptr && max == nullptr) || partials == nullptr || nblocks == 0) return cudaErrorInvalidValue;
    const block_extremes<T> e =
        detail::minmax_reduction<T>{nullptr, 0}.result_of(partials, static_cast<long long>(nblocks));
    if (max != nullptr) *max = e.max;
    if (min != nullptr) *min = e.min;
    return cudaSuccess;
}

#define ZEFCU_BLOCKED_INSTANCES(T)                                                                                \
    template cudaError_t reduce_sum_blocks<T>(const T*, std::size_t, std::size_t, T*, cudaStream_t);               \
    template cudaError_t reduce_minmax_blocks<T>(const T*, std::size_t, std::size_t, block_extremes<T>*,          \
                                                 cudaStream_t);                                                    \
    template cudaError_t combine_sum_blocks<T>(const T*, std::size_t, T*);                                        \
    template cudaError_t combine_minmax_blocks<T>(const block_extremes<T>*, std::size_t, T*, T*);

ZEFCU_BLOCKED_INSTANCES(float)
ZEFCU_BLOCKED_INSTANCES(double)
ZEFCU_BLOCKED_INSTANCES(int)
ZEFCU_BLOCKED_INSTANCES(unsigned)
ZEFCU_BLOCKED_INSTANCES(long long)
#undef ZEFCU_BLOCKED_INSTANCES

}  // namespace zefcuda
