// Compiles only: every operation of the value types that does not modify its
// operands, called through const references and const raw arrays, on the host
// and (under nvcc) in device code.  A missing const qualifier or overload is a
// compile error here.
#include "zefculib2.hpp"

#include <type_traits>

namespace {

using namespace zefcuda;

template <typename V, typename S>
ZEFCU_HD void vector_ops(const V& a, const V& b, const S& s)
{
    const V sum = a + b, difference = a - b, scaled = a * s, left = s * a, divided = a / s;
    const V by_int = 2 * a;  // an int converts as it does for a * 2
    const S& first = a[0];
    static_assert(std::is_same<decltype(a[1]), const S&>::value, "const subscript gives const S&");
    (void)sum, (void)difference, (void)scaled, (void)left, (void)divided, (void)by_int, (void)first;
}

template <typename M, typename V, typename S>
ZEFCU_HD void matrix_ops(const M& A, const M& B, const V& v, const S& s)
{
    const M sum = A + B, difference = A - B, scaled = A * s, divided = A / s, product = A * B;
    const V image = A * v;
    const S d = A.det();
    const M t = A.transpose(), i = A.inverse();
    const S& e0 = A[0];
    const S& e1 = A(1, 0);
    const S& e2 = A.at(0, 1);
    static_assert(std::is_same<decltype(A(0, 0)), const S&>::value, "const element access");
    (void)sum, (void)difference, (void)scaled, (void)divided, (void)product, (void)image, (void)d;
    (void)t, (void)i, (void)e0, (void)e1, (void)e2;
}

ZEFCU_HD void free_functions(const cuvect2& a2, const cuvect2f& a2f, const cuvect3& a3,
                             const cuvect3f& a3f, const cuvect4& a4, const cuvect4f& a4f,
                             const cumat3f& m3f, const cumat4& m4, const cumat4f& m4f)
{
    (void)cuvect2_dot(a2, a2), (void)cuvect2_cross(a2, a2), (void)cuvect2_norm(a2);
    (void)cuvect2_normalize(a2), (void)cuvect2_proj(a2, a2), (void)-a2;
    (void)cuvect2f_dot(a2f, a2f), (void)cuvect2f_cross(a2f, a2f), (void)cuvect2f_norm(a2f);
    (void)cuvect2f_normalize(a2f), (void)cuvect2f_proj(a2f, a2f), (void)-a2f;
    (void)cuvect3_dot(a3, a3), (void)cuvect3_cross(a3, a3), (void)cuvect3_norm(a3);
    (void)cuvect3_normalize(a3), (void)cuvect3_proj(a3, a3), (void)-a3;
    (void)cuvect3f_dot(a3f, a3f), (void)cuvect3f_cross(a3f, a3f), (void)cuvect3f_norm(a3f);
    (void)cuvect3f_normalize(a3f), (void)cuvect3f_proj(a3f, a3f);
    (void)hodge_dual(a3f), (void)hodge_dual(m3f), (void)-m3f, (void)m3f.data();
    (void)rotmat_from_axisangle(a3f, a3f[0]);
    (void)cuvect4_dot(a4, a4), (void)cuvect4_norm(a4), (void)cuvect4_normalize(a4);
    (void)cuvect4_proj(a4, a4), (void)-a4, (void)minverse(m4), (void)-m4;
    (void)cuvect4f_dot(a4f, a4f), (void)cuvect4f_norm(a4f), (void)cuvect4f_normalize(a4f);
    (void)cuvect4f_proj(a4f, a4f), (void)-a4f, (void)minverse(m4f), (void)-m4f;
}

ZEFCU_HD void raw_arrays(const double* m2, const float* m2f, const double* m3, const float* m3f,
                         const cuvect2& v2, const cuvect2f& v2f, const cuvect3& v3,
                         const cuvect3f& v3f, double* out, float* outf)
{
    mat2_copy(out, m2);
    mat2_mult(m2, m2, out);
    (void)mat2_mult(m2, v2);
    mat2f_copy(outf, m2f);
    mat2f_mult(m2f, m2f, outf);
    (void)mat2f_mult(m2f, v2f);
    mat3_copy(out, m3);
    (void)mat3_det(m3);
    (void)mat3_mult(m3, v3);
    mat3_mult(m3, m3, out);
    mat3_hodgedual(v3, out);
    cuvect3 dual;
    mat3_hodgedual(m3, dual);
    mat3_rot_from_axisangle(v3, v3[0], out);
    mat3f_copy(outf, m3f);
    (void)mat3f_det(m3f);
    (void)mat3f_mult(m3f, v3f);
    mat3f_mult(m3f, m3f, outf);
    mat3f_hodgedual(v3f, outf);
    cuvect3f dualf;
    mat3f_hodgedual(m3f, dualf);
    mat3f_rot_from_axisangle(v3f, v3f[0], outf);
}

ZEFCU_HD void scalars(const double& x, const float& xf, const int& i, const long& l)
{
    (void)dabs(x), (void)zefcuda::fabs(xf), (void)mod(x, x), (void)mod(xf, xf), (void)mod(i, i);
    (void)mod(l, l), (void)truediv(i, i), (void)truediv(l, l), (void)zefcuda::min(x, x);
    (void)zefcuda::max(xf, xf), (void)arg(x, x);
    double az, el;
    get_azel(x, x, x, &az, &el);
    (void)fhash1d_su(xf), (void)fhash3d_su(xf, xf, xf), (void)fhash4d_su(xf, xf, xf, xf);
}

ZEFCU_HD void everything()
{
    const cuvect2 v2(1, 2);
    const cuvect2f v2f(1, 2);
    const cuvect3 v3(1, 2, 3);
    const cuvect3f v3f(1, 2, 3);
    const cuvect4 v4(1, 2, 3, 4);
    const cuvect4f v4f(1, 2, 3, 4);
    const cumat2 m2;
    const cumat2f m2f;
    const cumat3 m3;
    const cumat3f m3f;
    const cumat4 m4;
    const cumat4f m4f;
    vector_ops(v2, v2, 2.0);
    vector_ops(v2f, v2f, 2.0f);
    vector_ops(v3, v3, 2.0);
    vector_ops(v3f, v3f, 2.0f);
    vector_ops(v4, v4, 2.0);
    vector_ops(v4f, v4f, 2.0f);
    matrix_ops(m2, m2, v2, 2.0);
    matrix_ops(m2f, m2f, v2f, 2.0f);
    matrix_ops(m3, m3, v3, 2.0);
    matrix_ops(m3f, m3f, v3f, 2.0f);
    matrix_ops(m4, m4, v4, 2.0);
    matrix_ops(m4f, m4f, v4f, 2.0f);
    free_functions(v2, v2f, v3, v3f, v4, v4f, m3f, m4, m4f);
    double out[9];
    float outf[9];
    raw_arrays(m2.m, m2f.m, m3.m, m3f.m, v2, v2f, v3, v3f, out, outf);
    scalars(1.0, 1.0f, 1, 1L);
}

}  // namespace

#if defined(__CUDACC__)
__global__ void zefcu_const_use_kf() { everything(); }
#endif

void zefcu_const_use_host() { everything(); }
