// Runs the library's self-test routines by name, each under a heading, and
// exits non-zero when one of them reports a runtime error; with --check it
// compares each routine's output with the expected output kept beside this
// file (zefcu_selftest.expected) instead.  See usage() for the command line.
#include <zefculib2.hpp>

#include "zefcu_capture.hpp"
#include "zefcu_device_check.hpp"
#include "zefcu_tool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// zefcu_selftest.expected, embedded by the build.
const char expected_text[] =
#include "zefcu_selftest_expected.inc"
    ;

const char bench_name[] = "test_dbuff_rand_dpr32";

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
    {bench_name, zefcuda::test_dbuff_rand_dpr32},
};

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: zefcu_selftest [NAME...]          run the self-tests (all, or the named ones in order)\n"
                 "       zefcu_selftest --check [NAME...]  compare their output with this library's expected\n"
                 "                                         output: one PASS or FAIL line each, then a summary\n"
                 "       zefcu_selftest --list             name the self-tests\n"
                 "       zefcu_selftest --help | --version\n"
                 "Runs the library's self-test routines and reports runtime errors they print.\n"
                 "Files: %s writes 200 MB to %s\n"
                 "under the current directory (test_scripts/ is created when missing); with --check\n"
                 "to a temporary folder under $TMPDIR (default /tmp), removed after comparing.\n"
                 "Exit status: 0 when every routine ran clean (passed), 1 otherwise or without a usable\n"
                 "device, 2 for a usage error.\n",
                 bench_name, zefcu_bench_file);
}

const routine* find(const char* name)
{
    for (const routine& r : routines)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

// The expected lines of one routine: those after "== <name>" up to the next
// "== " heading.
std::vector<std::string> expected_lines(const char* name)
{
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : zefcu_capture::lines(expected_text)) {
        if (line.rfind("== ", 0) == 0) {
            inside = line.compare(3, std::string::npos, name) == 0;
            continue;
        }
        if (inside) out.push_back(line);
    }
    return out;
}

