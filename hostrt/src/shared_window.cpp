// Dynamic shared memory, and the race check on it.
//
// Each host thread that runs blocks has a window as large as the most dynamic
// shared memory a launch may ask for, between two inaccessible megabytes (far
// beyond what a GPU gives any block); a block's memory ends at the upper one.  Under ZEFCU_HOSTRT_RACECHECK=1 the block's
// pages are closed while it runs: every access faults, the handler checks it
// against the last write of the word, opens the page and single-steps the
// access (the trap flag), and the trap that follows closes the page again.
#include "shared_window.hpp"

#include "block_runner.hpp"
#include "environment.hpp"
#include "faults.hpp"
#include "protection.hpp"
#include "state.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace zefcu_hostrt::detail {

namespace {

// An access of a thread, and when: the barriers of the block and the warp
// functions of the thread's warp completed before it.
struct access_note {
    unsigned thread = 0;  // thread index + 1; 0: none
    unsigned barriers = 0;
    unsigned warp_meets = 0;
};

// The last write and the last read of a 4-byte word since the block began.
struct word_note {
    access_note write, read;
    bool reported = false;
};

struct window {
    char* data = nullptr;  // window bytes, between the guard pages
    char* end = nullptr;
    char* block_start = nullptr;
    size_t block_bytes = 0;
    // Race check.
    bool closed = false;
    char* closed_from = nullptr;
    void (*kernel)() = nullptr;
    std::string kernel_name;
    std::vector<word_note> notes;
    uintptr_t open_pages[4] = {};
    unsigned open_count = 0;
    unsigned reports = 0;
};

thread_local window this_window;
// The same for the signal handlers: a plain pointer, set once the window is
// mapped, so that a handler never runs the initialization of this_window
// (which registers its destructor, an allocation).
thread_local window* handler_window = nullptr;

// Reports per block, so that a racy loop does not flood the output.
constexpr unsigned max_reports = 16;

bool racecheck_on()
{
    static const bool on =
        environment_choice("ZEFCU_HOSTRT_RACECHECK", {"0", "1"}, 0, "no race check") == 1;
    return on;
}

const bool racecheck_read_before_fork = (settle_before_fork([] { racecheck_on(); }), true);

constexpr size_t guard_bytes = 1 << 20;

size_t window_bytes()
{
    const size_t page = page_size();
    return (max_dynamic_shared_bytes() + page - 1) / page * page;
}

bool map_window(window& w)
{
    void* p = mmap(nullptr, window_bytes() + 2 * guard_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    char* data = static_cast<char*>(p) + guard_bytes;
    if (mprotect(data, window_bytes(), PROT_READ | PROT_WRITE) != 0) {
        munmap(p, window_bytes() + 2 * guard_bytes);
        return false;
    }
    w.data = data;
    w.end = data + window_bytes();
    return true;
}

struct sigaction previous_trap;

void set_trap_flag(void* context, bool on)
{
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    constexpr greg_t trap_flag = 0x100;
    if (on)
        uc->uc_mcontext.gregs[REG_EFL] |= trap_flag;
    else
        uc->uc_mcontext.gregs[REG_EFL] &= ~trap_flag;
#else
    (void)context;
    (void)on;
#endif
}

bool is_write(const void* context)
{
#if defined(__x86_64__)
    return (static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
    (void)context;
    return false;
#endif
}

// The single-stepped access is done: its pages close again.
void on_trap(int sig, siginfo_t*, void* context)
{
    if (!handler_window || handler_window->open_count == 0) {
        sigaction(sig, &previous_trap, nullptr);
        raise(sig);
        return;
    }
    window& w = *handler_window;
    for (unsigned i = 0; i < w.open_count; ++i)
        if (w.closed) mprotect(reinterpret_cast<void*>(w.open_pages[i]), page_size(), PROT_NONE);
    w.open_count = 0;
    set_trap_flag(context, false);
}

void install_trap_handler()
{
    static std::once_flag once;
    std::call_once(once, [] { install_signal_handler(SIGTRAP, on_trap, &previous_trap); });
}

void report_race(window& w, const block_clock& c, const access_note& n, bool other_wrote, uintptr_t address,
                 bool write)
{
    const dim3 d = blockDim;
    const auto x = [&](unsigned t) { return t % d.x; };
    const auto y = [&](unsigned t) { return t / d.x % d.y; };
    const auto z = [&](unsigned t) { return t / (d.x * d.y); };
    const unsigned other = n.thread - 1;
    char msg[640];
    std::snprintf(msg, sizeof msg,
                  "zefcu_hostrt: race on shared memory in kernel %s, block (%u,%u,%u): thread (%u,%u,%u) %s "
                  "0x%llx (byte %lld of the block's dynamic shared memory), which thread (%u,%u,%u) %s "
                  "with no barrier between them\n",
                  w.kernel_name.c_str(), blockIdx.x, blockIdx.y, blockIdx.z, x(c.thread), y(c.thread),
                  z(c.thread), write ? "writes" : "reads", static_cast<unsigned long long>(address),
                  static_cast<long long>(address - reinterpret_cast<uintptr_t>(w.block_start)), x(other),
                  y(other), z(other), other_wrote ? "wrote" : "read");
    write_stderr(msg);
}

void check_access(window& w, uintptr_t address, bool write)
{
    block_clock c;
    if (!current_block_clock(&c)) return;
    const size_t word = (address - reinterpret_cast<uintptr_t>(w.block_start)) / 4;
    if (word >= w.notes.size()) return;
    word_note& n = w.notes[word];
    // Another thread's access since the last barrier; lanes of one warp are
    // also ordered by the warp functions between them.
    const auto unordered = [&](const access_note& a) {
        if (a.thread == 0 || a.thread - 1 == c.thread || a.barriers != c.barriers) return false;
        return !((a.thread - 1) / 32 == c.thread / 32 && warp_meets_of(a.thread - 1) != a.warp_meets);
    };
    const bool after_write = unordered(n.write);
    const bool after_read = write && !after_write && unordered(n.read);
    if ((after_write || after_read) && !n.reported && w.reports < max_reports) {
        n.reported = true;
        ++w.reports;
        report_race(w, c, after_write ? n.write : n.read, after_write, address, write);
    }
    (write ? n.write : n.read) = access_note{c.thread + 1, c.barriers, c.warp_meets};
}

}  // namespace

void* begin_shared(size_t bytes, void (*kernel)())
{
    window& w = this_window;
    // Without dynamic shared memory any access to it faults, at null.
    if (bytes == 0) {
        w.block_bytes = 0;
        return nullptr;
    }
    if (!w.data && !map_window(w)) return nullptr;
    handler_window = &w;
    w.block_bytes = bytes;
    w.block_start = w.end - (bytes + 15) / 16 * 16;
    if (!racecheck_on()) return w.block_start;
    install_trap_handler();
    install_fault_handler();
    if (kernel != w.kernel) {
        w.kernel = kernel;
        w.kernel_name = function_name(reinterpret_cast<const void*>(kernel));
    }
    w.notes.assign((bytes + 3) / 4, word_note{});
    w.reports = 0;
    w.open_count = 0;
    const size_t page = page_size();
    w.closed_from = w.data + (w.block_start - w.data) / page * page;
    w.closed = mprotect(w.closed_from, static_cast<size_t>(w.end - w.closed_from), PROT_NONE) == 0;
    return w.block_start;
}

void end_shared()
{
    window& w = this_window;
    if (!w.closed) return;
    mprotect(w.closed_from, static_cast<size_t>(w.end - w.closed_from), PROT_READ | PROT_WRITE);
    w.closed = false;
    w.open_count = 0;
}

void note_shared_address(fault_record& f)
{
    if (!handler_window) return;
    const window& w = *handler_window;
    const auto data = reinterpret_cast<uintptr_t>(w.data), end = reinterpret_cast<uintptr_t>(w.end);
    if (!w.data || f.address < data - guard_bytes || f.address >= end + guard_bytes) return;
    f.in_shared = true;
    f.shared_offset = static_cast<long long>(f.address - reinterpret_cast<uintptr_t>(w.block_start));
    f.shared_bytes = w.block_bytes;
}

bool racecheck_access(uintptr_t address, void* context)
{
    if (!handler_window) return false;
    window& w = *handler_window;
    const auto from = reinterpret_cast<uintptr_t>(w.closed_from), end = reinterpret_cast<uintptr_t>(w.end);
    if (!w.closed || address < from || address >= end || w.open_count == 4) return false;
    if (address >= reinterpret_cast<uintptr_t>(w.block_start)) check_access(w, address, is_write(context));
    const uintptr_t page = address / page_size() * page_size();
    if (mprotect(reinterpret_cast<void*>(page), page_size(), PROT_READ | PROT_WRITE) != 0) return false;
    w.open_pages[w.open_count++] = page;
    set_trap_flag(context, true);
    return true;
}

}  // namespace zefcu_hostrt::detail
