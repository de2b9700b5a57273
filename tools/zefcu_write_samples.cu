// Writes small ndarray and .npy files for the Python round-trip tests:
//   zefcu_write_samples DIR
// DIR/records.f32 holds float records of shapes (2, 3), (4), (3, 0) and ();
// DIR/records.i32 one int record of shape (2, 2); DIR/*.npy one file per type.
// Element k of every array is k (times 0.5 for the floating types).
#include <zefculib2.hpp>

#include "zefcu_tool.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

template <typename T>
zefcuda::cuarray<T> counting(int n, T scale)
{
    zefcuda::cuarray<T> a;
    if (n > 0) a.resize(n);
    for (int k = 0; k < n; ++k) a.data[k] = static_cast<T>(k) * scale;
    return a;
}

zefcuda::cuarray<int> shape_of(const std::vector<int>& extents)
{
    zefcuda::cuarray<int> s;
    if (!extents.empty()) s.resize(static_cast<int>(extents.size()));
    for (size_t i = 0; i < extents.size(); ++i) s.data[i] = extents[i];
    return s;
}

int product(const std::vector<int>& extents)
{
    int n = 1;
    for (int e : extents) n *= e;
    return n;
}

template <typename T, typename Writer>
bool write_file(const std::string& path, const std::vector<std::vector<int>>& shapes, T scale,
                Writer writer)
{
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) {
        std::fprintf(stderr, "zefcu_write_samples: cannot open %s\n", path.c_str());
        return false;
    }
    for (const auto& extents : shapes) {
        zefcuda::cuarray<int> shape = shape_of(extents);
        zefcuda::cuarray<T> data = counting<T>(product(extents), scale);
        writer(fp, &shape, &data);
    }
    return std::fclose(fp) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (zefcu_tool_version("zefcu_write_samples", argc, argv)) return 0;
    if (argc != 2) {
        std::fprintf(stderr, "usage: zefcu_write_samples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    using zefcuda::fwrite_ndarray;
    using zefcuda::fwrite_npy;
    bool ok = true;
    ok &= write_file<float>(dir + "/records.f32", {{2, 3}, {4}, {3, 0}, {}}, 0.5f,
                            fwrite_ndarray<float>);
    ok &= write_file<int>(dir + "/records.i32", {{2, 2}}, 1, fwrite_ndarray<int>);
    ok &= write_file<float>(dir + "/float32.npy", {{2, 3}}, 0.5f, fwrite_npy<float>);
    ok &= write_file<double>(dir + "/float64.npy", {{4}}, 0.5, fwrite_npy<double>);
    ok &= write_file<int>(dir + "/int32.npy", {{2, 2, 2}}, 1, fwrite_npy<int>);
    ok &= write_file<float>(dir + "/empty.npy", {{3, 0}}, 0.5f, fwrite_npy<float>);
    ok &= write_file<double>(dir + "/scalar.npy", {{}}, 0.5, fwrite_npy<double>);
    return ok ? 0 : 1;
}
