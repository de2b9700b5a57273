#include "zefcurarray.hpp"
