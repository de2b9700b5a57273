// GoogleTest main of both test binaries: skips everything without a device and
// fails every test that leaves device memory allocated.
#include "support/zefcu_test.hpp"

namespace {

class leak_listener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        zefcu_test::reset_standin();
        ledger_.start();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::string leak = ledger_.check();
        EXPECT_TRUE(leak.empty()) << leak;
        zefcu_test::reset_standin();
    }
    zefcu_test::leak_ledger ledger_;
};

bool device_available()
{
    int n = 0;
    bool ok = cudaGetDeviceCount(&n) == cudaSuccess && n > 0;
    cudaGetLastError();
    return ok;
}

// Exit status that ctest reports as a skip (SKIP_RETURN_CODE of the test).
constexpr int skipped_status = 77;

// Without a device none of these tests can run: each is reported as skipped.
int skip_all()
{
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
            std::printf("[  SKIPPED ] %s.%s\n", suite.name(), suite.GetTestInfo(j)->name());
    }
    std::printf("no CUDA device: %d tests skipped\n", unit.total_test_count());
    return skipped_status;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!device_available()) return skip_all();
    testing::UnitTest::GetInstance()->listeners().Append(new leak_listener);
    return RUN_ALL_TESTS();
}
