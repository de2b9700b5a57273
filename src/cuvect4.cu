#include "cuvect4.hpp"
