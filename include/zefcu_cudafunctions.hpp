/// \file
/// Runtime error reporting.  The launch layer comes with it: the modules that
/// trap errors are those that launch.
#pragma once

#include "zefcu_common.hpp"
#include "zefcu_launch.hpp"

namespace zefcuda {

/// Reports a pending runtime error as "<msg> :<error text>" and clears it.
/// Returns 1 when an error was pending, 0 otherwise; never stops the program.
int cuda_errortrap(const char* msg);

}  // namespace zefcuda
