#include "support/zefcu_test.hpp"
