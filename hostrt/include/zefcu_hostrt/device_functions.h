// The device functions of block-level CUDA, for kernels run by the stand-in:
// shared memory, barriers, memory fences, atomics, warp functions and the bit
// intrinsics that warp code uses, under the names and with the overloads CUDA
// gives them.
//
// - `__shared__` variables are thread-local: a block runs on one host thread
//   from start to end, so each block in flight has its own instance.  The
//   block's dynamic shared memory (`ZEFCU_DYNAMIC_SHARED` in zefculib2, which
//   is `extern __shared__ T name[]` under nvcc) lies in a window of the host
//   thread that ends at an inaccessible page: an access past the end of what
//   the launch asked for (rounded up to 16 bytes) stops the kernel with
//   cudaErrorIllegalAddress.  Static `__shared__` arrays are not guarded.
// - The threads of a block run one after the other until one of them reaches
//   a barrier or a warp-synchronous function; from there on every thread of
//   the block runs on a fiber of its own and control passes at those points.
//   A __syncthreads that not every thread of the block reaches, or threads
//   that wait at different barriers, stop the kernel with
//   cudaErrorLaunchFailure ("barrier divergence"), where a GPU would hang or
//   compute garbage.
// - Warps are 32 consecutive threads in the order x, then y, then z.  A warp
//   function waits for every lane of its mask that exists in the block;
//   __activemask gives the lanes of the warp that had not exited when the warp
//   last met (all of its lanes before it first meets).
// - ZEFCU_HOSTRT_RACECHECK=1 reports, on stderr, each read or write of the
//   dynamic shared memory that meets a write of another thread of the block
//   since the last barrier between them, with both threads and the address.
//   Every access then traps: a kernel runs orders of magnitude slower.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#define __shared__ thread_local

constexpr int warpSize = 32;

namespace zefcu_hostrt {

enum barrier_kind : int { barrier_sync, barrier_count, barrier_and, barrier_or };
// The barrier of the block: returns, for every thread, the number of threads
// whose predicate is non-zero (count), or whether all (and) or any (or) are.
int block_barrier(barrier_kind kind, int predicate);

struct warp_answer {
    unsigned long long value;  // the source lane's value, or the caller's own
    unsigned ballot;           // members whose value is non-zero
    unsigned members;          // lanes that met
};
// Meets the lanes of mask of the calling thread's warp; each gives a value and
// asks for the value of source_lane (none when negative).
warp_answer warp_meet(const char* function, unsigned mask, unsigned long long value, int source_lane);
unsigned active_lanes();
// The calling block's dynamic shared memory.
void* dynamic_shared_memory();

inline unsigned lane_of_thread()
{
    return (threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z)) & 31u;
}

template <typename T>
inline constexpr bool is_shuffle_type =
    std::is_same_v<T, int> || std::is_same_v<T, unsigned> || std::is_same_v<T, long> ||
    std::is_same_v<T, unsigned long> || std::is_same_v<T, long long> ||
    std::is_same_v<T, unsigned long long> || std::is_same_v<T, float> || std::is_same_v<T, double>;

template <typename T>
inline unsigned long long to_lane_bits(T v)
{
    unsigned long long bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
}

template <typename T>
inline T from_lane_bits(unsigned long long bits)
{
    T v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

template <typename T>
inline T shuffle(const char* function, unsigned mask, T var, int source)
{
    return from_lane_bits<T>(warp_meet(function, mask, to_lane_bits(var), source).value);
}

// A read-modify-write of *address as one atomic step; returns the old value.
template <typename T, typename F>
inline T atomic_update(T* address, F next)
{
    T old;
    __atomic_load(address, &old, __ATOMIC_RELAXED);
    T desired = next(old);
    while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
        desired = next(old);
    return old;
}

}  // namespace zefcu_hostrt

