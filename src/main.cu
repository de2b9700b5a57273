#include "zefcu_common.hpp"
#include "zefculib2_version.hpp"

#include <cstdio>
#include <cstring>

// The banner without arguments; --version and --help answer as every tool of
// the library does.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zefculib2 (zefculib2) %s\n", ZEFCULIB2_VERSION_STRING);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::puts("usage: zefculib2\n"
                  "       zefculib2 --help | --version\n"
                  "Prints the library's banner and exits; it makes no runtime call and needs no GPU.\n"
                  "The self-tests run with zefcu_selftest.  Exit status: 0, or 2 for a usage error.");
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "zefculib2: %s %s (see --help)\n",
                     argv[1][0] == '-' ? "unknown option" : "unexpected argument", argv[1]);
        return 2;
    }
    std::puts("ZEFCULIB2: Cuda Library Tests.");
    return 0;
}
