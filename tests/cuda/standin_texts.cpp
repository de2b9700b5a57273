// The stand-in's error names and texts, behind functions that do not need its
// header: test_error_texts.cpp includes the real runtime's.
#include <zefcu_hostrt/runtime.h>

const char* standin_error_name(int code) { return cudaGetErrorName(static_cast<cudaError_t>(code)); }
const char* standin_error_string(int code) { return cudaGetErrorString(static_cast<cudaError_t>(code)); }
