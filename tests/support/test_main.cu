// GoogleTest main of both test binaries: skips everything without a device and
// fails every test that leaves device memory allocated.
#include "support/zefcu_test.hpp"

namespace {

class no_device_environment : public testing::Environment {
public:
    void SetUp() override { GTEST_SKIP() << "no CUDA device: the device tests skip"; }
};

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

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!device_available()) testing::AddGlobalTestEnvironment(new no_device_environment);
    testing::UnitTest::GetInstance()->listeners().Append(new leak_listener);
    return RUN_ALL_TESTS();
}
