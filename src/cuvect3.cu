#include "cuvect3.hpp"

#include <cstdio>
#include <cstdlib>

namespace zefcuda {

namespace {

void print_mat3(const char* name, const double* m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) std::printf("%s[%d,%d] = %1.3f\n", name, i, j, m[i + 3 * j]);
}

void print_abc(const cuvect3& a, const cuvect3& b, const cuvect3& c)
{
    for (int i = 0; i < 3; ++i)
        std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, a[i], i, b[i], i, c[i]);
}

void print_dot_norm(const cuvect3& a, const cuvect3& b, const cuvect3& c)
{
    std::printf("c dot a = %1.3f, c dot b = %1.3f\n", cuvect3_dot(c, a), cuvect3_dot(c, b));
    std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", cuvect3_norm(a), cuvect3_norm(b),
                cuvect3_norm(c));
}

}  // namespace

void test_cudavect_logic1()
{
    std::printf("3 dim vector and matrix functional tests on host side\n");

    cuvect3 a, b, c;
    double ma[9], mb[9], mc[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double r = std::rand() / 2147483647.0;
            ma[i + 3 * j] = r;
            mb[i + 3 * j] = r;
        }
    mat3_inverse(mb);
    mat3_mult(ma, mb, mc);
    print_mat3("ma", ma);
    print_mat3("mb", mb);
    print_mat3("mc", mc);

    a = cuvect3(1.0, 1.0, 1.0);
    b = mat3_mult(ma, a);
    b = mat3_mult(mb, b);
    for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, a[i], i, b[i]);

    a = cuvect3(1.0, 0.0, 1.0);
    b = cuvect3(0.0, 1.0, -1.0);
    c = a + b;
    print_abc(a, b, c);
    c = c / 2.0;
    print_abc(a, b, c);
    c = cuvect3_cross(a, b);
    print_abc(a, b, c);
    print_dot_norm(a, b, c);

    a = cuvect3_normalize(a);
    b = cuvect3_normalize(b);
    c = cuvect3_normalize(c);
    print_abc(a, b, c);
    print_dot_norm(a, b, c);
}

}  // namespace zefcuda
