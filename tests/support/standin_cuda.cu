// Test controls on the CUDA backend: the real runtime has none of them, so the
// tests that need them skip and the leak check sees nothing.
#include "support/zefcu_test.hpp"

namespace zefcu_test {

bool standin() { return false; }
void reset_standin() {}
void set_device_count(int) {}
void fail_nth_malloc(int) {}
void fail_nth_memcpy(int) {}
void fail_next_launch() {}
size_t runtime_calls() { return 0; }
size_t live_allocations() { return 0; }
size_t live_bytes() { return 0; }

}  // namespace zefcu_test
