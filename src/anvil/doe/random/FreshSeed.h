#pragma once
// Seeds for designs that are not asked to be reproducible.

#include <cstdint>

namespace qv {
namespace k4core {
namespace qxdoe {

// A draw from the system's random source. The source is opened once per thread: opening
// it costs several microseconds, more than a small design takes.
uint32_t freshSeed();

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
