// The exception of the library's owning types: thrown when they cannot acquire
// what they own (a device allocation, a device to allocate on), carrying the
// runtime's code.  Functions keep reporting by cudaError_t; only constructors,
// which have no result to return, throw.
#pragma once

#include "zefcu_common.hpp"

#include <stdexcept>
#include <string>

namespace zefcuda {

class cuda_error : public std::runtime_error {
public:
    // what() is "<context>: <the runtime's text for code>", or that text alone
    // when context is empty.
    explicit cuda_error(cudaError_t code, const std::string& context = std::string())
        : std::runtime_error(describe(code, context)), code_(code)
    {
    }

    cudaError_t code() const noexcept { return code_; }

private:
    static std::string describe(cudaError_t code, const std::string& context)
    {
        const char* text = cudaGetErrorString(code);
        std::string s = context.empty() ? std::string() : context + ": ";
        return s + (text != nullptr ? text : "unknown CUDA error");
    }

    cudaError_t code_;
};

// Throws cuda_error(code, context) unless code is cudaSuccess.
inline void throw_if_error(cudaError_t code, const std::string& context = std::string())
{
    if (code != cudaSuccess) throw cuda_error(code, context);
}

}  // namespace zefcuda
