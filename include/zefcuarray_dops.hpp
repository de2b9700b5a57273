/// \file
/// Operations on a caller's device buffer of N elements: sum, minimum/maximum,
/// fill with a value, fill with pseudo-random numbers; and the writer of the
/// ndarray file.  Each operation launches one kernel and waits for it.
#pragma once

#include "zefcu_common.hpp"
#include "zefcuarray.hpp"
#include "zefcu_reduce.hpp"

#include <cstdio>

namespace zefcuda {

/// Sum of the N elements: one partial sum per device thread, added on the host
/// in thread order.  0 for a null buffer or N <= 0.  Integers add in their
/// unsigned type: an overflowing int sum wraps.  When the partial sums cannot
/// be copied back the call prints its error line and returns 0.
template <typename T> T dbuff_sum(T* dbuff, int N);

/// Smallest element into *minval, largest into *maxval (a null address drops
/// that result).  0 into each for a null buffer or N <= 0, and after printing
/// the error line when the per-thread results cannot be copied back.
template <typename T> void dbuff_minmax(T* dbuff, int N, T* minval, T* maxval);

/// Sets the N elements to val with nblocks blocks of nthreads threads.
template <typename T> void dbuff_setall(T* dbuff, int N, T val, int nblocks, int nthreads);

/// Launch size of a reduction, chosen from N (reduce_sum_launch and
/// reduce_minmax_launch for N >= 1): the number of threads whose partials
/// dbuff_sum and dbuff_minmax combine, run on a grid of at least one block per
/// multiprocessor.
/// N <= 100: 1 x 1; otherwise 10 blocks of trunc(sqrtf(N / 10)) threads, 1 ... 512.
dbuff_launch dbuff_sum_launch(int N);
/// N <= 25: 1 x 1; otherwise 25 blocks of trunc(sqrtf(N / 25)) threads, 1 ... 512.
dbuff_launch dbuff_minmax_launch(int N);

///@{
/// Random fills.  The host derives one generator state per device thread from
/// *seed (null: a fixed start) and writes the last derived state back; each
/// thread then draws its elements from its own state.  A thread count that is
/// negative or beyond int is refused like an invalid launch configuration: the
/// error line "zefcu::<op> error: invalid configuration argument", and neither
/// buffer nor seed changes.  A fill whose states cannot be copied to the device
/// prints its error line and does not launch; the seed then holds the derived
/// state, as after a refused launch.
__global__ void dbuff_rand_dpr32_kf(float* dbuff, int N, int* dseeds);
__global__ void dbuff_rand_dpr32n_kf(float* dbuff, int N, int* dseeds);
__global__ void dbuff_rand_dpr64_kf(float* dbuff, int N, long* dseeds);
///@}
/// Uniform values in [0, 1] from dpr32_randf.
void dbuff_rand_dpr32(float* dbuff, int N, int* seed, int nblocks, int nthreads);
/// Standard normal deviates from dpr32_randnf.  An element is infinite (its
/// sign that of the cosine) when its first uniform draw is 0: one generator
/// state in 2^29, so about one element in 5.4e8, and a sum or mean over 1e8
/// elements is infinite for about one seed in six.  Finite values lie within
/// +-6.341.  dbuff_rand_philoxn (zefcu_philox.hpp) has no infinite value: its
/// first uniform is never 0.
void dbuff_rand_dpr32n(float* dbuff, int N, int* seed, int nblocks, int nthreads);
/// Uniform values in [0, 1] from dpr64_randf; a null seed starts from 0.
void dbuff_rand_dpr64(float* dbuff, int N, long* seed, int nblocks, int nthreads);

/// Times both dpr32 fills of 5000 x 5000 floats and writes them as two ndarray
/// records to "./test_scripts/test_dbuff_rand_dpr32.bin".  The file holds both
/// records or does not exist: when the device buffer cannot be allocated or the
/// values cannot be copied back, the runtime's error is printed as
/// "zefcu::test_dbuff_rand_dpr32 error: <error text>"; that, a failed write or
/// close removes the file and prints "Error: Could not write <path>.".
void test_dbuff_rand_dpr32();

///@{
/// Results of the file writers.  Each failure prints a line that begins with
/// the writer's name and leaves a refused file untouched; a failed write leaves
/// the stream as the failure left it.
constexpr int fwrite_null_argument = -1;     ///< "<writer>: fp=NULL", "shape=NULL" or "data=NULL"
constexpr int fwrite_size_mismatch = -2;     ///< data does not hold the shape's element count
constexpr int fwrite_negative_extent = -3;   ///< fwrite_npy only
constexpr int fwrite_too_many_extents = -4;  ///< fwrite_npy only: more than fwrite_npy_max_extents
constexpr int fwrite_size_overflow = -5;     ///< the extents multiply beyond 64 bits
constexpr int fwrite_write_failed = -6;      ///< "<writer>: write failed: <reason>"
constexpr int fwrite_npy_max_extents = 64;   ///< NumPy's limit
///@}

/// Writes one ndarray record at the file's position: the dimension count, the
/// extents, then the elements, as native 32-bit integers and T, and flushes the
/// stream.  Returns 1 once the record has reached the file, otherwise one of
/// the fwrite_ codes above (a record with elements but null storage counts as
/// a null argument).
template <typename T>
[[nodiscard]] int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

/// Writes shape and elements as one NumPy .npy file (format version 1.0,
/// little-endian, C order) at the file's position, for numpy.load, and flushes
/// the stream.  Instances for float, double and int.  Returns 1, or one of the
/// fwrite_ codes: also refused are negative extents, more than 64 extents, and
/// non-zero extents whose byte count overflows 64 bits (NumPy refuses those
/// even when another extent is 0).
template <typename T>
[[nodiscard]] int fwrite_npy(FILE* fp, const cuarray<int>* shape, const cuarray<T>* data);

}  // namespace zefcuda
