#pragma once
// The values the optimizer's C interface exchanges with its callers: the hole marker of a
// value that was not computed (0x7FFFAAAAAB3E7FFF), its recogniser (either sign, middle
// words in either order), the optimizer library's not-evaluated value
// (0x7FFFAAAAAB5E7FFF) and the optimizer's infinity.

namespace qv {
namespace k4core {
namespace qxopt {

constexpr double kInfinity = 3.4028234663852886e38;
// A variable's bound at the end of the optimizer's range (within rounding of kInfinity) is
// absent.
constexpr double kAbsentBound = kInfinity * (1 - 2.220446049250313e-12);

double holeMarker();
// The C interface's marker only (middle words differing by XOR 0x0194).
bool isHoleMarker(double value);
// The optimizer library's not-evaluated value and its recogniser (XOR 0x01F4).
double libraryMarker();
bool isLibraryMarker(double value);

}  // namespace qxopt
}  // namespace k4core
}  // namespace qv
