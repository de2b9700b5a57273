// What the launch layer tells the rest of the API.
#pragma once

#include <cstddef>

namespace zefcu_hostrt::detail {

// Launches that ran to the end without a fault.
size_t launches_run();

}  // namespace zefcu_hostrt::detail
