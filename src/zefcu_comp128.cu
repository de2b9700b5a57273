#include "zefcu_comp128.hpp"
