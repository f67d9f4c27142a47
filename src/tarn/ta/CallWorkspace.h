#pragma once
// Working storage of one call: n elements of T on the stack up to N, else on the heap;
// never initialised.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

template <class T, int64_t N>
class CallWorkspace {
 public:
  explicit CallWorkspace(int64_t n) : heap_(n > N ? new T[static_cast<std::size_t>(n)] : nullptr) {}
  CallWorkspace(const CallWorkspace&) = delete;
  CallWorkspace& operator=(const CallWorkspace&) = delete;
  T* data() { return heap_ ? heap_.get() : stack_; }

 private:
  T stack_[N];
  std::unique_ptr<T[]> heap_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
