// The cases of the value-type benchmark, shared by its two translation units:
// the program itself (the library and the peers with the library's usage
// requirements) and the peers built as their users build them, in a shared
// library of their own.  A case owns its operands and results and maps one to
// the other once per pass(), so that the timed loop is compiled with the flags
// of the unit that made the case.
//
// Everything but the interface lives in an unnamed namespace: each unit keeps
// its own copy of the loops, compiled with its own flags.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace zefcu_bench_values {

// Vectors and complex numbers: 4096 of each operand.  Matrices: 1024, so that
// both operands and the results of the 4x4 double case stay in the L2 cache.
constexpr int n_values = 4096;
constexpr int n_matrices = 1024;

class value_case {
public:
    value_case(std::string op, std::string impl) : op_(std::move(op)), impl_(std::move(impl)) {}
    virtual ~value_case() = default;
    const std::string& op() const { return op_; }
    const std::string& impl() const { return impl_; }
    virtual std::size_t size() const = 0;
    // One map of the operands to the results.
    virtual void pass() = 0;
    // The results of the last pass, their parts as doubles in storage order;
    // empty for a type whose parts the harness does not know.
    virtual std::vector<double> results() const = 0;

private:
    std::string op_, impl_;
};

using case_list = std::vector<std::unique_ptr<value_case>>;

// count * per raw numbers of operand 1 or 2, uniform in [-2, 2) from a fixed
// seed; matrices (dim > 0, per = dim * dim) add 4 to the diagonal, so that
// every one is well conditioned and passes the 4x4 inverse's determinant test.
// Drawn in the program, so that both units build from the same numbers.
using raw_source = std::vector<double> (*)(int which, int count, int per, int dim);

}  // namespace zefcu_bench_values

// The peers at the consumer's usual flags, from the shared library.
__attribute__((visibility("default"))) zefcu_bench_values::case_list zefcu_bench_usual_peers(
    zefcu_bench_values::raw_source raw);

namespace zefcu_bench_values {
namespace {

// The scalar type of a result: itself, its value_type (std::complex, GLM,
// Eigen), or void for the library's types, which need no comparison.
template <typename R, typename = void>
struct part_of {
    using type = std::conditional_t<std::is_arithmetic_v<R>, R, void>;
};
template <typename R>
struct part_of<R, std::void_t<typename R::value_type>> {
    using type = typename R::value_type;
};

template <typename Out>
std::vector<double> parts(const std::vector<Out>& out)
{
    using P = typename part_of<Out>::type;
    std::vector<double> r;
    if constexpr (!std::is_void_v<P>) {
        static_assert(sizeof(Out) % sizeof(P) == 0, "a result is an array of its parts");
        const std::size_t per = sizeof(Out) / sizeof(P);
        r.reserve(out.size() * per);
        for (const Out& o : out)
            for (std::size_t k = 0; k < per; ++k) {
                P p;
                std::memcpy(&p, reinterpret_cast<const char*>(&o) + k * sizeof(P), sizeof p);
                r.push_back(static_cast<double>(p));
            }
    }
    return r;
}

template <typename V, typename Make>
std::vector<V> values(raw_source raw, int which, int count, int per, int dim, Make make)
{
    const std::vector<double> p = raw(which, count, per, dim);
    std::vector<V> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) out.push_back(make(&p[static_cast<std::size_t>(k * per)]));
    return out;
}

template <typename V, typename F, int Operands>
struct result_of_map {
    using type = std::invoke_result_t<F, const V&, const V&>;
};
template <typename V, typename F>
struct result_of_map<V, F, 1> {
    using type = std::invoke_result_t<F, const V&>;
};

// out[i] = f(a[i]) or f(a[i], b[i]).
template <typename V, typename F, int Operands>
class map_case final : public value_case {
public:
    using out_type = typename result_of_map<V, F, Operands>::type;

