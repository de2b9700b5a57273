// The consumer's loops of zefcu_consumer_loops.hpp, as a user writes them.
#include "zefcu_consumer_loops.hpp"

#if defined(ZEFCU_CONSUMER_WITH_LIBRARY)
#include "zefculib2.hpp"
#endif

namespace ZEFCU_CONSUMER_NS {

void saxpy(float a, const float* x, float* y, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) y[i] = a * x[i] + y[i];
}

void scale_add(double a, const double* x, double b, double* y, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) y[i] = a * x[i] + b * y[i];
}

}  // namespace ZEFCU_CONSUMER_NS
