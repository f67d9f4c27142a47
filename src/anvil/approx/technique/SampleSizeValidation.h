#pragma once
// The shared refusal of a sample smaller than a technique's least number of points.

#include <cstdint>

namespace qv {
namespace k4core {
namespace qx {

// Returns when size >= minimum; otherwise WrongDataException ("Invalid data is given.")
// with the message "<what> sample is too small (<size> < <minimum>)!".
void validateSampleSize(uint64_t size, uint64_t minimum, const char* what);

}  // namespace qx
}  // namespace k4core
}  // namespace qv
