#include "support/zefcu_test.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace zefcuda;
using zefcu_test::capture_stderr;
using zefcu_test::lines;

namespace {

using shape_t = std::vector<std::size_t>;

// A file name in a directory of the test's own, removed with it.
class npy_dir {
public:
    npy_dir()
    {
        char tmpl[] = "/tmp/zefcu_npy_XXXXXX";
        const char* d = mkdtemp(tmpl);
        EXPECT_NE(d, nullptr);
        root_ = d ? d : "/tmp";
    }
    ~npy_dir()
    {
        for (const std::string& f : files_) std::remove(f.c_str());
        rmdir(root_.c_str());
    }
    std::string file(const std::string& name)
    {
        files_.push_back(root_ + "/" + name);
        return files_.back();
    }

private:
    std::string root_;
    std::vector<std::string> files_;
};

std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::size_t product(const shape_t& shape)
{
    std::size_t n = 1;
    for (std::size_t e : shape) n *= e;
    return n;
}

// The header numpy.save writes: "\x93NUMPY", version 1.0, the length, the
// dict, then spaces and a newline up to 64 bytes past the length field.
std::string numpy_header(const std::string& dict)
{
    const std::size_t total = (10 + dict.size() + 1 + 63) / 64 * 64;
    std::string h = std::string("\x93NUMPY\x01\x00", 8);
    const std::size_t len = total - 10;
    h += static_cast<char>(len & 0xFF);
    h += static_cast<char>(len >> 8);
    h += dict;
    h.append(total - h.size() - 1, ' ');
    return h + '\n';
}

// ---- writing

TEST(Npy, WritesTheHeaderNumpySaveWrites)
{
    npy_dir dir;
    const std::string path = dir.file("a.npy");
    // numpy.save's headers for these arrays, its growth room after the dict
    // (21 digits for the first extent) included.
    const std::string growth18(18, ' '), growth20(20, ' ');
    const std::vector<float> f(12, 0.0f);
    ASSERT_EQ(npy_write(path, f.data(), {3, 4}), npy_ok);
    EXPECT_EQ(read_bytes(path), numpy_header("{'descr': '<f4', 'fortran_order': False, 'shape': (3, 4), }" + growth20) +
                                    std::string(48, '\0'));
    const std::int8_t one = -2;
    ASSERT_EQ(npy_write(path, &one, {}), npy_ok);
    EXPECT_EQ(read_bytes(path), numpy_header("{'descr': '|i1', 'fortran_order': False, 'shape': (), }") + "\xfe");
    ASSERT_EQ(npy_write<cmp::cucomp128>(path, nullptr, {0}), npy_ok);
    EXPECT_EQ(read_bytes(path), numpy_header("{'descr': '<c16', 'fortran_order': False, 'shape': (0,), }" + growth20));
    const std::vector<std::uint64_t> u(120, 7);
    ASSERT_EQ(npy_write(path, u.data(), {120, 1}), npy_ok);
    const std::string bytes = read_bytes(path);
    EXPECT_EQ(bytes.substr(0, 128),
              numpy_header("{'descr': '<u8', 'fortran_order': False, 'shape': (120, 1), }" + growth18));
    EXPECT_EQ(bytes.size(), 128u + 960u);
}

// ---- round trips of every element type

template <typename T>
T value(std::size_t k);
template <typename T>
T value(std::size_t k)
{
    // Integers wrap through the type's whole range, signed ones negative too.
    return static_cast<T>(static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ull >> 7);
}
template <> float value<float>(std::size_t k) { return static_cast<float>(k) * -0.375f + 1e-3f; }
template <> double value<double>(std::size_t k) { return static_cast<double>(k) / 7.0 - 1e300 * (k == 3); }
template <> cmp::cucomp64 value<cmp::cucomp64>(std::size_t k)
{
    return cmp::dtocomp64(static_cast<float>(k) * 0.5f, -static_cast<float>(k));
}
template <> cmp::cucomp128 value<cmp::cucomp128>(std::size_t k)
{
    return cmp::dtocomp(static_cast<double>(k) / 3.0, -1.0 / (1.0 + static_cast<double>(k)));
}

template <typename T>
class NpyTypes : public testing::Test {};
using npy_types = testing::Types<std::int8_t, std::int16_t, std::int32_t, std::int64_t, long long, std::uint8_t,
                                 std::uint16_t, std::uint32_t, std::uint64_t, unsigned long long, float, double,
                                 cmp::cucomp64, cmp::cucomp128>;
TYPED_TEST_SUITE(NpyTypes, npy_types);

TYPED_TEST(NpyTypes, RoundTripsEveryShape)
{
    using T = TypeParam;
    npy_dir dir;
    const std::string path = dir.file("t.npy");
    const shape_t shapes[] = {{0}, {1}, {3, 4}, {2, 3, 4, 5}, {}, {3, 0, 2}, {1000}};
    for (const shape_t& shape : shapes) {
        std::vector<T> v(product(shape));
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = value<T>(k);
        ASSERT_EQ(npy_write(path, v.data(), shape), npy_ok);
        std::vector<T> back{value<T>(99)};
        shape_t back_shape{9, 9};
        ASSERT_EQ(npy_read(path, &back, &back_shape), npy_ok);
        EXPECT_EQ(back_shape, shape);
        ASSERT_EQ(back.size(), v.size());
        EXPECT_TRUE(v.empty() || std::memcmp(back.data(), v.data(), v.size() * sizeof(T)) == 0);
    }
}

TYPED_TEST(NpyTypes, DeviceVariantsCopyTheDeviceRange)
{
    using T = TypeParam;
    npy_dir dir;
    const std::string path = dir.file("d.npy");
    std::vector<T> v(24);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = value<T>(k);
    device_buffer<T> d(v.size());
    ASSERT_EQ(d.upload(v.data(), v.size()), cudaSuccess);
    ASSERT_EQ(npy_write_device(path, d.data(), {2, 12}), npy_ok);
    std::vector<T> host;
    shape_t shape;
    ASSERT_EQ(npy_read(path, &host, &shape), npy_ok);
    EXPECT_EQ(std::memcmp(host.data(), v.data(), v.size() * sizeof(T)), 0);

    device_buffer<T> back;
    ASSERT_EQ(npy_read_device(path, &back, &shape), npy_ok);
    EXPECT_EQ(shape, (shape_t{2, 12}));
    ASSERT_EQ(back.size(), v.size());
    std::vector<T> again(v.size());
    ASSERT_EQ(back.download(again.data(), again.size()), cudaSuccess);
    EXPECT_EQ(std::memcmp(again.data(), v.data(), v.size() * sizeof(T)), 0);
}

// ---- refusals of the writers

TEST(Npy, WriterRefusalsSayWhyAndLeaveNoFile)
{
    npy_dir dir;
    const std::string path = dir.file("w.npy");
    const float x[2] = {1, 2};
    const shape_t too_many(65, 1);
    const struct {
        std::function<int()> write;
        int code;
        std::string line;
    } cases[] = {
        {[&] { return npy_write<float>(path, nullptr, {2}); }, npy_err_argument, "npy_write: " + path + ": data is NULL"},
        {[&] { return npy_write(path, x, too_many); }, npy_err_argument,
         "npy_write: " + path + ": shape has 65 extents, more than 64"},
        {[&] { return npy_write(path, x, {SIZE_MAX / 2, 3}); }, npy_err_argument,
         "npy_write: " + path + ": the shape's size overflows"},
        {[&] { return npy_write(path, x, {SIZE_MAX / 2}); }, npy_err_argument,
         "npy_write: " + path + ": the shape's size overflows"},
        {[&] { return npy_write(path, x, {0, std::size_t{1} << 63}); }, npy_err_argument,
         "npy_write: " + path + ": the shape's size overflows"},
        {[&] { return npy_write(dir.file("no/such/dir.npy"), x, {2}); }, npy_err_open,
         "npy_write: " + dir.file("no/such/dir.npy") + ": cannot create the file: No such file or directory"},
        {[&] { return npy_write_device<float>(path, nullptr, {2}); }, npy_err_argument,
         "npy_write_device: " + path + ": data is NULL"},
    };
    for (const auto& c : cases) {
        int rc = 0;
        const std::string err = capture_stderr([&] { rc = c.write(); });
        EXPECT_EQ(rc, c.code) << c.line;
        EXPECT_EQ(lines(err), std::vector<std::string>{c.line});
        EXPECT_FALSE(exists(path)) << c.line;
    }
}

// A full disk: the write fails when the data reaches the device, and a path
// that is not a regular file is not removed.
TEST(Npy, AFailedWriteIsReported)
{
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::vector<double> v(100000, 1.0);
    int rc = 0;
    const std::string err = capture_stderr([&] { rc = npy_write("/dev/full", v.data(), {v.size()}); });
    EXPECT_EQ(rc, npy_err_io);
    EXPECT_EQ(lines(err), std::vector<std::string>{"npy_write: /dev/full: write failed: No space left on device"});
    EXPECT_TRUE(exists("/dev/full"));
}

TEST(Npy, DeviceVariantsReportRuntimeFailures)
{
    ZEFCU_REQUIRE_STANDIN();
    npy_dir dir;
    const std::string path = dir.file("f.npy");
    device_buffer<float> d(4);
    const std::vector<float> v = {1, 2, 3, 4};
    ASSERT_EQ(d.upload(v.data(), v.size()), cudaSuccess);

    zefcu_test::fail_nth_memcpy(1);
    int rc = 0;
    std::string err = capture_stderr([&] { rc = npy_write_device(path, d.data(), {4}); });
    EXPECT_EQ(rc, npy_err_device);
    EXPECT_EQ(lines(err), std::vector<std::string>{"npy_write_device: " + path +
                                                   ": copy from the device: invalid argument"});
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);

