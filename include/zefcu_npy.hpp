// NumPy .npy files from C++: npy_write gives the bytes numpy.save writes for
// the same array, npy_read reads what numpy.save writes (format versions 1.0,
// 2.0 and 3.0), C order, little-endian.  The device variants copy a device
// range first (write) or fill a device_buffer (read).
//
// Element types and their NumPy descriptions:
//   int8_t |i1   int16_t <i2   int32_t <i4   int64_t (and long long) <i8
//   uint8_t |u1  uint16_t <u2  uint32_t <u4  uint64_t (and unsigned long long) <u8
//   float <f4    double <f8    cmp::cucomp64 <c8    cmp::cucomp128 <c16
// Any other T stops the compile with a static_assert.
//
// Every function returns 0, or one of the negative npy_err_ codes after
// printing one line on stderr: "<function>: <path>: <reason>".  A failed
// read leaves *data and *shape as they were; a failed write removes the file.
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_comp128.hpp"
#include "zefcu_comp64.hpp"
#include "zefcu_device_buffer.hpp"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

namespace zefcuda {

constexpr int npy_ok = 0;
constexpr int npy_err_argument = -1;  // null pointer, more than npy_max_extents, size beyond memory
constexpr int npy_err_open = -2;      // the file cannot be opened or created
constexpr int npy_err_io = -3;        // a read or write failed
constexpr int npy_err_format = -4;    // not a well-formed .npy file, or data shorter than its shape
constexpr int npy_err_dtype = -5;     // the file holds another element type (or an unsupported one)
constexpr int npy_err_memory = -6;    // host memory for the elements cannot be had
constexpr int npy_err_device = -7;    // the copy from or to the device failed

// NumPy's limit on the number of extents.
constexpr std::size_t npy_max_extents = 64;

// The NumPy description of T, or none (nullptr).
template <typename T, typename = void>
struct npy_dtype {
    static constexpr const char* descr = nullptr;
};

namespace detail {

template <typename T>
constexpr bool npy_integer =
    std::is_integral<T>::value && !std::is_same<T, bool>::value && !std::is_same<T, char>::value &&
    !std::is_same<T, wchar_t>::value && !std::is_same<T, char16_t>::value &&
    !std::is_same<T, char32_t>::value;

template <typename T>
constexpr const char* npy_integer_descr()
{
    constexpr bool s = std::is_signed<T>::value;
    switch (sizeof(T)) {
    case 1: return s ? "|i1" : "|u1";
    case 2: return s ? "<i2" : "<u2";
    case 4: return s ? "<i4" : "<u4";
    case 8: return s ? "<i8" : "<u8";
    default: return nullptr;
    }
}

}  // namespace detail

template <typename T>
struct npy_dtype<T, std::enable_if_t<detail::npy_integer<T>>> {
    static constexpr const char* descr = detail::npy_integer_descr<T>();
};
template <> struct npy_dtype<float> { static constexpr const char* descr = "<f4"; };
template <> struct npy_dtype<double> { static constexpr const char* descr = "<f8"; };
template <> struct npy_dtype<cmp::cucomp64> { static constexpr const char* descr = "<c8"; };
template <> struct npy_dtype<cmp::cucomp128> { static constexpr const char* descr = "<c16"; };

namespace detail {

struct npy_type {
    const char* descr;
    std::size_t size;
};

// Storage for count elements of the reader's type, or null when none can be
// had; context is the reader's.
using npy_storage = void* (*)(void* context, std::size_t count);

// The untyped core of the functions below (src/zefcu_npy.cu).
int npy_write_bytes(const char* function, const std::string& path, const void* data,
                    const std::vector<std::size_t>& shape, npy_type type);
int npy_read_bytes(const char* function, const std::string& path, npy_type type,
                   std::vector<std::size_t>* shape, npy_storage storage, void* context);
int npy_report(const char* function, const std::string& path, int code, const std::string& reason);

template <typename T>
constexpr npy_type npy_type_of()
{
    static_assert(npy_dtype<T>::descr != nullptr,
                  "npy: T has no .npy element type; supported are int8_t .. int64_t, uint8_t .. uint64_t, "
                  "float, double, cmp::cucomp64 and cmp::cucomp128");
    static_assert(std::is_trivially_copyable<T>::value, "npy: elements are written as their bytes");
    return {npy_dtype<T>::descr, sizeof(T)};
}

// Reads into a local vector, so that a failure leaves the caller's as it was.
template <typename T>
int npy_read_vector(const char* function, const std::string& path, std::vector<T>* data,
                    std::vector<std::size_t>* shape)
{
    std::vector<T> elements;
    std::vector<std::size_t> extents;
    const npy_storage storage = [](void* context, std::size_t count) -> void* {
        std::vector<T>& v = *static_cast<std::vector<T>*>(context);
        try {
            v.resize(count);
        } catch (...) {
            return nullptr;
        }
        return count == 0 ? static_cast<void*>(&v) : static_cast<void*>(v.data());
    };
    const int rc = npy_read_bytes(function, path, npy_type_of<T>(), &extents, storage, &elements);
    if (rc != npy_ok) return rc;
    data->swap(elements);
    shape->swap(extents);
    return npy_ok;
}

std::size_t npy_count(const std::vector<std::size_t>& shape, bool* overflows);

}  // namespace detail

// Writes the array of the product of shape's extents elements at data (C
// order; an empty shape is a 0-d array of one element) as a .npy file at path,
// replacing any file there.  data may be null only when there are no elements.
template <typename T>
[[nodiscard]] int npy_write(const std::string& path, const T* data, const std::vector<std::size_t>& shape)
{
    return detail::npy_write_bytes("npy_write", path, data, shape, detail::npy_type_of<T>());
}

// Reads the .npy file at path into *data (C order) and *shape.  The file must
// hold T's element type exactly (see the table above) in C order.
template <typename T>
[[nodiscard]] int npy_read(const std::string& path, std::vector<T>* data, std::vector<std::size_t>* shape)
{
    if (data == nullptr || shape == nullptr)
        return detail::npy_report("npy_read", path, npy_err_argument, "data or shape is NULL");
    return detail::npy_read_vector("npy_read", path, data, shape);
}

// npy_write of the elements at device_data, a device address (a
// device_buffer's data(), say), copied to the host first.
template <typename T>
[[nodiscard]] int npy_write_device(const std::string& path, const T* device_data,
                                   const std::vector<std::size_t>& shape)
{
    constexpr const char* function = "npy_write_device";
    bool overflows = false;
    const std::size_t count = detail::npy_count(shape, &overflows);
    if (overflows || count > SIZE_MAX / sizeof(T))
        return detail::npy_report(function, path, npy_err_argument, "the shape's size overflows");
    if (count > 0 && device_data == nullptr)
        return detail::npy_report(function, path, npy_err_argument, "data is NULL");
    std::vector<T> host;
    try {
        host.resize(count);
    } catch (...) {
        return detail::npy_report(function, path, npy_err_memory, "no host memory for the elements");
    }
    if (count > 0) {
        const cudaError_t err = cudaMemcpy(host.data(), device_data, count * sizeof(T), cudaMemcpyDeviceToHost);
        if (err != cudaSuccess) {
            cudaGetLastError();
            return detail::npy_report(function, path, npy_err_device,
                                      std::string("copy from the device: ") + cudaGetErrorString(err));
        }
    }
    return detail::npy_write_bytes(function, path, host.data(), shape, detail::npy_type_of<T>());
}

// npy_read into a new device_buffer on the current device, which replaces
// *data on success.
template <typename T>
[[nodiscard]] int npy_read_device(const std::string& path, device_buffer<T>* data,
                                  std::vector<std::size_t>* shape)
{
    constexpr const char* function = "npy_read_device";
    if (data == nullptr || shape == nullptr)
        return detail::npy_report(function, path, npy_err_argument, "data or shape is NULL");
    std::vector<T> host;
    std::vector<std::size_t> extents;
    const int rc = detail::npy_read_vector(function, path, &host, &extents);
    if (rc != npy_ok) return rc;
    try {
        device_buffer<T> buffer(host.size());
        const cudaError_t err = buffer.upload(host.data(), host.size());
        if (err != cudaSuccess) throw cuda_error(err);
        data->swap(buffer);
    } catch (const cuda_error& e) {
        cudaGetLastError();
        return detail::npy_report(function, path, npy_err_device, e.what());
    }
    shape->swap(extents);
    return npy_ok;
}

}  // namespace zefcuda
