#include "zefcuarray_dops.hpp"
#include "zefcuarray_dops_kernels.hpp"
#include "zefcu_cudafunctions.hpp"
#include "zefcu_random.hpp"

#include <math.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace zefcuda {

namespace {

// A failed scratch allocation or copy is reported with the launch frame's
// message.  The error is taken off the runtime so that no later frame reports
// it again.
void dbuff_report_failure(const char* opname, cudaError_t err)
{
    cudaGetLastError();
    print_op_error(opname, err);
}

// A failed copy of the per-thread results leaves nothing to combine: the call
// reports it (one error line per call: not after a launch failure it printed
// already) and gives the default result.
bool dbuff_copied_back(const char* opname, cudaError_t copied, cudaError_t launched)
{
    if (copied == cudaSuccess) return true;
    if (launched == cudaSuccess)
        dbuff_report_failure(opname, copied);
    else
        cudaGetLastError();
    return false;
}

// Device scratch array of one call, released when the call ends: freed, or
// given back to the reductions' cache of the current device when it came from
// there (acquire), so that a call of a size met before allocates nothing.
// Move-only: a copy would release the same memory twice.
template <typename T>
class dbuff_scratch {
public:
    dbuff_scratch() = default;
    dbuff_scratch(const dbuff_scratch&) = delete;
    dbuff_scratch& operator=(const dbuff_scratch&) = delete;
    dbuff_scratch(dbuff_scratch&& other) noexcept : ptr_(other.ptr_), cached_(other.cached_)
    {
        other.ptr_ = nullptr;
        other.cached_ = {};
    }
    dbuff_scratch& operator=(dbuff_scratch&& other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        std::swap(cached_, other.cached_);
        return *this;
    }
    ~dbuff_scratch()
    {
        if (cached_.data != nullptr)
            detail::scratch_give_back(cached_);
        else
            cudaFree(ptr_);
    }

