#include "zefcu_reduce.hpp"

#include <math.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace zefcuda {

namespace {

// trunc(sqrtf(n / nblocks)) threads per block, 1 ... 512, above the threshold.
// n / nblocks divides in integers before the root, on purpose: the launch
// shape, and with it the order of every partial sum, follows the truncated
// quotient.  Past 2^31 elements the rule goes on unchanged (and gives 512).
dbuff_launch reduction_launch(std::size_t n, std::size_t threshold, int nblocks)
{
    if (n <= threshold) return {1, 1};
    int nthreads = static_cast<int>(::sqrtf(static_cast<float>(n / static_cast<std::size_t>(nblocks))));
    if (nthreads > 512) nthreads = 512;
    if (nthreads <= 0) nthreads = 1;
    return {nblocks, nthreads};
}

// Idle scratch blocks by device.  Made once and never destroyed: a static
// destructor would free device memory after the runtime has shut down.
struct scratch_cache {
    std::mutex lock;
    std::map<int, std::vector<detail::scratch_block>> idle;
};

scratch_cache& cache()
{
    static scratch_cache* c = new scratch_cache;
    return *c;
}

}  // namespace

dbuff_launch reduce_sum_launch(std::size_t n) { return reduction_launch(n, 100, 10); }
dbuff_launch reduce_minmax_launch(std::size_t n) { return reduction_launch(n, 25, 25); }

namespace detail {

// The smallest idle block that is large enough, or a new one of exactly the
// size asked for.
cudaError_t scratch_acquire(std::size_t bytes, scratch_block* block)
{
    int device = 0;
    if (const cudaError_t err = cudaGetDevice(&device)) return err;
    {
        scratch_cache& c = cache();
        std::lock_guard<std::mutex> hold(c.lock);
        std::vector<scratch_block>& idle = c.idle[device];
        auto best = idle.end();
        for (auto it = idle.begin(); it != idle.end(); ++it)
            if (it->bytes >= bytes && (best == idle.end() || it->bytes < best->bytes)) best = it;
        if (best != idle.end()) {
            *block = *best;
            idle.erase(best);
            return cudaSuccess;
        }
    }
    void* data = nullptr;
    if (const cudaError_t err = cudaMalloc(&data, bytes)) return err;
    *block = {data, bytes, device};
    return cudaSuccess;
}

// Devices beyond the table are asked every time.
cudaError_t spread_grid(long long threads, dbuff_launch* grid)
{
    static std::atomic<int> known[64];
    int device = 0;
    if (const cudaError_t err = cudaGetDevice(&device)) return err;
    const bool cached = device >= 0 && device < 64;
    int count = cached ? known[device].load(std::memory_order_relaxed) : 0;
    if (count <= 0) {
        if (const cudaError_t err = cudaDeviceGetAttribute(&count, cudaDevAttrMultiProcessorCount, device))
            return err;
        if (cached) known[device].store(count, std::memory_order_relaxed);
    }
    *grid = spread_launch(threads, count);
    return cudaSuccess;
}

void scratch_give_back(const scratch_block& block)
{
    scratch_cache& c = cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.idle[block.device].push_back(block);
}

}  // namespace detail

cudaError_t reduce_scratch_release()
{
    int device = 0;
    if (const cudaError_t err = cudaGetDevice(&device)) return err;
    std::vector<detail::scratch_block> blocks;
    {
        scratch_cache& c = cache();
        std::lock_guard<std::mutex> hold(c.lock);
        blocks.swap(c.idle[device]);
    }
    // The blocks leave the cache whatever cudaFree says: after a reset of a
    // broken device their memory is gone anyway.
    cudaError_t first = cudaSuccess;
    for (const detail::scratch_block& b : blocks) {
        const cudaError_t err = cudaFree(b.data);
        if (first == cudaSuccess) first = err;
    }
    return first;
}

template <typename T>
std::size_t reduce_scratch_bytes(std::size_t n)
{
    const std::size_t k = n < 1 ? 1 : n;
    const long long sum_threads = detail::thread_count(reduce_sum_launch(k));
    const long long minmax_threads = detail::thread_count(reduce_minmax_launch(k));
    const std::size_t sum = detail::scratch_bytes<T, T>(sum_threads);
    const std::size_t minmax = detail::scratch_bytes<detail::extremes<T>, detail::extremes<T>>(minmax_threads);
    const std::size_t arg = detail::scratch_bytes<detail::indexed<T>, detail::indexed<T>>(minmax_threads);
    return sum > minmax ? (sum > arg ? sum : arg) : (minmax > arg ? minmax : arg);
}

