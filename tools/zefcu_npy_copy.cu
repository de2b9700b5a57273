// Reads a .npy file with npy_read and writes it again with npy_write, for the
// Python round-trip tests against NumPy:
//   zefcu_npy_copy [--device] TYPE IN OUT
// TYPE is a NumPy type name (int8 ... uint64, float32, float64, complex64,
// complex128); --device goes through npy_read_device and npy_write_device.
// Exits with 0, 1 when a step failed (its line is on stderr), 2 on misuse.
#include <zefculib2.hpp>

#include "zefcu_tool.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename T>
int copy(const std::string& in, const std::string& out, bool device)
{
    std::vector<std::size_t> shape;
    if (device) {
        zefcuda::device_buffer<T> d;
        if (zefcuda::npy_read_device(in, &d, &shape) != zefcuda::npy_ok) return 1;
        return zefcuda::npy_write_device(out, d.data(), shape) == zefcuda::npy_ok ? 0 : 1;
    }
    std::vector<T> v;
    if (zefcuda::npy_read(in, &v, &shape) != zefcuda::npy_ok) return 1;
    return zefcuda::npy_write(out, v.data(), shape) == zefcuda::npy_ok ? 0 : 1;
}

struct entry {
    const char* name;
    int (*copy)(const std::string&, const std::string&, bool);
};

const entry types[] = {
    {"int8", copy<std::int8_t>},       {"int16", copy<std::int16_t>},   {"int32", copy<std::int32_t>},
    {"int64", copy<std::int64_t>},     {"uint8", copy<std::uint8_t>},   {"uint16", copy<std::uint16_t>},
    {"uint32", copy<std::uint32_t>},   {"uint64", copy<std::uint64_t>}, {"float32", copy<float>},
    {"float64", copy<double>},         {"complex64", copy<zefcuda::cmp::cucomp64>},
    {"complex128", copy<zefcuda::cmp::cucomp128>},
};

}  // namespace

int main(int argc, char** argv)
{
    if (zefcu_tool_version("zefcu_npy_copy", argc, argv)) return 0;
    const bool device = argc > 1 && std::strcmp(argv[1], "--device") == 0;
    if (argc != 4 + device) {
        std::fprintf(stderr, "usage: zefcu_npy_copy [--device] TYPE IN OUT\n");
        return 2;
    }
    const char* type = argv[1 + device];
    for (const entry& e : types)
        if (std::strcmp(e.name, type) == 0) return e.copy(argv[2 + device], argv[3 + device], device);
    std::fprintf(stderr, "zefcu_npy_copy: unknown type %s\n", type);
    return 2;
}
