// The CPU stand-in itself: it must refuse what a GPU refuses and fault where a
// GPU faults, report faults the way a GPU does, and last.
#include "support/child_process.hpp"
#include "support/zefcu_test.hpp"

#include "src/state.hpp"

#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

// Device code asserts in every build type.
#undef NDEBUG
#include <cassert>

namespace {

using zefcu_test::capture_stderr;
using zefcu_test::capture_stdout;
using zefcu_test::in_child;
using zefcuda::launch;

// The fixture keeps no state of its own. A test that provokes a sticky error runs that part
// through in_child, because the error lasts for the rest of the process and would fail every later
// test in it.
class HostRuntime : public testing::Test {
protected:
    // In the threadsafe style GoogleTest starts the test binary again for a death test instead of
    // going on from a bare fork, so the child begins without the parent's worker threads. The code
    // ahead of the EXPECT_DEATH or EXPECT_EXIT therefore runs a second time in the child.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The fault tests need the page protection, which ZEFCU_HOSTRT_PROTECT=0 switches off.
#define REQUIRE_PROTECTION() \
    if (!zefcu_hostrt::protection()) GTEST_SKIP() << "page protection is off"

// Kernel launches that ran their body, counted in host memory (a kernel's own
// stores to host memory are not stopped; only its pointer arguments are checked).
std::atomic<int> bodies_run{0};

// Each thread stores its own linear index, and threads at or beyond n store nothing, so a grid may
// hold more threads than the buffer has elements. Reading back out[i] == i then shows that thread
// i ran.
__global__ void write_index_kf(int* out, int n)
{
    // Block 2 of a grid with 256 threads per block, thread 5, gives 2 * 256 + 5 = 517.
    int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = i;
}

// The index is signed and 64 bits wide so that a test can aim before the start (-1) as well as
// past the end. Passing a null pointer gets through the launch's argument check and faults here,
// in the body.
ZEFCU_FAULTS_ON_PURPOSE __global__ void write_at_kf(float* p, long long index)
{
    // Counted ahead of the store, so a body that faults on the next line still counts as having
    // run. Tests compare bodies_run before and after a launch to tell a refused launch from a
    // faulting one.
    ++bodies_run;
    p[index] = 1.0f;
}

// The suspect pointer p comes first, so a refused launch names it as argument 0; out must be a
// good device pointer, or the wrong argument would be blamed.
ZEFCU_FAULTS_ON_PURPOSE __global__ void read_at_kf(const float* p, long long index, float* out)
{
    ++bodies_run;
    *out = p[index];
}

// Follows a pointer kept in device memory, which no launch check sees.
ZEFCU_FAULTS_ON_PURPOSE __global__ void read_through_kf(const float* const* where, float* out)
{
    *out = **where;
}

// Addresses and serial numbers differ from run to run.
std::string normalized(const std::string& text)
{
    // Matches lower-case hexadecimal only. Sizes and byte offsets are printed in decimal and stay
    // as they are, so the expected texts still pin them down: "byte 64 of allocation #12 (64 bytes
    // at 0x7f00)" becomes "byte 64 of allocation #? (64 bytes at 0x?)".
    static const std::regex address("0x[0-9a-f]+");
    static const std::regex serial("#[0-9]+");
    return std::regex_replace(std::regex_replace(text, address, "0x?"), serial, "#?");
}

// Ends with the newline, so comparing a whole captured text against it also proves that nothing
// was printed after this line. It names device 0 and the illegal address error, and so fits only
// faults of that kind in launches on device 0.
const std::string stopped = "; device 0 stops with cudaErrorIllegalAddress for the rest of the process\n";

// The process is in the sticky state err: every call fails with it, no kernel
// runs, reading the error does not end it, and neither does a reset.  The
// process itself goes on.
void expect_stopped(cudaError_t err)
{
    // Called right after the fault, in the same process. The order matters: the error is read
    // twice and then peeked at, so a runtime that cleared it on reading would already fail at the
    // second read.
    EXPECT_EQ(cudaDeviceSynchronize(), err);
    EXPECT_EQ(cudaGetLastError(), err);
    EXPECT_EQ(cudaGetLastError(), err);
    EXPECT_EQ(cudaPeekAtLastError(), err);
    // Starts out null so that the check after the failed allocation shows that no pointer was
    // handed out.
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), err);
    EXPECT_EQ(p, nullptr);
    // A copy from a host variable to itself involves no device memory, yet it has to fail as well:
    // the sticky state belongs to the runtime as a whole and not to device pointers.
    int h = 0;
    EXPECT_EQ(cudaMemcpy(&h, &h, sizeof h, cudaMemcpyHostToHost), err);
    size_t free = 0, total = 0;
    EXPECT_EQ(cudaMemGetInfo(&free, &total), err);
    // A snapshot, because the fault that led here may already have raised the counter. The launch
    // below uses a null pointer, which passes the argument check in a healthy process, so an
    // unchanged counter is due to the sticky state and not to a refused argument.
    const int ran = bodies_run;
    launch(write_at_kf, dim3(1), dim3(1), static_cast<float*>(nullptr), 0ll);
    EXPECT_EQ(bodies_run, ran);
    EXPECT_EQ(cudaGetLastError(), err);
    // The reset itself reports the error, and the allocation after it shows that the reset did not
    // bring the device back either.
    EXPECT_EQ(cudaDeviceReset(), err);
    EXPECT_EQ(cudaMalloc(&p, 16), err);
    EXPECT_EQ(cudaGetLastError(), err);
    cudaStream_t s = nullptr;
    EXPECT_EQ(cudaStreamCreate(&s), err);
    // Looking up a name is not blocked by the sticky state. The public call and the runtime's
    // internal table have to agree on it.
    EXPECT_STREQ(cudaGetErrorName(err), zefcu_hostrt::detail::error_name(err));
}

// A device cell holding a pointer, for kernels that follow it.
const float* const* stored(const float* p)
{
    // The cell is not freed here. Its callers use it inside child processes that are about to stop
    // with a sticky error, after which cudaFree would fail anyway.
    const float** cell = nullptr;
    EXPECT_EQ(cudaMalloc(&cell, sizeof p), cudaSuccess);
    // Copies the pointer's own bytes, not what it points to. The launch check then sees only the
    // address of the cell, which is good device memory, and the bad address is met when the kernel
    // follows it.
    EXPECT_EQ(cudaMemcpy(cell, &p, sizeof p, cudaMemcpyHostToDevice), cudaSuccess);
    return cell;
}

// One page of a file mapped past the file's end: any access is a bus error.
struct past_end_of_file {
    // MAP_FAILED rather than null marks the absence of a mapping, since that is what mmap returns
    // on failure. The destructor relies on it when the temporary file or the mapping could not be
    // made.
    void* page = MAP_FAILED;
    past_end_of_file()
    {
        // The temporary file is empty, so the whole page lies past its end. mmap accepts that, and
        // the kernel raises SIGBUS on the first access instead of SIGSEGV.
        FILE* f = std::tmpfile();
        if (f) page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fileno(f), 0);
        // Closing the file does not undo the mapping, which keeps its own reference to the file
        // until munmap.
        if (f) std::fclose(f);
    }
    ~past_end_of_file()
    {
        if (page != MAP_FAILED) munmap(page, 4096);
    }
};

// One way for a kernel to fault, with the text it must leave on stderr. The cases run one per
// child process, since the first fault ends CUDA for the process that met it.
struct fault_case {
    const char* what;
    // Launches the faulting kernel on sixteen floats at d (a size that ends
    // flush against the guard page), with a result slot.
    std::function<void(float* d, float* out)> run;
    // Compared after normalized(), so it is written with 0x? for addresses and #? for serial
    // numbers.
    std::string diagnostic;
};

// Each case checks two things: the diagnostic is exactly one expected line, and the process is
// left in the sticky state. Faults that hit a guard page are reported as illegal accesses in
// mid-kernel, while stores that land in mapped bytes beside the buffer are found afterwards and
// worded as "wrote before" or "wrote past".
TEST_F(HostRuntime, KernelFaultsStopCudaForTheProcess)
{
    zefcu_test::set_device_count(2);
    // The common beginning for the cases in which read_through_kf follows a pointer stored in
    // device memory; only the description of the address differs between them.
    const std::string read_at = "zefcu_hostrt: illegal memory access in kernel (anonymous namespace)::"
                                "read_through_kf(float const* const*, float*) on device 0: ";
    // Mapped once, ahead of the case table, because the bus error case captures it by reference
    // and the child processes use the mapping they inherit. It has to outlive the loop.
    past_end_of_file beyond;
    ASSERT_NE(beyond.page, MAP_FAILED);
    const fault_case cases[] = {
        {"write one past the end", [](float* d, float*) { launch(write_at_kf, dim3(1), dim3(1), d, 16ll); },
         "zefcu_hostrt: illegal memory access in kernel (anonymous namespace)::write_at_kf(float*, long "
         "long) "
         "on device 0: write to 0x?, byte 64 of allocation #? (64 bytes at 0x?, device 0), past its end" +
             stopped},
        {"read one past the end",
         [](float* d, float* out) { launch(read_at_kf, dim3(1), dim3(1), d, 16ll, out); },
         "zefcu_hostrt: illegal memory access in kernel (anonymous namespace)::read_at_kf(float const*, long "
         "long, float*) on device 0: read of 0x?, byte 64 of allocation #? (64 bytes at 0x?, device 0), past "
         "its end" +
             stopped},
        {"write before the start", [](float* d, float*) { launch(write_at_kf, dim3(1), dim3(1), d, -1ll); },
         "zefcu_hostrt: kernel (anonymous namespace)::write_at_kf(float*, long long) on device 0 wrote "
         "before "
         "the start of allocation #? (64 bytes at 0x?, device 0)" +
             stopped},
        {"write into the alignment slack",
         [](float*, float*) {
             // Ten floats are 40 bytes, which 16-byte alignment rounds up to 48. Element 10 starts
             // at byte 40, inside those last 8 bytes, so no guard page is touched and the damage
             // is noticed only after the kernel has ended.
             float* ten = nullptr;
             cudaMalloc(&ten, 10 * sizeof(float));
             launch(write_at_kf, dim3(1), dim3(1), ten, 10ll);
         },
         "zefcu_hostrt: kernel (anonymous namespace)::write_at_kf(float*, long long) on device 0 wrote past "
         "the end of allocation #? (40 bytes at 0x?, device 0)" +
             stopped},
        {"read of freed memory",
         [](float*, float* out) {
             float* gone = nullptr;
             cudaMalloc(&gone, 16);
             // The pointer is put into its cell while the allocation is still live. After the
             // cudaFree the cell is still valid device memory, so the launch goes ahead and the
             // kernel itself meets the stale address.
             const float* const* cell = stored(gone);
             cudaFree(gone);
             launch(read_through_kf, dim3(1), dim3(1), cell, out);
         },
         read_at + "read of 0x?, byte 0 of freed allocation #? (16 bytes at 0x?, device 0)" + stopped},
        {"an unmapped address",
         [](float*, float* out) {
             // An address that never came from cudaMalloc. It passes the launch check only because
             // it is hidden in a cell.
             launch(read_through_kf, dim3(1), dim3(1), stored(reinterpret_cast<float*>(0x1000)), out);
         },
         read_at + "read of 0x?, host memory or an unmapped address (not device memory)" + stopped},
        {"a null pointer",
         [](float*, float* out) { launch(read_through_kf, dim3(1), dim3(1), stored(nullptr), out); },
         read_at + "read of 0x?, a null pointer" + stopped},
        {"a non-canonical address",
         [](float*, float* out) {
             // Only bit 63 is set, which is no canonical address on x86-64. The processor reports
             // such an access without saying which address it was, so this text, unlike the
             // others, contains none.
             launch(read_through_kf, dim3(1), dim3(1),
                    stored(reinterpret_cast<float*>(0x8000000000000000ull)), out);
         },
         read_at + "an access the processor refused (a non-canonical address or a misaligned vector access)" +
             stopped},
        {"a bus error",
         [&](float*, float* out) {
             launch(read_through_kf, dim3(1), dim3(1), stored(static_cast<float*>(beyond.page)), out);
         },
         read_at + "bus error on access to 0x?, host memory or an unmapped address (not device memory)" +
             stopped},
    };
    for (const fault_case& c : cases) {
        in_child(c.what, [&] {
            // The slot for the result is a separate allocation, so that a read fault can be blamed
            // on the pointer under test and not on the store of the value.
            float *d = nullptr, *out = nullptr;
            ASSERT_EQ(cudaMalloc(&d, 16 * sizeof(float)), cudaSuccess);
            ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
            // Only the faulting launch is captured. The failing calls of expect_stopped come later
            // and are not part of the compared text.
            const std::string diagnostic = capture_stderr([&] { c.run(d, out); });
            EXPECT_EQ(normalized(diagnostic), c.diagnostic);
            expect_stopped(cudaErrorIllegalAddress);
        });
    }
}

