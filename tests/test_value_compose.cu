// How the value types compose: constructors from their elements, identity(),
// compound assignment with the binary operators' rounding, the double 3-D
// kit beside the float one, and values kept in shared memory.
#include "support/zefcu_test.hpp"

#include "zefcu_shared.hpp"

#include <cmath>
#include <cstring>

using namespace zefcuda;
using cmp::cucomp128;
using cmp::cucomp64;
using zefcu_test::bits;

namespace {

// ---- what every value type keeps: byte copies, the zeroing default
// constructor (which is why nvcc refuses them as __shared__ variables), and
// the brace initializations users write.
template <typename... V>
constexpr bool all_trivially_copyable = (std::is_trivially_copyable<V>::value && ...);
template <typename... V>
constexpr bool none_trivially_default_constructible = (!std::is_trivially_default_constructible<V>::value && ...);
static_assert(all_trivially_copyable<cucomp128, cucomp64, cuvect2, cuvect2f, cuvect3, cuvect3f, cuvect4, cuvect4f,
                                     cumat2, cumat2f, cumat3, cumat3f, cumat4, cumat4f>,
              "value types move with cudaMemcpy");
static_assert(none_trivially_default_constructible<cucomp128, cucomp64, cuvect2, cuvect3, cuvect3f, cuvect4,
                                                   cumat2, cumat3, cumat3f, cumat4>,
              "the default constructors zero the values");
// The empty base of compound assignment adds no byte: the layouts are the
// element arrays that files and copies rely on.
static_assert(sizeof(cucomp128) == 16 && sizeof(cucomp64) == 8 && sizeof(cuvect2) == 16 && sizeof(cuvect3) == 24 &&
                  sizeof(cuvect4f) == 16 && sizeof(cumat2) == 32 && sizeof(cumat3) == 72 && sizeof(cumat4f) == 64,
              "value types are their elements");
static_assert(std::is_trivially_default_constructible<shared_storage<cumat3, 8>>::value &&
                  alignof(shared_storage<cumat4, 2>) == alignof(cumat4) &&
                  sizeof(shared_storage<cucomp128, 3>) == 3 * sizeof(cucomp128),
              "shared_storage: raw bytes aligned for the type, nothing to construct");

template <typename V>
bool same_bytes(const V& a, const V& b)
{
    return std::memcmp(&a, &b, sizeof(V)) == 0;
}

TEST(ValueConstruction, BracesAndElementConstructors)
{
    const cucomp128 z{1.0, 2.0};
    const cucomp64 zf(1.5f, -2.5f);
    const cucomp128 r = 3.0;  // a real still converts
    EXPECT_EQ(z.re, 1.0);
    EXPECT_EQ(z.im, 2.0);
    EXPECT_EQ(zf.re, 1.5f);
    EXPECT_EQ(zf.im, -2.5f);
    EXPECT_EQ(r.im, 0.0);
    EXPECT_TRUE(same_bytes(cucomp128(1.0, 2.0), cmp::dtocomp(1.0, 2.0)));

    const cuvect2 v2{1.0, 2.0};
    const cuvect3 v3{1.0, 2.0, 3.0};
    const cuvect3f v3f{1.0f, 2.0f, 3.0f};
    const cuvect4f v4f{1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(v2.y + v3.z + v3f.z + v4f.w, 2.0 + 3.0 + 3.0 + 4.0);

    // Element (i, j) is argument 1 + i * N + j: rows in reading order.
    const cumat2 m2{1, 2, 3, 4};
    const cumat2f m2f(1, 2, 3, 4);
    const cumat3 m3{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const cumat3f m3f{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const cumat4 m4{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const cumat4f m4f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            if (i < 2 && j < 2) {
                EXPECT_EQ(m2(i, j), 1 + i * 2 + j);
                EXPECT_EQ(m2f(i, j), 1 + i * 2 + j);
            }
            if (i < 3 && j < 3) {
                EXPECT_EQ(m3(i, j), 1 + i * 3 + j);
                EXPECT_EQ(m3f(i, j), 1 + i * 3 + j);
            }
            EXPECT_EQ(m4(i, j), 1 + i * 4 + j);
            EXPECT_EQ(m4f(i, j), 1 + i * 4 + j);
        }
    // The product with a vector reads the same rows.
    EXPECT_EQ((m2 * cuvect2(1, 0)).y, 3.0);
    EXPECT_EQ((m3 * cuvect3(0, 0, 1)).x, 3.0);
}

template <typename M, int N>
void expect_identity(const M& m, const char* what)
{
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) EXPECT_EQ(m(i, j), i == j ? 1 : 0) << what << " (" << i << ", " << j << ")";
}

TEST(ValueConstruction, IdentityOfEveryMatrixType)
{
    expect_identity<cumat2, 2>(cumat2::identity(), "cumat2");
    expect_identity<cumat2f, 2>(cumat2f::identity(), "cumat2f");
    expect_identity<cumat3, 3>(cumat3::identity(), "cumat3");
    expect_identity<cumat3f, 3>(cumat3f::identity(), "cumat3f");
    expect_identity<cumat4, 4>(cumat4::identity(), "cumat4");
    expect_identity<cumat4f, 4>(cumat4f::identity(), "cumat4f");
    EXPECT_TRUE(same_bytes(cumat3f::identity(), cumat3f_eye()));
    EXPECT_TRUE(same_bytes(cumat3::identity(), cumat3_eye()));
}

// ---- compound assignment: a op= b leaves a op b, bit for bit, on the host and
// in a kernel, also when b is a itself.
template <typename V>
struct compound_pair {
    V compound, binary;
};
#define ZEFCU_TEST_COMPOUND_OP(name, op)                                                       \
    struct name {                                                                              \
        static constexpr const char* text = #op "=";                                           \
        template <typename V, typename B>                                                      \
        ZEFCU_HD static void compound(V& a, const B& b) { a op## = b; }                        \
        template <typename V, typename B>                                                      \
        ZEFCU_HD static V binary(const V& a, const B& b) { return a op b; }                    \
    };
ZEFCU_TEST_COMPOUND_OP(plus, +)
ZEFCU_TEST_COMPOUND_OP(minus, -)
ZEFCU_TEST_COMPOUND_OP(times, *)
ZEFCU_TEST_COMPOUND_OP(divided, /)
#undef ZEFCU_TEST_COMPOUND_OP

template <typename Op, typename V, typename B>
struct compound_check {
    V a;
    B b;
    bool self;
    ZEFCU_HD compound_pair<V> operator()() const
    {
        V x = a;
        compound_pair<V> r;
        if constexpr (std::is_same<V, B>::value) {
            if (self) {
                Op::compound(x, x);
                r.compound = x;
                r.binary = Op::binary(a, a);
                return r;
            }
        }
        Op::compound(x, b);
        r.compound = x;
        r.binary = Op::binary(a, b);
        return r;
    }
};

template <typename... Ops, typename V, typename B>
void expect_compound(const V& a, const B& b, const char* what)
{
    const auto one = [&](auto op) {
        using Op = decltype(op);
        for (bool self : {false, true}) {
            if (self && !std::is_same<V, B>::value) continue;
            const compound_check<Op, V, B> check{a, b, self};
            const compound_pair<V> host = check();
            const compound_pair<V> dev = zefcu_test::on_device(check);
            EXPECT_TRUE(same_bytes(host.compound, host.binary)) << what << " " << Op::text << (self ? " self" : "");
            EXPECT_TRUE(same_bytes(dev.compound, dev.binary)) << what << " " << Op::text << (self ? " self" : "");
        }
    };
    (one(Ops{}), ...);
}

TEST(ValueCompound, SameRoundingAsTheBinaryOperators)
{
    const cucomp128 z(0.1, -2.7), w(1.0 / 3.0, 1e-300);
    const cucomp64 zf(0.1f, -2.7f), wf(1.0f / 3.0f, 7.0f);
    expect_compound<plus, minus, times, divided>(z, w, "cucomp128");
    expect_compound<plus, minus, times, divided>(z, 0.3, "cucomp128, real");
    expect_compound<plus, minus, times, divided>(zf, wf, "cucomp64");
    expect_compound<plus, minus, times, divided>(zf, 0.3f, "cucomp64, real");
    // Scaled division: parts whose squares leave the range.
    expect_compound<divided>(cucomp128(1e300, 1e300), cucomp128(3e299, -1e300), "cucomp128 scaled quotient");

    expect_compound<plus, minus>(cuvect2(0.1, 0.7), cuvect2(1.0 / 3.0, -0.2), "cuvect2");
    expect_compound<times, divided>(cuvect2f(0.1f, 0.7f), 0.3f, "cuvect2f, scalar");
    expect_compound<plus, minus>(cuvect3(0.1, 0.7, -1e-3), cuvect3(1.0 / 3.0, -0.2, 5.0), "cuvect3");
    expect_compound<times, divided>(cuvect3(0.1, 0.7, -1e-3), 0.3, "cuvect3, scalar");
    expect_compound<plus, minus>(cuvect4(0.1, 0.7, -1e-3, 9.0), cuvect4(1.0 / 3.0, -0.2, 5.0, 0.5), "cuvect4");
    expect_compound<times, divided>(cuvect4f(0.1f, 0.7f, -1e-3f, 9.0f), 0.3f, "cuvect4f, scalar");

    const cumat2 a2(0.1, 0.2, -0.3, 0.7), b2(1.0 / 3.0, 2.0, 5.0, -1.0 / 7.0);
    const cumat3 a3(0.1, 0.2, -0.3, 0.7, 1.1, 0.13, -2.0, 0.5, 1.0 / 3.0);
    const cumat3 b3(1.0 / 7.0, 2.0, 5.0, -0.25, 0.3, 0.9, 0.01, -1.0, 3.0);
    const cumat4 a4(0.1, 0.2, -0.3, 0.7, 1.1, 0.13, -2.0, 0.5, 1.0 / 3.0, 0.3, 0.6, 0.9, 1.7, -0.4, 0.2, 2.0);
    const cumat4f a4f(0.1f, 0.2f, -0.3f, 0.7f, 1.1f, 0.13f, -2.0f, 0.5f, 0.3f, 0.3f, 0.6f, 0.9f, 1.7f, -0.4f,
                      0.2f, 2.0f);
    expect_compound<plus, minus, times>(a2, b2, "cumat2");
    expect_compound<times, divided>(cumat2f(0.1f, 0.2f, -0.3f, 0.7f), 0.3f, "cumat2f, scalar");
    expect_compound<plus, minus, times>(a3, b3, "cumat3");
    expect_compound<times, divided>(a3, 0.3, "cumat3, scalar");
    // The float kit's own compound operators keep the same rule.
    const cumat3f a3f(0.1f, 0.2f, -0.3f, 0.7f, 1.1f, 0.13f, -2.0f, 0.5f, 0.3f);
    expect_compound<plus, minus, times>(a3f, a3f.transpose(), "cumat3f");
    expect_compound<times, divided>(a3f, 0.3f, "cumat3f, scalar");
    expect_compound<plus, minus>(cuvect3f(0.1f, 0.7f, -1e-3f), cuvect3f(0.3f, -0.2f, 5.0f), "cuvect3f");
    expect_compound<times, divided>(cuvect3f(0.1f, 0.7f, -1e-3f), 0.3f, "cuvect3f, scalar");
    expect_compound<plus, minus, times>(a4, a4.transpose(), "cumat4");
    expect_compound<plus, minus, times>(a4f, a4f.transpose(), "cumat4f");
    expect_compound<times, divided>(a4f, 0.3f, "cumat4f, scalar");
}

// ---- the double 3-D kit has what the float one has

TEST(Vect3DoubleKit, AtParityWithTheFloatKit)
{
    const cuvect3 v(0.3, -1.2, 2.5), w(1.0 / 3.0, 0.25, -0.75);
    // hodge_dual(v) * w is the cross product w x v, and hodge_dual inverts itself.
    const cuvect3 hw = hodge_dual(v) * w, c = cuvect3_cross(w, v);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(hw[k]), bits(c[k])) << k;
    const cuvect3 back = hodge_dual(hodge_dual(v));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], v[k]) << k;
    EXPECT_TRUE(same_bytes(cumat3_zeros(), cumat3()));

    // Turns by -angle, as the float one and the raw form do.
    const cumat3 r = rotmat_from_axisangle(cuvect3(0, 0, 2), pi / 2);
    const cuvect3 x = r * cuvect3(1, 0, 0);
    EXPECT_NEAR(x.x, 0.0, 1e-15);
    EXPECT_NEAR(x.y, -1.0, 1e-15);
    double raw[9];
    mat3_rot_from_axisangle(cuvect3(0.2, -0.5, 1.0), 0.7, raw);
    const cumat3 r2 = rotmat_from_axisangle(cuvect3(0.2, -0.5, 1.0), 0.7);
    const cumat3f r2f = rotmat_from_axisangle(cuvect3f(0.2f, -0.5f, 1.0f), 0.7f);
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(r2[k], raw[k], 4e-16) << k;
        EXPECT_NEAR(r2[k], r2f[k], 4e-7) << k;
    }
    // A zero axis gives the identity.
    EXPECT_TRUE(same_bytes(rotmat_from_axisangle(cuvect3(), 1.0), cumat3::identity()));
    EXPECT_EQ(r2.data(), &r2.m[0]);
}

