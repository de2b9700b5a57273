#include "cuvect2.hpp"

namespace zefcuda {

void test_cuvect2_1() {}

}  // namespace zefcuda
