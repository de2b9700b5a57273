// Runs part of a test in a process of its own.  A kernel fault ends CUDA for
// the rest of a process (errors 700, 710, 714-719: every later call returns
// it), so a test that provokes one does it in a child and checks what the
// child reports.  The child is this test binary again, started fresh (exec, not
// a bare fork of a process with worker threads), running the current test
// only; at the in_child call with the case's label it runs the body and exits,
// 0 when the body's checks passed.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zefcu_test {

struct child_report {
    int exit_code = -1;              // the child's exit status; 128 + n after signal n
    std::vector<std::string> err;    // what it wrote on stderr, a line each
    std::string out;                 // its stdout (the test framework's lines among it)
};

namespace detail {

constexpr const char* child_variable = "ZEFCU_TEST_CHILD";

inline std::string read_whole(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

inline int failed_parts()
{
    const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
    return n;
}

inline std::string temp_file()
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zefcu_child_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    close(fd);
    return path;
}

inline child_report spawn_child(const std::string& label)
{
    child_report report;
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
    const std::string out_path = temp_file(), err_path = temp_file();
    if (out_path.empty() || err_path.empty()) return report;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, child_variable, std::strlen(child_variable)) != 0) env_strings.emplace_back(*e);
    env_strings.push_back(std::string(child_variable) + "=" + label);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::vector<char*> argv = {exe.data(), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid)
        report.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    report.out = read_whole(out_path);
    report.err = split_lines(read_whole(err_path));
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    return report;
}

}  // namespace detail

// Whether this process is a child started by in_child.
inline bool in_child_process() { return std::getenv(detail::child_variable) != nullptr; }

// In the test's own process: runs body in a child (see above), expects it to
// pass, and returns what it reported.  In a child: runs body and exits when
// label is the child's; returns an empty report otherwise (another case's
// child passes through the cases before its own).
inline child_report in_child(const std::string& label, const std::function<void()>& body)
{
    const char* mine = std::getenv(detail::child_variable);
    if (mine) {
        if (label != mine) return {};
        const int failed_before = detail::failed_parts();
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(detail::failed_parts() > failed_before ? 1 : 0);
    }
    child_report r = detail::spawn_child(label);
    EXPECT_EQ(r.exit_code, 0) << "child " << label << " failed; its output:\n"
                              << r.out << "its stderr:\n"
                              << [&] {
                                     std::string s;
                                     for (const std::string& l : r.err) s += l + "\n";
                                     return s;
                                 }();
    return r;
}

}  // namespace zefcu_test
