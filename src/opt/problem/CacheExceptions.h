#pragma once
// The refusals of the generic cache's point check, and the sample iterator wrapper that
// counts the samples drawn through it. The exceptions derive from std::exception only, so
// that handlers of the optimizer's and the toolbox's exception families do not catch them.

#include "opt/common/UserProblemInterface.h"

#include "opt/common/SharedMutex.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace qx {
namespace opt {

class BoxBoundsViolationException : public std::exception {
 public:
  explicit BoxBoundsViolationException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The common base of the integer and the stepped-level refusals; never thrown itself.
class IntegerSteppedValueException : public std::exception {
 public:
  explicit IntegerSteppedValueException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class IntegerValueException : public IntegerSteppedValueException {
 public:
  using IntegerSteppedValueException::IntegerSteppedValueException;
};

class SteppedLevelsViolationException : public IntegerSteppedValueException {
 public:
  using IntegerSteppedValueException::IntegerSteppedValueException;
};

// Wraps a problem's sample iterator and counts the samples drawn through it (the sample
// position with which the cache keys evaluations at samples). Any thread may use it; the
// inner iterator is advanced only under the wrapper's exclusive lock.
class WrappedSampleIterator : public SampleIteratorInterface {
 public:
  // Wraps a clone of source (positioned at its first sample), with draw count 0.
  explicit WrappedSampleIterator(const SampleIteratorInterface& source);

  void advance() override;
  // A new wrapper over a clone of the inner iterator, with draw count 0.
  SampleIteratorPtr clone() const override;

  SampleIteratorPtr inner() const;
  uint64_t drawCount() const;
  // Accounts count samples that were drawn through the inner iterator directly.
  void addDraws(uint64_t count);

 private:
  SampleIteratorPtr inner_;
  uint64_t drawCount_ = 0;
  mutable qx::opt::SharedMutex lock_;
};

}  // namespace opt
}  // namespace qx
