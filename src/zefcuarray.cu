#include "zefcuarray.hpp"