    T* get() const { return ptr_; }
    // cudaMalloc leaves the pointer undefined when it fails; ours is then null.
    cudaError_t allocate(int n)
    {
        const cudaError_t err = cudaMalloc(&ptr_, static_cast<size_t>(n) * sizeof(T));
        if (err != cudaSuccess) ptr_ = nullptr;
        return err;
    }
    // The same from the cache.  Only for calls that wait for their work to
    // finish before they return, as the cache's next user may take it then.
    cudaError_t acquire(int n)
    {
        const cudaError_t err = detail::scratch_acquire(static_cast<size_t>(n) * sizeof(T), &cached_);
        ptr_ = err == cudaSuccess ? static_cast<T*>(cached_.data) : nullptr;
        if (err != cudaSuccess) cached_ = {};
        return err;
    }
    cudaError_t copy_to(T* host, int n) const
    {
        return cudaMemcpy(host, ptr_, static_cast<size_t>(n) * sizeof(T), cudaMemcpyDeviceToHost);
    }
    cudaError_t copy_from(const T* host, int n) const
    {
        return cudaMemcpy(ptr_, host, static_cast<size_t>(n) * sizeof(T), cudaMemcpyHostToDevice);
    }

private:
    T* ptr_ = nullptr;
    detail::scratch_block cached_;
};

static_assert(!std::is_copy_constructible<dbuff_scratch<float>>::value &&
                  !std::is_copy_assignable<dbuff_scratch<float>>::value &&
                  std::is_nothrow_move_constructible<dbuff_scratch<float>>::value,
              "dbuff_scratch owns its allocation: move-only");

struct dbuff_no_state {};

template <typename T>
struct dbuff_setall_op {
    T* dbuff;
    int N;
    T val;
    using state = dbuff_no_state;
    ZEFCU_HD long long count() const { return N; }
    ZEFCU_HD state start(long long) const { return {}; }
    ZEFCU_HD void step(state&, long long i) const { dbuff[i] = val; }
    ZEFCU_HD void finish(state&, long long) const {}
};

// Thread t continues the generator from its own state dseeds[t].
template <typename S, float (*next)(S*)>
struct dbuff_rand_op {
    float* dbuff;
    int N;
    S* dseeds;
    using state = S;
    ZEFCU_HD long long count() const { return N; }
    ZEFCU_HD S start(long long t) const { return dseeds[t]; }
    ZEFCU_HD void step(S& s, long long i) const { dbuff[i] = next(&s); }
    ZEFCU_HD void finish(S&, long long) const {}
};

// The dpr32 fills' thread t finds its own starting state from the fill's
// seed (dpr32_fill_state); a thread without elements needs none.  A walk
// that starts threads in order (the host backend's) runs eight chains of
// states side by side instead, thread t from thread t - 8 by the run of the
// eight rounds between them, and steps 64 neighbouring threads side by side.
template <float (*next)(int*)>
struct dbuff_dpr32_fill_op {
    float* dbuff;
    int N;
    int seed;
    using state = int;
    enum : int { start_stride = 8, lanes = 64 };
    ZEFCU_HD long long count() const { return N; }
    ZEFCU_HD int start(long long t) const { return t < N ? dpr32_fill_state(seed, t) : 0; }
    ZEFCU_HD int start_after(int earlier, long long t) const
    {
        constexpr detail::dpr32_fill_rounds run = detail::dpr32_fill_run(start_stride);
        return t < N ? run.apply(earlier, static_cast<unsigned long long>(t - (start_stride - 1))) : 0;
    }
    ZEFCU_HD void step(int& s, long long i) const { dbuff[i] = next(&s); }
    ZEFCU_HD void step_lanes(int* __restrict__ s, long long i) const
    {
        float* __restrict__ out = dbuff + i;
        // Through a local, whose address the generator's null test knows.
        for (int k = 0; k < lanes; ++k) {
            int x = s[k];
            out[k] = next(&x);
            s[k] = x;
        }
    }
    ZEFCU_HD void finish(int&, long long) const {}
};

// The dpr64 fill's thread t continues from dseeds[t], a state the fill made
// with one step, so in 0 ... 2^32 - 2: the steps take the reduced form, the
// same integers, neighbouring threads side by side on the host walk.  (The
// named kernel dbuff_rand_dpr64_kf takes any states, and steps them with
// dpr64_randf.)  Seed is the state table's type: a template, as the other
// fills' operations, so that a backend that never calls step_lanes does not
// see it unreferenced.
template <typename Seed>
struct dbuff_dpr64_fill_op {
    float* dbuff;
    int N;
    Seed* dseeds;
    using state = unsigned;
    enum : int { lanes = 64 };
    ZEFCU_HD long long count() const { return N; }
    ZEFCU_HD unsigned start(long long t) const { return t < N ? static_cast<unsigned>(dseeds[t]) : 0u; }
    ZEFCU_HD void step(unsigned& s, long long i) const
    {
        s = detail::dpr64_next_reduced(s);
        dbuff[i] = detail::dpr64_reduced_to_float(s);
    }
    ZEFCU_HD void step_lanes(unsigned* __restrict__ s, long long i) const
    {
        float* __restrict__ out = dbuff + i;
        for (int k = 0; k < lanes; ++k) {
            const unsigned x = detail::dpr64_next_reduced(s[k]);
            out[k] = detail::dpr64_reduced_to_float(x);
            s[k] = x;
        }
    }
    ZEFCU_HD void finish(unsigned&, long long) const {}
};

}  // namespace

dbuff_launch dbuff_sum_launch(int N) { return reduce_sum_launch(N > 0 ? static_cast<std::size_t>(N) : 0); }
dbuff_launch dbuff_minmax_launch(int N) { return reduce_minmax_launch(N > 0 ? static_cast<std::size_t>(N) : 0); }

template <typename T>
__global__ void dbuff_sum_kf(T* dbuff, int N, T* dsums)
{
    grid_stride_run(detail::dbuff_sum_op<T>{dbuff, N, dsums});
}

template <typename T>
__global__ void dbuff_minmax_kf(T* dbuff, int N, T* dmaxs, T* dmins)
{
    grid_stride_run(detail::dbuff_minmax_op<T>{dbuff, N, dmaxs, dmins});
}

template <typename T>
__global__ void dbuff_setall_kf(T* dbuff, int N, T val)
{
    grid_stride_run(dbuff_setall_op<T>{dbuff, N, val});
}