    map_case(std::string op, std::string impl, std::vector<V> a, std::vector<V> b, F f)
        : value_case(std::move(op), std::move(impl)), a_(std::move(a)), b_(std::move(b)), f_(f), out_(a_.size())
    {
    }
    std::size_t size() const override { return a_.size(); }
    void pass() override
    {
        if constexpr (Operands == 1)
            for (std::size_t i = 0; i < a_.size(); ++i) out_[i] = f_(a_[i]);
        else
            for (std::size_t i = 0; i < a_.size(); ++i) out_[i] = f_(a_[i], b_[i]);
    }
    std::vector<double> results() const override { return parts(out_); }

private:
    std::vector<V> a_, b_;
    F f_;
    std::vector<out_type> out_;
};

// Adds the cases of one implementation to a list.
class case_maker {
public:
    case_maker(case_list& list, raw_source raw, const char* impl) : list_(list), raw_(raw), impl_(impl) {}

    // Values of V from `per` raw numbers (dim for matrices, else 0).
    template <typename V, typename Make, typename F>
    void unary(const std::string& op, int count, int per, int dim, Make make, F f)
    {
        list_.push_back(std::make_unique<map_case<V, F, 1>>(op, impl_, values<V>(raw_, 1, count, per, dim, make),
                                                            std::vector<V>(), f));
    }
    template <typename V, typename Make, typename F>
    void binary(const std::string& op, int count, int per, int dim, Make make, F f)
    {
        list_.push_back(std::make_unique<map_case<V, F, 2>>(op, impl_, values<V>(raw_, 1, count, per, dim, make),
                                                            values<V>(raw_, 2, count, per, dim, make), f));
    }

    // Complex product, quotient, exp, abs and sqrt.  The calls go by
    // argument-dependent lookup, so one lambda serves the library and
    // std::complex.
    template <typename C, typename Make>
    void complex_cases(const std::string& prefix, Make make)
    {
        binary<C>(prefix + "_mul", n_values, 2, 0, make, [](const C& a, const C& b) { return a * b; });
        binary<C>(prefix + "_div", n_values, 2, 0, make, [](const C& a, const C& b) { return a / b; });
        unary<C>(prefix + "_exp", n_values, 2, 0, make, [](const C& a) { return exp(a); });
        unary<C>(prefix + "_abs", n_values, 2, 0, make, [](const C& a) { return abs(a); });
        unary<C>(prefix + "_sqrt", n_values, 2, 0, make, [](const C& a) { return sqrt(a); });
    }

    template <typename V, typename Make, typename Dot, typename Cross, typename Normalize>
    void vect3_cases(const std::string& prefix, Make make, Dot dot, Cross cross, Normalize normalize)
    {
        binary<V>(prefix + "_dot", n_values, 3, 0, make, dot);
        binary<V>(prefix + "_cross", n_values, 3, 0, make, cross);
        unary<V>(prefix + "_normalize", n_values, 3, 0, make, normalize);
    }

    // The product A B and the inverse, built column-major from dim * dim raw
    // numbers (all three libraries store column-major).
    template <typename M, typename Make, typename Mul, typename Inverse>
    void matrix_cases(const std::string& prefix, int dim, Make make, Mul mul, Inverse inverse)
    {
        binary<M>(prefix + "_mul", n_matrices, dim * dim, dim, make, mul);
        unary<M>(prefix + "_inverse", n_matrices, dim * dim, dim, make, inverse);
    }

private:
    case_list& list_;
    raw_source raw_;
    const char* impl_;
};

template <typename T, typename C>
C complex_from(const double* p)
{
    return C(static_cast<T>(p[0]), static_cast<T>(p[1]));
}

template <typename T, typename V>
V vect3_from(const double* p)
{
    return V(static_cast<T>(p[0]), static_cast<T>(p[1]), static_cast<T>(p[2]));
}

// A GLM matrix: column j is m[j], so element (i, j) is m[j][i].
template <typename T, typename M, int Dim>
M glm_matrix_from(const double* p)
{
    M m;
    for (int j = 0; j < Dim; ++j)
        for (int i = 0; i < Dim; ++i) m[j][i] = static_cast<T>(p[i + Dim * j]);
    return m;
}

template <typename M>
M eigen_from(const double* p)
{
    M m;
    for (int k = 0; k < m.size(); ++k) m.data()[k] = static_cast<typename M::Scalar>(p[k]);
    return m;
}

}  // namespace
}  // namespace zefcu_bench_values
