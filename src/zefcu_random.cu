#include "zefcu_random.hpp"

#include <cstdio>

namespace zefcuda {

namespace {

// Ten draws from state 133, each line with the state after the draw.
template <typename S, typename R>
void print_ten_draws(R (*draw)(S*))
{
    S seed = 133;
    for (int i = 0; i < 10; ++i) {
        const R r = draw(&seed);
        std::printf("seed: %lld rand: %1.4f\n", static_cast<long long>(seed), static_cast<double>(r));
    }
}

}  // namespace

void test_dprg32()
{
    std::puts("Tests for dprg:");
    std::puts("dpr32_randf test");
    print_ten_draws(dpr32_randf);
    std::puts("\n\ndpr32_randnf test");
    print_ten_draws(dpr32_randnf);
}

void test_dprg64()
{
    std::puts("Tests for dprg:");
    std::puts("dpr64_randd test");
    print_ten_draws(dpr64_randd);
    std::puts("\n");
    std::puts("dpr64_randf test");
    print_ten_draws(dpr64_randf);
}

}  // namespace zefcuda
