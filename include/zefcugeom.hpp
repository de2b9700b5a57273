/// \file
/// The geometry kit: 2-, 3- and 4-dimensional vectors and square matrices in
/// double and single precision.
#pragma once

#include "zefcu_common.hpp"
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect4.hpp"
#include "cuvect4f.hpp"
