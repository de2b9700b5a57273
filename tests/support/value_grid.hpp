// Deterministic grids of ordinary values, digests of result bit patterns, and
// frozen copies of the unscaled angle formulas.  A digest recorded once pins
// every result over a grid: a later change of rounding anywhere on the grid
// changes it.  The digests depend on the host's math library (they were
// recorded with glibc 2.36); the frozen formulas give the same comparison point
// by point without that dependence, and say where a difference lies.
#pragma once

#include "zefcu_test.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace zefcu_test {

// A value as C99's hexadecimal float, exact for messages.
inline std::string show_bits(double x)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", x);
    return buf;
}

// splitmix64: a fixed sequence from a seed, the same on every platform.
class grid_rng {
public:
    explicit grid_rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t s_;
};

// The exact values 0, -0, 1, -1, 0.5, -2, 3, then n values of either sign with
// random full mantissas and binary exponents uniform in [emin, emax].
template <typename R>
std::vector<R> grid_reals(std::uint64_t seed, int n, int emin, int emax)
{
    static_assert(std::is_floating_point<R>::value, "grid_reals: a floating type");
    using U = std::conditional_t<sizeof(R) == 8, std::uint64_t, std::uint32_t>;
    constexpr int mant_bits = sizeof(R) == 8 ? 52 : 23;
    constexpr int bias = sizeof(R) == 8 ? 1023 : 127;
    std::vector<R> out = {R(0), R(-0.0), R(1), R(-1), R(0.5), R(-2), R(3)};
    grid_rng rng(seed);
    for (int k = 0; k < n; ++k) {
        const std::uint64_t r = rng.next();
        const U mant = static_cast<U>(r & ((std::uint64_t(1) << mant_bits) - 1));
        const int e = emin + static_cast<int>((r >> 53) % static_cast<std::uint64_t>(emax - emin + 1));
        const U sign = static_cast<U>((r >> 52) & 1) << (8 * sizeof(R) - 1);
        const U b = sign | (static_cast<U>(e + bias) << mant_bits) | mant;
        R x;
        std::memcpy(&x, &b, sizeof x);
        out.push_back(x);
    }
    return out;
}

// FNV-1a over the bit patterns of the results, every NaN folded into one.
class bit_digest {
public:
    template <typename R>
    void add(R x)
    {
        static_assert(std::is_floating_point<R>::value, "bit_digest: a floating type");
        if (std::isnan(x)) x = std::numeric_limits<R>::quiet_NaN();
        unsigned char b[sizeof(R)];
        std::memcpy(b, &x, sizeof b);
        for (unsigned char c : b) byte(c);
    }
    void add_flag(bool f) { byte(f ? 1 : 0); }
    std::uint64_t value() const { return h_; }

private:
    void byte(unsigned char c)
    {
        h_ ^= c;
        h_ *= 0x100000001B3ull;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

// The angle and azimuth/elevation as first shipped, without scaling, so that
// results over ordinary values can be compared with them bit for bit.
inline double plain_arg(double x, double y)
{
    const double pi = zefcuda::pi;
    const double r = std::sqrt(x * x + y * y);
    if (!(r > 0)) return 0.0;
    double a;
    if (x >= y && y >= -x)
        a = std::asin(y / r);
    else if (x <= y && y >= -x)
        return std::acos(x / r);
    else if (x <= y && y <= -x)
        a = pi - std::asin(y / r);
    else
        a = 2.0 * pi - std::acos(x / r);
    if (a < 0) a = a + 2.0 * pi;
    return a;
}

inline void plain_get_azel(double x, double y, double z, double* az, double* el)
{
    const double r = std::sqrt(z * z + (x * x + y * y));
    if (!(r > 0)) {
        *az = 0.0;
        *el = 0.0;
        return;
    }
    const double h = std::sqrt(x * x + y * y);
    if (h > 0) {
        *az = plain_arg(x, y);
        *el = std::atan(z / h);
    } else {
        *az = 0.0;
        *el = z > 0 ? zefcuda::pi / 2.0 : -(zefcuda::pi / 2.0);
    }
}

}  // namespace zefcu_test
