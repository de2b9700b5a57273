// The stand-in's error names and texts against the real runtime's, which
// answers these two calls even without a driver: every code the stand-in
// knows reads the same, and so does an unknown one.
#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cstring>

const char* standin_error_name(int code);
const char* standin_error_string(int code);

namespace {

TEST(StandinErrorTexts, AreTheRealRuntimes)
{
    int known = 0;
    for (int code = 0; code <= 20000; ++code) {
        const char* name = standin_error_name(code);
        if (std::strcmp(name, "unrecognized error code") == 0 && code != 12345) continue;
        ++known;
        const cudaError_t err = static_cast<cudaError_t>(code);
        EXPECT_STREQ(name, cudaGetErrorName(err)) << code;
        EXPECT_STREQ(standin_error_string(code), cudaGetErrorString(err)) << code;
    }
    EXPECT_GE(known, 20);
}

}  // namespace
