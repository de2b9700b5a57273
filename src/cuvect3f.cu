#include "cuvect3f.hpp"

#include "cuvect3_logic.hpp"

#include <cstdlib>

namespace zefcuda {

namespace {

struct vect3f_logic_kit {
    using T = float;
    using vec = cuvect3f;
    // r * 2^-31 in float: the conversion of r rounds first.
    static float rand_element() { return static_cast<float>(std::rand()) * 4.656612873077393e-10f; }
    static void inverse(float* m) { mat3f_inverse(m); }
    static void mult(float* a, float* b, float* out) { mat3f_mult(a, b, out); }
    static cuvect3f mult(float* m, const cuvect3f& v) { return mat3f_mult(m, v); }
    static cuvect3f cross(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_cross(a, b); }
    static float dot(const cuvect3f& a, const cuvect3f& b) { return cuvect3f_dot(a, b); }
    static float norm(const cuvect3f& a) { return cuvect3f_norm(a); }
    static cuvect3f normalize(const cuvect3f& a) { return cuvect3f_normalize(a); }
};

}  // namespace

void test_cudavectf_logic1() { detail::run_vect3_logic<vect3f_logic_kit>(); }

}  // namespace zefcuda
