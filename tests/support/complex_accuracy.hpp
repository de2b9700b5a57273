// The complex functions against correctly rounded values from a checked-in
// table (tests/data/complex_reference_<precision>.txt, written by
// tools/complex_reference.py with mpmath), on the host and in a kernel: every
// component within accuracy_ulps of the correctly rounded value on the host,
// and within the device math library's documented errors on top in a kernel.
// With ZEFCU_ACCURACY_TABLE naming a file, the measured maxima and 99.9 %
// quantiles of the host, beside std::complex's, are appended to it as
// Markdown rows.
#pragma once

#include "complex_std_cases.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace complex_cases {

// The largest distance, in ulps of each component, from the correctly rounded
// value that the table test accepts on the host.
constexpr long long accuracy_ulps = 4;
// On the device: the documented errors of the two device functions that a
// component multiplies (2 ulp each for sin, cos, sinh, cosh and tan).
constexpr long long device_accuracy_ulps = accuracy_ulps + 4;

template <typename R>
struct table_row {
    int f;
    std::string what;  // function and input class
    pair<R> z, w, want;
};

inline int table_function(const std::string& name)
{
    static const std::map<std::string, int> names = {
        {"exp", f_exp},   {"log", f_log},   {"log10", f_log10}, {"sqrt", f_sqrt},
        {"sin", f_sin},   {"cos", f_cos},   {"tan", f_tan},     {"sinh", f_sinh},
        {"cosh", f_cosh}, {"tanh", f_tanh}, {"pow", f_pow},     {"div", f_div}};
    const auto it = names.find(name);
    return it == names.end() ? -1 : it->second;
}

template <typename R>
R from_pattern(const std::string& hex)
{
    using U = std::conditional_t<sizeof(R) == 8, unsigned long long, unsigned>;
    const U b = static_cast<U>(std::stoull(hex, nullptr, 16));
    R x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

template <typename R>
std::vector<table_row<R>> read_reference_table(const std::string& path)
{
    std::vector<table_row<R>> rows;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        std::string name, cls, v[6];
        fields >> name >> cls;
        for (std::string& s : v) fields >> s;
        const int f = table_function(name);
        EXPECT_TRUE(f >= 0 && !fields.fail()) << "bad table line: " << text;
        if (f < 0 || fields.fail()) continue;
        rows.push_back({f, name + " " + cls,
                        {from_pattern<R>(v[0]), from_pattern<R>(v[1])},
                        {from_pattern<R>(v[2]), from_pattern<R>(v[3])},
                        {from_pattern<R>(v[4]), from_pattern<R>(v[5])}});
    }
    return rows;
}

// ulps from the correctly rounded value; a NaN or an infinity where the
// table has a finite value is as far as it gets.  pow is measured relative to
// the larger part (pow_distance): exp(w log z) carries the rounding of log z
// multiplied by |w log z| into both parts, so a part much smaller than the
// other has no relative accuracy to speak of.
template <typename R>
long long ulps_from_rounded(R got, R want)
{
    if (!std::isfinite(got)) return std::numeric_limits<long long>::max();
    return zefcu_test::ulp_distance(got, want);
}

// The error of got in ulps of the larger part of want.
template <typename R>
long long pow_distance(pair<R> got, pair<R> want)
{
    if (!std::isfinite(got.re) || !std::isfinite(got.im)) return std::numeric_limits<long long>::max();
    const R m = std::max(std::fabs(want.re), std::fabs(want.im));
    const long double ulp = static_cast<long double>(std::nextafter(m, std::numeric_limits<R>::infinity()) - m);
    const long double e = std::max(std::fabs(static_cast<long double>(got.re) - want.re),
                                   std::fabs(static_cast<long double>(got.im) - want.im));
    return static_cast<long long>(std::ceil(e / ulp));
}

// pow's bound: accuracy_ulps for each unit of |w log z| (and one more).
template <typename R>
long long pow_bound(pair<R> z, pair<R> w)
{
    using L = long double;
    const std::complex<L> wl = std::complex<L>(w.re, w.im) * log_0_2pi(std::complex<L>(z.re, z.im));
    return accuracy_ulps * (1 + static_cast<long long>(std::ceil(std::abs(wl))));
}

template <typename C>
__global__ void eval_table_kf(int n, const int* f, const C* z, const C* w, C* out)
{
    zefcuda::grid_stride_loop(n, [&](int k) { out[k] = apply_cfn(f[k], z[k], w[k]); });
}

// The distances of both components of every row, by function.
struct distances {
    std::map<int, std::vector<long long>> by_function;
    void add(int f, long long re, long long im)
    {
        by_function[f].push_back(re);
        by_function[f].push_back(im);
    }
};

inline long long quantile(std::vector<long long> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(k, v.size() - 1)];
}

