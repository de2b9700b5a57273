#include "zefcuarray_dops.hpp"
#include "zefcu_cudafunctions.hpp"
#include "zefcu_random.hpp"

#include <math.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace zefcuda {

namespace {

// A failed scratch allocation is reported with the launch frame's message.
// The error is taken off the runtime so that no later frame reports it again.
void dbuff_report_failure(const char* opname, cudaError_t err)
{
    cudaGetLastError();
    print_op_error(opname, err);
}

// Device scratch array of one call, released when the call ends.
template <typename T>
struct dbuff_scratch {
    T* ptr = nullptr;
    cudaError_t allocate(int n) { return cudaMalloc(&ptr, static_cast<size_t>(n) * sizeof(T)); }
    void copy_to(T* host, int n) const
    {
        cudaMemcpy(host, ptr, static_cast<size_t>(n) * sizeof(T), cudaMemcpyDeviceToHost);
    }
    ~dbuff_scratch() { cudaFree(ptr); }
};

dbuff_launch dbuff_reduction_launch(int N, int threshold, int nblocks)
{
    if (N <= threshold) return {1, 1};
    int nthreads = static_cast<int>(::sqrtf(static_cast<float>(N / nblocks)));
    if (nthreads > 512) nthreads = 512;
    if (nthreads <= 0) nthreads = 1;
    return {nblocks, nthreads};
}

}  // namespace

dbuff_launch dbuff_sum_launch(int N) { return dbuff_reduction_launch(N, 100, 10); }
dbuff_launch dbuff_minmax_launch(int N) { return dbuff_reduction_launch(N, 25, 25); }

template <typename T>
__global__ void dbuff_sum_kf(T* dbuff, int N, T* dsums)
{
    T sum = 0;
    grid_stride_loop(N, [&](int i) { sum = sum + dbuff[i]; });
    dsums[grid_thread_index()] = sum;
}

template <typename T>
__global__ void dbuff_minmax_kf(T* dbuff, int N, T* dmaxs, T* dmins)
{
    const long long i0 = grid_thread_index();
    if (i0 >= N) return;
    // The loop compares the first element with itself, which never replaces
    // it, not even a NaN: a NaN first element stays in both slots.
    T mx = dbuff[i0];
    T mn = mx;
    grid_stride_loop(N, [&](int i) {
        const T x = dbuff[i];
        if (x > mx) mx = x;
        if (x < mn) mn = x;
    });
    dmaxs[i0] = mx;
    dmins[i0] = mn;
}

template <typename T>
__global__ void dbuff_setall_kf(T* dbuff, int N, T val)
{
    grid_stride_loop(N, [&](int i) { dbuff[i] = val; });
}

