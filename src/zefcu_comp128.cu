#include "zefcu_comp128.hpp"

#include <complex>
#include <cstdio>

namespace zefcuda {
namespace cmp {

namespace detail {

void cucomp_selftest_print(const char* part, std::size_t part_size, std::size_t complex_size,
                           const char* name, std::size_t size, const cucomp_selftest_values& v)
{
    static const char* const formats[6] = {
        "a=%1.4f + %1.4fi\n",         "b=%1.4f + %1.4fi\n",         "c=a+b: c=%1.4f + %1.4fi\n",
        "c=a-b: c=%1.4f + %1.4fi\n", "c=a*b: c=%1.4f + %1.4fi\n", "c=a/b: c=%1.4f + %1.4fi\n",
    };
    std::printf("sizeof %s=%ld\n", part, static_cast<long>(part_size * 8));
    std::printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
    std::printf("sizeof complex=%ld\n", static_cast<long>(complex_size * 8));
    std::printf("sizeof %s=%ld\n", name, static_cast<long>(size * 8));
    for (int k = 0; k < 6; ++k) std::printf(formats[k], v.parts[k][0], v.parts[k][1]);
    std::printf("abs(a)=%1.4f\n", v.abs_a);
    std::printf("arg(a)=%1.4f pi\n", v.arg_a / pi);
}

}  // namespace detail

void test_cucomp128_1()
{
    detail::cucomp_selftest_print("double", sizeof(double), sizeof(std::complex<double>),
                                  "cucomp128", sizeof(cucomp128),
                                  detail::cucomp_selftest_compute<double>());
}

}  // namespace cmp
}  // namespace zefcuda