// ---- values in shared memory: raw storage, placement, then plain use

#if defined(ZEFCU_KERNEL_CODE)
constexpr int tile_threads = 4;

__global__ void rotate_in_shared_kf(const cuvect3* axes, cuvect3* out)
{
    __shared__ shared_storage<cumat3, tile_threads> rotations;
    __shared__ shared_storage<cucomp128, tile_threads> phases;
    const int t = static_cast<int>(threadIdx.x);
    rotations.construct(t, rotmat_from_axisangle(axes[t], 0.5 * (t + 1)));
    phases.construct(t, 0.0, 1.0);
    phases[t] *= cucomp128(0.0, 1.0);  // i * i = -1
    __syncthreads();
    // Each thread reads its neighbour's matrix.
    const int u = (t + 1) % static_cast<int>(blockDim.x);
    out[t] = rotations[u] * cuvect3(1, 0, 0) * phases[u].re;
}
#endif

TEST(ValueShared, AlignedRawStorageHoldsValuesForABlock)
{
    std::vector<cuvect3> axes = {cuvect3(0, 0, 1), cuvect3(1, 0, 0), cuvect3(0, 1, 1), cuvect3(1, 2, 3)};
    zefcu_test::test_buffer<cuvect3> d(axes);
    zefcu_test::test_buffer<cuvect3> out(tile_threads);
    const int nthreads = tile_threads;
    launch(rotate_in_shared_kf, dim3(1), dim3(static_cast<unsigned>(nthreads)), d.ptr, out.ptr);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    const std::vector<cuvect3> got = out.read();
    for (int t = 0; t < nthreads; ++t) {
        const int u = (t + 1) % nthreads;
        const cuvect3 expected = rotmat_from_axisangle(axes[u], 0.5 * (u + 1)) * cuvect3(1, 0, 0) * -1.0;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[t][k], expected[k], 1e-15) << t << ", " << k;
    }
}

}  // namespace
