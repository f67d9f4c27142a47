#pragma once
// The small interfaces that surrogate models, their trainers and their owners exchange.

#include <cstdint>

namespace qx::opt {

// Asked by long surrogate computations whether to stop.
class InterruptInterface {
 public:
  virtual ~InterruptInterface() = default;
  // True: stop.
  virtual bool isInterrupted() = 0;
};

// The owner's watch over a training: false asks it to stop.
class SurrogateModelWatcherInterface {
 public:
  virtual ~SurrogateModelWatcherInterface() = default;
  virtual bool notify() = 0;
};

// Per-output traits of the modelled responses.
class SurrogateModelResponseTraits {
 public:
  virtual ~SurrogateModelResponseTraits() = default;
  virtual bool isObjective(int32_t output) const = 0;
};

// Objectives come first among the outputs.
class SurrogateModelDefaultResponseTraits : public SurrogateModelResponseTraits {
 public:
  SurrogateModelDefaultResponseTraits(int32_t outputs, int32_t objectives)
      : outputs_(outputs), objectives_(objectives) {}
  bool isObjective(int32_t output) const override { return output < objectives_; }
  int32_t outputs() const { return outputs_; }

 private:
  int32_t outputs_;
  int32_t objectives_;
};

}  // namespace qx::opt
