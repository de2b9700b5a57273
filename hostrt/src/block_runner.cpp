// The block runner: the threads of a block in order on the host stack, until
// one reaches a barrier or a warp function.  Then the block goes on fibers:
// the threads before it have ended, it keeps the host stack, and every later
// thread starts on a stack of its own.  A thread that must wait passes control
// to the next ready one (first in, first out); the thread that completes a
// barrier goes on and the others line up behind it in index order.
#include "block_runner.hpp"

#include "faults.hpp"
#include "fibers.hpp"
#include "shared_window.hpp"
#include "state.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace zefcu_hostrt::detail {

namespace {

enum class run_state : unsigned char { fresh, ready, at_barrier, at_warp, done };

struct warp_state {
    unsigned arrived = 0;  // lanes waiting in a warp function
    unsigned exited = 0;
    unsigned exited_before_meet = 0;  // lanes that had exited when the last meeting completed
    unsigned meets = 0;    // warp functions completed
    unsigned long long value[32];
    int source[32];
    // What each lane gets when its meeting completes.
    unsigned long long result[32];
    unsigned ballot[32];
    unsigned members[32];
};

struct block_state {
    const block_job* job = nullptr;
    bool active = false;
    bool on_fibers = false;
    unsigned threads = 0;
    unsigned current = 0;
    unsigned host_thread = 0;  // the kernel thread on the host stack
    unsigned done = 0;
    void* shared = nullptr;
    std::vector<run_state> state;
    std::vector<unsigned> ready;  // a ring of thread indices
    size_t ready_head = 0, ready_count = 0;
    // The barrier.
    unsigned arrived = 0;
    int accumulated = 0;
    int result = 0;
    unsigned barriers = 0;
    std::vector<warp_state> warps;
    block_contexts contexts;
};

thread_local block_state this_block;
// The same for the fault handler, set by the first block this host thread
// runs: a handler must not run the initialization of this_block (which
// registers its destructor, an allocation).
thread_local block_state* handler_block = nullptr;

uint3 thread_index(unsigned t)
{
    const dim3 d = blockDim;
    return {t % d.x, t / d.x % d.y, t / (d.x * d.y)};
}

std::string triple(unsigned x, unsigned y, unsigned z)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) + ")";
}

std::string thread_text(unsigned t)
{
    const uint3 i = thread_index(t);
    return "thread " + triple(i.x, i.y, i.z);
}

std::string block_text() { return "block " + triple(blockIdx.x, blockIdx.y, blockIdx.z); }

unsigned lanes_of_warp(const block_state& b, unsigned warp)
{
    const unsigned first = warp * 32;
    const unsigned n = std::min(32u, b.threads - first);
    return n == 32 ? ~0u : (1u << n) - 1u;
}

void end_block(block_state& b)
{
    b.active = false;
    end_shared();
}

// Ends the running kernel thread at its recovery point; the launch turns the
// fault into the device's sticky error.
[[noreturn]] void block_fault(block_state& b, cudaError_t error, const char* kind, const std::string& detail)
{
    if (b.on_fibers) b.contexts.abandon();
    end_block(b);
    kernel_thread& k = this_kernel_thread();
    k.fault = fault_record{};
    k.fault.error = error;
    std::snprintf(k.fault.what, sizeof k.fault.what, "%s", kind);
    std::snprintf(k.fault.detail, sizeof k.fault.detail, "%s", (block_text() + ": " + detail).c_str());
    if (!k.recovery) std::abort();
    siglongjmp(*k.recovery, 1);
}

[[noreturn]] void divergence(block_state& b, const std::string& detail)
{
    block_fault(b, cudaErrorLaunchFailure, "barrier divergence", detail);
}

// The host has no address space left to map what a block needs, found while
// the grid runs: too late for the clearable refusal a GPU gives at launch.
[[noreturn]] void out_of_resources(block_state& b, const char* what)
{
    block_fault(b, cudaErrorLaunchFailure, "no host memory", std::string("none left for ") + what);
}

void make_ready(block_state& b, unsigned t)
{
    b.state[t] = run_state::ready;
    size_t at = b.ready_head + b.ready_count++;
    if (at >= b.threads) at -= b.threads;
    b.ready[at] = t;
}

unsigned slot_of(const block_state& b, unsigned t) { return t == b.host_thread ? b.contexts.host_slot() : t; }

