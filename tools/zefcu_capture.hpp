// What a routine prints, as text and as lines: the self-test runner compares
// routines' output with it, and the tests compare printed lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace zefcu_capture {

// Runs f with stream (stdout or stderr) sent to a temporary file and returns
// what it printed.
template <typename F>
std::string capture_stream(std::FILE* stream, F&& f)
{
    std::fflush(stream);
    std::FILE* tmp = std::tmpfile();
    const int saved = dup(fileno(stream));
    dup2(fileno(tmp), fileno(stream));
    f();
    std::fflush(stream);
    dup2(saved, fileno(stream));
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

// Splits printed text into its lines (without the newlines).
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace zefcu_capture
