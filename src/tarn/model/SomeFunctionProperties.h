#pragma once
// The optional interface of a model function that describes the form of its dependence on
// the inputs by property bits (each class states the meaning of its bits).

namespace qv {
namespace k4core {
namespace model {

class SomeFunctionProperties {
 public:
  virtual int getFunctionProperties() const = 0;

 protected:
  ~SomeFunctionProperties() = default;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
