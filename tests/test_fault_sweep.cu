// Every runtime allocation, copy and launch of every operation and self-test,
// made to fail in turn: no crash, no leak, the failure visible to the caller
// (its error line, its result code or, where documented, a pending error), and
// a clean call afterwards as correct as before.
#include "zefcurarray.hpp"
#include "support/zefcu_test.hpp"

#include <cctype>
#include <climits>
#include <cstdlib>

using namespace zefcuda;
using zefcu_test::capture_stdout;
using zefcu_test::test_buffer;
using zefcu_test::fault;

namespace {

template <typename T>
std::string hex_of(const std::vector<T>& v)
{
    std::string s;
    char buf[24];
    for (const T& x : v) {
        unsigned long long b = 0;
        std::memcpy(&b, &x, sizeof x);
        std::snprintf(buf, sizeof buf, "%llx ", b);
        s += buf;
    }
    return s;
}

// A device buffer's contents, or "unreadable": after a launch failure, which
// may be sticky, the copy may fail too.
template <typename T>
std::string contents(const test_buffer<T>& d)
{
    std::vector<T> v(d.n);
    if (cudaMemcpy(v.data(), d.ptr, v.size() * sizeof(T), cudaMemcpyDeviceToHost) != cudaSuccess)
        return "unreadable";
    return hex_of(v);
}

// What one run of an operation printed and left behind.
struct outcome {
    std::string out;
    bool failed = false;  // the operation's result reports a failure
    std::string state;    // results, buffers, seeds, device copies, read afterwards

    bool operator==(const outcome& o) const { return out == o.out && failed == o.failed && state == o.state; }
};

std::ostream& operator<<(std::ostream& os, const outcome& o)
{
    return os << "printed \"" << o.out << "\"" << (o.failed ? ", failed" : "") << ", state "
              << o.state.substr(0, 200);
}

// One run: the operation prepares its fixture without faults, then runs the
// call under test through act(), with the fault armed only there.
class sweep_run {
public:
    sweep_run(fault kind, int k) : kind_(kind), k_(k) {}

    template <typename F>
    void act(F&& call)
    {
        zefcu_test::inject(kind_, k_);
        result.out = capture_stdout(call);
        pending = cudaGetLastError();
        // A launch fault is not probed for: it fails the first launch.
        reached = kind_ == fault::malloc || kind_ == fault::memcpy ? zefcu_test::fault_reached(kind_) : false;
    }