// ---- barriers and fences
inline void __syncthreads() { zefcu_hostrt::block_barrier(zefcu_hostrt::barrier_sync, 1); }
inline int __syncthreads_count(int predicate)
{
    return zefcu_hostrt::block_barrier(zefcu_hostrt::barrier_count, predicate);
}
inline int __syncthreads_and(int predicate) { return zefcu_hostrt::block_barrier(zefcu_hostrt::barrier_and, predicate); }
inline int __syncthreads_or(int predicate) { return zefcu_hostrt::block_barrier(zefcu_hostrt::barrier_or, predicate); }
inline void __syncwarp(unsigned mask = 0xffffffffu) { zefcu_hostrt::warp_meet("__syncwarp", mask, 0, -1); }
inline void __threadfence_block() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void __threadfence_system() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// ---- atomics, on global and shared memory alike; each returns the old value
inline int atomicAdd(int* address, int val) { return __atomic_fetch_add(address, val, __ATOMIC_RELAXED); }
inline unsigned atomicAdd(unsigned* address, unsigned val) { return __atomic_fetch_add(address, val, __ATOMIC_RELAXED); }
inline unsigned long long atomicAdd(unsigned long long* address, unsigned long long val)
{
    return __atomic_fetch_add(address, val, __ATOMIC_RELAXED);
}
inline float atomicAdd(float* address, float val)
{
    return zefcu_hostrt::atomic_update(address, [val](float old) { return old + val; });
}
inline double atomicAdd(double* address, double val)
{
    return zefcu_hostrt::atomic_update(address, [val](double old) { return old + val; });
}
inline int atomicSub(int* address, int val) { return __atomic_fetch_sub(address, val, __ATOMIC_RELAXED); }
inline unsigned atomicSub(unsigned* address, unsigned val) { return __atomic_fetch_sub(address, val, __ATOMIC_RELAXED); }

inline int atomicExch(int* address, int val) { return __atomic_exchange_n(address, val, __ATOMIC_RELAXED); }
inline unsigned atomicExch(unsigned* address, unsigned val) { return __atomic_exchange_n(address, val, __ATOMIC_RELAXED); }
inline unsigned long long atomicExch(unsigned long long* address, unsigned long long val)
{
    return __atomic_exchange_n(address, val, __ATOMIC_RELAXED);
}
inline float atomicExch(float* address, float val)
{
    float old;
    __atomic_exchange(address, &val, &old, __ATOMIC_RELAXED);
    return old;
}

#define ZEFCU_HOSTRT_ATOMIC_MIN_MAX(T)                                                              \
    inline T atomicMin(T* address, T val)                                                           \
    {                                                                                               \
        return zefcu_hostrt::atomic_update(address, [val](T old) { return val < old ? val : old; }); \
    }                                                                                               \
    inline T atomicMax(T* address, T val)                                                           \
    {                                                                                               \
        return zefcu_hostrt::atomic_update(address, [val](T old) { return val > old ? val : old; }); \
    }
ZEFCU_HOSTRT_ATOMIC_MIN_MAX(int)
ZEFCU_HOSTRT_ATOMIC_MIN_MAX(unsigned)
ZEFCU_HOSTRT_ATOMIC_MIN_MAX(long long)
ZEFCU_HOSTRT_ATOMIC_MIN_MAX(unsigned long long)
#undef ZEFCU_HOSTRT_ATOMIC_MIN_MAX