namespace {
// Op's kernel over nthr threads on grid (detail::spread_grid).
template <typename Op, typename... Params, typename... Args>
cudaError_t launch_spread(const char* opname, void (*kernel)(Params...), int nthr, dbuff_launch grid,
                          Args... args)
{
    return launch_checked(opname, grid_stride_form<detail::over_threads<Op>>{}, kernel, grid.nblocks,
                          grid.nthreads, args..., static_cast<long long>(nthr));
}

template <typename T> auto grid_stride_kernel(grid_stride_form<dbuff_setall_op<T>>) { return dbuff_setall_kf<T>; }
}  // namespace

template <typename T>
T dbuff_sum(T* dbuff, int N)
{
    if (dbuff == nullptr || N <= 0) return 0;
    const dbuff_launch ls = dbuff_sum_launch(N);
    const int nthr = ls.nblocks * ls.nthreads;
    std::unique_ptr<T[]> hsums(new T[nthr]());
    dbuff_scratch<T> dsums;
    dbuff_launch grid;
    cudaError_t err = dsums.acquire(nthr);
    if (err == cudaSuccess) err = detail::spread_grid(nthr, &grid);
    if (err != cudaSuccess) {
        dbuff_report_failure("dbuff_sum", err);
        return 0;
    }
    const cudaError_t launched =
        launch_spread<detail::dbuff_sum_op<T>>("dbuff_sum", detail::dbuff_sum_spread_kf<T>, nthr, grid, dbuff, N,
                                               dsums.get());
    if (!dbuff_copied_back("dbuff_sum", dsums.copy_to(hsums.get(), nthr), launched)) return 0;
    T total = 0;
    for (int k = 0; k < nthr; ++k) total = detail::wrapping_add(total, hsums[k]);
    return total;
}

template <typename T>
void dbuff_minmax(T* dbuff, int N, T* minval, T* maxval)
{
    const auto store_defaults = [&] {
        if (minval != nullptr) *minval = 0;
        if (maxval != nullptr) *maxval = 0;
    };
    if (dbuff == nullptr || N <= 0) {
        store_defaults();
        return;
    }
    const dbuff_launch ls = dbuff_minmax_launch(N);
    const int nthr = ls.nblocks * ls.nthreads;
    std::unique_ptr<T[]> hmaxs(new T[nthr]());
    std::unique_ptr<T[]> hmins(new T[nthr]());
    dbuff_scratch<T> dmaxs, dmins;
    dbuff_launch grid;
    cudaError_t err = dmaxs.acquire(nthr);
    if (err == cudaSuccess) err = dmins.acquire(nthr);
    if (err == cudaSuccess) err = detail::spread_grid(nthr, &grid);
    if (err != cudaSuccess) {
        dbuff_report_failure("dbuff_minmax", err);
        store_defaults();
        return;
    }
    const cudaError_t launched = launch_spread<detail::dbuff_minmax_op<T>>(
        "dbuff_minmax", detail::dbuff_minmax_spread_kf<T>, nthr, grid, dbuff, N, dmaxs.get(), dmins.get());
    cudaError_t copied = dmaxs.copy_to(hmaxs.get(), nthr);
    if (copied == cudaSuccess) copied = dmins.copy_to(hmins.get(), nthr);
    if (!dbuff_copied_back("dbuff_minmax", copied, launched)) {
        store_defaults();
        return;
    }
    // Only a slot greater (less) than the running value replaces it: a NaN in
    // slot 0 survives, a NaN elsewhere is passed over, and of equal values
    // (+0 and -0 among them) the earlier one stays.
    T mx = hmaxs[0];
    T mn = hmins[0];
    for (int k = 1; k < nthr; ++k) {
        if (hmaxs[k] > mx) mx = hmaxs[k];
        if (hmins[k] < mn) mn = hmins[k];
    }
    if (maxval != nullptr) *maxval = mx;
    if (minval != nullptr) *minval = mn;
}

template <typename T>
void dbuff_setall(T* dbuff, int N, T val, int nblocks, int nthreads)
{
    if (dbuff == nullptr || N <= 0) return;
    launch_checked("dbuff_setall", grid_stride_form<dbuff_setall_op<T>>{}, nblocks, nthreads,
                   dbuff, N, val);
}

