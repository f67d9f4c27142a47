#pragma once
// IndexVector: the Vector layout with signed 64-bit elements (see Vector.h).
#include "linalg/Vector.h"
