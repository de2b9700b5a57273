// A consumer's own loops, with nothing of the library in them: compiled once
// in a translation unit that includes and links zefculib2 (and so takes its
// usage requirements) and once in one that does not, each in its own
// namespace, so that zefcu_bench_consumer times the two in one run.  Included
// once per namespace (ZEFCU_CONSUMER_NS), hence no include guard.

#include <cstddef>

namespace ZEFCU_CONSUMER_NS {

void saxpy(float a, const float* x, float* y, std::size_t n);
void scale_add(double a, const double* x, double b, double* y, std::size_t n);

}  // namespace ZEFCU_CONSUMER_NS