namespace {

template <typename T>
detail::sum_reduction<T> sum_of(const T* d, std::size_t n)
{
    return {d, static_cast<long long>(n)};
}

template <typename T>
detail::minmax_reduction<T> minmax_of(const T* d, std::size_t n)
{
    return {d, static_cast<long long>(n)};
}

template <bool largest, typename T>
detail::arg_reduction<T, largest> arg_of(const T* d, std::size_t n)
{
    return {d, static_cast<long long>(n)};
}

bool refused(const void* d, std::size_t n, bool empty_allowed)
{
    return (d == nullptr && n != 0) || (n == 0 && !empty_allowed) || !detail::length_fits(n);
}

template <bool largest, typename T>
cudaError_t arg_to_host(const T* d, std::size_t n, std::size_t* index, const reduce_scratch* scratch,
                        cudaStream_t s)
{
    if (index == nullptr || refused(d, n, false)) return cudaErrorInvalidValue;
    detail::indexed<T> r{};
    const cudaError_t err = detail::reduce_to_host(arg_of<largest>(d, n), reduce_minmax_launch(n), scratch, &r, s);
    if (err == cudaSuccess) *index = static_cast<std::size_t>(r.index);
    return err;
}

template <bool largest, typename T>
cudaError_t arg_async(const T* d, std::size_t n, std::size_t* d_index, reduce_scratch scratch, cudaStream_t s)
{
    if (d_index == nullptr || refused(d, n, false)) return cudaErrorInvalidValue;
    return detail::reduce_async(arg_of<largest>(d, n), reduce_minmax_launch(n), scratch,
                                detail::store_index{d_index}, s);
}

// The caller's scratch, or the cache's when null.
template <typename T>
cudaError_t sum_to_host(const T* d, std::size_t n, T* result, const reduce_scratch* scratch, cudaStream_t s)
{
    if (result == nullptr || refused(d, n, true)) return cudaErrorInvalidValue;
    if (n == 0) {
        *result = 0;
        return cudaSuccess;
    }
    return detail::reduce_to_host(sum_of(d, n), reduce_sum_launch(n), scratch, result, s);
}

template <typename T>
cudaError_t minmax_to_host(const T* d, std::size_t n, T* min, T* max, const reduce_scratch* scratch,
                           cudaStream_t s)
{
    if ((min == nullptr && max == nullptr) || refused(d, n, false)) return cudaErrorInvalidValue;
    detail::extremes<T> e{};
    const cudaError_t err = detail::reduce_to_host(minmax_of(d, n), reduce_minmax_launch(n), scratch, &e, s);
    if (err != cudaSuccess) return err;
    // Maximum first, as dbuff_minmax stores them: with min == max the minimum stays.
    if (max != nullptr) *max = e.max;
    if (min != nullptr) *min = e.min;
    return cudaSuccess;
}

}  // namespace

template <typename T>
cudaError_t reduce_sum(const T* d, std::size_t n, T* result, reduce_scratch scratch, cudaStream_t s)
{
    return sum_to_host(d, n, result, &scratch, s);
}

template <typename T>
cudaError_t reduce_sum(const T* d, std::size_t n, T* result, cudaStream_t s)
{
    return sum_to_host(d, n, result, nullptr, s);
}

template <typename T>
cudaError_t reduce_sum_async(const T* d, std::size_t n, T* d_result, reduce_scratch scratch, cudaStream_t s)
{
    if (d_result == nullptr || refused(d, n, true)) return cudaErrorInvalidValue;
    if (n == 0) return cudaMemsetAsync(d_result, 0, sizeof(T), s);
    return detail::reduce_async(sum_of(d, n), reduce_sum_launch(n), scratch, detail::store_to<T>{d_result}, s);
}

template <typename T>
cudaError_t reduce_minmax(const T* d, std::size_t n, detail::no_deduce<T>* min, detail::no_deduce<T>* max,
                          reduce_scratch scratch, cudaStream_t s)
{
    return minmax_to_host(d, n, min, max, &scratch, s);
}

