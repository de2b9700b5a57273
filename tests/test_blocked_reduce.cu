#include "support/zefcu_test.hpp"

#include <cmath>
#include <limits>

using namespace zefcuda;
using zefcu_test::test_buffer;

namespace {

constexpr std::size_t B = reduce_block_size;
constexpr unsigned long long seed = 20261221ULL;

// Uniform floats of the Philox fill at global offset `first`, as every part
// of a split fills its own range.
void fill_at(float* d, std::size_t first, std::size_t count)
{
    dbuff_rand_philox(d, static_cast<int>(count), seed, first);
}

// The global sum of [0, n) over the given cut points (multiples of B, then n):
// each part's partials from a buffer of its own, gathered in block order.
float split_sum(std::size_t n, const std::vector<std::size_t>& cuts)
{
    std::vector<float> partials(reduce_block_count(n));
    std::size_t first = 0;
    for (std::size_t k = 0; k <= cuts.size(); ++k) {
        const std::size_t last = k < cuts.size() ? cuts[k] : n;
        test_buffer<float> part(static_cast<int>(last - first));
        fill_at(part.ptr, first, last - first);
        EXPECT_EQ(reduce_sum_blocks(part.ptr, first, last, partials.data() + first / B), cudaSuccess);
        first = last;
    }
    float total = -1;
    EXPECT_EQ(combine_sum_blocks(partials.data(), partials.size(), &total), cudaSuccess);
    return total;
}

}  // namespace

// Each block's partial is what reduce_sum of that block alone gives, the full
// blocks and a partial last block alike, and for a single block the blocked
// sum is reduce_sum itself.
TEST(BlockedReduce, BlockPartialsAreTheBlocksOwnReductions)
{
    for (std::size_t n : {std::size_t(1), std::size_t(100), std::size_t(101), B - 1, B, B + 1, 3 * B + 777}) {
        SCOPED_TRACE(n);
        test_buffer<float> d(static_cast<int>(n));
        fill_at(d.ptr, 0, n);
        std::vector<float> sums(reduce_block_count(n));
        std::vector<block_extremes<float>> ext(sums.size());
        ASSERT_EQ(reduce_sum_blocks(d.ptr, 0, n, sums.data()), cudaSuccess);
        ASSERT_EQ(reduce_minmax_blocks(d.ptr, 0, n, ext.data()), cudaSuccess);
        for (std::size_t b = 0; b < sums.size(); ++b) {
            const std::size_t len = std::min(B, n - b * B);
            float sum = 0, mn = 0, mx = 0;
            ASSERT_EQ(reduce_sum(d.ptr + b * B, len, &sum), cudaSuccess);
            ASSERT_EQ(reduce_minmax(d.ptr + b * B, len, &mn, &mx), cudaSuccess);
            EXPECT_TRUE(zefcu_test::same_bits(sums[b], sum)) << "block " << b;
            EXPECT_EQ(ext[b].min, mn);
            EXPECT_EQ(ext[b].max, mx);
        }
        if (n <= B) {
            float whole = 0, total = 0;
            ASSERT_EQ(reduce_sum(d.ptr, n, &whole), cudaSuccess);
            ASSERT_EQ(combine_sum_blocks(sums.data(), sums.size(), &total), cudaSuccess);
            EXPECT_TRUE(zefcu_test::same_bits(total, whole));
        }
    }
}

// The same bits for every split on block boundaries, down to one block per
// part and a part that is only the partial last block; the value is the
// buffer's sum (reduce_sum of the whole, in another order, lies close).
TEST(BlockedReduce, GlobalSumDoesNotDependOnTheSplit)
{
    const std::size_t n = 5 * B + 4321;
    const float one = split_sum(n, {});
    const std::vector<std::vector<std::size_t>> splits = {
        {B}, {2 * B}, {B, 2 * B, 3 * B, 4 * B, 5 * B}, {5 * B}, {B, 4 * B}, {3 * B}};
    for (const auto& cuts : splits) EXPECT_TRUE(zefcu_test::same_bits(split_sum(n, cuts), one));
    test_buffer<float> d(static_cast<int>(n));
    fill_at(d.ptr, 0, n);
    float whole = 0;
    ASSERT_EQ(reduce_sum(d.ptr, n, &whole), cudaSuccess);
    EXPECT_NEAR(one, whole, 1e-6 * n);
}