    ASSERT_EQ(npy_write(path, v.data(), {4}), npy_ok);
    device_buffer<float> kept(1);
    float* const kept_data = kept.data();
    shape_t shape{7};
    zefcu_test::fail_nth_malloc(1);
    err = capture_stderr([&] { rc = npy_read_device(path, &kept, &shape); });
    EXPECT_EQ(rc, npy_err_device);
    EXPECT_EQ(lines(err), std::vector<std::string>{"npy_read_device: " + path +
                                                   ": device_buffer: cannot allocate 4 elements of 4 bytes on "
                                                   "device 0: out of memory"});
    EXPECT_EQ(kept.data(), kept_data);
    EXPECT_EQ(shape, shape_t{7});
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// ---- refusals of the reader

// A valid file of two floats, shape (2,), as numpy.save writes it, with the
// header's dict replaced.
std::string with_dict(const std::string& dict, const std::string& data = std::string(8, '\x01'))
{
    return numpy_header(dict) + data;
}
const std::string good_dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,), }";

std::string with_version(int major, int minor, const std::string& dict)
{
    std::string h = std::string("\x93NUMPY", 6) + static_cast<char>(major) + static_cast<char>(minor);
    const std::size_t len = dict.size();
    for (int b = 0; b < (major == 1 ? 2 : 4); ++b) h += static_cast<char>((len >> (8 * b)) & 0xFF);
    return h + dict + std::string(8, '\x02');
}