// Who waits where, for a block that cannot go on.
std::string waiting_text(const block_state& b)
{
    std::string barrier, warp;
    for (unsigned t = 0; t < b.threads; ++t) {
        if (b.state[t] == run_state::at_barrier && barrier.empty()) barrier = thread_text(t);
        if (b.state[t] == run_state::at_warp && warp.empty()) warp = thread_text(t);
    }
    if (!barrier.empty() && !warp.empty())
        return barrier + " waits at __syncthreads while " + warp + " waits in a warp function";
    return (barrier.empty() ? warp + " waits in a warp function" : barrier + " waits at __syncthreads") +
           " that no other thread of the block can reach";
}

// The next ready thread, now running: its indices are set.
unsigned take_ready(block_state& b)
{
    if (b.ready_count == 0) divergence(b, waiting_text(b));
    const unsigned t = b.ready[b.ready_head];
    if (++b.ready_head == b.threads) b.ready_head = 0;
    --b.ready_count;
    b.current = t;
    threadIdx = thread_index(t);
    return t;
}

// The running thread waits: control goes to the next ready one and comes back
// when this one is ready and its turn has come.
void wait_here(block_state& b, run_state why)
{
    const unsigned me = b.current;
    b.state[me] = why;
    const unsigned next = take_ready(b);
    b.contexts.switch_to(slot_of(b, me), slot_of(b, next));
}

// A thread has ended: returns the slot that runs next.
unsigned thread_ended(block_state& b, unsigned t)
{
    b.state[t] = run_state::done;
    ++b.done;
    warp_state& w = b.warps[t / 32];
    w.exited |= 1u << (t % 32);
    if (b.arrived > 0) divergence(b, thread_text(t) + " exited while other threads wait at __syncthreads");
    if (w.arrived != 0) {
        const unsigned lane = static_cast<unsigned>(__builtin_ctz(w.arrived));
        divergence(b, thread_text(t) + " exited while " + thread_text(t / 32 * 32 + lane) +
                          " waits for it in a warp function");
    }
    if (b.ready_count == 0 && b.done == b.threads) return b.contexts.host_slot();
    return slot_of(b, take_ready(b));
}

unsigned run_fiber_thread(void* arg, unsigned slot)
{
    block_state& b = *static_cast<block_state*>(arg);
    b.job->body(b.job->frame);
    return thread_ended(b, slot);
}

// The running thread is the first of the block to wait: the block goes on
// fibers from here.
void go_on_fibers(block_state& b)
{
    const unsigned me = b.current;
    b.on_fibers = true;
    b.warps.assign((b.threads + 31) / 32, warp_state{});
    b.host_thread = me;
    b.done = me;
    b.state.assign(b.threads, run_state::fresh);
    for (unsigned t = 0; t < me; ++t) {
        b.state[t] = run_state::done;
        b.warps[t / 32].exited |= 1u << (t % 32);
    }
    for (warp_state& w : b.warps) w.exited_before_meet = w.exited;
    b.ready.resize(b.threads);
    b.ready_head = b.ready_count = 0;
    for (unsigned t = me + 1; t < b.threads; ++t) make_ready(b, t);
    if (!b.contexts.begin(b.threads, run_fiber_thread, &b)) out_of_resources(b, "the stacks of its threads");
}

// The host thread's kernel thread has ended: the host stack runs the block's
// other threads to their end.
void finish_on_host(block_state& b)
{
    const unsigned next = thread_ended(b, b.host_thread);
    if (next != b.contexts.host_slot()) b.contexts.switch_to(b.contexts.host_slot(), next);
}

}  // namespace

void run_block(const block_job& job)
{
    block_state& b = this_block;
    handler_block = &b;
    const dim3 d = blockDim;
    b.job = &job;
    b.threads = d.x * d.y * d.z;
    b.on_fibers = false;
    b.arrived = 0;
    b.accumulated = 0;
    b.barriers = 0;
    b.shared = begin_shared(job.shared_bytes, job.kernel);
    b.active = true;
    if (!b.shared && job.shared_bytes > 0) out_of_resources(b, "its dynamic shared memory");
    unsigned t = 0;
    for (unsigned z = 0; z < d.z; ++z)
        for (unsigned y = 0; y < d.y; ++y)
            for (unsigned x = 0; x < d.x; ++x, ++t) {
                b.current = t;
                threadIdx = {x, y, z};
                job.body(job.frame);
                if (b.on_fibers) {
                    finish_on_host(b);
                    end_block(b);
                    return;
                }
            }
    end_block(b);
}

