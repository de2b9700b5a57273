// What every zefculib2 tool answers to --version.
#pragma once

#include "zefculib2_version.hpp"

#include <cstdio>
#include <cstring>

// Prints "<tool> (zefculib2) <version>" and returns true when the command line
// is --version alone.
inline bool zefcu_tool_version(const char* tool, int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return false;
    std::printf("%s (zefculib2) %s\n", tool, ZEFCULIB2_VERSION_STRING);
    return true;
}
