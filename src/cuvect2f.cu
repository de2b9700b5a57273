#include "cuvect2f.hpp"
