#include "cuvect3.hpp"

#include "cuvect3_logic.hpp"

#include <cstdlib>

namespace zefcuda {

namespace {

struct vect3_logic_kit {
    using T = double;
    using vec = cuvect3;
    static double rand_element() { return std::rand() / 2147483647.0; }
    static void inverse(double* m) { mat3_inverse(m); }
    static void mult(double* a, double* b, double* out) { mat3_mult(a, b, out); }
    static cuvect3 mult(double* m, cuvect3 v) { return mat3_mult(m, v); }
    static cuvect3 cross(cuvect3 a, cuvect3 b) { return cuvect3_cross(a, b); }
    static double dot(cuvect3 a, cuvect3 b) { return cuvect3_dot(a, b); }
    static double norm(cuvect3 a) { return cuvect3_norm(a); }
    static cuvect3 normalize(cuvect3 a) { return cuvect3_normalize(a); }
};

}  // namespace

void test_cudavect_logic1() { detail::run_vect3_logic<vect3_logic_kit>(); }

}  // namespace zefcuda
