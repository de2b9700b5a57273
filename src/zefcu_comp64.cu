#include "zefcu_comp64.hpp"

#include <complex>

namespace zefcuda {
namespace cmp {

void test_cucomp64_1()
{
    detail::cucomp_selftest_print("float", sizeof(float), sizeof(std::complex<float>), "cucomp64",
                                  sizeof(cucomp64), detail::cucomp_selftest_compute<float>());
}

}  // namespace cmp
}  // namespace zefcuda
