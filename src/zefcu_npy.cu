#include "zefcu_npy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zefcuda {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "npy: elements are written and read as the little-endian bytes of this host");

namespace detail {

int npy_report(const char* function, const std::string& path, int code, const std::string& reason)
{
    std::fprintf(stderr, "%s: %s: %s\n", function, path.c_str(), reason.c_str());
    return code;
}

// As NumPy counts: the non-zero extents must multiply within 63 bits even
// when another extent is 0, so that no array NumPy cannot make is written.
std::size_t npy_count(const std::vector<std::size_t>& shape, bool* overflows)
{
    std::size_t nonzero = 1;
    bool empty = false;
    *overflows = false;
    for (std::size_t extent : shape) {
        if (extent == 0) empty = true;
        else if (__builtin_mul_overflow(nonzero, extent, &nonzero) || nonzero > PTRDIFF_MAX) *overflows = true;
    }
    return *overflows || empty ? 0 : nonzero;
}

}  // namespace detail

namespace {

constexpr unsigned char npy_magic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
// numpy.save pads the header so that the data starts on this boundary, and
// leaves room for the first extent to grow to this many digits in place.
constexpr std::size_t npy_align = 64;
constexpr std::size_t npy_growth_digits = 21;

std::string errno_text(const char* what)
{
    return std::string(what) + ": " + (errno != 0 ? std::strerror(errno) : "short transfer");
}

struct file_closer {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The header numpy.save writes for a C-order array of this type and shape:
// the dict's repr with its keys sorted, the growth room, then spaces and a
// newline up to the alignment; version 1.0 unless its 16-bit length field is
// too small.  Returns the version's major number.
int npy_header(const char* descr, const std::vector<std::size_t>& shape, std::string* header)
{
    std::string dict = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (";
    for (std::size_t k = 0; k < shape.size(); ++k) {
        if (k > 0) dict += ", ";
        dict += std::to_string(shape[k]);
    }
    if (shape.size() == 1) dict += ',';
    dict += "), }";
    if (!shape.empty()) dict.append(npy_growth_digits - std::to_string(shape[0]).size(), ' ');

    const std::size_t hlen = dict.size() + 1;
    int major = 1;
    std::size_t prefix = sizeof npy_magic + 2 + 2;
    std::size_t pad = npy_align - (prefix + hlen) % npy_align;
    if (hlen + pad > 0xFFFF) {
        major = 2;
        prefix = sizeof npy_magic + 2 + 4;
        pad = npy_align - (prefix + hlen) % npy_align;
    }
    const std::size_t total = hlen + pad;
    header->assign(reinterpret_cast<const char*>(npy_magic), sizeof npy_magic);
    *header += static_cast<char>(major);
    *header += '\0';
    const int length_bytes = major == 1 ? 2 : 4;
    for (int b = 0; b < length_bytes; ++b) *header += static_cast<char>((total >> (8 * b)) & 0xFF);
    *header += dict;
    header->append(pad, ' ');
    *header += '\n';
    return major;
}

// ---- the header's dict, a Python literal: {'descr': '<f4', 'fortran_order':
// False, 'shape': (3, 4), } in any key order, with any spacing and an
// optional trailing comma.
struct npy_fields {
    std::string descr;
    bool descr_is_string = false;
    bool fortran_order = false;
    std::vector<std::size_t> shape;
};

class header_parser {
public:
    header_parser(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}

    // An empty reason when the dict is well-formed, otherwise the first fault,
    // and the error code that goes with it.
    std::string parse(npy_fields* f, int* code)
    {
        *code = npy_err_format;
        skip_space();
        if (!take('{')) return "the header is not a dictionary";
        bool seen[3] = {false, false, false};
        skip_space();
        while (!take('}')) {
            std::string key;
            if (!string_literal(&key)) return "the header is not a valid dictionary literal";
            skip_space();
            if (!take(':')) return "the header is not a valid dictionary literal";
            skip_space();
            const int index = key == "descr" ? 0 : key == "fortran_order" ? 1 : key == "shape" ? 2 : -1;
            if (index < 0 || seen[index])
                return "the header does not hold exactly the keys 'descr', 'fortran_order' and 'shape'";
            seen[index] = true;
            std::string reason;
            if (index == 0) reason = descr(f, code);
            if (index == 1) reason = boolean(&f->fortran_order);
            if (index == 2) reason = shape(&f->shape);
            if (!reason.empty()) return reason;
            skip_space();
            if (take(',')) {
                skip_space();
                continue;
            }
            if (!take('}')) return "the header is not a valid dictionary literal";
            break;
        }
        skip_space();
        if (p_ != end_) return "the header has characters after its dictionary";
        if (!seen[0] || !seen[1] || !seen[2])
            return "the header does not hold exactly the keys 'descr', 'fortran_order' and 'shape'";
        return {};
    }

private:
    void skip_space()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r' || *p_ == '\f' ||
                              *p_ == '\v'))
            ++p_;
    }

