// The geometry kit is header-only; this module only carries the common header.
#include "zefcugeom.hpp"
