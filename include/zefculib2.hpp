// zefculib2: numeric utilities that behave the same in host code and in CUDA
// kernels.  Including this header also brings the runtime's names (cudaMalloc,
// cudaMemcpy, ...) of the backend in use.
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_error.hpp"
#include "zefcu_launch.hpp"
#include "zefcu_device_buffer.hpp"
#include "zefcu_cudafunctions.hpp"
#include "zefcumath.hpp"
#include "zefcu_random.hpp"
#include "zefcu_philox.hpp"
#include "zefcuarray.hpp"
#include "zefcu_reduce.hpp"
#include "zefcu_blocked_reduce.hpp"
#include "zefcuarray_dops.hpp"
#include "zefcurarray.hpp"
#include "zefcu_comp128.hpp"
#include "zefcu_comp64.hpp"
#include "zefcugeom.hpp"
#include "zefcu_npy.hpp"
