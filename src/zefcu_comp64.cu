#include "zefcu_comp64.hpp"
