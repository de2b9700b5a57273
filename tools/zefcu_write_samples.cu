// Writes small ndarray and .npy files for the Python round-trip tests:
//   zefcu_write_samples DIR
// DIR/records.f32 holds float records of shapes (2, 3), (4), (3, 0) and ();
// DIR/records.i32 one int record of shape (2, 2); DIR/*.npy one file per type.
// Element k of every array is k (times 0.5 for the floating types).
// DIR/philox_<kind>_<case>.npy hold the philox fills of 1001 values from
// seed 0x0123456789ABCDEF at the offsets of philox_cases (tools/philox.py
// recomputes them); the raw words are stored as int32.
#include <zefculib2.hpp>

#include "zefcu_tool.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Opens path for writing, runs write(fp) and closes it: true when write says
// so and the file closed cleanly.
template <typename Write>
bool write_to(const std::string& path, Write write)
{
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) {
        std::fprintf(stderr, "zefcu_write_samples: cannot open %s\n", path.c_str());
        return false;
    }
    const bool written = write(fp);
    return std::fclose(fp) == 0 && written;
}

template <typename T, typename Writer>
bool write_file(const std::string& path, const std::vector<std::vector<int>>& shapes, T scale,
                Writer writer)
{
    return write_to(path, [&](std::FILE* fp) {
        bool written = true;
        for (const auto& extents : shapes) {
            zefcuda::cuarray<int> shape = shape_of(extents);
            zefcuda::cuarray<T> data = counting<T>(product(extents), scale);
            written = written && writer(fp, &shape, &data) == 1;  // the writer printed why not
        }
        return written;
    });
}

struct philox_case {
    const char* name;
    unsigned long long offset;
};
// A carry into the block's high word, and the wrap of the value index.
const philox_case philox_cases[] = {{"carry", 0x3FFFFFFFDull}, {"wrap", ~0ull - 4}};
constexpr unsigned long long philox_seed = 0x0123456789ABCDEFull;
constexpr int philox_count = 1001;

// Fills a device buffer of Dev with fill(buffer, offset), copies it into an
// array of Host (the same bits) and writes that as a .npy file.
template <typename Dev, typename Host, typename Fill>
bool write_philox(const std::string& path, unsigned long long offset, Fill fill)
{
    static_assert(sizeof(Dev) == sizeof(Host), "write_philox: the copy keeps the bits");
    Dev* d = nullptr;
    if (cudaMalloc(&d, sizeof(Dev) * philox_count) != cudaSuccess) return false;
    fill(d, offset);
    zefcuda::cuarray<Host> values;
    values.resize(philox_count);
    const bool copied = cudaMemcpy(values.data, d, sizeof(Dev) * philox_count, cudaMemcpyDeviceToHost) ==
                        cudaSuccess;
    cudaFree(d);
    if (!copied) return false;
    return write_to(path, [&](std::FILE* fp) {
        zefcuda::cuarray<int> shape = shape_of({philox_count});
        return zefcuda::fwrite_npy(fp, &shape, &values) == 1;
    });
}

bool write_philox_fills(const std::string& dir)
{
    using zefcuda::dbuff_rand_philox;
    using zefcuda::dbuff_rand_philoxn;
    using u64 = unsigned long long;
    bool ok = true;
    for (const philox_case& c : philox_cases) {
        const std::string stem = dir + "/philox_";
        const std::string tail = std::string("_") + c.name + ".npy";
        ok &= write_philox<unsigned, int>(stem + "words" + tail, c.offset, [](unsigned* d, u64 o) {
            dbuff_rand_philox(d, philox_count, philox_seed, o);
        });
        ok &= write_philox<float, float>(stem + "uniformf" + tail, c.offset, [](float* d, u64 o) {
            dbuff_rand_philox(d, philox_count, philox_seed, o);
        });
        ok &= write_philox<double, double>(stem + "uniformd" + tail, c.offset, [](double* d, u64 o) {
            dbuff_rand_philox(d, philox_count, philox_seed, o);
        });
        ok &= write_philox<float, float>(stem + "normalf" + tail, c.offset, [](float* d, u64 o) {
            dbuff_rand_philoxn(d, philox_count, philox_seed, o);
        });
        ok &= write_philox<double, double>(stem + "normald" + tail, c.offset, [](double* d, u64 o) {
            dbuff_rand_philoxn(d, philox_count, philox_seed, o);
        });
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* tool = "zefcu_write_samples";
    if (zefcu_tool_version(tool, argc, argv)) return 0;
    if (zefcu_tool_help(argc, argv)) {
        std::printf("usage: zefcu_write_samples DIR\n"
                    "       zefcu_write_samples --help | --version\n"
                    "Writes the small ndarray and .npy files that the Python tools' tests read back.\n"
                    "Files, in the existing folder DIR: records.f32 (float records of shapes (2, 3), (4),\n"
                    "(3, 0) and ()), records.i32 (one int record of shape (2, 2)), float32.npy,\n"
                    "float64.npy, int32.npy, empty.npy, scalar.npy (element k is k, times 0.5 for the\n"
                    "floating types) and philox_<kind>_<case>.npy (1001 values of the Philox fills).\n"
                    "Exit status: 0 when every file was written, 1 when one was not, 2 for a usage error.\n");
        return zefcu_tool_output_written(tool) ? 0 : 1;
    }
    if (argc != 2) return zefcu_tool_usage_error(tool, "expects one folder, DIR (see --help)");
    if (argv[1][0] == '-') return zefcu_tool_unknown_argument(tool, argv[1]);
    const std::string dir = argv[1];
    // One line for a folder that is not there, rather than one per file.
    struct stat st;
    const int err = stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err) {
        std::fprintf(stderr, "%s: cannot write in %s: %s\n", tool, dir.c_str(), std::strerror(err));
        return 1;
    }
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
    ok &= write_philox_fills(dir);
    return zefcu_tool_output_written(tool) && ok ? 0 : 1;
}
