#include "cuvect2f.hpp"

namespace zefcuda {

void test_cuvect2f_1() {}

}  // namespace zefcuda
