#include "zefcu_cudafunctions.hpp"

#include <cstdio>

namespace zefcuda {

int cuda_errortrap(const char* msg)
{
    cudaError_t err = cudaGetLastError();
    if (err == cudaSuccess) return 0;
    std::printf("%s :%s\n", msg, cudaGetErrorString(err));
    return 1;
}

void print_op_error(const char* opname, cudaError_t err)
{
    std::printf("zefcu::%s error: %s\n", opname, cudaGetErrorString(err));
}

}  // namespace zefcuda
