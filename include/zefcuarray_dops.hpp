// Operations on a caller's device buffer of N elements: sum, minimum/maximum,
// fill with a value, fill with pseudo-random numbers; and the writer of the
// ndarray file.  Each operation launches one kernel and waits for it.
#pragma once

#include "zefcu_common.hpp"
#include "zefcuarray.hpp"

#include <cstdio>

namespace zefcuda {

// Sum of the N elements: one partial sum per device thread, added on the host
// in thread order.  0 for a null buffer or N <= 0.
template <typename T> T dbuff_sum(T* dbuff, int N);

// Smallest element into *minval, largest into *maxval (a null address drops
// that result).  0 into each for a null buffer or N <= 0.
template <typename T> void dbuff_minmax(T* dbuff, int N, T* minval, T* maxval);

// Sets the N elements to val with nblocks blocks of nthreads threads.
template <typename T> void dbuff_setall(T* dbuff, int N, T val, int nblocks, int nthreads);

// Launch size of a reduction, chosen from N.
struct dbuff_launch {
    int nblocks;
    int nthreads;
};
// N <= 100: 1 x 1; otherwise 10 blocks of trunc(sqrtf(N / 10)) threads, 1 ... 512.
dbuff_launch dbuff_sum_launch(int N);
// N <= 25: 1 x 1; otherwise 25 blocks of trunc(sqrtf(N / 25)) threads, 1 ... 512.
dbuff_launch dbuff_minmax_launch(int N);

// Random fills.  The host derives one generator state per device thread from
// *seed (null: a fixed start) and writes the last derived state back; each
// thread then draws its elements from its own state.  A launch whose thread
// count is negative or beyond int returns at once and changes nothing.
__global__ void dbuff_rand_dpr32_kf(float* dbuff, int N, int* dseeds);
__global__ void dbuff_rand_dpr32n_kf(float* dbuff, int N, int* dseeds);
__global__ void dbuff_rand_dpr64_kf(float* dbuff, int N, long* dseeds);
// Uniform values in [0, 1] from dpr32_randf.
void dbuff_rand_dpr32(float* dbuff, int N, int* seed, int nblocks, int nthreads);
// Standard normal deviates from dpr32_randnf.
void dbuff_rand_dpr32n(float* dbuff, int N, int* seed, int nblocks, int nthreads);
// Uniform values in [0, 1] from dpr64_randf; a null seed starts from 0.
void dbuff_rand_dpr64(float* dbuff, int N, long* seed, int nblocks, int nthreads);

// Times both dpr32 fills of 5000 x 5000 floats and writes them as two ndarray
// records to "./test_scripts/test_dbuff_rand_dpr32.bin".
void test_dbuff_rand_dpr32();

// Writes one ndarray record at the file's position: the dimension count, the
// extents, then the elements, as native 32-bit integers and T.  Returns 1, or
// -1 for a null file and -2 when data does not hold the shape's element count
// (both print a message and write nothing).
template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

// Writes shape and elements as one NumPy .npy file (format version 1.0,
// little-endian, C order) at the file's position, for numpy.load.  Instances
// for float, double and int.  Returns 1, or -1 for a null file, -2 when data
// does not hold the shape's element count and -3 for a negative extent (each
// prints a message and writes nothing).
template <typename T>
int fwrite_npy(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

}  // namespace zefcuda
