// What every zefculib2 tool does alike: --version, --help, a usage error, the
// check that its output was written, and the folder of the random-fill
// benchmark's file.
#pragma once

#include "zefculib2_version.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

// Prints "<tool> (zefculib2) <version>" and returns true when the command line
// is --version alone.
inline bool zefcu_tool_version(const char* tool, int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return false;
    std::printf("%s (zefculib2) %s\n", tool, ZEFCULIB2_VERSION_STRING);
    return true;
}

// True when the command line is --help (or -h) alone.
inline bool zefcu_tool_help(int argc, char** argv)
{
    return argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
}

// "<tool>: <message>" on standard error; returns the usage error's status, 2.
inline int zefcu_tool_usage_error(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return 2;
}

// The usage error of an argument the tool does not take.
inline int zefcu_tool_unknown_argument(const char* tool, const char* arg)
{
    return zefcu_tool_usage_error(tool, std::string(arg[0] == '-' ? "unknown option " : "unexpected argument ") +
                                            arg + " (see --help)");
}

// Flushes standard output; false, with a line on standard error, when what
// the tool printed did not all arrive (a full disk, a closed pipe).
inline bool zefcu_tool_output_written(const char* tool)
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", tool, std::strerror(errno));
    return false;
}

inline std::string zefcu_tool_current_directory()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// The random-fill benchmark writes test_scripts/test_dbuff_rand_dpr32.bin
// under the current directory; the tools that run it create test_scripts/
// when it is missing.  A failure is reported here and then, by the routine,
// as its open error.
constexpr const char* zefcu_bench_dir = "test_scripts";
constexpr const char* zefcu_bench_file = "test_scripts/test_dbuff_rand_dpr32.bin";

inline void zefcu_tool_prepare_bench_dir(const char* tool)
{
    struct stat st;
    if (stat(zefcu_bench_dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        errno = ENOTDIR;
    } else if (mkdir(zefcu_bench_dir, 0777) == 0) {
        return;
    }
    std::fprintf(stderr, "%s: cannot create %s/ in %s: %s\n", tool, zefcu_bench_dir,
                 zefcu_tool_current_directory().c_str(), std::strerror(errno));
}
