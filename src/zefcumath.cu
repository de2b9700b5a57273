#include "zefcumath.hpp"

#include <cstdio>

namespace zefcuda {

void test_zefcumath1() { std::printf("pi = %1.16f\n", pi); }

}  // namespace zefcuda
