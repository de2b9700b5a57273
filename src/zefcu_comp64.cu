#include "zefcu_comp64.hpp"

#include <complex>
#include <cstdio>

namespace zefcuda {
namespace cmp {

void test_cucomp64_1()
{
    std::printf("sizeof float=%ld\n", static_cast<long>(sizeof(float) * 8));
    std::printf("sizeof double=%ld\n", static_cast<long>(sizeof(double) * 8));
    std::printf("sizeof complex=%ld\n", static_cast<long>(sizeof(std::complex<float>) * 8));
    std::printf("sizeof cucomp64=%ld\n", static_cast<long>(sizeof(cucomp64) * 8));

    const cucomp64 a = dtocomp64(1, 1);
    const cucomp64 b = dtocomp64(1, -1);
    std::printf("a=%1.4f + %1.4fi\n", static_cast<double>(a[0]), static_cast<double>(a[1]));
    std::printf("b=%1.4f + %1.4fi\n", static_cast<double>(b[0]), static_cast<double>(b[1]));
    cucomp64 c = a + b;
    std::printf("c=a+b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
    c = a - b;
    std::printf("c=a-b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
    c = a * b;
    std::printf("c=a*b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
    c = a / b;
    std::printf("c=a/b: c=%1.4f + %1.4fi\n", static_cast<double>(c[0]), static_cast<double>(c[1]));
    std::printf("abs(a)=%1.4f\n", static_cast<double>(abs(a)));
    std::printf("arg(a)=%1.4f pi\n", static_cast<double>(arg(a)) / pi);
}

}  // namespace cmp
}  // namespace zefcuda