TEST(Npy, ReadsEveryFormatVersionAndSpelling)
{
    npy_dir dir;
    const std::string path = dir.file("v.npy");
    const struct {
        std::string bytes;
        shape_t shape;
    } cases[] = {
        {with_version(1, 0, good_dict + "\n"), {2}},
        {with_version(2, 0, good_dict + "  \n"), {2}},
        {with_version(3, 0, good_dict + "\n"), {2}},
        {with_version(1, 0, "{\"shape\":(2,),\"fortran_order\":False,\"descr\":\"<f4\"}"), {2}},
        {with_version(1, 0, "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 2)}"), {1, 2}},
        {with_version(1, 0, "{'descr':'<f4','fortran_order':False,'shape':(1,2,),}"), {1, 2}},
        {with_version(1, 0, "{'descr': '<f4', 'fortran_order': False, 'shape': (2L,), }"), {2}},
        {with_version(1, 0, "{'descr': '<f4', 'fortran_order': False, 'shape': (0, 5), }"), {0, 5}},
    };
    for (const auto& c : cases) {
        write_bytes(path, c.bytes);
        std::vector<float> v;
        shape_t shape;
        EXPECT_EQ(npy_read(path, &v, &shape), npy_ok) << c.bytes;
        EXPECT_EQ(shape, c.shape) << c.bytes;
        EXPECT_EQ(v.size(), product(c.shape));
    }
    // One-byte types take any byte-order mark.
    for (const char* descr : {"|i1", "<i1", ">i1", "=i1"}) {
        write_bytes(path, with_dict(std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (2,), }", "\x05\xfb"));
        std::vector<std::int8_t> v;
        shape_t shape;
        EXPECT_EQ(npy_read(path, &v, &shape), npy_ok) << descr;
        EXPECT_EQ(v, (std::vector<std::int8_t>{5, -5})) << descr;
    }
}

TEST(Npy, RefusesMalformedFilesWithOneLine)
{
    npy_dir dir;
    const std::string path = dir.file("m.npy");
    const std::string valid = with_dict(good_dict);
    const std::string huge = "{'descr': '<f4', 'fortran_order': False, 'shape': (1099511627776,), }";
    std::string long_shape = "{'descr': '<f4', 'fortran_order': False, 'shape': (";
    for (int k = 0; k < 65; ++k) long_shape += "1, ";
    long_shape += "), }";
    const struct {
        std::string bytes;
        int code;
        std::string reason;
    } cases[] = {
        {"", npy_err_format, "truncated: no complete magic and version"},
        {valid.substr(0, 7), npy_err_format, "truncated: no complete magic and version"},
        {valid.substr(0, 9), npy_err_format, "truncated: no complete header length"},
        {"\x93NUMPX" + valid.substr(6), npy_err_format, "not a .npy file (wrong magic)"},
        {"PK\x03\x04" + valid.substr(4), npy_err_format, "not a .npy file (wrong magic)"},
        {with_version(4, 0, good_dict), npy_err_format, "unsupported format version 4.0"},
        {with_version(1, 1, good_dict), npy_err_format, "unsupported format version 1.1"},
        {valid.substr(0, 100), npy_err_format, "bad header length 118: the file has 100 bytes"},
        {valid.substr(0, 8) + "\xff\xff" + valid.substr(10), npy_err_format,
         "bad header length 65535: the file has 136 bytes"},
        {with_version(2, 0, good_dict).substr(0, 8) + "\xff\xff\xff\xff", npy_err_format,
         "bad header length 4294967295: the file has 12 bytes"},
        {with_dict("[1, 2]"), npy_err_format, "the header is not a dictionary"},
        {with_dict("'descr'"), npy_err_format, "the header is not a dictionary"},
        {with_dict(""), npy_err_format, "the header is not a dictionary"},
        {with_dict("{'descr': '<f4' 'fortran_order': False, 'shape': (2,)}"), npy_err_format,
         "the header is not a valid dictionary literal"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (2,)"), npy_err_format,
         "the header is not a valid dictionary literal"},
        {with_dict("{'descr: '<f4', 'fortran_order': False, 'shape': (2,)}"), npy_err_format,
         "the header is not a valid dictionary literal"},
        {with_dict(good_dict + " x"), npy_err_format, "the header has characters after its dictionary"},
        {with_dict("{'descr': '<f4', 'shape': (2,), }"), npy_err_format,
         "the header does not hold exactly the keys 'descr', 'fortran_order' and 'shape'"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (2,), 'x': 1}"), npy_err_format,
         "the header does not hold exactly the keys 'descr', 'fortran_order' and 'shape'"},
        {with_dict("{'descr': '<f4', 'descr': '<f4', 'fortran_order': False, 'shape': (2,)}"), npy_err_format,
         "the header does not hold exactly the keys 'descr', 'fortran_order' and 'shape'"},
        {with_dict("{'descr': 4, 'fortran_order': False, 'shape': (2,)}"), npy_err_format, "descr is not a string"},
        {with_dict("{'descr': '<x9', 'fortran_order': False, 'shape': (2,)}"), npy_err_dtype,
         "the file holds elements of type '<x9', not the requested '<f4'"},
        {with_dict("{'descr': '<f8', 'fortran_order': False, 'shape': (1,)}"), npy_err_dtype,
         "the file holds elements of type '<f8', not the requested '<f4'"},
        {with_dict("{'descr': '>f4', 'fortran_order': False, 'shape': (2,)}"), npy_err_dtype,
         "the file holds big-endian elements ('>f4'), which are not supported"},
        {with_dict("{'descr': [('a', '<f4')], 'fortran_order': False, 'shape': (2,)}"), npy_err_dtype,
         "the file holds a structured element type, which is not supported"},
        {with_dict("{'descr': '<f4', 'fortran_order': True, 'shape': (2,)}"), npy_err_format,
         "the file is in Fortran order, which is not supported"},
        {with_dict("{'descr': '<f4', 'fortran_order': 0, 'shape': (2,)}"), npy_err_format,
         "fortran_order is not True or False"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (2)}"), npy_err_format,
         "shape is not a tuple of integers"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': [2]}"), npy_err_format,
         "shape is not a tuple of integers"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (2.0,)}"), npy_err_format,
         "shape is not a tuple of integers"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (02,)}"), npy_err_format,
         "shape is not a tuple of integers"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (-2,)}"), npy_err_format,
         "shape has a negative extent"},
        {with_dict(long_shape), npy_err_format, "shape has more than 64 extents"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (99999999999999999999999,)}"), npy_err_format,
         "the shape's size overflows"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (4294967296, 4294967296)}"), npy_err_format,
         "the shape's size overflows"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (4611686018427387904,)}"), npy_err_format,
         "the shape's size overflows"},
        {with_dict("{'descr': '<f4', 'fortran_order': False, 'shape': (9223372036854775808, 0)}"), npy_err_format,
         "the shape's size overflows"},
        {with_dict(huge), npy_err_format, "the data is shorter than the shape: 8 bytes for 4398046511104"},
        {valid.substr(0, valid.size() - 1), npy_err_format, "the data is shorter than the shape: 7 bytes for 8"},
    };
    for (const auto& c : cases) {
        write_bytes(path, c.bytes);
        std::vector<float> v{5.0f};
        shape_t shape{5};
        int rc = 0;
        const std::string err = capture_stderr([&] { rc = npy_read(path, &v, &shape); });
        EXPECT_EQ(rc, c.code) << c.reason;
        EXPECT_EQ(lines(err), std::vector<std::string>{"npy_read: " + path + ": " + c.reason});
        EXPECT_EQ(v, std::vector<float>{5.0f}) << c.reason;
        EXPECT_EQ(shape, shape_t{5}) << c.reason;
    }
}

