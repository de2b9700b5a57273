#include "zefcu_random.hpp"