// Parts in index order, whole blocks, the first ones a block more; parts
// beyond the blocks are empty ranges at the end.
TEST(BlockedReduce, SplitBlocksDealsWholeBlocks)
{
    struct split_case {
        std::size_t n, parts, k;
        index_range expected;
    };
    const split_case cases[] = {
        {10 * B, 4, 0, {0, 3 * B}},         {10 * B, 4, 1, {3 * B, 6 * B}},
        {10 * B, 4, 2, {6 * B, 8 * B}},     {10 * B, 4, 3, {8 * B, 10 * B}},
        {2 * B + 5, 2, 0, {0, 2 * B}},      {2 * B + 5, 2, 1, {2 * B, 2 * B + 5}},
        {B + 1, 4, 1, {B, B + 1}},          {B + 1, 4, 2, {B + 1, B + 1}},
        {B + 1, 4, 3, {B + 1, B + 1}},      {0, 3, 0, {0, 0}},
        {100, 1, 0, {0, 100}},              {100, 0, 0, {0, 0}},
        {100, 2, 2, {0, 0}},
    };
    for (const split_case& c : cases) {
        const index_range r = split_blocks(c.n, c.parts, c.k);
        EXPECT_EQ(r.first, c.expected.first) << c.n << " " << c.parts << " " << c.k;
        EXPECT_EQ(r.last, c.expected.last) << c.n << " " << c.parts << " " << c.k;
    }
}

// An empty part (a rank or device with nothing to do) contributes no
// partial and makes no runtime call; non-empty ranges that do not start on a
// block boundary, run backwards or lack a buffer are refused before any.
TEST(BlockedReduce, EmptyAndRefusedRanges)
{
    test_buffer<float> d(16);
    float p[2] = {7, 7};
    block_extremes<float> e[1];
    const size_t calls = zefcu_test::runtime_calls();
    EXPECT_EQ(reduce_sum_blocks(d.ptr, 3 * B, 3 * B, p), cudaSuccess);
    // The parts past the last block that split_blocks gives end at n.
    EXPECT_EQ(reduce_sum_blocks(d.ptr, B + 1, B + 1, p), cudaSuccess);
    EXPECT_EQ(reduce_sum_blocks<float>(nullptr, 0, 0, nullptr), cudaSuccess);
    EXPECT_EQ(reduce_minmax_blocks(d.ptr, B, B, e), cudaSuccess);
    EXPECT_EQ(reduce_sum_blocks(d.ptr, 1, 16, p), cudaErrorInvalidValue);
    EXPECT_EQ(reduce_sum_blocks(d.ptr, B, 0, p), cudaErrorInvalidValue);
    EXPECT_EQ(reduce_sum_blocks<float>(nullptr, 0, 16, p), cudaErrorInvalidValue);
    EXPECT_EQ(reduce_sum_blocks(d.ptr, 0, 16, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls);
    EXPECT_EQ(p[0], 7.0f);

    float total = -1, mn = 0, mx = 0;
    EXPECT_EQ(combine_sum_blocks<float>(nullptr, 0, &total), cudaSuccess);
    EXPECT_EQ(total, 0.0f);
    EXPECT_EQ(combine_minmax_blocks<float>(e, 0, &mn, &mx), cudaErrorInvalidValue);
    EXPECT_EQ(combine_minmax_blocks<float>(e, 1, nullptr, nullptr), cudaErrorInvalidValue);
}

// A NaN anywhere makes the sum NaN on every split; the extremes follow one
// rule over the blocks in order whatever the split: a NaN in the first block
// that leads it stays, one elsewhere is passed over.
TEST(BlockedReduce, NaNPropagation)
{
    const std::size_t n = 3 * B + 10;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t at : {std::size_t(0), B - 1, 2 * B, n - 1}) {
        SCOPED_TRACE(at);
        std::vector<float> host(n);
        for (std::size_t i = 0; i < n; ++i) host[i] = static_cast<float>(i % 1000) - 500.0f;
        host[at] = nan;
        for (const std::vector<std::size_t>& cuts :
             {std::vector<std::size_t>{}, std::vector<std::size_t>{B}, std::vector<std::size_t>{2 * B, 3 * B}}) {
            std::vector<float> sums(reduce_block_count(n));
            std::vector<block_extremes<float>> ext(sums.size());
            std::size_t first = 0;
            for (std::size_t k = 0; k <= cuts.size(); ++k) {
                const std::size_t last = k < cuts.size() ? cuts[k] : n;
                test_buffer<float> part(std::vector<float>(host.begin() + first, host.begin() + last));
                ASSERT_EQ(reduce_sum_blocks(part.ptr, first, last, sums.data() + first / B), cudaSuccess);
                ASSERT_EQ(reduce_minmax_blocks(part.ptr, first, last, ext.data() + first / B), cudaSuccess);
                first = last;
            }
            float total = 0, mn = 0, mx = 0;
            ASSERT_EQ(combine_sum_blocks(sums.data(), sums.size(), &total), cudaSuccess);
            ASSERT_EQ(combine_minmax_blocks(ext.data(), ext.size(), &mn, &mx), cudaSuccess);
            EXPECT_TRUE(std::isnan(total));
            if (at == 0) {
                EXPECT_TRUE(std::isnan(mn) && std::isnan(mx));
            } else {
                EXPECT_EQ(mn, -500.0f);
                EXPECT_EQ(mx, 499.0f);
            }
        }
    }
}

