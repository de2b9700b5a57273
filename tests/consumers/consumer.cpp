// Both include forms, the version macros and one call into the library.
#include <zefculib2/zefculib2.hpp>
#include <cuvect3.hpp>

#include <cstdio>

// Checked at compile time: the single number packs the three parts with two decimal digits each
// for minor and patch, so 1.2.3 would read 10203.
static_assert(ZEFCULIB2_VERSION == ZEFCULIB2_VERSION_MAJOR * 10000 + ZEFCULIB2_VERSION_MINOR * 100 +
                                       ZEFCULIB2_VERSION_PATCH,
              "version number");

int main()
{
    const zefcuda::cuvect3 c = zefcuda::cuvect3_cross(zefcuda::cuvect3(1, 0, 0), zefcuda::cuvect3(0, 1, 0));
    float* d = nullptr;
    cudaMalloc(&d, 10 * sizeof(float));
    zefcuda::dbuff_setall(d, 10, 2.0f, 1, 10);
    const float sum = zefcuda::dbuff_sum(d, 10);
    cudaFree(d);
    std::printf("zefculib2 %s: z of x cross y = %g, sum = %g\n", ZEFCULIB2_VERSION_STRING, c.z, sum);
    // Ten elements of 2 add up to 20, which a float holds exactly, so both comparisons need no
    // tolerance.
    return c.z == 1 && sum == 20 ? 0 : 1;
}