    bool take(char c)
    {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    bool take_word(const char* w)
    {
        const std::size_t n = std::strlen(w);
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }

    // A quoted string without escapes.
    bool string_literal(std::string* out)
    {
        if (p_ == end_ || (*p_ != '\'' && *p_ != '"')) return false;
        const char quote = *p_++;
        const char* start = p_;
        while (p_ != end_ && *p_ != quote) {
            if (*p_ == '\\' || *p_ == '\n') return false;
            ++p_;
        }
        if (p_ == end_) return false;
        out->assign(start, p_);
        ++p_;
        return true;
    }

    std::string descr(npy_fields* f, int* code)
    {
        if (p_ != end_ && *p_ == '[') {
            *code = npy_err_dtype;
            return "the file holds a structured element type, which is not supported";
        }
        if (!string_literal(&f->descr)) return "descr is not a string";
        f->descr_is_string = true;
        return {};
    }

    std::string boolean(bool* out)
    {
        if (take_word("True")) *out = true;
        else if (take_word("False")) *out = false;
        else return "fortran_order is not True or False";
        return {};
    }

    // A tuple of non-negative integers: (), (n,), (n, m) or (n, m,).
    std::string shape(std::vector<std::size_t>* out)
    {
        const char* const not_a_tuple = "shape is not a tuple of integers";
        if (!take('(')) return not_a_tuple;
        bool comma = false;
        skip_space();
        while (!take(')')) {
            if (out->size() == npy_max_extents)
                return "shape has more than " + std::to_string(npy_max_extents) + " extents";
            if (p_ != end_ && *p_ == '-') return "shape has a negative extent";
            std::size_t extent = 0;
            const std::string reason = integer(&extent);
            if (!reason.empty()) return reason;
            out->push_back(extent);
            skip_space();
            comma = take(',');
            skip_space();
            if (!comma) {
                if (!take(')')) return not_a_tuple;
                break;
            }
        }
        // Python's (3) is the integer 3, not a tuple.
        if (out->size() == 1 && !comma) return not_a_tuple;
        return {};
    }

    std::string integer(std::size_t* out)
    {
        const char* start = p_;
        std::size_t value = 0;
        bool overflows = false;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
            const std::size_t digit = static_cast<std::size_t>(*p_ - '0');
            if (__builtin_mul_overflow(value, std::size_t{10}, &value) ||
                __builtin_add_overflow(value, digit, &value))
                overflows = true;
            ++p_;
        }
        if (p_ == start || (p_ - start > 1 && *start == '0')) return "shape is not a tuple of integers";
        // Files written by Python 2 mark long integers.
        if (p_ != end_ && (*p_ == 'L' || *p_ == 'l')) ++p_;
        if (overflows) return "the shape's size overflows";
        *out = value;
        return {};
    }

    const char* p_;
    const char* end_;
};

// Whether the file's descr is the requested one: the same kind and size,
// little-endian ('<'), or of one byte with any byte-order mark.
int check_descr(const std::string& file, const char* wanted, std::string* reason)
{
    const std::string want(wanted);
    const std::string body = file.empty() ? file : file.substr(1);
    const char order = file.empty() ? '\0' : file[0];
    const bool one_byte = want[0] == '|';
    const bool order_ok = order == '<' || (one_byte && (order == '|' || order == '>' || order == '='));
    if (order_ok && body == want.substr(1)) return npy_ok;
    if (order == '>' && body == want.substr(1))
        *reason = "the file holds big-endian elements ('" + file + "'), which are not supported";
    else
        *reason = "the file holds elements of type '" + file + "', not the requested '" + want + "'";
    return npy_err_dtype;
}

std::size_t little_endian(const unsigned char* b, int n)
{
    std::size_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

}  // namespace