template <typename T>
T dbuff_sum(T* dbuff, int N)
{
    if (dbuff == nullptr || N <= 0) return 0;
    const dbuff_launch ls = dbuff_sum_launch(N);
    const int nthr = ls.nblocks * ls.nthreads;
    std::unique_ptr<T[]> hsums(new T[nthr]());
    dbuff_scratch<T> dsums;
    const cudaError_t err = dsums.allocate(nthr);
    if (err != cudaSuccess) {
        dbuff_report_failure("dbuff_sum", err);
        return 0;
    }
    launch_checked("dbuff_sum", dbuff_sum_kf<T>, ls.nblocks, ls.nthreads, dbuff, N, dsums.ptr);
    dsums.copy_to(hsums.get(), nthr);
    T total = 0;
    for (int k = 0; k < nthr; ++k) total = total + hsums[k];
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
    cudaError_t err = dmaxs.allocate(nthr);
    if (err == cudaSuccess) err = dmins.allocate(nthr);
    if (err != cudaSuccess) {
        dbuff_report_failure("dbuff_minmax", err);
        store_defaults();
        return;
    }
    launch_checked("dbuff_minmax", dbuff_minmax_kf<T>, ls.nblocks, ls.nthreads, dbuff, N, dmaxs.ptr,
                   dmins.ptr);
    dmaxs.copy_to(hmaxs.get(), nthr);
    dmins.copy_to(hmins.get(), nthr);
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
    launch_checked("dbuff_setall", dbuff_setall_kf<T>, nblocks, nthreads, dbuff, N, val);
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

__global__ void dbuff_rand_dpr32_kf(float* dbuff, int N, int* dseeds)
{
    int t = dseeds[grid_thread_index()];
    grid_stride_loop(N, [&](int i) { dbuff[i] = dpr32_randf(&t); });
}

__global__ void dbuff_rand_dpr32n_kf(float* dbuff, int N, int* dseeds)
{
    int t = dseeds[grid_thread_index()];
    grid_stride_loop(N, [&](int i) { dbuff[i] = dpr32_randnf(&t); });
}

__global__ void dbuff_rand_dpr64_kf(float* dbuff, int N, long* dseeds)
{
    long t = dseeds[grid_thread_index()];
    grid_stride_loop(N, [&](int i) { dbuff[i] = dpr64_randf(&t); });
}

namespace {

// The frame of the random fills.  State j is s + j + 1 advanced by one
// generator step, s being the previous state; the sum wraps, hence unsigned.
template <typename S>
void dbuff_rand_fill(const char* opname, void (*kernel)(float*, int, S*), void (*nextseed)(S*),
                     S start, float* dbuff, int N, S* seed, int nblocks, int nthreads)
{
    if (dbuff == nullptr || N <= 0) return;
    // The state table has one entry per launched thread; a negative count or a
    // total beyond int cannot size it.
    const long long nthr_wide = static_cast<long long>(nblocks) * nthreads;
    if (nblocks < 0 || nthreads < 0 || nthr_wide > INT_MAX) return;
    const int nthr = static_cast<int>(nthr_wide);

    std::unique_ptr<S[]> hseeds(new (std::nothrow) S[nthr]);
    if (!hseeds) {
        dbuff_report_failure(opname, cudaErrorMemoryAllocation);
        return;
    }
    dbuff_scratch<S> dseeds;
    const cudaError_t err = dseeds.allocate(nthr);
    if (err != cudaSuccess) {
        dbuff_report_failure(opname, err);
        return;
    }

    using U = std::make_unsigned_t<S>;
    S s = seed != nullptr ? *seed : start;
    for (int j = 0; j < nthr; ++j) {
        s = static_cast<S>(static_cast<U>(s) + static_cast<U>(j) + 1u);
        nextseed(&s);
        hseeds[j] = s;
    }
    cudaMemcpy(dseeds.ptr, hseeds.get(), static_cast<size_t>(nthr) * sizeof(S), cudaMemcpyHostToDevice);
    if (seed != nullptr) *seed = s;

    launch_checked(opname, kernel, nblocks, nthreads, dbuff, N, dseeds.ptr);
}

}  // namespace

void dbuff_rand_dpr32(float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    dbuff_rand_fill<int>("dbuff_rand_dpr32", dbuff_rand_dpr32_kf, dpr32_nextseed, 1, dbuff, N, seed,
                         nblocks, nthreads);
}

// The normal fill reports under the uniform fill's name.
void dbuff_rand_dpr32n(float* dbuff, int N, int* seed, int nblocks, int nthreads)
{
    dbuff_rand_fill<int>("dbuff_rand_dpr32", dbuff_rand_dpr32n_kf, dpr32_nextseed, 1, dbuff, N, seed,
                         nblocks, nthreads);
}

void dbuff_rand_dpr64(float* dbuff, int N, long* seed, int nblocks, int nthreads)
{
    dbuff_rand_fill<long>("dbuff_rand_dpr64", dbuff_rand_dpr64_kf, dpr64_nextseed, 0, dbuff, N, seed,
                          nblocks, nthreads);
}

namespace {

// Elements a shape holds: the product of its extents, 0 once an extent is not
// positive, 1 without extents.  Multiplied in unsigned 64 bits: extents of int
// can overflow a signed product, and such a shape matches no array anyway.
long shape_element_count(const cuarray<int>* shape)
{
    unsigned long long product = 1;
    for (int k = 0; k < shape->length; ++k) {
        const int extent = shape->data[k];
        product = extent > 0 ? product * static_cast<unsigned long long>(extent) : 0;
    }
    return static_cast<long>(product);
}

template <typename T> constexpr const char* npy_descr = nullptr;
template <> constexpr const char* npy_descr<float> = "<f4";
template <> constexpr const char* npy_descr<double> = "<f8";
template <> constexpr const char* npy_descr<int> = "<i4";

}  // namespace

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data)
{
    if (fp == nullptr) {
        std::printf("fwrite_ndarray: fp=NULL\n");
        return -1;
    }
    const int ndim = shape->length;
    const long count = shape_element_count(shape);
    if (static_cast<long>(data->length) != count) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n",
                    static_cast<long>(data->length), count);
        return -2;
    }
    std::fwrite(&ndim, sizeof(int), 1, fp);
    if (ndim <= 0) return 1;
    std::fwrite(shape->data, sizeof(int), static_cast<size_t>(ndim), fp);
    if (count != 0) std::fwrite(data->data, sizeof(T), static_cast<size_t>(data->length), fp);
    return 1;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_ndarray<double>(FILE*, const cuarray<int>*, const cuarray<double>*);