#define ZEFCU_DBUFF_INSTANCES(T)                                                     \
    template __global__ void dbuff_sum_kf<T>(T*, int, T*);                          \
    template __global__ void dbuff_minmax_kf<T>(T*, int, T*, T*);                   \
    template __global__ void dbuff_setall_kf<T>(T*, int, T);                        \
    template T dbuff_sum<T>(T*, int);                                               \
    template void dbuff_minmax<T>(T*, int, T*, T*);                                 \
    template void dbuff_setall<T>(T*, int, T, int, int);

ZEFCU_DBUFF_INSTANCES(float)
ZEFCU_DBUFF_INSTANCES(double)
ZEFCU_DBUFF_INSTANCES(int)
#undef ZEFCU_DBUFF_INSTANCES

namespace {
using dbuff_dpr32_op = dbuff_rand_op<int, dpr32_randf>;
using dbuff_dpr32n_op = dbuff_rand_op<int, dpr32_randnf>;
using dbuff_dpr64_op = dbuff_rand_op<long, dpr64_randf>;
using dpr64_fill = dbuff_dpr64_fill_op<long>;
}  // namespace

__global__ void dbuff_rand_dpr32_kf(float* dbuff, int N, int* dseeds)
{
    grid_stride_run(dbuff_dpr32_op{dbuff, N, dseeds});
}

__global__ void dbuff_rand_dpr32n_kf(float* dbuff, int N, int* dseeds)
{
    grid_stride_run(dbuff_dpr32n_op{dbuff, N, dseeds});
}

__global__ void dbuff_rand_dpr64_kf(float* dbuff, int N, long* dseeds)
{
    grid_stride_run(dbuff_dpr64_op{dbuff, N, dseeds});
}

