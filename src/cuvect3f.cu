#include "cuvect3f.hpp"

#include <cstdio>
#include <cstdlib>

namespace zefcuda {

namespace {

void print_mat3(const char* name, const float* m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) std::printf("%s[%d,%d] = %1.3f\n", name, i, j, m[i + 3 * j]);
}

void print_abc(const cuvect3f& a, const cuvect3f& b, const cuvect3f& c)
{
    for (int i = 0; i < 3; ++i)
        std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, a[i], i, b[i], i, c[i]);
}

void print_dot_norm(const cuvect3f& a, const cuvect3f& b, const cuvect3f& c)
{
    std::printf("c dot a = %1.3f, c dot b = %1.3f\n", cuvect3f_dot(c, a), cuvect3f_dot(c, b));
    std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", cuvect3f_norm(a), cuvect3f_norm(b),
                cuvect3f_norm(c));
}

}  // namespace

void test_cudavectf_logic1()
{
    std::printf("3 dim vector and matrix functional tests on host side\n");

    cuvect3f a, b, c;
    float ma[9], mb[9], mc[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // r * 2^-31 in float: the conversion of r rounds first.
            const float r = static_cast<float>(std::rand()) * 4.656612873077393e-10f;
            ma[i + 3 * j] = r;
            mb[i + 3 * j] = r;
        }
    mat3f_inverse(mb);
    mat3f_mult(ma, mb, mc);
    print_mat3("ma", ma);
    print_mat3("mb", mb);
    print_mat3("mc", mc);

    a = cuvect3f(1.0f, 1.0f, 1.0f);
    b = mat3f_mult(ma, a);
    b = mat3f_mult(mb, b);
    for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, a[i], i, b[i]);

    a = cuvect3f(1.0f, 0.0f, 1.0f);
    b = cuvect3f(0.0f, 1.0f, -1.0f);
    c = a + b;
    print_abc(a, b, c);
    c = c / 2.0f;
    print_abc(a, b, c);
    c = cuvect3f_cross(a, b);
    print_abc(a, b, c);
    print_dot_norm(a, b, c);

    a = cuvect3f_normalize(a);
    b = cuvect3f_normalize(b);
    c = cuvect3f_normalize(c);
    print_abc(a, b, c);
    print_dot_norm(a, b, c);
}

}  // namespace zefcuda
