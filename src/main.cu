#include "zefcu_common.hpp"

#include <cstdio>

int main()
{
    std::puts("ZEFCULIB2: Cuda Library Tests.");
    return 0;
}