namespace detail {

int npy_write_bytes(const char* function, const std::string& path, const void* data,
                    const std::vector<std::size_t>& shape, npy_type type)
{
    if (shape.size() > npy_max_extents)
        return npy_report(function, path, npy_err_argument,
                          "shape has " + std::to_string(shape.size()) + " extents, more than " +
                              std::to_string(npy_max_extents));
    bool overflows = false;
    const std::size_t count = npy_count(shape, &overflows);
    if (overflows || count > PTRDIFF_MAX / type.size)
        return npy_report(function, path, npy_err_argument, "the shape's size overflows");
    if (count > 0 && data == nullptr) return npy_report(function, path, npy_err_argument, "data is NULL");

    std::string header;
    static_cast<void>(npy_header(type.descr, shape, &header));
    errno = 0;
    file_ptr fp(std::fopen(path.c_str(), "wb"));
    if (!fp) return npy_report(function, path, npy_err_open, errno_text("cannot create the file"));
    // A failed write removes what it left, but only a regular file: the path
    // may name a device (/dev/full) or a pipe.
    struct stat st;
    const bool regular = fstat(fileno(fp.get()), &st) == 0 && S_ISREG(st.st_mode);
    const std::size_t bytes = count * type.size;
    bool ok = std::fwrite(header.data(), 1, header.size(), fp.get()) == header.size();
    ok = ok && (bytes == 0 || std::fwrite(data, 1, bytes, fp.get()) == bytes);
    ok = ok && std::fflush(fp.get()) == 0;
    std::string reason = ok ? std::string() : errno_text("write failed");
    if (std::fclose(fp.release()) != 0 && ok) {
        ok = false;
        reason = errno_text("write failed");
    }
    if (ok) return npy_ok;
    if (regular) std::remove(path.c_str());
    return npy_report(function, path, npy_err_io, reason);
}

int npy_read_bytes(const char* function, const std::string& path, npy_type type,
                   std::vector<std::size_t>* shape, npy_storage storage, void* context)
{
    const auto fail = [&](int code, const std::string& reason) { return npy_report(function, path, code, reason); };
    errno = 0;
    file_ptr fp(std::fopen(path.c_str(), "rb"));
    if (!fp) return fail(npy_err_open, errno_text("cannot open the file"));
    struct stat st;
    if (fstat(fileno(fp.get()), &st) != 0) return fail(npy_err_io, errno_text("cannot read the file's size"));
    if (!S_ISREG(st.st_mode)) return fail(npy_err_open, "not a regular file");
    const std::size_t file_size = static_cast<std::size_t>(st.st_size);

    // Every length read below is checked against what is left of the file
    // before anything is allocated for it.
    unsigned char prefix[12];
    if (std::fread(prefix, 1, 8, fp.get()) != 8) return fail(npy_err_format, "truncated: no complete magic and version");
    if (std::memcmp(prefix, npy_magic, sizeof npy_magic) != 0) return fail(npy_err_format, "not a .npy file (wrong magic)");
    const int major = prefix[6], minor = prefix[7];
    if (major < 1 || major > 3 || minor != 0)
        return fail(npy_err_format,
                    "unsupported format version " + std::to_string(major) + "." + std::to_string(minor));
    const int length_bytes = major == 1 ? 2 : 4;
    if (std::fread(prefix + 8, 1, length_bytes, fp.get()) != static_cast<std::size_t>(length_bytes))
        return fail(npy_err_format, "truncated: no complete header length");
    const std::size_t header_length = little_endian(prefix + 8, length_bytes);
    const std::size_t data_offset = 8 + length_bytes + header_length;
    if (data_offset > file_size)
        return fail(npy_err_format, "bad header length " + std::to_string(header_length) + ": the file has " +
                                        std::to_string(file_size) + " bytes");

    std::string text(header_length, '\0');
    if (header_length > 0 && std::fread(&text[0], 1, header_length, fp.get()) != header_length)
        return fail(npy_err_io, errno_text("read failed"));
    npy_fields fields;
    int code = npy_ok;
    std::string reason = header_parser(text).parse(&fields, &code);
    if (!reason.empty()) return fail(code, reason);
    if ((code = check_descr(fields.descr, type.descr, &reason)) != npy_ok) return fail(code, reason);
    if (fields.fortran_order) return fail(npy_err_format, "the file is in Fortran order, which is not supported");

    bool overflows = false;
    const std::size_t count = npy_count(fields.shape, &overflows);
    if (overflows || count > PTRDIFF_MAX / type.size) return fail(npy_err_format, "the shape's size overflows");
    const std::size_t bytes = count * type.size;
    if (bytes > file_size - data_offset)
        return fail(npy_err_format, "the data is shorter than the shape: " +
                                        std::to_string(file_size - data_offset) + " bytes for " +
                                        std::to_string(bytes));
    void* elements = storage(context, count);
    if (elements == nullptr) return fail(npy_err_memory, "no host memory for the elements");
    if (bytes > 0 && std::fread(elements, 1, bytes, fp.get()) != bytes) return fail(npy_err_io, errno_text("read failed"));
    shape->swap(fields.shape);
    return npy_ok;
}

}  // namespace detail

}  // namespace zefcuda