namespace {
using dpr32_uniform_fill = dbuff_dpr32_fill_op<dpr32_randf>;
using dpr32_normal_fill = dbuff_dpr32_fill_op<dpr32_randnf>;

__global__ void dbuff_dpr32_fill_kf(float* dbuff, int N, int seed)
{
    grid_stride_run(dpr32_uniform_fill{dbuff, N, seed});
}

__global__ void dbuff_dpr32n_fill_kf(float* dbuff, int N, int seed)
{
    grid_stride_run(dpr32_normal_fill{dbuff, N, seed});
}

__global__ void dbuff_dpr64_fill_kf(float* dbuff, int N, long* dseeds)
{
    grid_stride_run(dpr64_fill{dbuff, N, dseeds});
}

auto grid_stride_kernel(grid_stride_form<dpr32_uniform_fill>) { return dbuff_dpr32_fill_kf; }
auto grid_stride_kernel(grid_stride_form<dpr32_normal_fill>) { return dbuff_dpr32n_fill_kf; }
auto grid_stride_kernel(grid_stride_form<dpr64_fill>) { return dbuff_dpr64_fill_kf; }

// The thread count of a fill's launch; a negative count or a total beyond
// int cannot be a launch (nor size the dpr64 state table), and is refused.
bool dbuff_fill_threads(const char* opname, int nblocks, int nthreads, int* nthr)
{
    const long long nthr_wide = static_cast<long long>(nblocks) * nthreads;
    if (nblocks < 0 || nthreads < 0 || nthr_wide > INT_MAX) {
        print_op_error(opname, cudaErrorInvalidConfiguration);
        return false;
    }
    *nthr = static_cast<int>(nthr_wide);
    return true;
}

// The dpr32 fills: thread j starts from dpr32_fill_state(seed, j), found by
// the thread itself, and the seed moves on to the last thread's state.  Like
// a refused launch, a launch that fails has taken its states; a device that
// failed before the call (its sticky error, met by waiting for it) takes
// none, as when the states were made in device memory.
template <typename Fill>
void dbuff_dpr32_fill(const char* opname, float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    if (dbuff == nullptr || N <= 0) return;
    int nthr = 0;
    if (!dbuff_fill_threads(opname, nblocks, nthreads, &nthr)) return;
    if (const cudaError_t failed = cudaDeviceSynchronize()) {
        dbuff_report_failure(opname, failed);
        return;
    }
    const int s = seed != nullptr ? *seed : 1;
    if (seed != nullptr) *seed = dpr32_fill_state(s, static_cast<long long>(nthr) - 1);
    // With no more elements than threads, thread t has element t alone and
    // the blocks past the last element have nothing to do: they are not
    // launched (the smaller grid's stride is never taken).  The block shape,
    // and with it every refusal of the launch, stays the caller's.
    const int blocks = N <= nthr ? (N + nthreads - 1) / nthreads : nblocks;
    launch_checked(opname, grid_stride_form<Fill>{}, blocks, nthreads, dbuff, N, s);
}

// The dpr64 fill's states, made on the host: state j is s + j + 1 advanced by
// one generator step, s being the previous state; the sum wraps, hence
// unsigned.
void dbuff_dpr64_fill(const char* opname, float* dbuff, int N, long* seed, int nblocks, int nthreads)
{
    if (dbuff == nullptr || N <= 0) return;
    int nthr = 0;
    if (!dbuff_fill_threads(opname, nblocks, nthreads, &nthr)) return;

    std::unique_ptr<long[]> hseeds(new (std::nothrow) long[nthr]);
    if (!hseeds) {
        dbuff_report_failure(opname, cudaErrorMemoryAllocation);
        return;
    }
    dbuff_scratch<long> dseeds;
    const cudaError_t err = dseeds.allocate(nthr);
    if (err != cudaSuccess) {
        dbuff_report_failure(opname, err);
        return;
    }

    long s = seed != nullptr ? *seed : 0;
    for (int j = 0; j < nthr; ++j) {
        s = static_cast<long>(static_cast<unsigned long>(s) + static_cast<unsigned long>(j) + 1u);
        dpr64_nextseed(&s);
        hseeds[j] = s;
    }
    const cudaError_t copied = dseeds.copy_from(hseeds.get(), nthr);
    if (seed != nullptr) *seed = s;
    // Threads must not start from states that never reached the device: the
    // fill is refused, and like a refused launch it has taken its states.
    if (copied != cudaSuccess) {
        dbuff_report_failure(opname, copied);
        return;
    }

    launch_checked(opname, grid_stride_form<dpr64_fill>{}, nblocks, nthreads, dbuff, N, dseeds.get());
}

}  // namespace

void dbuff_rand_dpr32(float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    dbuff_dpr32_fill<dpr32_uniform_fill>("dbuff_rand_dpr32", dbuff, N, seed, nblocks, nthreads);
}