    outcome result;
    cudaError_t pending = cudaSuccess;
    bool reached = false;

private:
    fault kind_;
    int k_;
};

struct sweep_op {
    const char* name;
    bool launches;           // the call launches a kernel (the first one fails)
    bool may_leave_pending;  // a failed call documents its error as left pending
    std::function<void(sweep_run&)> run;
    // Seconds per run instead of milliseconds: see sweep().
    bool costly = false;
};

// ---- the buffer operations

std::vector<float> spread(int n)
{
    std::vector<float> v(n);
    int s = 777;
    for (float& x : v) x = dpr32_randf(&s) * 8.0f - 3.0f;
    return v;
}

constexpr int sweep_N = 1000;

std::vector<sweep_op> buffer_operations()
{
    const auto rand_op = [](const char* name, void (*fill)(float*, int, int*, int, int)) {
        return sweep_op{name, true, false, [fill](sweep_run& r) {
                            test_buffer<float> d(spread(sweep_N));
                            int seed = 15;
                            r.act([&] { fill(d.ptr, sweep_N, &seed, 4, 8); });
                            r.result.state = std::to_string(seed) + " " + contents(d);
                        }};
    };
    return {
        {"dbuff_sum", true, false,
         [](sweep_run& r) {
             test_buffer<float> d(spread(sweep_N));
             float sum = -1;
             r.act([&] { sum = dbuff_sum(d.ptr, sweep_N); });
             r.result.state = hex_of(std::vector<float>{sum});
         }},
        {"dbuff_sum<int>", true, false,
         [](sweep_run& r) {
             test_buffer<int> d(sweep_N, INT_MAX);
             int sum = -1;
             r.act([&] { sum = dbuff_sum(d.ptr, sweep_N); });
             r.result.state = std::to_string(sum);
         }},
        {"dbuff_minmax", true, false,
         [](sweep_run& r) {
             test_buffer<float> d(spread(sweep_N));
             float lo = -1, hi = -1;
             r.act([&] { dbuff_minmax(d.ptr, sweep_N, &lo, &hi); });
             r.result.state = hex_of(std::vector<float>{lo, hi});
         }},
        {"dbuff_setall", true, false,
         [](sweep_run& r) {
             test_buffer<float> d(spread(sweep_N));
             r.act([&] { dbuff_setall(d.ptr, sweep_N, 2.5f, 3, 7); });
             r.result.state = contents(d);
         }},
        rand_op("dbuff_rand_dpr32", dbuff_rand_dpr32),
        rand_op("dbuff_rand_dpr32n", dbuff_rand_dpr32n),
        {"dbuff_rand_philox", true, false,
         [](sweep_run& r) {
             test_buffer<float> d(spread(sweep_N));
             r.act([&] { dbuff_rand_philox(d.ptr, sweep_N, 15ull, 3ull); });
             r.result.state = contents(d);
         }},
        {"dbuff_rand_philoxn", true, false,
         [](sweep_run& r) {
             test_buffer<float> d(spread(sweep_N));
             r.act([&] { dbuff_rand_philoxn(d.ptr, sweep_N, 15ull, 3ull); });
             r.result.state = contents(d);
         }},
        {"dbuff_rand_dpr64", true, false,
         [](sweep_run& r) {
             test_buffer<float> d(spread(sweep_N));
             long seed = 15;
             r.act([&] { dbuff_rand_dpr64(d.ptr, sweep_N, &seed, 4, 8); });
             r.result.state = std::to_string(seed) + " " + contents(d);
         }},
    };
}

// ---- cuarray<T> device copies

cuarray<float> counting(int n)
{
    cuarray<float> a;
    a.resize(n);
    for (int i = 0; i < n; ++i) a.data[i] = static_cast<float>(i) + 0.5f;
    return a;
}

// The record and elements of a device copy, read through the runtime.
std::string device_copy(const cuarray<float>* d)
{
    if (!d) return "none";
    struct {
        int length;
        float* data;
    } rec{-7, nullptr};
    if (cudaMemcpy(&rec, d, sizeof rec, cudaMemcpyDeviceToHost) != cudaSuccess) return "unreadable";
    std::vector<float> v(rec.length > 0 ? rec.length : 0);
    if (!v.empty() && cudaMemcpy(v.data(), rec.data, v.size() * sizeof(float), cudaMemcpyDeviceToHost) != cudaSuccess)
        return "elements unreadable";
    return std::to_string(rec.length) + (rec.data ? " storage " : " null ") + hex_of(v);
}

// A send from `host` over a device copy of `existing` elements (-1: none).
sweep_op send_op(const char* name, bool in_place_call, int existing, int host)
{
    return {name, false, true, [=](sweep_run& r) {
                cuarray<float> a = counting(host);
                cuarray<float>* d = nullptr;
                if (existing >= 0) {
                    cuarray<float> old = counting(existing);
                    EXPECT_EQ(old._device_send_overwrite(&d), 1);
                }
                int code = 0;
                r.act([&] { code = in_place_call ? a._device_send(&d) : a._device_send_overwrite(&d); });
                r.result.failed = code != 1;
                r.result.state = std::to_string(code) + " " + device_copy(d);
                a._device_free(&d);
                EXPECT_EQ(d, nullptr);
            }};
}

std::vector<sweep_op> cuarray_operations()
{
    return {
        send_op("_device_send_overwrite", false, -1, 5),
        send_op("_device_send_overwrite of an empty array", false, -1, 0),
        send_op("_device_send_overwrite over a copy", false, 5, 3),
        send_op("_device_send in place", true, 5, 3),
        send_op("_device_send replacing a shorter copy", true, 2, 5),
        {"_device_free", false, true,
         [](sweep_run& r) {
             cuarray<float> a = counting(4);
             cuarray<float>* d = nullptr;
             EXPECT_EQ(a._device_send_overwrite(&d), 1);
             r.act([&] { a._device_free(&d); });
             // A copy that could not be released is still held, and releasable.
             r.result.failed = d != nullptr;
             r.result.state = device_copy(d);
             a._device_free(&d);
             EXPECT_EQ(d, nullptr);
         }},
        {"test_cuarray_sum", true, false,
         [](sweep_run& r) {
             cuarray<float> a = counting(50);
             float sum = -1;
             r.act([&] { sum = test_cuarray_sum(&a); });
             r.result.state = hex_of(std::vector<float>{sum});
         }},
    };
}

// ---- files (no runtime call: every sweep ends at its first position)

std::vector<sweep_op> file_operations()
{
    const auto writer_op = [](const char* name, int (*write)(FILE*, const cuarray<int>*, const cuarray<float>*)) {
        return sweep_op{name, false, false, [write](sweep_run& r) {
                            cuarray<int> shape;
                            shape.resize(2);
                            shape.data[0] = 2;
                            shape.data[1] = 3;
                            const cuarray<float> data = counting(6);
                            std::FILE* fp = std::tmpfile();
                            ASSERT_NE(fp, nullptr);
                            int code = 0;
                            r.act([&] { code = write(fp, &shape, &data); });
                            r.result.failed = code != 1;
                            r.result.state = std::to_string(code) + " " + std::to_string(std::ftell(fp));
                            std::fclose(fp);
                        }};
    };
    return {writer_op("fwrite_ndarray", fwrite_ndarray<float>), writer_op("fwrite_npy", fwrite_npy<float>)};
}

// ---- curarray<T>

std::string curarray_state(const curarray<int>* q)
{
    if (!q) return "deleted";
    std::string s = "device " + std::to_string(q->device) + (q->devptr ? " copy;" : " no copy;");
    for (int i = 0; i < q->length; ++i) {
        s += " " + std::to_string(q->sizes[i]) + ":";
        for (int j = 0; j < q->sizes[i]; ++j) s += std::to_string(q->hostarrays[i][j]) + ",";
        if (q->devptr && q->devarrays[i]) {
            std::vector<int> v(q->sizes[i]);
            s += cudaMemcpy(v.data(), q->devarrays[i], v.size() * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess
                     ? "/" + hex_of(v)
                     : "/unreadable";
        }
    }
    return s;
}

// Sub-arrays of 2, 0 and 3 elements holding 10, 11, ...; with a device copy
// when `copy` is set.
curarray<int>* curarray_fixture(bool copy)
{
    curarray<int>* q = nullptr;
    EXPECT_EQ(curarray_new(&q, 3), curarray_ok);
    const int sizes[] = {2, 0, 3};
    int v = 10;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(curarray_resize(q, i, sizes[i]), curarray_ok);
        for (int j = 0; j < sizes[i]; ++j) q->hostarrays[i][j] = v++;
    }
    if (copy) {
        EXPECT_EQ(curarray_device_new(q), curarray_ok);
    }
    return q;
}

sweep_op curarray_op(const char* name, bool copy, std::function<void(curarray<int>*)> prepare,
                     std::function<int(curarray<int>**)> call)
{
    return {name, false, false, [=](sweep_run& r) {
                curarray<int>* q = curarray_fixture(copy);
                prepare(q);
                int rc = 0;
                r.act([&] { rc = call(&q); });
                r.result.failed = rc != curarray_ok;
                r.result.state = std::to_string(rc) + " " + curarray_state(q);
                if (q) {
                    EXPECT_EQ(curarray_delete(&q), curarray_ok);
                }
            }};
}

std::vector<sweep_op> curarray_operations()
{
    const auto nothing = [](curarray<int>*) {};
    const auto resized = [](curarray<int>* q) {
        EXPECT_EQ(curarray_resize(q, 0, 4), curarray_ok);
        EXPECT_EQ(curarray_resize(q, 1, 1), curarray_ok);
        EXPECT_EQ(curarray_resize(q, 2, 0), curarray_ok);
    };
    // Contents and one size changed on the device, as a kernel would.
    const auto changed_on_device = [](curarray<int>* q) {
        const int seven[] = {7, 7};
        EXPECT_EQ(cudaMemcpy(q->devarrays[0], seven, sizeof seven, cudaMemcpyHostToDevice), cudaSuccess);
        EXPECT_EQ(curarray_resize(q, 2, 1), curarray_ok);
    };
    return {
        curarray_op("curarray_device_new", false, nothing, [](curarray<int>** q) { return curarray_device_new(*q); }),
        curarray_op("curarray_device_new over a copy", true, resized,
                    [](curarray<int>** q) { return curarray_device_new(*q); }),
        curarray_op("curarray_push", true, resized, [](curarray<int>** q) { return curarray_push(*q); }),
        curarray_op("curarray_pull", true, changed_on_device, [](curarray<int>** q) { return curarray_pull(*q); }),
        curarray_op("curarray_device_delete", true, nothing,
                    [](curarray<int>** q) { return curarray_device_delete(*q); }),
        curarray_op("curarray_delete", true, nothing, [](curarray<int>** q) { return curarray_delete(q); }),
        {"curarray_new", false, false,
         [](sweep_run& r) {
             curarray<int>* q = nullptr;
             int rc = 0;
             r.act([&] { rc = curarray_new(&q, 4); });
             r.result.failed = rc != curarray_ok;
             r.result.state = std::to_string(rc) + " " + curarray_state(q);
             if (q) {
                 EXPECT_EQ(curarray_delete(&q), curarray_ok);
             }
         }},
    };
}

// ---- the self-tests

// The benchmark's times differ from run to run; what it printed around them
// does not.  Its 200 MB file goes to /dev/null through a link: the benchmark
// removes the link when it drops its file, and keeps it when it wrote both
// records (the file's contents are the benchmark tests' business).
void run_benchmark(sweep_run& r)
{
    const std::string root = zefcu_test::in_temporary_directory(true, [&](const std::string&) {
        const char* file = "test_scripts/test_dbuff_rand_dpr32.bin";
        ASSERT_EQ(symlink("/dev/null", file), 0);
        r.act([] { test_dbuff_rand_dpr32(); });
        struct stat st;
        r.result.state = lstat(file, &st) == 0 ? "file kept" : "file removed";
    });
    zefcu_test::remove_tree(root);
    std::string out;
    for (const std::string& line : zefcu_test::lines(r.result.out)) {
        const size_t at = line.find(" time: ");
        out += (at == std::string::npos ? line : line.substr(0, at) + " time: #") + "\n";
    }
    r.result.out = out;
}

// Some routines draw their values with rand(): each run starts it alike.
sweep_op selftest(const char* name, void (*routine)(), bool launches, bool costly = false)
{
    return {name, launches, false,
            [routine](sweep_run& r) {
                std::srand(1);
                r.act(routine);
            },
            costly};
}

std::vector<sweep_op> selftests()
{
    return {
        selftest("test_zefcumath1", test_zefcumath1, false),
        selftest("test_dprg32", test_dprg32, false),
        selftest("test_dprg64", test_dprg64, false),
        selftest("test_cuarray", test_cuarray, true),
        selftest("test_zefcurarray1", test_zefcurarray1, true, true),
        selftest("test_cucomp128_1", cmp::test_cucomp128_1, false),
        selftest("test_cucomp64_1", cmp::test_cucomp64_1, false),
        selftest("test_cuvect2_1", test_cuvect2_1, false),
        selftest("test_cuvect2f_1", test_cuvect2f_1, false),
        selftest("test_cudavect_logic1", test_cudavect_logic1, false),
        selftest("test_cudavectf_logic1", test_cudavectf_logic1, false),
        {"test_dbuff_rand_dpr32", true, false, run_benchmark, true},
    };
}

// ---- the sweep

bool shows_failure(const sweep_op& op, const sweep_run& r, fault kind)
{
    if (r.result.failed) return true;
    for (const std::string& line : zefcu_test::lines(r.result.out))
        if (line.find(zefcu_test::fault_text(kind)) != std::string::npos) return true;
    return op.may_leave_pending && r.pending != cudaSuccess;
}

// A run without faults, after the device reset that ends every faulty one.
void expect_clean_run(const sweep_op& op, const outcome& reference, size_t live)
{
    zefcu_test::reset_standin();
    sweep_run clean(fault::none, 0);
    op.run(clean);
    EXPECT_EQ(clean.result, reference) << "clean run after the fault";
    EXPECT_EQ(clean.pending, cudaSuccess) << "clean run after the fault";
    EXPECT_EQ(zefcu_test::live_allocations(), live) << "clean run after the fault";
}

void sweep(const sweep_op& op)
{
    SCOPED_TRACE(op.name);
    zefcu_test::reset_standin();
    const size_t live = zefcu_test::live_allocations();
    sweep_run reference(fault::none, 0);
    op.run(reference);
    ASSERT_FALSE(reference.result.failed) << reference.result;
    ASSERT_EQ(reference.pending, cudaSuccess);
    ASSERT_EQ(zefcu_test::live_allocations(), live);

    for (fault kind : {fault::malloc, fault::memcpy}) {
        for (int k = 1;; ++k) {
            ASSERT_LT(k, 2000) << "no end of positions";
            SCOPED_TRACE(testing::Message() << (kind == fault::malloc ? "allocation " : "copy ") << k);
            zefcu_test::reset_standin();
            sweep_run r(kind, k);
            op.run(r);
            EXPECT_EQ(zefcu_test::live_allocations(), live) << "leak";
            if (!r.reached) {
                // Past the last position: the run was a clean one.
                EXPECT_EQ(r.result, reference.result);
                EXPECT_EQ(r.pending, cudaSuccess);
                break;
            }
            EXPECT_TRUE(shows_failure(op, r, kind)) << r.result;
            if (!op.may_leave_pending) {
                EXPECT_EQ(r.pending, cudaSuccess) << "left pending";
            }
            // The library keeps no state between calls, and what the runtime
            // keeps (allocations, pending errors) is checked above and reset:
            // for a costly routine the run past its last position, compared
            // with the reference, is the clean call after its faults.
            if (!op.costly) expect_clean_run(op, reference.result, live);
        }
    }

    // A refused launch, which leaves CUDA working: a sticky launch failure
    // would end it for the rest of the sweep (test_device_faults.cu meets
    // those, in a child process).
    SCOPED_TRACE("launch");
    zefcu_test::reset_standin();
    sweep_run r(fault::launch, 1);
    op.run(r);
    zefcu_test::reset_standin();
    EXPECT_EQ(zefcu_test::live_allocations(), live) << "leak";
    if (op.launches) {
        EXPECT_TRUE(shows_failure(op, r, fault::launch)) << r.result;
        EXPECT_TRUE(r.pending == cudaSuccess || r.pending == cudaErrorLaunchOutOfResources) << r.pending;
    } else {
        EXPECT_EQ(r.result, reference.result);
        EXPECT_EQ(r.pending, cudaSuccess);
    }
    expect_clean_run(op, reference.result, live);
}

std::vector<sweep_op> every_sweep_op()
{
    std::vector<sweep_op> all;
    for (auto&& group : {buffer_operations(), cuarray_operations(), file_operations(),
                         curarray_operations(), selftests()})
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

// One test per operation, a process of its own under ctest: the benchmark and
// test_zefcurarray1, with their many positions, run beside the others.
class FaultSweep : public testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryAllocationCopyAndLaunch)
{
    ZEFCU_REQUIRE_STANDIN();
    sweep(every_sweep_op().at(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Of, FaultSweep, testing::Range<size_t>(0, every_sweep_op().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             std::string name = every_sweep_op().at(info.param).name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
