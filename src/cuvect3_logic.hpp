// The functional test of the three-dimensional kit, shared by cuvect3.cu and
// cuvect3f.cu.  K names the functions of one precision: the element type T, the
// vector type vec, rand_element() and the raw-array and vector functions.  The
// printed lines are the same in both precisions.
#pragma once

#include <cstdio>

namespace zefcuda {
namespace detail {

template <typename T>
void print_mat3(const char* name, const T* m)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) std::printf("%s[%d,%d] = %1.3f\n", name, i, j, m[i + 3 * j]);
}

template <typename V>
void print_abc(const V& a, const V& b, const V& c)
{
    for (int i = 0; i < 3; ++i)
        std::printf("a[%d] = %1.3f, b[%d] = %1.3f, c[%d] = %1.3f\n", i, a[i], i, b[i], i, c[i]);
}

template <typename K, typename V>
void print_dot_norm(const V& a, const V& b, const V& c)
{
    std::printf("c dot a = %1.3f, c dot b = %1.3f\n", K::dot(c, a), K::dot(c, b));
    std::printf("norm(a)=%1.3f, norm(b)=%1.3f, norm(c)=%1.3f\n", K::norm(a), K::norm(b), K::norm(c));
}

template <typename K>
void run_vect3_logic()
{
    using T = typename K::T;
    using V = typename K::vec;

    std::printf("3 dim vector and matrix functional tests on host side\n");

    V a, b, c;
    T ma[9], mb[9], mc[9];
    // Nine draws in row order, element (i, j) at storage index i + 3 * j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const T r = K::rand_element();
            ma[i + 3 * j] = r;
            mb[i + 3 * j] = r;
        }
    K::inverse(mb);
    K::mult(ma, mb, mc);
    print_mat3("ma", ma);
    print_mat3("mb", mb);
    print_mat3("mc", mc);

    a = V(T(1), T(1), T(1));
    b = K::mult(ma, a);
    b = K::mult(mb, b);
    for (int i = 0; i < 3; ++i) std::printf("a[%d] = %1.3f, b[%d] = %1.3f\n", i, a[i], i, b[i]);

    a = V(T(1), T(0), T(1));
    b = V(T(0), T(1), T(-1));
    c = a + b;
    print_abc(a, b, c);
    c = c / T(2);
    print_abc(a, b, c);
    c = K::cross(a, b);
    print_abc(a, b, c);
    print_dot_norm<K>(a, b, c);

    a = K::normalize(a);
    b = K::normalize(b);
    c = K::normalize(c);
    print_abc(a, b, c);
    print_dot_norm<K>(a, b, c);
}

}  // namespace detail
}  // namespace zefcuda