void leave_block_for_fault()
{
    if (!handler_block || !handler_block->active) return;
    block_state& b = *handler_block;
    if (b.on_fibers) b.contexts.abandon();
    end_block(b);
}

void block_fault_landed() { landed_after_fault(); }

bool current_block_clock(block_clock* out)
{
    if (!handler_block || !handler_block->active) return false;
    const block_state& b = *handler_block;
    out->thread = b.current;
    out->barriers = b.barriers;
    out->warp_meets = warp_meets_of(b.current);
    return true;
}

unsigned warp_meets_of(unsigned thread)
{
    const block_state& b = *handler_block;
    return b.on_fibers ? b.warps[thread / 32].meets : 0;
}

}  // namespace zefcu_hostrt::detail

namespace zefcu_hostrt {

using namespace detail;

int block_barrier(barrier_kind kind, int predicate)
{
    block_state& b = this_block;
    const int p = predicate != 0;
    if (!b.active || b.threads == 1) return p;
    if (!b.on_fibers) go_on_fibers(b);
    if (b.done > 0) {
        unsigned gone = 0;
        while (b.state[gone] != run_state::done) ++gone;
        divergence(b, thread_text(b.current) + " waits at __syncthreads, which " + thread_text(gone) +
                          " exited without reaching");
    }
    if (kind == barrier_count || b.arrived == 0) {
        b.accumulated = b.arrived == 0 ? p : b.accumulated + p;
    } else {
        b.accumulated = kind == barrier_and ? (b.accumulated & p) : (b.accumulated | p);
    }
    if (++b.arrived < b.threads) {
        wait_here(b, run_state::at_barrier);
        return b.result;
    }
    b.result = b.accumulated;
    b.arrived = 0;
    ++b.barriers;
    for (unsigned t = 0; t < b.threads; ++t)
        if (b.state[t] == run_state::at_barrier) make_ready(b, t);
    return b.result;
}

warp_answer warp_meet(const char* function, unsigned mask, unsigned long long value, int source_lane)
{
    block_state& b = this_block;
    if (!b.active) return {value, value != 0 ? 1u : 0u, 1u};
    const unsigned me = b.current;
    const unsigned lane = me % 32, bit = 1u << lane;
    const unsigned members = (mask & lanes_of_warp(b, me / 32)) | bit;
    if (members == bit) return {value, value != 0 ? bit : 0u, bit};
    if (!b.on_fibers) go_on_fibers(b);
    warp_state& w = b.warps[me / 32];
    if (members & w.exited) {
        const unsigned gone = static_cast<unsigned>(__builtin_ctz(members & w.exited));
        divergence(b, thread_text(me) + " waits in " + function + " for " + thread_text(me / 32 * 32 + gone) +
                          ", which has exited");
    }
    w.value[lane] = value;
    w.source[lane] = source_lane;
    w.arrived |= bit;
    if ((w.arrived & members) != members) {
        wait_here(b, run_state::at_warp);
        return {w.result[lane], w.ballot[lane], w.members[lane]};
    }
    unsigned ballot = 0;
    for (unsigned l = 0; l < 32; ++l)
        if ((members >> l & 1u) && w.value[l] != 0) ballot |= 1u << l;
    for (unsigned l = 0; l < 32; ++l) {
        if (!(members >> l & 1u)) continue;
        const int s = w.source[l];
        w.result[l] = s >= 0 && (members >> s & 1u) ? w.value[s] : w.value[l];
        w.ballot[l] = ballot;
        w.members[l] = members;
        if (l != lane) make_ready(b, me / 32 * 32 + l);
    }
    w.arrived &= ~members;
    w.exited_before_meet = w.exited;
    ++w.meets;
    return {w.result[lane], ballot, members};
}

unsigned active_lanes()
{
    const block_state& b = this_block;
    if (!b.active) return 1u;
    // Lanes run one after the other where a GPU runs them together: a lane
    // that has exited since the warp last met was still converged with the
    // others there.
    const unsigned me = b.current;
    const unsigned lanes = lanes_of_warp(b, me / 32);
    return b.on_fibers ? lanes & ~b.warps[me / 32].exited_before_meet : lanes;
}

void* dynamic_shared_memory() { return this_block.shared; }

}  // namespace zefcu_hostrt