// The pointer is live device memory, but of device 1, while the kernel runs on device 0. The fault
// has to name the owner, so that a mixed-up device can be told from a stale or stray pointer.
TEST_F(HostRuntime, KernelsSeeOnlyTheirDevicesMemory)
{
    // Comes first because the macro leaves the test by GTEST_SKIP; at this point there is nothing
    // to free or to set back.
    REQUIRE_PROTECTION();
    zefcu_test::set_device_count(2);
    // An allocation belongs to the device that is current when it is made, so the test switches to
    // device 1 for this one and returns to device 0 before launching.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    float* other = nullptr;
    ASSERT_EQ(cudaMalloc(&other, 64), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    in_child("read of device 1's memory", [&] {
        float* out = nullptr;
        ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
        const std::string diagnostic =
            capture_stderr([&] { launch(read_through_kf, dim3(1), dim3(1), stored(other), out); });
        EXPECT_EQ(normalized(diagnostic),
                  "zefcu_hostrt: illegal memory access in kernel (anonymous namespace)::read_through_kf(float "
                  "const* const*, float*) on device 0: read of 0x?, byte 0 of allocation #? (64 bytes at 0x?, "
                  "device 1)" + stopped);
        expect_stopped(cudaErrorIllegalAddress);
    });
    // The fault took place in the child only. The parent's runtime is untouched and can free the
    // buffer normally.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaFree(other), cudaSuccess);
}

// A pointer handed to a kernel as an argument, and what the launch check makes of it. The pointer
// is built inside the child, from a fresh ten-float buffer.
struct argument_case {
    const char* what;
    std::function<const float*(float* d)> pointer;  // d: ten floats on device 0
    // When it is not empty, this is the tail of the message after "argument 0 is 0x?, ".
    const char* description;                        // empty: the kernel runs
};

// The launch check accepts null and every position from the start up to and including the end,
// here d + 10, because C++ allows such pointers to be formed and passed on. One element further, d
// + 11, is byte 44 of 40 and is refused before the body runs.
TEST_F(HostRuntime, PointerArgumentsMustBeTheDevicesMemory)
{
    zefcu_test::set_device_count(2);
    // Static, so that the lambdas in the table can return its address without capturing anything.
    static float host[10];
    const argument_case cases[] = {
        {"the start", [](float* d) { return d; }, ""},
        {"an element", [](float* d) { return d + 3; }, ""},
        {"the end", [](float* d) { return d + 10; }, ""},
        {"null", [](float*) { return static_cast<float*>(nullptr); }, ""},
        {"host memory", [](float*) { return host; },
         "host memory or an unmapped address (not device memory)"},
        {"past the end", [](float* d) { return d + 11; },
         "byte 44 of allocation #? (40 bytes at 0x?, device 0), past its end"},
        {"before the start", [](float* d) { return d - 1; },
         "byte -4 of allocation #? (40 bytes at 0x?, device 0), before its start"},
        {"freed memory",
         [](float*) {
             float* gone = nullptr;
             cudaMalloc(&gone, 40);
             cudaFree(gone);
             return gone;
         },
         "byte 0 of freed allocation #? (40 bytes at 0x?, device 0)"},
        {"another device's memory",
         [](float*) {
             float* other = nullptr;
             // The buffer is made on device 1 and device 0 is made current again, so that the
             // launch that follows runs on a device that does not own it.
             cudaSetDevice(1);
             cudaMalloc(&other, 40);
             cudaSetDevice(0);
             return other;
         },
         "byte 0 of allocation #? (40 bytes at 0x?, device 1)"},
    };
    // The end and null pointers are not dereferenced by a correct kernel; this
    // one does, and may fault after it ran: each case runs in a child.
    for (const argument_case& c : cases) {
        in_child(c.what, [&] {
            float *d = nullptr, *out = nullptr;
            ASSERT_EQ(cudaMalloc(&d, 10 * sizeof(float)), cudaSuccess);
            ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
            // Built ahead of the snapshot and the capture, so that only the launch itself can
            // change the counter or print.
            const float* p = c.pointer(d);
            const int ran = bodies_run;
            const std::string diagnostic =
                capture_stderr([&] { launch(read_at_kf, dim3(1), dim3(1), p, 0ll, out); });
            // For accepted pointers only the counter is checked and not the text, because the
            // kernel reads through the pointer: null faults after the body has begun, which is no
            // failure of the argument check.
            if (*c.description == '\0') {
                EXPECT_EQ(bodies_run, ran + 1);
            } else {
                // The refusal happens in the launch, before a single thread starts, and it is just
                // as sticky as a fault inside a kernel.
                EXPECT_EQ(bodies_run, ran);
                EXPECT_EQ(
                    normalized(diagnostic),
                    "zefcu_hostrt: illegal address in kernel (anonymous namespace)::read_at_kf(float const*, "
                    "long long, float*) on device 0, which did not run: argument 0 is 0x?, " +
                        std::string(c.description) + stopped);
                expect_stopped(cudaErrorIllegalAddress);
            }
        });
    }
}

// A misuse of a buffer operation and the message the operation itself prints. That message goes to
// stdout, whereas the runtime's own diagnostic goes to stderr.
struct library_fault_case {
    const char* what;
    std::function<void(float* d)> run;  // d: ten floats on device 0, all 2.5
    std::string printed;
};

// The faults behind the most common CUDA bugs, as the buffer operations meet them.
TEST_F(HostRuntime, BufferOperationsMeetTheStickyError)
{
    // Filled with ones, so that the refused fill with 5.0 can be shown to have changed no element.
    // Being static, it is usable from the lambdas without a capture.
    static std::vector<float> host(1000, 1.0f);
    const std::string illegal = " error: an illegal memory access was encountered\n";
    const library_fault_case cases[] = {
        {"sum of host memory", [](float*) { EXPECT_EQ(zefcuda::dbuff_sum(host.data(), 1000), 0.0f); },
         "zefcu::dbuff_sum" + illegal},
        {"fill of host memory",
         [](float*) {
             zefcuda::dbuff_setall(host.data(), 1000, 5.0f, 4, 32);
             EXPECT_EQ(host, std::vector<float>(1000, 1.0f));
         },
         "zefcu::dbuff_setall" + illegal},
        {"fill past the end", [](float* d) { zefcuda::dbuff_setall(d, 11, 5.0f, 1, 16); },
         "zefcu::dbuff_setall" + illegal},
        // The slack after a 10-float buffer would hold the filler pattern.
        {"minmax over 64 of 10 elements",
         [](float* d) {
             // The values of 42 must be gone afterwards: on an error dbuff_minmax still writes its
             // results, and writes zeros. A caller that looks only at the numbers sees 0 and not
             // its own old contents.
             float lo = 42, hi = 42;
             zefcuda::dbuff_minmax(d, 64, &lo, &hi);
             EXPECT_EQ(lo, 0.0f);
             EXPECT_EQ(hi, 0.0f);
         },
         "zefcu::dbuff_minmax" + illegal},
        {"sum of freed memory",
         [](float*) {
             float* gone = nullptr;
             cudaMalloc(&gone, 40);
             cudaFree(gone);
             EXPECT_EQ(zefcuda::dbuff_sum(gone, 10), 0.0f);
         },
         "zefcu::dbuff_sum" + illegal},
    };
    for (const library_fault_case& c : cases) {
        in_child(c.what, [&] {
            float* d = nullptr;
            ASSERT_EQ(cudaMalloc(&d, 10 * sizeof(float)), cudaSuccess);
            // Gives the ten elements a known value before the misuse, with one block of ten
            // threads.
            zefcuda::dbuff_setall(d, 10, 2.5f, 1, 10);
            std::string printed;
            // The two captures are nested because one call writes to both streams: the inner one
            // takes the operation's message and the outer one the runtime's diagnostic.
            const std::string diagnostic =
                capture_stderr([&] { printed = capture_stdout([&] { c.run(d); }); });
            EXPECT_EQ(printed, c.printed);
            // One line in all: the first failing launch reports, and the calls that fail
            // afterwards from the sticky state add nothing.
            EXPECT_EQ(zefcu_test::lines(diagnostic).size(), 1u) << diagnostic;
            expect_stopped(cudaErrorIllegalAddress);
        });
    }
}

// A read faults from the first 16-byte boundary at or past the end on; a
// write anywhere past the end is caught, after the kernel at the latest.
TEST_F(HostRuntime, AccessesPastTheEndAreCaughtForEverySize)
{
    // The sizes lie on both sides of the 4-float step and of the 4096-byte page, which 1024 floats
    // fill exactly.
    for (long long n : {1, 3, 4, 10, 63, 64, 255, 1000, 1024, 1025}) {
        // Rounds n up to a multiple of four floats, or 16 bytes: 10 gives (10 + 3) / 4 * 4 = 12,
        // 64 stays 64, and 1025 gives 1028. Elements 10 and 11 of a ten-float buffer can thus be
        // read without a fault.
        const long long first_faulting_read = (n + 3) / 4 * 4;
        for (bool write : {false, true}) {
            in_child(std::to_string(n) + (write ? " write" : " read"), [&] {
                float *d = nullptr, *out = nullptr;
                ASSERT_EQ(cudaMalloc(&d, n * sizeof(float)), cudaSuccess);
                ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
                // The last real element must be readable, so the guard page cannot begin too
                // early.
                launch(read_at_kf, dim3(1), dim3(1), d, n - 1, out);
                // When n is not a multiple of four, element n lies in the alignment slack and
                // reading it is tolerated. When it is a multiple, element n is already the first
                // faulting one and is left for the launch below.
                if (n != first_faulting_read) launch(read_at_kf, dim3(1), dim3(1), d, n, out);
                // Confirms that the two reads so far left no sticky error, so the failure at the
                // end can only come from the last launch.
                ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
                capture_stderr([&] {
                    // A write is aimed at element n itself, even where a read there goes
                    // unnoticed: for n = 10 it lands in the slack and is found after the kernel,
                    // for n = 64 it hits the guard page.
                    if (write)
                        launch(write_at_kf, dim3(1), dim3(1), d, n);
                    else
                        launch(read_at_kf, dim3(1), dim3(1), d, first_faulting_read, out);
                });
                EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
            });
        }
    }
}

// The same injection gives two kinds of failure. An invalid value is an ordinary error:
// synchronizing still succeeds, the last error returns it once, and the device stays usable. A
// launch failure is sticky and has to be tried in a child.
TEST_F(HostRuntime, InjectedLaunchFailuresAreStickyOthersClearable)
{
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    // Arms the failure for the launch that follows, so no other launch may come in between.
    zefcu_hostrt::fail_next_launch(cudaErrorInvalidValue);
    launch(write_index_kf, dim3(1), dim3(1), d, 1);
    // Succeeds although an error is pending, and does not consume it: the next line still finds
    // it.
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    // The device still accepts calls after the failed launch, which would not be so after a sticky
    // error.
    EXPECT_EQ(cudaFree(d), cudaSuccess);

    in_child("launch failure", [&] {
        // This helper takes no error code; what it injects is the sticky cudaErrorLaunchFailure
        // checked at the end.
        zefcu_test::fail_next_launch();
        const int ran = bodies_run;
        const std::string diagnostic =
            capture_stderr([&] { launch(write_at_kf, dim3(1), dim3(1), nullptr, 0ll); });
        EXPECT_EQ(bodies_run, ran);
        // Since no kernel ran, there is no fault to describe, and stderr stays empty.
        EXPECT_EQ(diagnostic, "");
        expect_stopped(cudaErrorLaunchFailure);
    });
}

// The fault happens on device 1, but device 0, its memory and a thread started later are cut off
// as well. The error belongs to the process and not to one device or one host thread.
TEST_F(HostRuntime, StickyErrorEndsEveryDeviceAndThread)
{
    zefcu_test::set_device_count(2);
    in_child("fault on device 1", [] {
        // Allocated on device 0 before the fault, in order to show below that even healthy memory
        // of the other device cannot be freed any more.
        int* d = nullptr;
        EXPECT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
        capture_stderr([] { launch(write_at_kf, dim3(1), dim3(1), nullptr, 0ll); });
        EXPECT_EQ(cudaSetDevice(0), cudaErrorIllegalAddress);
        expect_stopped(cudaErrorIllegalAddress);
        EXPECT_EQ(cudaFree(d), cudaErrorIllegalAddress);
        // A new host thread normally starts with no error and with device 0 current. Seeing the
        // error here shows that it is not kept with the thread that caused it.
        std::thread other([] {
            EXPECT_EQ(cudaSetDevice(1), cudaErrorIllegalAddress);
            EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
            EXPECT_EQ(cudaDeviceReset(), cudaErrorIllegalAddress);
        });
        other.join();
        // Asked again after the other thread tried a reset, which must not have revived the
        // runtime for this thread.
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    });
}

// A reset works on the current device alone: the two buffers of device 0 are gone and their
// pointers are refused like freed ones, while the buffer of device 1 keeps working.
TEST_F(HostRuntime, ResetReleasesOnlyTheCurrentDevicesMemory)
{
    zefcu_test::set_device_count(2);
    // Taken before the allocations, so the count after the reset is compared with a baseline
    // instead of with zero.
    const size_t live = zefcu_test::live_allocations();
    float *a = nullptr, *b = nullptr, *kept = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&b, 100), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&kept, 100), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
    // Of the three new allocations only kept, on device 1, is left.
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
    // 25 floats are the 100 bytes that each buffer holds.
    float h[25] = {};
    EXPECT_EQ(cudaMemcpy(h, a, sizeof h, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(b), cudaErrorInvalidValue);
    // Device 0 is current and the buffer belongs to device 1, which does not matter to a copy to
    // the host.
    EXPECT_EQ(cudaMemcpy(h, kept, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    float* fresh = nullptr;
    ASSERT_EQ(cudaMalloc(&fresh, 100), cudaSuccess);
    // The released addresses are not handed out again at once. If they were, the stale pointers a
    // and b would silently refer to the new buffer.
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    cudaFree(fresh);
    cudaFree(kept);
    // Takes away the error left by the two refused calls, so that it does not reach whatever this
    // thread runs next.
    cudaGetLastError();
}

// Kernels that end as a GPU's end them, or as a GPU should: each fault is the
// process's sticky error, with the kernel's name, and the process lives on.
ZEFCU_FAULTS_ON_PURPOSE __attribute__((no_sanitize("undefined"))) __global__ void divide_kf(int* out, int d)
{
    *out = 7 / d;
}
// __trap() ends as cudaErrorLaunchFailure, whereas the plain compiler trap in the next kernel ends
// as cudaErrorIllegalInstruction. The runtime must keep the two apart.
__global__ void trap_kf() { __trap(); }
__global__ void illegal_instruction_kf() { __builtin_trap(); }
// clang-format off
__global__ void assert_kf(int* out) { assert(threadIdx.x != 3); out[threadIdx.x] = 1; } constexpr int assert_kf_line = __LINE__;
// clang-format on

// The sanitizers watch the stack themselves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZEFCU_CATCHES_STACK_OVERFLOW 1

// Frames that the compiler can neither fold nor turn into a loop.
int recurse(int n)
{
    // At least 512 bytes per call: the depth of 1 << 22 used by the test needs more than 2 GiB of
    // stack, far beyond what a thread normally gets.
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    // The frame is read again after the inner call has returned, so it has to stay on the stack
    // all the way down.
    return n == 0 ? 0 : recurse(n - 1) + frame[0];
}
// Only the thread with the linear index which recurses, and the others return at once. The test
// passes 5000 % (128 * blocks): thread 8 for a single block, and thread 5000, in block 39, for 64
// blocks.
__global__ void recurse_kf(int* out, int depth, int which)
{
    if (blockIdx.x * blockDim.x + threadIdx.x == static_cast<unsigned>(which)) *out = recurse(depth);
}
#endif

// Like fault_case, but each case has its own error code, and the expected text is a list of lines
// because a failed assert prints two.
struct kernel_fault_case {
    const char* what;
    std::function<void(int* d)> run;  // d: eight ints
    cudaError_t error;
    std::vector<std::string> diagnostic;
};

// Covers kernel endings other than a bad address. Each must leave its own sticky error, with the
// kernel named in the diagnostic, and the child must still be alive to run expect_stopped.
TEST_F(HostRuntime, KernelFaultsEndAsOnAGpu)
{
    const std::string in = " in kernel (anonymous namespace)::";
    // Has no newline at the end, unlike the constant stopped, because the text is compared line by
    // line here.
    const auto stop = [](const char* error) {
        return std::string("; device 0 stops with ") + error + " for the rest of the process";
    };
    // A vector and not an array, since the stack overflow cases are appended only in builds
    // without the address or thread sanitizer.
    std::vector<kernel_fault_case> cases = {
        {"integer division by zero", [](int* d) { launch(divide_kf, dim3(1), dim3(1), d, 0); },
         cudaErrorLaunchFailure,
         {"zefcu_hostrt: integer division by zero or overflow" + in + "divide_kf(int*, int) on device 0" +
          stop("cudaErrorLaunchFailure")}},
        {"__trap", [](int*) { launch(trap_kf, dim3(1), dim3(1)); }, cudaErrorLaunchFailure,
         {"zefcu_hostrt: __trap()" + in + "trap_kf() on device 0" + stop("cudaErrorLaunchFailure")}},
        {"an illegal instruction", [](int*) { launch(illegal_instruction_kf, dim3(1), dim3(1)); },
         cudaErrorIllegalInstruction,
         {"zefcu_hostrt: an illegal instruction" + in + "illegal_instruction_kf() on device 0" +
          stop("cudaErrorIllegalInstruction")}},
        {"assert", [](int* d) { launch(assert_kf, dim3(1), dim3(8), d); }, cudaErrorAssert,
         {std::string(__FILE__) + ":" + std::to_string(assert_kf_line) +
              ": void {anonymous}::assert_kf(int*): block: [0,0,0], thread: [3,0,0] Assertion `threadIdx.x != 3` "
              "failed.",
          "zefcu_hostrt: a device-side assert" + in + "assert_kf(int*) on device 0" + stop("cudaErrorAssert")}},
        {"misaligned pointer argument",
         [](int* d) {
             // Two bytes into the buffer is still inside the allocation, so the address check has
             // no objection. What stops the launch is that 2 is no multiple of the 4 bytes a float
             // needs.
             launch(read_at_kf, dim3(1), dim3(1), reinterpret_cast<const float*>(reinterpret_cast<char*>(d) + 2),
                    0ll, reinterpret_cast<float*>(d));
         },
         cudaErrorMisalignedAddress,
         {"zefcu_hostrt: misaligned address" + in +
          "read_at_kf(float const*, long long, float*) on device 0, which did not run: argument 0 is 0x?, not a "
          "multiple of 4 bytes, the alignment of its element type" +
          stop("cudaErrorMisalignedAddress")}},
    };
#if defined(ZEFCU_CATCHES_STACK_OVERFLOW)
    // One thread alone runs on the launching thread; one of 8192, on a worker
    // of the pool as a rule.
    for (unsigned blocks : {1u, 64u})
        cases.push_back({blocks == 1 ? "stack overflow" : "stack overflow in a large grid",
                         [blocks](int* d) { launch(recurse_kf, dim3(blocks), dim3(128), d, 1 << 22, 5000 % (128 * blocks)); },
                         cudaErrorHardwareStackError,
                         {"zefcu_hostrt: stack overflow" + in + "recurse_kf(int*, int, int) on device 0" +
                          stop("cudaErrorHardwareStackError")}});
#endif
    for (const kernel_fault_case& c : cases) {
        in_child(c.what, [&] {
            int* d = nullptr;
            // Eight ints, one for each of the eight threads of the assert case.
            ASSERT_EQ(cudaMalloc(&d, 8 * sizeof(int)), cudaSuccess);
            const std::string diagnostic = capture_stderr([&] { c.run(d); });
            // Comparing the full list also fixes the number of lines: for the assert, the message
            // with file and line comes first and the runtime's own line second.
            EXPECT_EQ(zefcu_test::lines(normalized(diagnostic)), c.diagnostic);
            expect_stopped(c.error);
        });
    }
}

// A buffer operation handed a misaligned buffer stops as on a GPU.
TEST_F(HostRuntime, MisalignedBufferStopsTheOperation)
{
    in_child("sum of a misaligned buffer", [] {
        float* d = nullptr;
        ASSERT_EQ(cudaMalloc(&d, 16 * sizeof(float)), cudaSuccess);
        // Neither the true sum nor zero, so the check below shows that the operation returned 0
        // after the error.
        float sum = -1;
        std::string printed;
        capture_stderr([&] {
            printed = capture_stdout(
                [&] { sum = zefcuda::dbuff_sum(reinterpret_cast<float*>(reinterpret_cast<char*>(d) + 2), 10); });
        });
        EXPECT_EQ(printed, "zefcu::dbuff_sum error: misaligned address\n");
        EXPECT_EQ(sum, 0.0f);
        expect_stopped(cudaErrorMisalignedAddress);
    });
}

// Two blocks of n / 2 threads reach all n elements only when n is even. The test passes 64, which
// gives 2 blocks of 32.
__global__ void launch_child_kf(int* out, int n) { launch(write_index_kf, dim3(2), dim3(n / 2), out, n); }

// The return code is stored in device memory, which the host reads back later, since a kernel has
// no return value.
__global__ void copy_in_kernel_kf(int* result)
{
    // The copy asks for nothing but host memory, so a refusal is due to the place of the call and
    // not to its arguments.
    int from = 1, to = 0;
    *result = cudaMemcpy(&to, &from, sizeof to, cudaMemcpyHostToHost);
}

// A kernel that launches a kernel runs it; one that calls the host's runtime
// is refused, as device code cannot call it, and nothing waits for ever.
TEST_F(HostRuntime, RuntimeCallsInKernelsRunOrAreRefused)
{
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
    launch(launch_child_kf, dim3(1), dim3(1), d, 64);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // Filled with -1, which is no valid index, so stale contents cannot pass for the child
    // kernel's output.
    std::vector<int> h(64, -1);
    ASSERT_EQ(cudaMemcpy(h.data(), d, 64 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(h[i], i);

    launch(copy_in_kernel_kf, dim3(1), dim3(1), d);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(h.data(), d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    // The kernel saw the refusal as a return value. It is neither sticky nor, as the next line
    // checks, the last error of the launching host thread.
    EXPECT_EQ(h[0], cudaErrorNotSupported);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// The stand-in's launch on a stream, as the launch overloads with a stream
// reach it: a kernel follows the work queued on its stream, and a stream that
// is gone, or of another device, is refused.
struct add_one_frame {
    int* d;
};

// Calls the runtime's launch directly because it takes the stream as a parameter. The grid is one
// block of n threads, each adding 1 to its own element, so d needs at least n ints.
cudaError_t launch_add_one(int* d, unsigned n, cudaStream_t stream)
{
    add_one_frame f{d};
    // Describes the pointer for the launch check: its position among the arguments, its value, and
    // the alignment it must have.
    const zefcu_hostrt::pointer_arg pointers[] = {{0, d, alignof(int)}};
    // The lambda captures nothing and so converts to a plain function pointer; what it needs comes
    // in through p, which is &f. The final 1 is the number of entries in pointers.
    zefcu_hostrt::kernel_launch k{[](void* p) { static_cast<add_one_frame*>(p)->d[threadIdx.x] += 1; }, &f,
                                  reinterpret_cast<void (*)()>(&launch_add_one), pointers, 1};
    return zefcu_hostrt::launch(dim3(1), dim3(n), 0, stream, k);
}

// A copy in, a kernel and a copy out are queued on one stream and the host waits only at the end.
// Afterwards the same handle is tried from the wrong device and after its destruction.
TEST_F(HostRuntime, LaunchOnAStreamFollowsItsQueuedWork)
{
    zefcu_test::set_device_count(2);
    int* pinned = nullptr;
    ASSERT_EQ(cudaMallocHost(&pinned, 64 * sizeof(int)), cudaSuccess);
    // Element 7 starts as 70 and must come back as 71. A value of 70 would mean that the kernel
    // did not run between the two copies.
    for (int i = 0; i < 64; ++i) pinned[i] = 10 * i;
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
    cudaStream_t s = nullptr;
    // A non-blocking stream does not synchronize with the default stream, so the order of the
    // three steps can come only from their place on this stream.
    ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(d, pinned, 64 * sizeof(int), cudaMemcpyHostToDevice, s), cudaSuccess);
    EXPECT_EQ(launch_add_one(d, 64, s), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(pinned, d, 64 * sizeof(int), cudaMemcpyDeviceToHost, s), cudaSuccess);
    // pinned is the target of an asynchronous copy and may not be read before this returns.
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pinned[i], 10 * i + 1) << i;

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    // The stream was made on device 0 while device 1 is now current, so its handle is refused.
    EXPECT_EQ(launch_add_one(d, 64, s), cudaErrorInvalidResourceHandle);
    // Reading the error also clears it, so the same check after the destruction below sees a new
    // error and not this one.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
    // Device 0 is current again, so this time the handle is refused only because the stream no
    // longer exists.
    EXPECT_EQ(launch_add_one(d, 64, s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

// What a forked child finds: no device memory of its parent, and a stand-in
// that works, kernels on the worker pool included.  Its exit status says.
int forked_child_status(const int* parents)
{
    // 16384 threads, chosen large so that the launch uses the worker pool and the child has to
    // have a working one.
    constexpr int n = 64 * 256;
    // Must be asked first, before the child allocates anything itself.
    bool ok = zefcu_hostrt::get_stats().live_allocations == 0;
    ok = ok && cudaGetLastError() == cudaSuccess;
    int* d = nullptr;
    ok = ok && cudaMalloc(&d, n * sizeof(int)) == cudaSuccess;
    launch(write_index_kf, dim3(64), dim3(256), d, n);
    std::vector<int> h(n);
    // The last element, 16383, belongs to the last thread of the last block.
    ok = ok && cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost) == cudaSuccess && h[n - 1] == n - 1;
    ok = ok && cudaFree(d) == cudaSuccess;
    // The parent's pointer must be unknown here. The check is left out for null because
    // cudaFree(nullptr) succeeds and would look like a failure.
    ok = ok && (!parents || cudaFree(const_cast<int*>(parents)) == cudaErrorInvalidValue);
    return ok ? 0 : 1;
}

// The child's exit status, or -1 when it did not end within 20 seconds.
int wait_for(pid_t pid)
{
    for (int waited = 0; waited < 2000; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that hangs is killed and then waited for without WNOHANG, so that it leaves no
    // zombie behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// fork() while other threads are inside the stand-in (allocating, copying,
// running kernels on the pool): the child gets a fresh stand-in, as a CUDA
// child process gets no context from its parent, and never hangs.
TEST_F(HostRuntime, ForkedChildGetsAFreshStandIn)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not follow threads started in a forked child";
#endif
    // Live in the parent throughout the forks; each child must refuse to free it, and the parent
    // must still be able to.
    int* parents = nullptr;
    ASSERT_EQ(cudaMalloc(&parents, 64), cudaSuccess);
    // The forks begin once the busy threads run and have their buffers, and
    // race their first calls (which make the stand-in's lazy state and its
    // worker pool).  Not every heap is safe to fork inside (AddressSanitizer's
    // holds no lock across a fork): the test's own threads stay out of it.
    std::atomic<bool> stop{false};
    // Raised by a thread once its host buffer exists. The main thread waits for three before the
    // first fork, so that none of them is inside the heap at that moment.
    std::atomic<int> started{0};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t)
        busy.emplace_back([&stop, &started] {
            constexpr int n = 64 * 256;
            std::vector<int> h(n);
            ++started;
            while (!stop.load()) {
                int* d = nullptr;
                if (cudaMalloc(&d, n * sizeof(int)) != cudaSuccess) continue;
                launch(write_index_kf, dim3(64), dim3(256), d, n);
                EXPECT_EQ(cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
                EXPECT_EQ(cudaFree(d), cudaSuccess);
            }
        });
    while (started.load() < 3) std::this_thread::yield();
    for (int i = 0; i < 10; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // _exit and not return: the child holds a copy of the test program in mid-run, and must
        // not go on with the tests or run the parent's exit handlers.
        if (pid == 0) _exit(forked_child_status(parents));
        EXPECT_EQ(wait_for(pid), 0) << "fork " << i;
    }
    // Has to come before the joins, as the busy threads loop until they see it.
    stop = true;
    for (std::thread& t : busy) t.join();
    EXPECT_EQ(cudaFree(parents), cudaSuccess);
    // A child forked after a fault starts without it.
    in_child("fork after a fault", [] {
        // The child of in_child is brought into the sticky state first and then forks in turn. The
        // grandchild starts clean, while this process stays stopped, as the last check shows.
        capture_stderr([] { launch(write_at_kf, dim3(1), dim3(1), nullptr, 0ll); });
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Null, because there is no allocation of the parent to try here.
        if (pid == 0) _exit(forked_child_status(nullptr));
        EXPECT_EQ(wait_for(pid), 0);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    });
}

// Covers host code reading a device pointer directly. The process must die with a message that
// identifies the allocation, and the message has to differ once the buffer has been freed.
TEST_F(HostRuntime, HostDereferenceOfDeviceMemoryDiesNamingTheAllocation)
{
    // Without page protection the read of d[1] would simply succeed and nothing would die.
    REQUIRE_PROTECTION();
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
    // volatile keeps the compiler from dropping a read whose value is unused.
    EXPECT_DEATH({ volatile float x = d[1]; (void)x; },
                 "host code dereferenced device memory at 0x[0-9a-f]+ \\(allocation #[0-9]+, 16 "
                 "bytes at 0x[0-9a-f]+, device 0\\)");
    cudaFree(d);
    // The runtime still knows the range after cudaFree, with its number and size, so a late access
    // is described as one to freed memory and not as a stray address.
    EXPECT_DEATH({ volatile float x = d[1]; (void)x; },
                 "host code accessed freed device memory at 0x[0-9a-f]+ \\(allocation #[0-9]+, 16 "
                 "bytes at 0x[0-9a-f]+, device 0\\)");
}

// Many threads of the launch may run past the end at about the same time, on different workers.
// One line in all may be printed, and the buffer operation must see the error.
TEST_F(HostRuntime, AFaultInOneWorkerStopsTheWholeLaunch)
{
    in_child("6400 threads over 4000 elements", [] {
        float* d = nullptr;
        // 4000 floats are the 16000 bytes the message must mention. The fill is told 5000, so the
        // last thousand elements lie outside.
        ASSERT_EQ(cudaMalloc(&d, 4000 * sizeof(float)), cudaSuccess);
        // 6400 threads over 5000 elements, run by the worker pool.
        std::string printed;
        const std::string diagnostic = capture_stderr(
            [&] { printed = capture_stdout([&] { zefcuda::dbuff_setall(d, 5000, 1.0f, 100, 64); }); });
        EXPECT_EQ(printed, "zefcu::dbuff_setall error: an illegal memory access was encountered\n");
        // A pattern instead of a fixed text, because it depends on the scheduling which element
        // past the end is hit first. regex_match has to cover the whole text, so a second
        // diagnostic would fail the test.
        EXPECT_TRUE(std::regex_match(
            diagnostic,
            std::regex("zefcu_hostrt: illegal memory access in kernel void zefcuda::dbuff_setall_kf<float>"
                       "\\(float\\*, int, float\\) on device 0: write to 0x[0-9a-f]+, byte [0-9]+ of "
                       "allocation #[0-9]+ \\(16000 bytes at 0x[0-9a-f]+, device 0\\), past its end; "
                       "device 0 stops with cudaErrorIllegalAddress for the rest of the process\n")))
            << diagnostic;
        expect_stopped(cudaErrorIllegalAddress);
    });
}

// Multiples of 256 bytes start 256-aligned as from the real allocator; other
// sizes end as close to the guard page as 16-byte alignment, the alignment
// promised for any variable, allows.
TEST_F(HostRuntime, AllocationsAreAlignedAndZeroBytesGiveNull)
{
    // Starts as a non-null value, so that the check shows that the zero-byte call actually stored
    // null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&p, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    // Pairs of size and the alignment the start must have at least. The 8000-byte case follows
    // from the flush end: 8192 - 8000 puts the start at offset 192 in its page, a multiple of 64.
    const std::pair<size_t, size_t> cases[] = {{1, 16}, {12, 16}, {40, 16}, {48, 16}, {255, 16}, {256, 256},
                                               {768, 256}, {4097, 16}, {4096 * 3, 256}, {1000 * 8, 64}};
    for (const auto& [size, alignment] : cases) {
        ASSERT_EQ(cudaMalloc(&p, size), cudaSuccess);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size;
        cudaFree(p);
    }
}

// A fresh buffer holds a pattern that reads as NaN, so a kernel that uses an element nobody has
// written spoils its result visibly instead of getting a plausible zero.
TEST_F(HostRuntime, NewAllocationsArePoisonedWithNaN)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 3 * sizeof(float)), cudaSuccess);
    // Zeros, so a NaN found below can only have come from the device buffer.
    float h[3] = {0, 0, 0};
    ASSERT_EQ(cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    for (float x : h) EXPECT_TRUE(std::isnan(x));
    cudaFree(d);
}

TEST_F(HostRuntime, FreeRefusesWhatItDidNotAllocate)
{
    // A char pointer makes d + 8 mean eight bytes, which is inside the 64-byte allocation but not
    // its start.
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
    int host_int = 0;
    EXPECT_EQ(cudaFree(d + 8), cudaErrorInvalidValue);  // interior
    EXPECT_EQ(cudaFree(&host_int), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);  // already freed
    // Freeing null is allowed and leaves the pending error alone.
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    // Three calls were refused, yet a single read clears the state: one error is kept, not a
    // queue.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// A copy is checked against the allocation it touches and against the direction it claims. A
// refused one returns an error and is not sticky, so the test can go on in the same process.
TEST_F(HostRuntime, CopiesStayInsideTheirAllocationAndDirection)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
    // One element more than the device buffer holds, so that the oversized copy below is out of
    // range on the device side only.
    float h[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cudaMemcpy(d, h, 4 * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d, h, 5 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // Four floats fit the buffer as a count, but starting at element 1 they would end at byte 20
    // of 16.
    EXPECT_EQ(cudaMemcpy(d + 1, h, 4 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // Both ranges are large enough; only the direction is wrong, with host memory as the target
    // and device memory as the source.
    EXPECT_EQ(cudaMemcpy(h, d, 4 * sizeof(float), cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d, h, 4, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpy(d, h, 0, cudaMemcpyHostToDevice), cudaSuccess);
    float back[4] = {0, 0, 0, 0};
    // With cudaMemcpyDefault the runtime works out the direction from the pointers.
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDefault), cudaSuccess);
    // Still the value of the first copy, so the refused ones left the last element alone.
    EXPECT_EQ(back[3], 4.0f);
    EXPECT_EQ(cudaMemset(d, 0, 4 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(cudaMemset(d, 0, 5 * sizeof(float)), cudaErrorInvalidValue);
    cudaFree(d);
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    cudaGetLastError();
}

// One thread holds a pending error and has device 1 current, and a second thread must see neither.
// After the join the first thread's state must be unchanged.
TEST_F(HostRuntime, LastErrorAndCurrentDeviceBelongToTheHostThread)
{
    zefcu_test::set_device_count(2);
    // With two devices the valid numbers are 0 and 1. The error is left pending on purpose, and
    // the successful call that follows does not clear it.
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
    std::thread other([] {
        // Reads, and would clear, only this thread's own error; the first thread still finds its
        // error after the join.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        int dev = -1;
        cudaGetDevice(&dev);
        EXPECT_EQ(dev, 0);
    });
    other.join();
    int dev = -1;
    cudaGetDevice(&dev);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 2);
}

// The texts are compared letter by letter because the buffer operations print them. A code without
// an entry gets the fallback text and not a null pointer.
TEST_F(HostRuntime, ErrorTextsAreTheRuntimes)
{
    const std::pair<cudaError_t, const char*> cases[] = {
        {cudaSuccess, "no error"},
        {cudaErrorInvalidValue, "invalid argument"},
        {cudaErrorMemoryAllocation, "out of memory"},
        {cudaErrorInvalidConfiguration, "invalid configuration argument"},
        {cudaErrorInvalidDevice, "invalid device ordinal"},
        {cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"},
        {cudaErrorIllegalAddress, "an illegal memory access was encountered"},
        {cudaErrorLaunchFailure, "unspecified launch failure"},
        {static_cast<cudaError_t>(12345), "unrecognized error code"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(cudaGetErrorString(code), text);
}

TEST_F(HostRuntime, LargeGridsRunEveryThreadOnce)
{
    // 300 * 256 is 76800, so n is 76793 and the last seven threads must store nothing.
    const int n = 300 * 256 - 7;
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    launch(write_index_kf, dim3(300), dim3(256), d, n);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> h(n);
    ASSERT_EQ(cudaMemcpy(h.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    // Fresh memory holds the NaN filler, so a thread that was skipped would leave an element
    // different from its index.
    for (int i = 0; i < n; ++i) ASSERT_EQ(h[i], i);
    cudaFree(d);
}

// The k-th call after arming fails and the ones after it work again: the second of the three
// allocations fails and the third succeeds. b stays null and needs no free.
TEST_F(HostRuntime, InjectedFaultsHitTheKthCall)
{
    void *a = nullptr, *b = nullptr, *c = nullptr;
    zefcu_test::fail_nth_malloc(2);
    EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&c, 8), cudaSuccess);
    int h = 0;
    zefcu_test::fail_nth_memcpy(1);
    EXPECT_EQ(cudaMemcpy(a, &h, sizeof h, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(a, &h, sizeof h, cudaMemcpyHostToDevice), cudaSuccess);
    cudaFree(a);
    cudaFree(c);
    // The copy failed later than the allocation, and it is the more recent error that is returned.
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// The cap applies to the sum of the live allocations: 600 fits into 1000, and another 600 would
// make 1200. The free figure falls to 400 and returns to 1000 after the free, when the refused
// size fits.
TEST_F(HostRuntime, MemoryCapRefusesAllocationsBeyondIt)
{
    zefcu_hostrt::set_memory_cap(1000);
    void *a = nullptr, *b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
    size_t free = 0, total = 0;
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(free, 400u);
    cudaFree(a);
    EXPECT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_EQ(free, 1000u);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaSuccess);
    cudaFree(b);
    // The largest possible size must be refused as well: adding to it or rounding it up would wrap
    // around to a small number that looks as if it fitted.
    EXPECT_EQ(cudaMalloc(&a, size_t(-1)), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMemGetInfo(nullptr, &total), cudaErrorInvalidValue);
    cudaGetLastError();
}

// Compares what the device reports about itself with what the launch really accepts: each stated
// limit is tried at its value and one above it.
TEST_F(HostRuntime, DevicePropertiesAreTheLimitsEnforced)
{
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_STREQ(prop.name, "zefcu_hostrt CPU stand-in");
    EXPECT_EQ(prop.totalGlobalMem, zefcu_hostrt::memory_cap());
    EXPECT_EQ(prop.warpSize, 32);
    // Major 5 and minor 2, folded into one number.
    EXPECT_EQ(prop.major * 10 + prop.minor, 52);
    EXPECT_GE(prop.multiProcessorCount, 1);
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    cudaGetLastError();

    // The attributes say what the properties say, and refuse as they do; an
    // attribute the stand-in does not know is an invalid value, and every
    // refusal is the last error.
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    const std::pair<cudaDeviceAttr, int> attributes[] = {
        {cudaDevAttrMaxThreadsPerBlock, prop.maxThreadsPerBlock},
        {cudaDevAttrMaxBlockDimX, prop.maxThreadsDim[0]},
        {cudaDevAttrMaxBlockDimY, prop.maxThreadsDim[1]},
        {cudaDevAttrMaxBlockDimZ, prop.maxThreadsDim[2]},
        {cudaDevAttrMaxGridDimX, prop.maxGridSize[0]},
        {cudaDevAttrMaxGridDimY, prop.maxGridSize[1]},
        {cudaDevAttrMaxGridDimZ, prop.maxGridSize[2]},
        {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<int>(prop.sharedMemPerBlock)},
        {cudaDevAttrWarpSize, prop.warpSize},
        {cudaDevAttrMultiProcessorCount, prop.multiProcessorCount},
        {cudaDevAttrComputeCapabilityMajor, prop.major},
        {cudaDevAttrComputeCapabilityMinor, prop.minor},
    };
    // value is reset to -1 in each round, so an attribute call that stored nothing could not pass
    // with the previous result.
    for (const auto& [attr, expected] : attributes) {
        int value = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&value, attr, 0), cudaSuccess) << attr;
        EXPECT_EQ(value, expected) << attr;
    }
    // Shared by the refused calls below and checked once after them: a refusal must not write to
    // the output.
    int value = -1;
    const std::pair<cudaError_t, std::function<cudaError_t()>> refusals[] = {
        {cudaErrorInvalidDevice, [&] { return cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, 1); }},
        {cudaErrorInvalidDevice, [&] { return cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, -1); }},
        {cudaErrorInvalidValue, [&] { return cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0); }},
        {cudaErrorInvalidValue, [&] { return cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(9), 0); }},
    };
    for (const auto& [error, call] : refusals) {
        EXPECT_EQ(call(), error);
        EXPECT_EQ(cudaGetLastError(), error);
    }
    EXPECT_EQ(value, -1);

    // The properties are signed ints while dim3 takes unsigned values, so the conversion is
    // spelled out.
    const auto u = [](int v) { return static_cast<unsigned>(v); };
    // Each entry pushes one limit to its maximum and keeps the other dimensions at 1, which keeps
    // the number of threads small.
    const std::pair<dim3, dim3> fitting[] = {
        {dim3(1), dim3(u(prop.maxThreadsPerBlock))},
        {dim3(1, u(prop.maxGridSize[1]), 1), dim3(1)},
        {dim3(1), dim3(1, 1, u(prop.maxThreadsDim[2]))},
    };
    const std::pair<dim3, dim3> refused[] = {
        {dim3(1), dim3(u(prop.maxThreadsPerBlock) + 1)},
        {dim3(1, u(prop.maxGridSize[1]) + 1, 1), dim3(1)},
        {dim3(1, 1, u(prop.maxGridSize[2]) + 1), dim3(1)},
        {dim3(1), dim3(1, u(prop.maxThreadsDim[1]) + 1, 1)},
        {dim3(1), dim3(1, 1, u(prop.maxThreadsDim[2]) + 1)},
    };
    // An empty body without a frame or pointer arguments, so the outcome of a launch depends on
    // its dimensions and its shared memory size alone.
    const zefcu_hostrt::kernel_launch nothing{[](void*) {}, nullptr, nullptr, nullptr, 0};
    for (const auto& [grid, block] : fitting)
        EXPECT_EQ(zefcu_hostrt::launch(grid, block, 0, nullptr, nothing), cudaSuccess);
    for (const auto& [grid, block] : refused) {
        EXPECT_EQ(zefcu_hostrt::launch(grid, block, 0, nullptr, nothing), cudaErrorInvalidConfiguration);
        // Read in every round, so each refusal has to record the error anew.
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    }
    // The third argument is the shared memory per block, in bytes. Asking for too much of it is an
    // invalid value, not an invalid configuration as with the dimensions.
    EXPECT_EQ(zefcu_hostrt::launch(dim3(1), dim3(1), prop.sharedMemPerBlock, nullptr, nothing), cudaSuccess);
    EXPECT_EQ(zefcu_hostrt::launch(dim3(1), dim3(1), prop.sharedMemPerBlock + 1, nullptr, nothing),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(HostRuntime, AccountingCountsCallsAndLiveMemory)
{
    // Two calls are expected in the end, the cudaMalloc and the cudaFree. Asking for the
    // statistics does not count as a runtime call.
    size_t calls = zefcu_test::runtime_calls();
    size_t live = zefcu_test::live_allocations();
    void* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 100), cudaSuccess);
    EXPECT_EQ(zefcu_test::live_allocations(), live + 1);
    EXPECT_EQ(zefcu_hostrt::get_stats().live_bytes, zefcu_test::live_bytes());
    cudaFree(a);
    EXPECT_EQ(zefcu_test::live_allocations(), live);
    EXPECT_EQ(zefcu_test::runtime_calls(), calls + 2);
}

// The ledger compares with the state at start(), and check() can be repeated: the same ledger
// reports the leak while the buffer lives and nothing once it is freed.
TEST_F(HostRuntime, LeakLedgerReportsAllocationsLeftBehind)
{
    zefcu_test::leak_ledger ledger;
    ledger.start();
    void* a = nullptr;
    ASSERT_EQ(cudaMalloc(&a, 16), cudaSuccess);
    EXPECT_EQ(ledger.check(), "leaked 1 device allocation(s)");
    cudaFree(a);
    EXPECT_EQ(ledger.check(), "");
}

TEST_F(HostRuntime, ProtectionCanBeSwitchedOff)
{
    // Put back further down and not simply set to true, because the run may have been started with
    // protection off.
    bool was = zefcu_hostrt::protection();
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(float)), cudaSuccess);
    // Also takes effect on d, which was allocated while protection was still in its earlier state.
    zefcu_hostrt::set_protection(false);
    EXPECT_STREQ(zefcu_hostrt::protection_mechanism(), "off");
    d[0] = 2.0f;  // reachable now, as for a benchmark
    zefcu_hostrt::set_protection(was);
    float h = 0;
    cudaMemcpy(&h, d, sizeof h, cudaMemcpyDeviceToHost);
    // The value written directly by the host is still there after protection has been switched
    // back.
    EXPECT_EQ(h, 2.0f);
    cudaFree(d);
}

// pku says that the processor has protection keys, ospke that the operating system has enabled
// them; both are needed. If the file cannot be read the text is empty and the answer is false.
bool cpu_has_protection_keys()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string all((std::istreambuf_iterator<char>(cpuinfo)), std::istreambuf_iterator<char>());
    return all.find(" pku") != std::string::npos && all.find(" ospke") != std::string::npos;
}

TEST_F(HostRuntime, ProtectionFollowsTheEnvironmentAndTheProcessor)
{
    const char* env = std::getenv("ZEFCU_HOSTRT_PROTECT");
    const std::string wanted = env ? env : "";
    // "0" and "pages" decide the matter by themselves. Any other value, or none, leaves it to the
    // processor: keys where they are available, otherwise pages.
    const std::string expected = wanted == "0" ? "off" : wanted == "pages" ? "pages"
                                 : cpu_has_protection_keys()                ? "keys"
                                                                            : "pages";
    EXPECT_EQ(zefcu_hostrt::protection_mechanism(), expected);
}

// The kernel lists one mapping per line, so the number of lines is the number that counts against
// the process's limit.
size_t mappings()
{
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);) ++n;
    return n;
}

// Far beyond the process's mapping limit of allocate/free pairs (about 65 000
// mappings): freed memory costs no mapping, and no address comes back early.
TEST_F(HostRuntime, AHundredThousandSumsInOneProcess)
{
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1000 * sizeof(float)), cudaSuccess);
    zefcuda::dbuff_setall(d, 1000, 1.0f, 10, 100);
    // Allocated and freed before the loop. Its address is tried again at the end, when 100 000
    // sums have had the chance to be given it.
    float* early = nullptr;
    ASSERT_EQ(cudaMalloc(&early, 400), cudaSuccess);
    ASSERT_EQ(cudaFree(early), cudaSuccess);
    const size_t before = mappings();
    int wrong = 0;
    // Failures are counted rather than asserted one by one. The comparison is exact because a sum
    // of a thousand ones has no rounding in a float.
    for (int i = 0; i < 100000; ++i) wrong += zefcuda::dbuff_sum(d, 1000) != 1000.0f;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // A few for the sanitizers' allocators; a mapping per freed range would
    // have ended the loop at about 32 000 calls.
    EXPECT_LT(mappings(), before + 100);
    // 100 floats, the full 400 bytes of early. If its address had been handed out again, the copy
    // could succeed.
    float h[100];
    EXPECT_EQ(cudaMemcpy(h, early, sizeof h, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaFree(d);
}

// Gives 0 when the file cannot be read, and the caller then skips its test.
long mapping_limit()
{
    std::ifstream f("/proc/sys/vm/max_map_count");
    long n = 0;
    f >> n;
    return n;
}

// A live allocation takes two mappings under protection keys (and with
// protection off); at the process's limit an allocation fails cleanly and
// what was allocated keeps working.  Under page protection live memory at
// rest merges with its guards and the limit is not reached.
TEST_F(HostRuntime, TheMappingLimitIsAnAllocationFailure)
{
    const long limit = mapping_limit();
    if (limit <= 0 || limit > 131072)
        GTEST_SKIP() << "a mapping limit of " << limit << " takes too long to reach";
    std::vector<int*> live;
    cudaError_t failure = cudaSuccess;
    // At two mappings per allocation this goes past the limit: for 65530 it allows up to 33765
    // allocations, or 67530 mappings. The fixed bound also ends the loop where the limit is never
    // met.
    for (long i = 0; i < limit / 2 + 1000 && failure == cudaSuccess; ++i) {
        int* p = nullptr;
        failure = cudaMalloc(&p, sizeof(int));
        if (failure == cudaSuccess) {
            live.push_back(p);
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    if (std::string(zefcu_hostrt::protection_mechanism()) != "pages") {
        EXPECT_EQ(failure, cudaErrorMemoryAllocation);
    }
    // Holds in both outcomes: if no allocation failed, failure is still cudaSuccess and no error
    // may be pending.
    EXPECT_EQ(cudaGetLastError(), failure);
    ASSERT_FALSE(live.empty());
    // The most recent buffer, made next to the limit, must still work for a kernel and for a copy;
    // its single thread stores index 0.
    launch(write_index_kf, dim3(1), dim3(1), live.back(), 1);
    int h = -1;
    EXPECT_EQ(cudaMemcpy(&h, live.back(), sizeof h, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(h, 0);
    int freed_wrong = 0;
    for (int* p : live) freed_wrong += cudaFree(p) != cudaSuccess;
    EXPECT_EQ(freed_wrong, 0);
    void* again = nullptr;
    // With everything freed, an allocation must succeed again, so the failure was not a lasting
    // one.
    EXPECT_EQ(cudaMalloc(&again, 64), cudaSuccess);
    cudaFree(again);
}

// Each thread works on buffers of its own, on one of two devices, through
// small launches (run by the calling thread) and large ones (run by the pool).
TEST_F(HostRuntime, EightThreadsOnTheirOwnBuffers)
{
    zefcu_test::set_device_count(2);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            // The current device belongs to the host thread, so each thread has to choose its own:
            // even numbers take device 0, odd ones device 1.
            cudaSetDevice(t % 2);
            // The sizes differ from thread to thread, so a result taken from another thread's
            // buffer would give a different sum.
            const int n = 1000 + t;
            const int large = 8192 + t;
            float *small_buf = nullptr, *large_buf = nullptr;
            if (cudaMalloc(&small_buf, n * sizeof(float)) != cudaSuccess ||
                cudaMalloc(&large_buf, large * sizeof(float)) != cudaSuccess) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 150; ++i) {
                // Whole numbers from 0 to 11. The largest sum, 11 * 1007 = 11077, is exact in a
                // float, so the results can be compared with ==.
                const float v = static_cast<float>(t + i % 5);
                zefcuda::dbuff_setall(small_buf, n, v, 10, 32);
                zefcuda::dbuff_setall(large_buf, large, 1.0f, 64, 128);
                float lo = 0, hi = 0;
                zefcuda::dbuff_minmax(small_buf, n, &lo, &hi);
                if (zefcuda::dbuff_sum(small_buf, n) != v * n || lo != v || hi != v ||
                    zefcuda::dbuff_sum(large_buf, large) != static_cast<float>(large))
                    ++wrong;
            }
            // Asked inside the thread, because no other thread could see its last error.
            if (cudaGetLastError() != cudaSuccess) ++wrong;
            cudaFree(small_buf);
            cudaFree(large_buf);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    // The sums' scratch stays cached by device: both caches are emptied
    // before the leak count, which looks at the current device's only.
    for (int device : {1, 0}) {
        ASSERT_EQ(cudaSetDevice(device), cudaSuccess);
        EXPECT_EQ(zefcuda::reduce_scratch_release(), cudaSuccess);
    }
}

// Without a device, or with a driver older than the runtime, the real runtime
// fails every call with that error and cudaGetLastError cannot clear it.
TEST_F(HostRuntime, RuntimeThatCannotStartFailsEveryCall)
{
    const struct {
        const char* what;
        int devices;
        bool insufficient_driver;
        cudaError_t error;
        int count;  // what cudaGetDeviceCount leaves in a variable holding 7
    } states[] = {
        {"no device", 0, false, cudaErrorNoDevice, 0},
        {"insufficient driver", 1, true, cudaErrorInsufficientDriver, 7},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.what);
        float* d = nullptr;
        // Allocated while the runtime still works, so the copy, the fill and the free below fail
        // because of the state and not because of a bad pointer.
        ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
        zefcu_hostrt::set_device_count(st.devices);
        zefcu_hostrt::set_insufficient_driver(st.insufficient_driver);

        // The sevens show which calls write to their output despite failing.
        int count = 7, dev = 7, sms = 7;
        void* p = nullptr;
        float h[4] = {};
        size_t free = 0, total = 0;
        cudaDeviceProp prop;
        const std::pair<const char*, std::function<cudaError_t()>> calls[] = {
            {"cudaGetDeviceCount", [&] { return cudaGetDeviceCount(&count); }},
            {"cudaGetDevice", [&] { return cudaGetDevice(&dev); }},
            {"cudaSetDevice", [] { return cudaSetDevice(0); }},
            {"cudaMalloc", [&] { return cudaMalloc(&p, 16); }},
            {"cudaMemcpy", [&] { return cudaMemcpy(h, d, sizeof h, cudaMemcpyDeviceToHost); }},
            {"cudaMemset", [&] { return cudaMemset(d, 0, sizeof h); }},
            {"launch",
             [&] {
                 const zefcu_hostrt::kernel_launch nothing{[](void*) {}, nullptr, nullptr, nullptr, 0};
                 return zefcu_hostrt::launch(dim3(1), dim3(1), 0, nullptr, nothing);
             }},
            {"cudaDeviceSynchronize", [] { return cudaDeviceSynchronize(); }},
            {"cudaFree", [&] { return cudaFree(d); }},
            {"cudaMemGetInfo", [&] { return cudaMemGetInfo(&free, &total); }},
            {"cudaGetDeviceProperties", [&] { return cudaGetDeviceProperties(&prop, 0); }},
            {"cudaDeviceGetAttribute",
             [&] { return cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, 0); }},
            {"cudaDeviceReset", [] { return cudaDeviceReset(); }},
            {"cudaGetLastError", [] { return cudaGetLastError(); }},
            {"cudaGetLastError again", [] { return cudaGetLastError(); }},
            {"cudaPeekAtLastError", [] { return cudaPeekAtLastError(); }},
        };
        // The table's order matters at its end: cudaGetLastError comes twice and is followed by a
        // peek, which shows that reading does not clear this error.
        for (const auto& [name, call] : calls) EXPECT_EQ(call(), st.error) << name;
        // Without a device the count is written as 0; with an insufficient driver the variable
        // keeps its 7.
        EXPECT_EQ(count, st.count);
        EXPECT_EQ(dev, 7);
        EXPECT_EQ(sms, 7);
        EXPECT_EQ(p, nullptr);

        // The working state has to be restored before the clean-up: the cudaFree in the table was
        // refused, so d is still allocated.
        zefcu_hostrt::set_device_count(1);
        zefcu_hostrt::set_insufficient_driver(false);
        // Once the runtime works again, the remembered error is an ordinary one: the first read
        // returns it and the second finds none.
        EXPECT_EQ(cudaGetLastError(), st.error);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(cudaFree(d), cudaSuccess);
    }
}

// The device count from the environment: every device below the count is
// usable, the count itself is not a device.  A value outside 0 .. 16 is
// refused with one line on stderr and the default, one device, is used.  The
// child processes inherit the variable at their start.
TEST_F(HostRuntime, DeviceCountFromTheEnvironmentIsBounded)
{
    // "2x" must be refused as a whole and not read as 2, and the twenty-digit number overflows a
    // 64-bit integer. Both fall back to one device.
    const struct {
        const char* value;
        int devices;
    } cases[] = {{"2", 2}, {"16", 16}, {"17", 1}, {"64", 1}, {"99999999999999999999", 1}, {"-3", 1}, {"2x", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Set in the parent before the death test, because the child is a new process that finds
        // the variable at its start.
        setenv("ZEFCU_HOSTRT_DEVICE_COUNT", c.value, 1);
        // The child reports the device count as its exit code. The codes 200 to 202 mark the step
        // that failed and cannot be mistaken for a count of at most 16.
        EXPECT_EXIT(
            {
                int n = -1;
                void* p = nullptr;
                if (cudaGetDeviceCount(&n) != cudaSuccess) _exit(200);
                if (cudaSetDevice(n) != cudaErrorInvalidDevice) _exit(201);
                cudaGetLastError();
                if (cudaSetDevice(n - 1) != cudaSuccess || cudaMalloc(&p, 16) != cudaSuccess ||
                    cudaFree(p) != cudaSuccess)
                    _exit(202);
                _exit(n);
            },
            testing::ExitedWithCode(c.devices), "");
        // Removed in each round, so that children started by later tests do not inherit it.
        unsetenv("ZEFCU_HOSTRT_DEVICE_COUNT");
    }
}

TEST_F(HostRuntime, TextsOfStartupAndLaunchErrorsAreTheRuntimes)
{
    // The codes are given as plain numbers, so the test pins the numeric values of the enumeration
    // as well as the names and texts.
    const struct {
        int code;
        const char* name;
        const char* text;
    } cases[] = {
        {35, "cudaErrorInsufficientDriver", "CUDA driver version is insufficient for CUDA runtime version"},
        {46, "cudaErrorDevicesUnavailable", "CUDA-capable device(s) is/are busy or unavailable"},
        {98, "cudaErrorInvalidDeviceFunction", "invalid device function"},
        {100, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
        {209, "cudaErrorNoKernelImageForDevice", "no kernel image is available for execution on the device"},
        {701, "cudaErrorLaunchOutOfResources", "too many resources requested for launch"},
        {702, "cudaErrorLaunchTimeout", "the launch timed out and was terminated"},
        {716, "cudaErrorMisalignedAddress", "misaligned address"},
        {12345, "unrecognized error code", "unrecognized error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(c.code)), c.name) << c.code;
        EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(c.code)), c.text) << c.code;
    }
}

}  // namespace

// ---- the worker pool

namespace {

// The first two CPUs of the process's mask (one when it has one).
cpu_set_t two_of_the_allowed_cpus(int* count)
{
    cpu_set_t allowed, chosen;
    CPU_ZERO(&chosen);
    *count = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
    for (int c = 0; c < CPU_SETSIZE && *count < 2; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &chosen);
            ++*count;
        }
    return chosen;
}

struct workers_case {
    const char* environment;  // ZEFCU_HOSTRT_WORKERS, nullptr: unset
    int expected;             // 0: the CPUs of the mask
};

}  // namespace

// Each child process starts without a pool, narrows its CPU mask as taskset
// would, and reports the pool size as its exit code.
TEST_F(HostRuntime, WorkersFollowTheAffinityMaskOrTheEnvironment)
{
    int allowed = 0;
    const cpu_set_t mask = two_of_the_allowed_cpus(&allowed);
    // With no CPU found, the empty mask could not be applied in the children and the expected
    // sizes would mean nothing.
    ASSERT_GE(allowed, 1);
    // A machine whose own cgroup grants fewer CPUs than the mask gets that many.
    const unsigned quota = zefcu_hostrt::detail::cgroup_quota_cpus("/proc/self/cgroup", "/sys/fs/cgroup");
    // A quota of 0 means that there is no limit. Otherwise the smaller of quota and mask wins: a
    // mask of two CPUs with a quota of one gives one worker.
    if (quota != 0 && quota < static_cast<unsigned>(allowed)) allowed = static_cast<int>(quota);
    // Values from 1 to 256 are taken. "0", "257", "2x" and the empty text are not, and give the
    // same pool size as an unset variable.
    const workers_case cases[] = {
        {nullptr, 0}, {"3", 3}, {"1", 1}, {"256", 256}, {"0", 0}, {"257", 0}, {"2x", 0}, {"", 0},
    };
    for (const workers_case& c : cases) {
        SCOPED_TRACE(c.environment ? c.environment : "(unset)");
        // The environment and the CPU mask are changed in the child only. Exit codes have eight
        // bits, so both sides are masked: 256 workers are reported and expected as 0.
        EXPECT_EXIT(
            {
                if (c.environment)
                    setenv("ZEFCU_HOSTRT_WORKERS", c.environment, 1);
                else
                    unsetenv("ZEFCU_HOSTRT_WORKERS");
                sched_setaffinity(0, sizeof mask, &mask);
                _exit(zefcu_hostrt::kernel_workers() & 0xFF);
            },
            testing::ExitedWithCode((c.expected ? c.expected : allowed) & 0xFF), "");
    }
}

// A made-up cgroup tree and the limit that should be found in it. Both the CPU and the memory test
// use it, and in both an expected 0 means no limit.
struct quota_case {
    const char* what;
    const char* self;                                  // the "0::" line's path
    // The group is a path below the tree's root, with the empty text for the root itself. Groups
    // that are not listed exist as directories but have no limit file.
    std::vector<std::pair<std::string, std::string>> limits;  // group -> the limit file's text
    unsigned long long expected;
};

// What read(self file, root) finds in a made-up cgroup tree where each group
// of c.limits has a file named file.
template <typename Read>
unsigned long long in_fake_cgroups(const quota_case& c, const char* file, Read read)
{
    // A writable array, since mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/zefcu_cgroup_XXXXXX";
    const std::string root = mkdtemp(tmpl);
    {
        std::ofstream self(root + "/self");
        // The first line belongs to another hierarchy and names a group that does not exist in the
        // tree; only the "0::" line may be followed. The enclosing braces close the file, and so
        // write it out, before it is read.
        self << "1:cpu:/legacy\n0::" << c.self << "\n";
    }
    EXPECT_EQ(std::system(("mkdir -p " + root + "/fs/a/b").c_str()), 0);
    // The temporary stream is closed at the end of each statement, so the limit is on disk before
    // the reader runs. Group "/a" with "cpu.max" becomes fs/a/cpu.max.
    for (const auto& l : c.limits) std::ofstream(root + "/fs" + l.first + "/" + file) << l.second << "\n";
    const unsigned long long found = read((root + "/self").c_str(), (root + "/fs").c_str());
    EXPECT_EQ(std::system(("rm -rf " + root).c_str()), 0);
    return found;
}

// A limit is a quota and a period, and their quotient is rounded up: 250000 / 100000 = 2.5 gives
// 3, and 50000 / 100000 gives 1 and not 0. The smallest value on the way from the process's group
// up to the root counts, so a parent with 1.5 CPUs beats a child with 4.
TEST_F(HostRuntime, CgroupQuotaLimitsTheWorkers)
{
    const quota_case cases[] = {
        {"no cpu.max anywhere", "/a/b", {}, 0},
        {"unlimited", "/a/b", {{"/a/b", "max 100000"}, {"/a", "max 100000"}}, 0},
        {"two and a half CPUs round up", "/a/b", {{"/a/b", "250000 100000"}}, 3},
        {"a parent is tighter", "/a/b", {{"/a/b", "400000 100000"}, {"/a", "150000 100000"}}, 2},
        {"the process's own group is tighter", "/a/b", {{"/a/b", "50000 100000"}, {"/a", "800000 100000"}}, 1},
        {"a process in the root group", "/", {{"", "300000 100000"}}, 3},
    };
    for (const quota_case& c : cases)
        EXPECT_EQ(in_fake_cgroups(c, "cpu.max", zefcu_hostrt::detail::cgroup_quota_cpus), c.expected) << c.what;
}

// Here the limit is a single number of bytes. As with the CPUs the tightest group wins, so a
// parent's 2 GiB overrides the 4 GiB of the process's own group, and "max" counts as no limit.
TEST_F(HostRuntime, CgroupMemoryLimitBoundsTheMemoryCap)
{
    const quota_case cases[] = {
        {"no memory.max anywhere", "/a/b", {}, 0},
        {"unlimited", "/a/b", {{"/a/b", "max"}, {"/a", "max"}}, 0},
        {"the process's own group", "/a/b", {{"/a/b", "1073741824"}, {"/a", "max"}}, 1ull << 30},
        {"a parent is tighter", "/a/b", {{"/a/b", "4294967296"}, {"/a", "2147483648"}}, 2ull << 30},
    };
    for (const quota_case& c : cases)
        EXPECT_EQ(in_fake_cgroups(c, "memory.max", zefcu_hostrt::detail::cgroup_memory_limit), c.expected)
            << c.what;
    // The default cap leaves the host half its memory: an allocation beyond
    // it is refused cleanly, not paid for by the process being killed.
    const size_t host = zefcu_hostrt::detail::host_memory_bytes();
    ASSERT_GT(host, 0u);
    // Half the host's memory, but no more than 8 GiB: a host with 12 GiB gets a cap of 6, one with
    // 32 GiB gets 8.
    EXPECT_EQ(zefcu_hostrt::memory_cap(), std::min(host / 2, size_t(8) << 30));
    void* p = nullptr;
    // The full host size is beyond the cap on any machine, since the cap is at most half of it.
    EXPECT_EQ(cudaMalloc(&p, host), cudaErrorMemoryAllocation);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
}

namespace {

// Guards ran_on, which the launching thread and the pool's workers fill at the same time.
std::mutex ran_on_mutex;
std::condition_variable ran_on_grew;
std::set<std::thread::id> ran_on;
// Set for a launch that should be shared out: the launching thread then waits
// (for a while) until another thread has joined, so that a launching thread
// fast enough to take every chunk before a busy machine wakes a worker does
// not pass for a pool that never helps.
std::thread::id launcher_waits_for_company;

// Called from inside kernels to record which host threads carry them out. The launching thread can
// be held here until a second one appears; the wait releases the mutex, so that the other thread
// can enter itself and wake it.
void note_thread()
{
    std::unique_lock<std::mutex> lock(ran_on_mutex);
    // A set, so a thread that runs many kernel threads still counts once.
    ran_on.insert(std::this_thread::get_id());
    // A default-constructed id belongs to no running thread, so nobody waits while the variable is
    // empty. The size is tested before waiting, so once a second thread has joined, later calls
    // return at once.
    if (std::this_thread::get_id() == launcher_waits_for_company)
        ran_on_grew.wait_for(lock, std::chrono::seconds(30), [] { return ran_on.size() > 1; });
    else
        ran_on_grew.notify_all();
}

// Every thread stores to its own slot without a bound check, so out must have as many elements as
// the grid has threads.
__global__ void note_thread_kf(int* out)
{
    note_thread();
    out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

// An operation for grid_stride_run, which calls step with the element indices. Nothing is
// accumulated along the way, so the state is empty and finish has nothing to do.
struct note_thread_op {
    int* out;
    int N;
    struct state {};
    long long count() const { return N; }
    state start(long long) const { return {}; }
    void step(state&, long long i) const
    {
        note_thread();
        out[i] = 1;
    }
    void finish(state&, long long) const {}
};

__global__ void note_thread_grid_stride_kf(int* out, int N) { zefcuda::grid_stride_run(note_thread_op{out, N}); }

}  // namespace

// Waking the pool costs more than a small launch's work: it runs on the
// launching thread.  A large one is shared out when there is more than one
// worker.
TEST_F(HostRuntime, SmallLaunchesRunOnTheCallingThread)
{
    struct launch_case {
        const char* what;
        bool grid_stride;
        unsigned nblocks, nthreads;
        int N;
        // The expected side of the threshold. A grid-stride launch is judged by its elements as
        // well: 1000 threads over 60000 elements are still small.
        bool small;
    };
    const launch_case cases[] = {
        {"one block of 256", false, 1, 256, 256, true},
        {"4095 threads", false, 4095, 1, 4095, true},
        {"grid-stride, 60000 elements", true, 10, 100, 60000, true},
        {"a million threads", false, 4096, 256, 4096 * 256, false},
        {"grid-stride, a million elements", true, 64, 256, 1 << 20, false},
    };
    for (const launch_case& c : cases) {
        SCOPED_TRACE(c.what);
        int* d = nullptr;
        ASSERT_EQ(cudaMalloc(&d, c.N * sizeof(int)), cudaSuccess);
        // Cleared without the mutex, which is possible because no launch is running between two
        // cases.
        ran_on.clear();
        // With a single worker there is nobody to share with, so waiting for company would only
        // run into the timeout.
        const bool shared_out = !c.small && zefcu_hostrt::kernel_workers() > 1;
        // Has to be set before the launch, as the kernel's threads read it while they run.
        launcher_waits_for_company = shared_out ? std::this_thread::get_id() : std::thread::id();
        if (c.grid_stride)
            launch(zefcuda::grid_stride_form<note_thread_op>{}, note_thread_grid_stride_kf, dim3(c.nblocks),
                   dim3(c.nthreads), d, c.N);
        else
            launch(note_thread_kf, dim3(c.nblocks), dim3(c.nthreads), d);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> h(c.N);
        ASSERT_EQ(cudaMemcpy(h.data(), d, c.N * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        // The filler of new memory is not 1, so an element that was never reached would lower the
        // count.
        EXPECT_EQ(std::count(h.begin(), h.end(), 1), c.N);
        cudaFree(d);
        if (c.small) {
            // The launching thread's id must be the only entry: even one worker that joined in
            // would fail this.
            EXPECT_EQ(ran_on, std::set<std::thread::id>{std::this_thread::get_id()});
        } else if (shared_out) {
            EXPECT_GT(ran_on.size(), 1u);
        }
        // Reset so that this thread is not made to wait in a later launch that is meant to stay on
        // it.
        launcher_waits_for_company = std::thread::id();
    }
}
