#include "cuvect3.hpp"