template <typename T>
cudaError_t reduce_minmax(const T* d, std::size_t n, detail::no_deduce<T>* min, detail::no_deduce<T>* max,
                          cudaStream_t s)
{
    return minmax_to_host(d, n, min, max, nullptr, s);
}

template <typename T>
cudaError_t reduce_minmax_async(const T* d, std::size_t n, detail::no_deduce<T>* d_min, detail::no_deduce<T>* d_max,
                                reduce_scratch scratch, cudaStream_t s)
{
    if ((d_min == nullptr && d_max == nullptr) || refused(d, n, false)) return cudaErrorInvalidValue;
    return detail::reduce_async(minmax_of(d, n), reduce_minmax_launch(n), scratch,
                                detail::store_extremes<T>{d_min, d_max}, s);
}

template <typename T>
cudaError_t argmin(const T* d, std::size_t n, std::size_t* index, reduce_scratch scratch, cudaStream_t s)
{
    return arg_to_host<false>(d, n, index, &scratch, s);
}

template <typename T>
cudaError_t argmin(const T* d, std::size_t n, std::size_t* index, cudaStream_t s)
{
    return arg_to_host<false>(d, n, index, nullptr, s);
}

template <typename T>
cudaError_t argmin_async(const T* d, std::size_t n, std::size_t* d_index, reduce_scratch scratch, cudaStream_t s)
{
    return arg_async<false>(d, n, d_index, scratch, s);
}

template <typename T>
cudaError_t argmax(const T* d, std::size_t n, std::size_t* index, reduce_scratch scratch, cudaStream_t s)
{
    return arg_to_host<true>(d, n, index, &scratch, s);
}

template <typename T>
cudaError_t argmax(const T* d, std::size_t n, std::size_t* index, cudaStream_t s)
{
    return arg_to_host<true>(d, n, index, nullptr, s);
}

template <typename T>
cudaError_t argmax_async(const T* d, std::size_t n, std::size_t* d_index, reduce_scratch scratch, cudaStream_t s)
{
    return arg_async<true>(d, n, d_index, scratch, s);
}

#define ZEFCU_REDUCE_INSTANCES(T)                                                                        \
    template std::size_t reduce_scratch_bytes<T>(std::size_t);                                           \
    template cudaError_t reduce_sum<T>(const T*, std::size_t, T*, cudaStream_t);                         \
    template cudaError_t reduce_sum<T>(const T*, std::size_t, T*, reduce_scratch, cudaStream_t);         \
    template cudaError_t reduce_sum_async<T>(const T*, std::size_t, T*, reduce_scratch, cudaStream_t);   \
    template cudaError_t reduce_minmax<T>(const T*, std::size_t, T*, T*, cudaStream_t);                  \
    template cudaError_t reduce_minmax<T>(const T*, std::size_t, T*, T*, reduce_scratch, cudaStream_t);  \
    template cudaError_t reduce_minmax_async<T>(const T*, std::size_t, T*, T*, reduce_scratch, cudaStream_t); \
    template cudaError_t argmin<T>(const T*, std::size_t, std::size_t*, cudaStream_t);                   \
    template cudaError_t argmin<T>(const T*, std::size_t, std::size_t*, reduce_scratch, cudaStream_t);   \
    template cudaError_t argmin_async<T>(const T*, std::size_t, std::size_t*, reduce_scratch, cudaStream_t); \
    template cudaError_t argmax<T>(const T*, std::size_t, std::size_t*, cudaStream_t);                   \
    template cudaError_t argmax<T>(const T*, std::size_t, std::size_t*, reduce_scratch, cudaStream_t);   \
    template cudaError_t argmax_async<T>(const T*, std::size_t, std::size_t*, reduce_scratch, cudaStream_t);

ZEFCU_REDUCE_INSTANCES(float)
ZEFCU_REDUCE_INSTANCES(double)
ZEFCU_REDUCE_INSTANCES(int)
ZEFCU_REDUCE_INSTANCES(unsigned)
ZEFCU_REDUCE_INSTANCES(long long)
#undef ZEFCU_REDUCE_INSTANCES

}  // namespace zefcuda
