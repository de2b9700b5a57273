// The kernels of dbuff_sum and dbuff_minmax and their grid-stride operations,
// apart from the rest of zefcuarray_dops so that a check of their machine code
// compiles them alone (tools/reduction_sass.py).
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_launch.hpp"
#include "zefcu_reduce.hpp"

namespace zefcuda {
namespace detail {

// The buffer kernels' grid-stride operations (see grid_stride_form).  Each
// thread's result depends on the order of its own elements only: the sum adds
// them as ((0 + a0) + a1) + ..., the extremes compare them in that order, as
// the reductions of zefcu_reduce do.
template <typename T>
struct dbuff_sum_op : partial_kernel_op<sum_reduction<T>> {};

// The extremes of zefcu_reduce, stored as the kernel's two arrays.  A thread
// without elements writes nothing.
template <typename T>
struct dbuff_minmax_op {
    minmax_reduction<T> r;
    T* dmaxs;
    T* dmins;
    using state = extremes<T>;
    static constexpr int loads_in_flight = minmax_reduction<T>::loads_in_flight;
    ZEFCU_HD long long count() const { return r.count(); }
    ZEFCU_HD state start(long long t) const { return r.start(t); }
    ZEFCU_HD T load(long long i) const { return r.load(i); }
    ZEFCU_HD void combine(state& e, T x) const { r.combine(e, x); }
    ZEFCU_HD void step(state& e, long long i) const { r.combine(e, r.load(i)); }
    ZEFCU_HD void finish(state& e, long long t) const
    {
        if (t >= r.n) return;
        dmaxs[t] = e.max;
        dmins[t] = e.min;
    }
};

// The named kernels' work for dbuff_sum's and dbuff_minmax's own thread
// count, the same threads in the same order, on a grid shaped for the device.
// The buffers stay kernel arguments of their own, which the host backend
// checks as a GPU's loads would.
template <typename T>
__global__ void ZEFCU_SPREAD_BOUNDS dbuff_sum_spread_kf(T* dbuff, int N, T* dsums, long long nthreads)
{
    grid_stride_run(over_threads<dbuff_sum_op<T>>{dbuff, N, dsums, nthreads});
}

template <typename T>
__global__ void ZEFCU_SPREAD_BOUNDS dbuff_minmax_spread_kf(T* dbuff, int N, T* dmaxs, T* dmins, long long nthreads)
{
    grid_stride_run(over_threads<dbuff_minmax_op<T>>{dbuff, N, dmaxs, dmins, nthreads});
}

}  // namespace detail
}  // namespace zefcuda
