// Runs the library's self-test routines by name, each under a heading, and
// exits non-zero when one of them reports a runtime error.
//
//   zefcu_selftest                      every routine
//   zefcu_selftest test_dprg32 ...      the named ones, in the order given
//   zefcu_selftest --list               the names
#include <zefculib2.hpp>

#include "zefcu_device_check.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct routine {
    const char* name;
    void (*run)();
};

const routine routines[] = {
    {"test_zefcumath1", zefcuda::test_zefcumath1},
    {"test_dprg32", zefcuda::test_dprg32},
    {"test_dprg64", zefcuda::test_dprg64},
    {"test_cuarray", zefcuda::test_cuarray},
    {"test_zefcurarray1", zefcuda::test_zefcurarray1},
    {"test_cucomp128_1", zefcuda::cmp::test_cucomp128_1},
    {"test_cucomp64_1", zefcuda::cmp::test_cucomp64_1},
    {"test_cuvect2_1", zefcuda::test_cuvect2_1},
    {"test_cuvect2f_1", zefcuda::test_cuvect2f_1},
    {"test_cudavect_logic1", zefcuda::test_cudavect_logic1},
    {"test_cudavectf_logic1", zefcuda::test_cudavectf_logic1},
    {"test_dbuff_rand_dpr32", zefcuda::test_dbuff_rand_dpr32},
};

const routine* find(const char* name)
{
    for (const routine& r : routines)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// The routines report runtime errors only by printing them; these are the
// lines they print then.  The send code of test_cuarray is printed always and
// is an error only when it is not 1.
bool is_error_line(const std::string& line)
{
    if (line.rfind("zefcu::", 0) == 0 && line.find(" error: ") != std::string::npos) return true;
    if (line.rfind("error: res=", 0) == 0) return line != "error: res=1";
    if (line.find(" Error: ") != std::string::npos || line.rfind("Error: ", 0) == 0) return true;
    if (line.rfind("debug error trap", 0) == 0) return true;
    if (line.rfind("fwrite_ndarray: ", 0) == 0) return true;
    // cuda_errortrap lines: "<label> :<runtime error text>"
    return line.find(" :") != std::string::npos;
}

// Runs r with its output passed through and scanned; true when it was clean.
bool run_checked(const routine& r)
{
    std::printf("== %s\n", r.name);
    std::fflush(stdout);
    std::FILE* tmp = std::tmpfile();
    int saved = dup(fileno(stdout));
    dup2(fileno(tmp), fileno(stdout));
    r.run();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);

    bool clean = cudaGetLastError() == cudaSuccess;
    std::rewind(tmp);
    std::string line;
    for (int c; (c = std::fgetc(tmp)) != EOF;) {
        std::fputc(c, stdout);
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (is_error_line(line)) clean = false;
        line.clear();
    }
    if (!line.empty() && is_error_line(line)) clean = false;
    std::fclose(tmp);
    if (!clean) std::printf("-- %s reported an error\n", r.name);
    return clean;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<const routine*> selected;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list") == 0) {
            for (const routine& r : routines) std::printf("%s\n", r.name);
            return 0;
        }
        const routine* r = find(argv[i]);
        if (!r) {
            std::fprintf(stderr, "zefcu_selftest: no self-test named %s (see --list)\n", argv[i]);
            return 2;
        }
        selected.push_back(r);
    }
    if (selected.empty())
        for (const routine& r : routines) selected.push_back(&r);
    if (!zefcu_require_device("zefcu_selftest")) return 1;

    int failed = 0;
    for (const routine* r : selected) failed += !run_checked(*r);
    std::printf("== %zu self-tests, %d reported errors\n", selected.size(), failed);
    return failed ? 1 : 0;
}