TEST(Npy, RefusesWhatIsNoFile)
{
    npy_dir dir;
    const std::string missing = dir.file("missing.npy");
    std::vector<float> v;
    shape_t shape;
    const struct {
        std::string path;
        int code;
        std::string line;
    } cases[] = {
        {missing, npy_err_open, "npy_read: " + missing + ": cannot open the file: No such file or directory"},
        {"/tmp", npy_err_open, "npy_read: /tmp: not a regular file"},
    };
    for (const auto& c : cases) {
        int rc = 0;
        const std::string err = capture_stderr([&] { rc = npy_read(c.path, &v, &shape); });
        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(lines(err), std::vector<std::string>{c.line});
    }
    int rc = 0;
    const std::string err = capture_stderr([&] { rc = npy_read<float>(missing, nullptr, &shape); });
    EXPECT_EQ(rc, npy_err_argument);
    EXPECT_EQ(lines(err), std::vector<std::string>{"npy_read: " + missing + ": data or shape is NULL"});
}

// ---- fuzzing: mutants of valid files, read as several types.  No crash, no
// hang, no leak (the sanitizer build runs this too); every refusal prints one
// line; a file that is read yields as many elements as its shape says, and the
// reader never asks for more storage than the file could hold.

struct fuzz_rng {
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

std::string mutate(std::string f, fuzz_rng& r)
{
    static const char* const tokens[] = {"(", ")", ",", "'", "\"", "{", "}", ":", "True", "False", "-1", "0", "00",
                                         "18446744073709551615", "99999999999999999999999", "'descr'", "'shape'",
                                         "'fortran_order'", "'<f4'", "'|i1'", "'<c16'", "L", " ", "\n", "[", "]"};
    const int edits = 1 + static_cast<int>(r.below(4));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = r.below(f.size() + 1);
        switch (r.below(6)) {
        case 0:  // flip a bit
            if (!f.empty()) f[r.below(f.size())] ^= static_cast<char>(1u << r.below(8));
            break;
        case 1:  // a random byte, often in the length field or the version
            if (!f.empty()) f[r.below(2) ? r.below(f.size()) : r.below(12 < f.size() ? 12 : f.size())] =
                                 static_cast<char>(r.next());
            break;
        case 2:  // truncate
            f.resize(at);
            break;
        case 3:  // insert a token
            f.insert(at, tokens[r.below(sizeof tokens / sizeof *tokens)]);
            break;
        case 4:  // erase a run
            f.erase(at, r.below(8));
            break;
        default:  // append bytes
            f.append(r.below(16), static_cast<char>(r.next()));
            break;
        }
    }
    return f;
}

