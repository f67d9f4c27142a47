#pragma once
// IndexMatrix: the Matrix layout with signed 64-bit elements (see Matrix.h).
#include "linalg/Matrix.h"
