// AVX2 implementations of the library's fills, the benchmark's peers: the
// same recurrences with the same bits at the same logical thread count, eight
// threads (or Philox blocks) to a vector register.  Each peer fills
// out[0 .. n-1] of host memory and runs on `workers` host threads, the logical
// threads split into contiguous ranges as the stand-in's workers split them.
// Compiled apart with -mavx2: call them only where avx2_available().
#pragma once

namespace zefcu_fill_peer {

bool avx2_available();

// dbuff_rand_dpr32 / dbuff_rand_dpr32n with nthreads logical threads from seed.
void dpr32(float* out, int n, int seed, int nthreads, int workers);
void dpr32n(float* out, int n, int seed, int nthreads, int workers);
// dbuff_rand_dpr64 with nthreads logical threads from seed.
void dpr64(float* out, int n, long seed, int nthreads, int workers);
// dbuff_rand_philox<float>: element i is uniform value offset + i of the
// stream (seed, 0).
void philox_uniformf(float* out, int n, unsigned long long seed, unsigned long long offset, int workers);

}  // namespace zefcu_fill_peer
