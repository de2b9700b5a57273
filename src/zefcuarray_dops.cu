#include "zefcuarray_dops.hpp"
