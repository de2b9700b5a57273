// What the host gives the stand-in: how many host threads run kernels (the
// CPUs the process may run on, or what the environment asks for), and how
// much memory the process may use.
#include "environment.hpp"
#include "state.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace zefcu_hostrt::detail {

namespace {

constexpr unsigned max_kernel_threads = 256;

unsigned affinity_cpus()
{
    for (size_t ncpus = 1024; ncpus <= (1u << 20); ncpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(ncpus);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(ncpus);
        const int got = sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
        if (errno != EINVAL) break;  // EINVAL: a larger mask is needed
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// The smallest nonzero limit that limit_in(file of a group) gives, from the
// process's cgroup v2 group (the "0::" line of self_cgroup, below
// cgroup_root) up to the root; 0 when none limits.
template <typename Limit>
unsigned long long tightest_cgroup_limit(const char* self_cgroup, const char* cgroup_root, const char* file,
                                         Limit limit_in)
{
    std::ifstream self(self_cgroup);
    std::string line, path;
    while (std::getline(self, line))
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    if (path.empty()) return 0;
    unsigned long long tightest = 0;
    for (;;) {
        std::ifstream f(cgroup_root + (path == "/" ? std::string() : path) + "/" + file);
        const unsigned long long n = limit_in(f);
        if (n != 0 && (tightest == 0 || n < tightest)) tightest = n;
        if (path == "/" || path.empty()) break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return tightest;
}

}  // namespace

unsigned cgroup_quota_cpus(const char* self_cgroup, const char* cgroup_root)
{
    return static_cast<unsigned>(
        tightest_cgroup_limit(self_cgroup, cgroup_root, "cpu.max", [](std::ifstream& f) -> unsigned long long {
            std::string quota;
            unsigned long long period = 0;
            if (!(f >> quota >> period) || quota == "max" || period == 0) return 0;
            const unsigned long long q = std::strtoull(quota.c_str(), nullptr, 10);
            const unsigned long long cpus = q == 0 ? 1 : (q + period - 1) / period;
            return std::min<unsigned long long>(cpus, max_kernel_threads);
        }));
}

unsigned long long cgroup_memory_limit(const char* self_cgroup, const char* cgroup_root)
{
    return tightest_cgroup_limit(self_cgroup, cgroup_root, "memory.max", [](std::ifstream& f) {
        std::string max;
        if (!(f >> max) || max == "max") return 0ull;
        return std::strtoull(max.c_str(), nullptr, 10);
    });
}

size_t host_memory_bytes()
{
    static const size_t bytes = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        unsigned long long n = pages > 0 ? static_cast<unsigned long long>(pages) * page_size() : 0;
        const unsigned long long limit = cgroup_memory_limit("/proc/self/cgroup", "/sys/fs/cgroup");
        if (limit != 0 && (n == 0 || limit < n)) n = limit;
        return static_cast<size_t>(n);
    }();
    return bytes;
}

namespace {

// ZEFCU_HOSTRT_WORKERS=n (1 <= n <= 256) decides; 0 for none.
unsigned workers_from_environment()
{
    return static_cast<unsigned>(environment_integer("ZEFCU_HOSTRT_WORKERS", 1, max_kernel_threads, 0,
                                                     "as many workers as CPUs the process may use"));
}

unsigned host_threads_for_kernels()
{
    static const unsigned n = [] {
        if (const unsigned e = workers_from_environment()) return e;
        unsigned cpus = std::min(affinity_cpus(), max_kernel_threads);
        const unsigned quota = cgroup_quota_cpus("/proc/self/cgroup", "/sys/fs/cgroup");
        if (quota != 0 && quota < cpus) cpus = quota;
        return cpus < 1 ? 1u : cpus;
    }();
    return n;
}

}  // namespace

int kernel_worker_count() { return static_cast<int>(host_threads_for_kernels()); }

namespace {

// Both are made at first use (the environment may be set until then), which
// may be on another thread at a fork.
const bool counted_before_fork = (settle_before_fork([] {
                                      host_threads_for_kernels();
                                      host_memory_bytes();
                                  }),
                                  true);

}  // namespace

}  // namespace zefcu_hostrt::detail