// Integer partials wrap as the whole-buffer sum does, so the blocked integer
// sum equals it exactly.
TEST(BlockedReduce, IntegerSumIsExact)
{
    const std::size_t n = 2 * B + 3;
    std::vector<int> host(n);
    for (std::size_t i = 0; i < n; ++i) host[i] = static_cast<int>(i * 2654435761u);
    test_buffer<int> d(host);
    std::vector<int> partials(reduce_block_count(n));
    ASSERT_EQ(reduce_sum_blocks(d.ptr, 0, n, partials.data()), cudaSuccess);
    int total = 0, whole = 0;
    ASSERT_EQ(combine_sum_blocks(partials.data(), partials.size(), &total), cudaSuccess);
    ASSERT_EQ(reduce_sum(d.ptr, n, &whole), cudaSuccess);
    EXPECT_EQ(total, whole);
}

// A buffer split over every device of the process, each part filled at its
// global offset on its own device: the bits of one device.  The stand-in
// models 1, 2 and 4 devices; a GPU machine runs its own count.
TEST(BlockedReduce, SeveralDevicesGiveTheBitsOfOne)
{
    const std::size_t n = 7 * B + 999;
    const float one = split_sum(n, {});
    for (int devices : {1, 2, 4}) {
        if (zefcu_test::standin()) zefcu_test::set_device_count(devices);
        int count = 0;
        ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
        if (!zefcu_test::standin() && count != devices) continue;
        std::vector<float> partials(reduce_block_count(n));
        for (int dev = 0; dev < count; ++dev) {
            ASSERT_EQ(cudaSetDevice(dev), cudaSuccess);
            const index_range r = split_blocks(n, static_cast<std::size_t>(count), static_cast<std::size_t>(dev));
            test_buffer<float> part(static_cast<int>(r.size()));
            fill_at(part.ptr, r.first, r.size());
            ASSERT_EQ(reduce_sum_blocks(part.ptr, r.first, r.last, partials.data() + r.first / B), cudaSuccess);
            ASSERT_EQ(reduce_scratch_release(), cudaSuccess);
        }
        ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
        float total = 0;
        ASSERT_EQ(combine_sum_blocks(partials.data(), partials.size(), &total), cudaSuccess);
        EXPECT_TRUE(zefcu_test::same_bits(total, one)) << devices << " devices";
    }
    zefcu_test::reset_standin();
}
