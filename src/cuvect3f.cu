#include "cuvect3f.hpp"
