// GoogleTest main of both test binaries: skips everything without a usable
// device (or fails, with ZEFCU_REQUIRE_DEVICE set) and fails every test that
// leaves device memory allocated.
#include "support/zefcu_test.hpp"

#include "zefcu_device_check.hpp"

#include <cstdlib>

namespace {

class leak_listener : public testing::EmptyTestEventListener {
    // The reductions' cached scratch is the library's, not the test's: it is
    // released before the count, and before a reset would free it.
    void OnTestStart(const testing::TestInfo&) override
    {
        (void)zefcuda::reduce_scratch_release();
        zefcu_test::reset_standin();
        ledger_.start();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        (void)zefcuda::reduce_scratch_release();
        std::string leak = ledger_.check();
        EXPECT_TRUE(leak.empty()) << leak;
        zefcu_test::reset_standin();
    }
    zefcu_test::leak_ledger ledger_;
};

// Exit status that ctest reports as a skip (SKIP_RETURN_CODE of the test).
constexpr int skipped_status = 77;

// Without a device none of these tests can run: each is reported as skipped,
// with the runtime's reason.
int skip_all(const char* reason)
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
            std::printf("[  SKIPPED ] %s.%s\n", suite.name(), suite.GetTestInfo(j)->name());
    }
    std::printf("no usable CUDA device (%s): %d tests skipped\n", reason, unit.total_test_count());
    return skipped_status;
}

// ZEFCU_REQUIRE_DEVICE=1 (any value but empty or 0): a machine that should
// have a GPU fails instead of skipping.
bool device_required()
{
    const char* v = std::getenv("ZEFCU_REQUIRE_DEVICE");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* reason = zefcu_device_unusable()) {
        if (!device_required()) return skip_all(reason);
        std::printf("no usable CUDA device (%s), and ZEFCU_REQUIRE_DEVICE is set\n", reason);
        return 1;
    }
    testing::UnitTest::GetInstance()->listeners().Append(new leak_listener);
    return RUN_ALL_TESTS();
}
