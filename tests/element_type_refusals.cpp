// Element types the arrays and files cannot take: each case must stop the
// compile with its static_assert's message (tests/CMakeLists.txt).
#include "zefculib2.hpp"

#include <string>

#if defined(ZEFCU_REFUSE_cuarray)
zefcuda::cuarray<std::string> refused;
#elif defined(ZEFCU_REFUSE_curarray)
zefcuda::curarray<std::string> refused;
#elif defined(ZEFCU_REFUSE_device_buffer)
zefcuda::device_buffer<std::string> refused;
#elif defined(ZEFCU_REFUSE_npy)
int refused = zefcuda::npy_write<bool>("x.npy", nullptr, {});
#endif
