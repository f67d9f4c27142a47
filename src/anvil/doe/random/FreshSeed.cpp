#include "anvil/doe/random/FreshSeed.h"

#include <random>

namespace qv {
namespace k4core {
namespace qxdoe {

uint32_t freshSeed() {
  thread_local std::random_device device;
  return static_cast<uint32_t>(device());
}

}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