template int fwrite_ndarray<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

template <typename T>
int fwrite_npy(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data)
{
    if (fp == nullptr) {
        std::printf("fwrite_npy: fp=NULL\n");
        return -1;
    }
    const int ndim = shape->length > 0 ? shape->length : 0;
    for (int k = 0; k < ndim; ++k)
        if (shape->data[k] < 0) {
            std::printf("fwrite_npy: shape has the negative extent %d\n", shape->data[k]);
            return -3;
        }
    const long count = shape_element_count(shape);
    if (static_cast<long>(data->length) != count) {
        std::printf("fwrite_npy: buffer is size %ld, while shape is size %ld\n",
                    static_cast<long>(data->length), count);
        return -2;
    }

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
    std::fwrite(preamble, 1, sizeof preamble, fp);
    std::fwrite(header.data(), 1, header.size(), fp);
    if (count != 0) std::fwrite(data->data, sizeof(T), static_cast<size_t>(data->length), fp);
    return 1;
}

template int fwrite_npy<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fwrite_npy<double>(FILE*, const cuarray<int>*, const cuarray<double>*);
template int fwrite_npy<int>(FILE*, const cuarray<int>*, const cuarray<int>*);

namespace {

constexpr int dbuff_bench_side = 5000;

double dbuff_msec(clock_t from, clock_t to)
{
    return static_cast<double>(to - from) / 1000000.0 * 1000.0;
}

// One half of the benchmark: times the fill and the copy back separately,
// prints both and appends the values to fp as one ndarray record.
void dbuff_bench_fill(const char* name, void (*fill)(float*, int, int*, int, int), float* buffer,
                      int* state, cuarray<float>& array, const cuarray<int>& shape, FILE* fp)
{
    const size_t bytes = static_cast<size_t>(array.length) * sizeof(float);
    const clock_t t0 = std::clock();
    fill(buffer, array.length, state, zefcu_defnblocks, zefcu_defnthreads);
    const clock_t t1 = std::clock();
    cudaMemcpy(array.data, buffer, bytes, cudaMemcpyDeviceToHost);
    const clock_t t2 = std::clock();
    std::printf("%s exec time: %1.3f msec\n", name, dbuff_msec(t0, t1));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", dbuff_bench_side, dbuff_bench_side,
                dbuff_msec(t1, t2));
    fwrite_ndarray(fp, &shape, &array);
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
    float* buffer = nullptr;
    cudaMalloc(&buffer, static_cast<size_t>(array.length) * sizeof(float));

    dbuff_bench_fill("dbuff_rand_dpr32", dbuff_rand_dpr32, buffer, &state, array, shape, fp);
    dbuff_bench_fill("dbuff_rand_dpr32n", dbuff_rand_dpr32n, buffer, &state, array, shape, fp);

    std::fclose(fp);
    cudaFree(buffer);
}

}  // namespace zefcuda