struct fuzz_stats {
    int read = 0, refused = 0;
};

template <typename T>
void read_mutant(const std::string& path, std::size_t file_size, fuzz_stats& st)
{
    struct storage_check {
        std::vector<T> v;
        std::size_t asked = 0;
    } sc;
    std::vector<std::size_t> shape;
    const detail::npy_storage storage = [](void* context, std::size_t count) -> void* {
        storage_check& c = *static_cast<storage_check*>(context);
        c.asked = count;
        c.v.resize(count);
        return count == 0 ? static_cast<void*>(&c.v) : static_cast<void*>(c.v.data());
    };
    const int rc = detail::npy_read_bytes("npy_read", path, detail::npy_type_of<T>(), &shape, storage, &sc);
    if (rc == npy_ok) {
        ++st.read;
        EXPECT_EQ(product(shape), sc.v.size());
    } else {
        ++st.refused;
        EXPECT_LT(rc, 0);
    }
    EXPECT_LE(sc.asked * sizeof(T), file_size);
}

// A file in memory, named by a path: the mutants need no disk.
class memory_file {
public:
    memory_file() : fd_(memfd_create("zefcu_npy_fuzz", 0)) { EXPECT_GE(fd_, 0); }
    ~memory_file() { close(fd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    void write(const std::string& bytes)
    {
        EXPECT_EQ(ftruncate(fd_, 0), 0);
        EXPECT_EQ(pwrite(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }

private:
    int fd_;
};

TEST(Npy, FuzzedFilesAreReadOrRefused)
{
    npy_dir dir;
    const std::string seed_path = dir.file("seed.npy");
    memory_file file;
    const std::string path = file.path();
    std::vector<std::string> seeds;
    const auto seed = [&](auto tag, const shape_t& shape) {
        using T = decltype(tag);
        std::vector<T> v(product(shape));
        for (std::size_t k = 0; k < v.size(); ++k) v[k] = value<T>(k);
        ASSERT_EQ(npy_write(seed_path, v.data(), shape), npy_ok);
        seeds.push_back(read_bytes(seed_path));
    };
    seed(float{}, {2, 3});
    seed(std::int8_t{}, {});
    seed(cmp::cucomp128{}, {3});
    seed(std::uint16_t{}, {0, 4});
    seed(double{}, {1, 1, 2});
    seeds.push_back(with_version(2, 0, good_dict + "\n"));
    seeds.push_back(with_version(3, 0, "{'shape': (2,), 'descr': '<f4', 'fortran_order': False}"));

    constexpr int mutants = 12000;
    fuzz_rng r{0x2545F4914F6CDD1Dull};
    fuzz_stats st;
    const std::string err = capture_stderr([&] {
        for (int m = 0; m < mutants; ++m) {
            const std::string bytes = mutate(seeds[r.below(seeds.size())], r);
            file.write(bytes);
            switch (m % 4) {
            case 0: read_mutant<float>(path, bytes.size(), st); break;
            case 1: read_mutant<std::int8_t>(path, bytes.size(), st); break;
            case 2: read_mutant<cmp::cucomp128>(path, bytes.size(), st); break;
            default: read_mutant<std::uint16_t>(path, bytes.size(), st); break;
            }
        }
    });
    EXPECT_EQ(st.read + st.refused, mutants);
    const std::vector<std::string> said = lines(err);
    EXPECT_EQ(said.size(), static_cast<std::size_t>(st.refused));
    for (const std::string& line : said) EXPECT_EQ(line.rfind("npy_read: " + path + ": ", 0), 0u) << line;
    // Both roads are taken: the mutants are neither all broken nor all harmless.
    EXPECT_GT(st.read, mutants / 100);
    EXPECT_GT(st.refused, mutants / 2);
}

}  // namespace
