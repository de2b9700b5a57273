#pragma once

#include "zefcu_common.hpp"

namespace zefcuda {

}  // namespace zefcuda
