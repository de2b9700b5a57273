// Controls of fake_runtime.cpp.
#pragma once

#include <cuda_runtime_api.h>

extern "C" unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared,
                                                 struct CUstream_st* stream);

namespace fake_runtime {

extern int reached;              // calls that arrived here
extern cudaError_t next_error;  // what the next call returns (then cudaSuccess again)

}  // namespace fake_runtime
