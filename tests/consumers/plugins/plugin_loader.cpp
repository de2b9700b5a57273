// Loads two plugins that each use the library (dlopen, RTLD_LOCAL) and checks
// that both work and share one runtime: the error one leaves is the one the
// other reads.
#include <dlfcn.h>

#include <cstdio>
#include <vector>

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
    if (p.sum && p.leave_error && p.take_error) return true;
    std::printf("dlopen %s: no zefcu_plugin_ entry points\n", path);
    return false;
}

}  // namespace

// plugin_loader PLUGIN PLUGIN [PLUGIN...]: a line with each plugin's sum, then
// the error the first leaves as the second reads it (and then the first).
int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    std::vector<plugin> plugins(argc - 1);
    for (int i = 1; i < argc; ++i)
        if (!load(argv[i], plugins[i - 1])) return 2;
    bool ok = true;
    for (size_t i = 0; i < plugins.size(); ++i) {
        const float sum = plugins[i].sum();
        std::printf("plugin %c: sum %g\n", char('a' + i), sum);
        ok &= sum == 10.0f * (i + 1);
    }
    plugins[0].leave_error();
    const int seen_by_b = plugins[1].take_error(), left_for_a = plugins[0].take_error();
    std::printf("error left by a, read by b: %d, then by a: %d\n", seen_by_b, left_for_a);
    return ok && seen_by_b == 2 && left_for_a == 0 ? 0 : 1;
}
