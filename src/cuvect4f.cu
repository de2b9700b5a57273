#include "cuvect4f.hpp"