inline int atomicCAS(int* address, int compare, int val)
{
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;
}
inline unsigned atomicCAS(unsigned* address, unsigned compare, unsigned val)
{
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;
}
inline unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare, unsigned long long val)
{
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;
}
inline unsigned short atomicCAS(unsigned short* address, unsigned short compare, unsigned short val)
{
    __atomic_compare_exchange_n(address, &compare, val, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    return compare;
}

#define ZEFCU_HOSTRT_ATOMIC_BITS(T)                                                                       \
    inline T atomicAnd(T* address, T val) { return __atomic_fetch_and(address, val, __ATOMIC_RELAXED); } \
    inline T atomicOr(T* address, T val) { return __atomic_fetch_or(address, val, __ATOMIC_RELAXED); }   \
    inline T atomicXor(T* address, T val) { return __atomic_fetch_xor(address, val, __ATOMIC_RELAXED); }
ZEFCU_HOSTRT_ATOMIC_BITS(int)
ZEFCU_HOSTRT_ATOMIC_BITS(unsigned)
ZEFCU_HOSTRT_ATOMIC_BITS(unsigned long long)
#undef ZEFCU_HOSTRT_ATOMIC_BITS

// Wrapping counters: ((old >= val) ? 0 : old + 1) and
// ((old == 0 || old > val) ? val : old - 1).
inline unsigned atomicInc(unsigned* address, unsigned val)
{
    return zefcu_hostrt::atomic_update(address, [val](unsigned old) { return old >= val ? 0u : old + 1u; });
}
inline unsigned atomicDec(unsigned* address, unsigned val)
{
    return zefcu_hostrt::atomic_update(address,
                                       [val](unsigned old) { return old == 0 || old > val ? val : old - 1u; });
}

// ---- warp functions; width is a power of two up to 32, splitting the warp
// into segments of that many lanes.
template <typename T, typename = std::enable_if_t<zefcu_hostrt::is_shuffle_type<T>>>
inline T __shfl_sync(unsigned mask, T var, int srcLane, int width = warpSize)
{
    const unsigned lane = zefcu_hostrt::lane_of_thread();
    const int source = static_cast<int>(lane & ~(width - 1u)) + (srcLane & (width - 1));
    return zefcu_hostrt::shuffle("__shfl_sync", mask, var, source);
}
template <typename T, typename = std::enable_if_t<zefcu_hostrt::is_shuffle_type<T>>>
inline T __shfl_up_sync(unsigned mask, T var, unsigned delta, int width = warpSize)
{
    const unsigned lane = zefcu_hostrt::lane_of_thread();
    const bool inside = (lane & (width - 1u)) >= delta;
    return zefcu_hostrt::shuffle("__shfl_up_sync", mask, var, inside ? static_cast<int>(lane - delta) : -1);
}
template <typename T, typename = std::enable_if_t<zefcu_hostrt::is_shuffle_type<T>>>
inline T __shfl_down_sync(unsigned mask, T var, unsigned delta, int width = warpSize)
{
    const unsigned lane = zefcu_hostrt::lane_of_thread();
    const bool inside = (lane & (width - 1u)) + delta < static_cast<unsigned>(width);
    return zefcu_hostrt::shuffle("__shfl_down_sync", mask, var, inside ? static_cast<int>(lane + delta) : -1);
}
// A lane of a later segment is out of reach: the caller keeps its own value.
template <typename T, typename = std::enable_if_t<zefcu_hostrt::is_shuffle_type<T>>>
inline T __shfl_xor_sync(unsigned mask, T var, int laneMask, int width = warpSize)
{
    const unsigned lane = zefcu_hostrt::lane_of_thread();
    const unsigned source = lane ^ static_cast<unsigned>(laneMask);
    const bool inside = source < 32u && source / width <= lane / width;
    return zefcu_hostrt::shuffle("__shfl_xor_sync", mask, var, inside ? static_cast<int>(source) : -1);
}
inline unsigned __ballot_sync(unsigned mask, int predicate)
{
    return zefcu_hostrt::warp_meet("__ballot_sync", mask, predicate != 0, -1).ballot;
}
inline int __any_sync(unsigned mask, int predicate)
{
    return zefcu_hostrt::warp_meet("__any_sync", mask, predicate != 0, -1).ballot != 0;
}
inline int __all_sync(unsigned mask, int predicate)
{
    const zefcu_hostrt::warp_answer a = zefcu_hostrt::warp_meet("__all_sync", mask, predicate != 0, -1);
    return a.ballot == a.members;
}
inline unsigned __activemask() { return zefcu_hostrt::active_lanes(); }

// ---- bit intrinsics
inline int __popc(unsigned x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline unsigned __brev(unsigned x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
    x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
    return (x >> 16) | (x << 16);
}
