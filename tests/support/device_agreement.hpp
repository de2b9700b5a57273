// The device-agreement check of a survey (agreement_surveys.hpp): run on the
// host and in a one-thread kernel, every result finite on the host and the
// device's within the contraction bound of its terms.
#pragma once

#include "agreement_surveys.hpp"
#include "zefcu_test.hpp"

namespace zefcu_test {

template <typename S>
void expect_device_agrees(const S& survey)
{
    const auto host = survey(), dev = on_device(survey);
    double t[sizeof host.v / sizeof host.v[0]];
    const int nt = survey.terms(t);
    ASSERT_EQ(host.n, nt);
    ASSERT_EQ(dev.n, nt);
    for (int k = 0; k < nt; k++) {
        ASSERT_TRUE(std::isfinite(host.v[k])) << k;
        EXPECT_TRUE(within_contraction_bound(host.v[k], dev.v[k], t[k]))
            << "result " << k << ": host " << host.v[k] << ", device " << dev.v[k] << ", terms " << t[k];
    }
}

}  // namespace zefcu_test