// std::complex of the same precision on the same inputs, with the library's
// angle for log, log10 and pow.
template <typename R>
pair<R> std_value(int f, pair<R> z, pair<R> w)
{
    const std::complex<R> a(z.re, z.im), b(w.re, w.im);
    std::complex<R> v;
    switch (f) {
    case f_log: v = log_0_2pi(a); break;
    case f_log10: v = log_0_2pi(a) / std::log(R(10)); break;
    case f_pow: v = std::exp(b * log_0_2pi(a)); break;
    default: v = reference_cfn<R>(f, a, b);
    }
    return {v.real(), v.imag()};
}

template <typename C>
class CucompAccuracy : public testing::Test {};

TYPED_TEST_SUITE_P(CucompAccuracy);

TYPED_TEST_P(CucompAccuracy, EveryComponentNearTheCorrectlyRoundedValue)
{
    using C = TypeParam;
    using T = complex_traits<C>;
    using R = typename T::real;
    const std::vector<table_row<R>> rows =
        read_reference_table<R>(std::string(ZEFCU_TEST_DATA_DIR) + "/" + T::reference_table);
    ASSERT_GE(rows.size(), 12u * 2000u);

    std::vector<int> f;
    std::vector<C> z, w;
    for (const table_row<R>& r : rows) {
        f.push_back(r.f);
        z.push_back(T::make(r.z.re, r.z.im));
        w.push_back(T::make(r.w.re, r.w.im));
    }
    const int n = static_cast<int>(rows.size());
    zefcu_test::test_buffer<int> df(f);
    zefcu_test::test_buffer<C> dz(z), dw(w), dout(n);
    ASSERT_EQ(zefcuda::launch_sync(eval_table_kf<C>, 64, 128, n, df.ptr, dz.ptr, dw.ptr, dout.ptr),
              cudaSuccess);
    const std::vector<C> device = dout.read();

    distances host_d, std_d;
    int reported = 0;
    std::map<int, int> reported_of;
    for (int k = 0; k < n; ++k) {
        const table_row<R>& r = rows[k];
        const C h = apply_cfn(r.f, z[k], w[k]);
        const pair<R> s = std_value(r.f, r.z, r.w);
        long long hre, him, dre, dim, bound = accuracy_ulps;
        if (r.f == f_pow) {
            hre = him = pow_distance(pair<R>{h.re, h.im}, r.want);
            dre = dim = pow_distance(pair<R>{device[k].re, device[k].im}, r.want);
            const long long su = pow_distance(s, r.want);
            std_d.add(r.f, su, su);
            bound = pow_bound(r.z, r.w);
        } else {
            hre = ulps_from_rounded(h.re, r.want.re);
            him = ulps_from_rounded(h.im, r.want.im);
            dre = ulps_from_rounded(device[k].re, r.want.re);
            dim = ulps_from_rounded(device[k].im, r.want.im);
            std_d.add(r.f, ulps_from_rounded(s.re, r.want.re), ulps_from_rounded(s.im, r.want.im));
        }
        host_d.add(r.f, hre, him);
        const bool bad = std::max(hre, him) > bound
                         || std::max(dre, dim) > bound + device_accuracy_ulps - accuracy_ulps;
        if (bad) ++reported;
        if (bad && reported_of[r.f]++ < 3)
            ADD_FAILURE() << r.what << " (" << show(r.z.re) << ", " << show(r.z.im) << ") ("
                          << show(r.w.re) << ", " << show(r.w.im) << "): host (" << show(h.re) << ", "
                          << show(h.im) << "), device (" << show(device[k].re) << ", "
                          << show(device[k].im) << "), want (" << show(r.want.re) << ", "
                          << show(r.want.im) << "): " << hre << ", " << him << " and " << dre
                          << ", " << dim << " ulps";
    }
    EXPECT_EQ(reported, 0) << "rows beyond the bounds";

    const char* table = std::getenv("ZEFCU_ACCURACY_TABLE");
    if (table == nullptr) return;
    std::FILE* out = std::fopen(table, "a");
    ASSERT_NE(out, nullptr) << table;
    for (const auto& fd : host_d.by_function) {
        const std::vector<long long>& ours = fd.second;
        const std::vector<long long>& theirs = std_d.by_function[fd.first];
        const auto shown = [](long long u) {
            if (u == std::numeric_limits<long long>::max()) return std::string("not finite");
            if (u < 100000) return std::to_string(u);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1e", static_cast<double>(u));
            return std::string(buf);
        };
        std::fprintf(out, "| %s | %s | %zu | %s / %s | %s / %s |\n", cfn_names[fd.first], T::precision_name,
                     ours.size() / 2, shown(quantile(ours, 1.0)).c_str(), shown(quantile(ours, 0.999)).c_str(),
                     shown(quantile(theirs, 1.0)).c_str(), shown(quantile(theirs, 0.999)).c_str());
    }
    std::fclose(out);
}

REGISTER_TYPED_TEST_SUITE_P(CucompAccuracy, EveryComponentNearTheCorrectlyRoundedValue);

}  // namespace complex_cases
