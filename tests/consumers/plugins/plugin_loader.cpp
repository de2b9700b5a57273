// Loads two plugins that each use the library (dlopen, RTLD_LOCAL) and checks
// that both work and share one runtime: the error one leaves is the one the
// other reads.
#include <dlfcn.h>

#include <cstdio>

namespace {

struct plugin {
    float (*sum)();
    void (*leave_error)();
    int (*take_error)();
};

bool load(const char* path, plugin& p)
{
    void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::printf("dlopen %s: %s\n", path, dlerror());
        return false;
    }
    p.sum = reinterpret_cast<float (*)()>(dlsym(h, "zefcu_plugin_sum"));
    p.leave_error = reinterpret_cast<void (*)()>(dlsym(h, "zefcu_plugin_leave_error"));
    p.take_error = reinterpret_cast<int (*)()>(dlsym(h, "zefcu_plugin_take_error"));
    return p.sum && p.leave_error && p.take_error;
}

}  // namespace

int main(int argc, char** argv)
{
    plugin a{}, b{};
    if (argc != 3 || !load(argv[1], a) || !load(argv[2], b)) return 2;
    const float sa = a.sum(), sb = b.sum();
    a.leave_error();
    const int seen_by_b = b.take_error(), left_for_a = a.take_error();
    std::printf("plugin a: sum %g\nplugin b: sum %g\n", sa, sb);
    std::printf("error left by a, read by b: %d, then by a: %d\n", seen_by_b, left_for_a);
    return sa == 10 && sb == 20 && seen_by_b == 2 && left_for_a == 0 ? 0 : 1;
}
