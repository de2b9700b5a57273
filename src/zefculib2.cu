// The umbrella module holds no code of its own.
#include "zefculib2.hpp"