// An expected line matches literally, except that each {ms} stands for the
// time a routine measured: digits, a point and three decimals.
bool line_matches(const std::string& want, const std::string& got)
{
    const std::string hole = "{ms}";
    size_t w = 0, g = 0;
    while (true) {
        const size_t next = want.find(hole, w);
        const size_t literal = (next == std::string::npos ? want.size() : next) - w;
        if (got.compare(g, literal, want, w, literal) != 0) return false;
        w += literal;
        g += literal;
        if (next == std::string::npos) return g == got.size();
        size_t digits = 0;
        while (g < got.size() && got[g] >= '0' && got[g] <= '9') ++g, ++digits;
        if (digits == 0 || g + 4 > got.size() || got[g] != '.') return false;
        for (int k = 1; k <= 3; ++k)
            if (got[g + k] < '0' || got[g + k] > '9') return false;
        g += 4;
        w += hole.size();
    }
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

// Runs r with standard output sent to a temporary file; returns what it printed.
std::string run_captured(const routine& r)
{
    return zefcu_capture::capture_stream(stdout, [&] { r.run(); });
}

std::string bench_path() { return zefcu_tool_current_directory() + "/" + zefcu_bench_file; }

// --check runs the random-fill benchmark in a folder of its own under $TMPDIR,
// removed after the comparison: the file is of no use then, and the current
// directory may be read-only.  Returns what the routine printed, or false with
// the reason in *why.
bool run_bench_in_scratch(const routine& r, std::string* out, std::string* why)
{
    const char* env = std::getenv("TMPDIR");
    const std::string parent = env && *env ? env : "/tmp";
    std::string dir = parent + "/zefcu_selftest.XXXXXX";
    if (!mkdtemp(&dir[0])) {
        *why = "cannot make a temporary folder in " + parent + ": " + std::strerror(errno);
        return false;
    }
    const std::string home = zefcu_tool_current_directory();
    const bool moved = chdir(dir.c_str()) == 0;
    if (!moved || mkdir(zefcu_bench_dir, 0700) != 0) {
        *why = "cannot prepare the temporary folder " + dir + ": " + std::strerror(errno);
    } else {
        *out = run_captured(r);
        std::remove(zefcu_bench_file);
    }
    if (moved) {
        rmdir(zefcu_bench_dir);
        if (chdir(home.c_str()) != 0 && why->empty())
            *why = "cannot return to " + home + ": " + std::strerror(errno);
    }
    rmdir(dir.c_str());
    return why->empty();
}

// Plain mode: the routine's output passed through and scanned for errors.
bool run_plain(const routine& r)
{
    std::printf("== %s\n", r.name);
    const std::string out = run_captured(r);
    std::fputs(out.c_str(), stdout);
    bool clean = cudaGetLastError() == cudaSuccess;
    for (const std::string& line : zefcu_capture::lines(out)) clean = clean && !is_error_line(line);
    if (!clean)
        std::printf("-- %s reported an error\n", r.name);
    else if (std::strcmp(r.name, bench_name) == 0)
        std::printf("-- %s wrote %s\n", r.name, bench_path().c_str());
    return clean;
}

// Check mode: one PASS or FAIL line, with the first difference on FAIL.  The C
// generator is reseeded to its initial state first, so that a routine that
// draws from rand() prints the same whichever routines ran before it.
bool run_check(const routine& r)
{
    std::srand(1);
    const bool is_bench = std::strcmp(r.name, bench_name) == 0;
    const std::vector<std::string> want = expected_lines(r.name);
    std::string why, out;
    if (!is_bench)
        out = run_captured(r);
    else if (!run_bench_in_scratch(r, &out, &why)) {
        std::printf("FAIL %s: %s\n", r.name, why.c_str());
        return false;
    }
    const std::vector<std::string> got = zefcu_capture::lines(out);
    const cudaError_t pending = cudaGetLastError();
    for (size_t i = 0; why.empty() && i < want.size() && i < got.size(); ++i)
        if (!line_matches(want[i], got[i]))
            why = "line " + std::to_string(i + 1) + ": expected \"" + want[i] + "\" got \"" + got[i] + "\"";
    if (why.empty() && got.size() < want.size())
        why = "line " + std::to_string(got.size() + 1) + ": expected \"" + want[got.size()] + "\" got nothing";
    if (why.empty() && got.size() > want.size())
        why = "line " + std::to_string(want.size() + 1) + ": unexpected \"" + got[want.size()] + "\"";
    if (why.empty() && pending != cudaSuccess)
        why = std::string("left a runtime error pending: ") + cudaGetErrorString(pending);
    if (!why.empty()) {
        std::printf("FAIL %s: %s\n", r.name, why.c_str());
        return false;
    }
    if (is_bench)
        std::printf("PASS %s (its file written in a temporary folder and removed)\n", r.name);
    else
        std::printf("PASS %s\n", r.name);
    return true;
}

int usage_error(const std::string& message) { return zefcu_tool_usage_error("zefcu_selftest", message); }

}  // namespace

int main(int argc, char** argv)
{
    if (zefcu_tool_version("zefcu_selftest", argc, argv)) return 0;
    bool check = false;
    std::vector<const routine*> selected;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool alone = argc == 2;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            if (!alone) return usage_error(std::string(arg) + " takes no other arguments");
            usage(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--list") == 0) {
            if (!alone) return usage_error("--list takes no other arguments");
            for (const routine& r : routines) std::printf("%s\n", r.name);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) return usage_error("--version takes no other arguments");
        if (std::strcmp(arg, "--check") == 0) {
            if (check) return usage_error("--check given twice");
            check = true;
            continue;
        }
        if (arg[0] == '-') return usage_error(std::string("unknown option ") + arg + " (see --help)");
        const routine* r = find(arg);
        if (!r) return usage_error(std::string("no self-test named ") + arg + " (see --list)");
        selected.push_back(r);
    }
    if (selected.empty())
        for (const routine& r : routines) selected.push_back(&r);
    if (!zefcu_require_device("zefcu_selftest")) return 1;
    if (!check)
        for (const routine* r : selected)
            if (std::strcmp(r->name, bench_name) == 0) zefcu_tool_prepare_bench_dir("zefcu_selftest");

    int failed = 0;
    for (const routine* r : selected) failed += check ? !run_check(*r) : !run_plain(*r);
    if (check)
        std::printf("zefcu_selftest: %zu passed, %d failed\n", selected.size() - failed, failed);
    else
        std::printf("== %zu self-tests, %d reported errors\n", selected.size(), failed);
    return zefcu_tool_output_written("zefcu_selftest") && !failed ? 0 : 1;
}
