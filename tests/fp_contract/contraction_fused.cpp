// The agreement surveys compiled the way a device compiler may compile them:
// multiply-adds contracted into fused multiply-adds (-ffp-contract=fast -mfma,
// source options of this file).  A shared library with hidden symbols, so that
// its inline library functions are its own and not the probe's uncontracted
// ones.
#include "support/agreement_surveys.hpp"

#define ZEFCU_FUSED_EXPORT extern "C" __attribute__((visibility("default")))

using zefcu_test::survey2;
using zefcu_test::survey3;
using zefcu_test::survey4;

ZEFCU_FUSED_EXPORT void zefcu_fused_survey2d(const survey2<double>& s, decltype(s())& out) { out = s(); }
ZEFCU_FUSED_EXPORT void zefcu_fused_survey2f(const survey2<float>& s, decltype(s())& out) { out = s(); }
ZEFCU_FUSED_EXPORT void zefcu_fused_survey3d(const survey3<double>& s, decltype(s())& out) { out = s(); }
ZEFCU_FUSED_EXPORT void zefcu_fused_survey3f(const survey3<float>& s, decltype(s())& out) { out = s(); }
ZEFCU_FUSED_EXPORT void zefcu_fused_survey4d(const survey4<double>& s, decltype(s())& out) { out = s(); }
ZEFCU_FUSED_EXPORT void zefcu_fused_survey4f(const survey4<float>& s, decltype(s())& out) { out = s(); }