// The normal fill reports under the uniform fill's name.
void dbuff_rand_dpr32n(float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    dbuff_dpr32_fill<dpr32_normal_fill>("dbuff_rand_dpr32", dbuff, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float* dbuff, int N, long* seed, int nblocks, int nthreads)
{
    dbuff_dpr64_fill("dbuff_rand_dpr64", dbuff, N, seed, nblocks, nthreads);
}

namespace {

// The product of the extents by the ndarray rule: 1 without extents, 0 from
// the first extent that is not positive on.  `overflows` when the product
// leaves the 64-bit signed range before that.
struct shape_size {
    long long count;
    bool overflows;
};

shape_size ndarray_shape_size(const cuarray<int>* shape)
{
    long long product = 1;
    for (int k = 0; k < shape->length && product != 0; ++k) {
        const int extent = shape->data[k];
        if (extent <= 0)
            product = 0;
        else if (__builtin_mul_overflow(product, static_cast<long long>(extent), &product))
            return {0, true};
    }
    return {product, false};
}

// A record without storage for its elements is treated as a null argument.
template <typename T>
bool has_storage(const cuarray<T>* a)
{
    return a != nullptr && (a->length <= 0 || a->data != nullptr);
}

// Writes the pieces of one record or file in order and then flushes, so that a
// write that fails only when the buffer reaches the file (a full disk) shows
// too.  On failure prints "<writer>: write failed: <reason>"; the stream stays
// as the failure left it.
class checked_writer {
public:
    checked_writer(const char* writer, FILE* fp) : writer_(writer), fp_(fp) { errno = 0; }

    void write(const void* p, size_t size, size_t count)
    {
        if (ok_ && count != 0) ok_ = std::fwrite(p, size, count, fp_) == count;
    }

    // The writer's result: 1, or fwrite_write_failed after printing why.
    int finish()
    {
        if (ok_) ok_ = std::fflush(fp_) == 0;
        if (ok_) return 1;
        std::printf("%s: write failed: %s\n", writer_, errno != 0 ? std::strerror(errno) : "short write");
        return fwrite_write_failed;
    }

private:
    const char* writer_;
    FILE* fp_;
    bool ok_ = true;
};

// Checks shared by both writers; prints the writer's message and returns its
// code, or 0 when the arguments can be written.
template <typename T>
int fwrite_check_arguments(const char* writer, FILE* fp, const cuarray<int>* shape,
                           const cuarray<T>* data)
{
    if (fp == nullptr) {
        std::printf("%s: fp=NULL\n", writer);
        return fwrite_null_argument;
    }
    if (!has_storage(shape)) {
        std::printf("%s: shape=NULL\n", writer);
        return fwrite_null_argument;
    }
    if (!has_storage(data)) {
        std::printf("%s: data=NULL\n", writer);
        return fwrite_null_argument;
    }
    return 0;
}

int fwrite_check_size(const char* writer, const cuarray<int>* shape, int length)
{
    const shape_size size = ndarray_shape_size(shape);
    if (size.overflows) {
        std::printf("%s: shape size overflows 64 bits\n", writer);
        return fwrite_size_overflow;
    }
    if (static_cast<long long>(length) != size.count) {
        std::printf("%s: buffer is size %ld, while shape is size %ld\n", writer,
                    static_cast<long>(length), static_cast<long>(size.count));
        return fwrite_size_mismatch;
    }
    return 0;
}

template <typename T> constexpr const char* npy_descr = nullptr;
template <> constexpr const char* npy_descr<float> = "<f4";
template <> constexpr const char* npy_descr<double> = "<f8";
template <> constexpr const char* npy_descr<int> = "<i4";

constexpr char npy_dict_head[] = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
constexpr char npy_dict_tail[] = "), }";
constexpr char npy_widest_extent[] = "2147483647,";
// With at most 64 extents the header cannot outgrow its 16-bit length field.
static_assert(10 + sizeof npy_dict_head + fwrite_npy_max_extents * sizeof npy_widest_extent +
                      sizeof npy_dict_tail + 64 <= 0xFFFF,
              "fwrite_npy: the longest header fits the format's 16-bit header length");

}  // namespace

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data)
{
    if (const int refused = fwrite_check_arguments("fwrite_ndarray", fp, shape, data)) return refused;
    if (const int refused = fwrite_check_size("fwrite_ndarray", shape, data->length)) return refused;
    const int ndim = shape->length;
    checked_writer out("fwrite_ndarray", fp);
    out.write(&ndim, sizeof(int), 1);
    if (ndim > 0) {
        out.write(shape->data, sizeof(int), static_cast<size_t>(ndim));
        out.write(data->data, sizeof(T), static_cast<size_t>(data->length));
    }
    return out.finish();
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<double>(FILE*, const cuarray<int>*, const cuarray<double>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

template <typename T>
int fwrite_npy(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data)
{
    if (const int refused = fwrite_check_arguments("fwrite_npy", fp, shape, data)) return refused;
    const int ndim = shape->length > 0 ? shape->length : 0;
    if (ndim > fwrite_npy_max_extents) {
        std::printf("fwrite_npy: shape has %d extents, more than %d\n", ndim, fwrite_npy_max_extents);
        return fwrite_too_many_extents;
    }
    // NumPy refuses a shape whose non-zero extents multiply beyond its 64-bit
    // byte count, even when another extent is 0.
    long long bytes = sizeof(T);
    for (int k = 0; k < ndim; ++k) {
        const int extent = shape->data[k];
        if (extent < 0) {
            std::printf("fwrite_npy: shape has the negative extent %d\n", extent);
            return fwrite_negative_extent;
        }
        if (extent > 0 && __builtin_mul_overflow(bytes, static_cast<long long>(extent), &bytes)) {
            std::printf("fwrite_npy: shape size overflows 64 bits\n");
            return fwrite_size_overflow;
        }
    }
    if (const int refused = fwrite_check_size("fwrite_npy", shape, data->length)) return refused;

    std::string header = std::string("{'descr': '") + npy_descr<T> +
                         "', 'fortran_order': False, 'shape': (";
    for (int k = 0; k < ndim; ++k) header += std::to_string(shape->data[k]) + ",";
    if (ndim > 1) header.pop_back();  // a 1-tuple keeps its comma
    header += "), }";
    // Magic, version and length take 10 bytes; spaces and a newline pad the
    // header so that the data starts on a 64-byte boundary.
    const size_t total = (10 + header.size() + 1 + 63) / 64 * 64;
    header.append(total - 10 - header.size() - 1, ' ');
    header += '\n';
    const unsigned short header_len = static_cast<unsigned short>(header.size());
    const unsigned char preamble[10] = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0,
                                        static_cast<unsigned char>(header_len & 0xFF),
                                        static_cast<unsigned char>(header_len >> 8)};
    checked_writer out("fwrite_npy", fp);
    out.write(preamble, 1, sizeof preamble);
    out.write(header.data(), 1, header.size());
    if (data->length > 0) out.write(data->data, sizeof(T), static_cast<size_t>(data->length));
    return out.finish();
}

template int fwrite_npy<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_npy<double>(FILE*, const cuarray<int>*, const cuarray<double>*);
template int fwrite_npy<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

namespace {

constexpr int dbuff_bench_side = 5000;
constexpr const char* dbuff_bench_name = "test_dbuff_rand_dpr32";

double dbuff_msec(clock_t from, clock_t to)
{
    return static_cast<double>(to - from) / 1000000.0 * 1000.0;
}

// One half of the benchmark: times the fill and the copy back separately,
// prints both and appends the values to fp as one ndarray record.  False when
// the values did not come back or could not be written (both reported).
bool dbuff_bench_fill(const char* name, void (*fill)(float*, int, int*, int, int),
                      const dbuff_scratch<float>& buffer, int* state, cuarray<float>& array,
                      const cuarray<int>& shape, FILE* fp)
{
    const clock_t t0 = std::clock();
    fill(buffer.get(), array.length, state, zefcu_defnblocks, zefcu_defnthreads);
    const clock_t t1 = std::clock();
    const cudaError_t copied = buffer.copy_to(array.data, array.length);
    const clock_t t2 = std::clock();
    if (copied != cudaSuccess) {
        dbuff_report_failure(dbuff_bench_name, copied);
        return false;
    }
    std::printf("%s exec time: %1.3f msec\n", name, dbuff_msec(t0, t1));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", dbuff_bench_side, dbuff_bench_side,
                dbuff_msec(t1, t2));
    return fwrite_ndarray(fp, &shape, &array) == 1;
}

}  // namespace

void test_dbuff_rand_dpr32()
{
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    int state = 15;
    std::printf("Tests of dbuff_rand_dpr32...\n");
    FILE* fp = std::fopen(path, "w+");
    if (fp == nullptr) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }

    cuarray<float> array;
    array.resize(dbuff_bench_side * dbuff_bench_side);
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = dbuff_bench_side;
    shape.data[1] = dbuff_bench_side;
    dbuff_scratch<float> buffer;
    const cudaError_t allocated = buffer.allocate(array.length);
    if (allocated != cudaSuccess) dbuff_report_failure(dbuff_bench_name, allocated);

    // The file holds both records or does not exist: values that never came
    // back from the device are not written as if they were the fills'.
    bool complete = allocated == cudaSuccess &&
                    dbuff_bench_fill("dbuff_rand_dpr32", dbuff_rand_dpr32, buffer, &state, array, shape, fp) &&
                    dbuff_bench_fill("dbuff_rand_dpr32n", dbuff_rand_dpr32n, buffer, &state, array, shape, fp);
    complete = std::fclose(fp) == 0 && complete;
    if (!complete) {
        std::remove(path);
        std::printf("Error: Could not write %s.\n", path);
    }
}

}  // namespace zefcuda
