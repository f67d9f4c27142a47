#pragma once
// How a train driver normalizes its training data: a policy holds an input and an output
// normalizer built once from the training sample and the options; the driver normalizes
// its sample through the policy, trains on the result and hands the trained model back to
// the policy, which wraps it so that it evaluates on unscaled data.
//
// Policies: no normalization (constant columns are still dropped), standard
// normalization by mean and deviation, and min-max normalization onto [-1, 1]. A policy
// never changes after it has been created.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/OptionSparseVector.h"
#include "toolbox/options/OptionVector.h"

#include <cstdint>
#include <utility>

namespace qv {
namespace k4core {
namespace model {

class SomeFunction;

// The options the policies read, registered with the library.
namespace normalization_options {
namespace opt = ::qv::toolbox::options;
// "/Normalization/RemoveConstColumnsX" and "...Y": drop constant columns (default true);
// read by the no-normalization and min-max policies.
extern const opt::Option<bool> RemoveConstColumnsX;
extern const opt::Option<bool> RemoveConstColumnsY;
// "/Normalization/XColumnsToKeep" and "...Y": columns that pass unscaled (default []).
extern const opt::DiscreteTrainingAffectedVector<opt::OptionVector<unsigned int>, 1> XColumnsToKeep;
extern const opt::ComponentwiseAffectedVector<opt::OptionVector<unsigned int>> YColumnsToKeep;
}  // namespace normalization_options

class NormalizationWrapper {
 public:
  enum NormalizationType : int { NoNormalization = 0, MapStd = 1, MapMinmax = 2 };

  virtual ~NormalizationWrapper() = default;

  // The policy of the type for the sample X, Y with point weights (empty for none) and
  // the options, owned by the caller. X and Y of different row counts and a type outside
  // 0 .. 2 are a WrongArgumentException; a keep entry outside the sample's columns an
  // IndexOutOfBounds.
  static NormalizationWrapper* create(NormalizationType type, const linalg::Matrix& X, const linalg::Matrix& Y,
                                      const linalg::Vector& weights, const toolbox::options::OptionsMap& options);

  // The normalized copy of a sample of the policy's dimensions (checked, with its
  // supplementary data); noise variances are scaled by the squared output factors.
  virtual void normalizeSample(const Sample& input, Sample& output) const = 0;
  // The trained model (owned by the policy from the call on) as a model on unscaled data,
  // owned by the caller: a wrapper, or the model itself when nothing is to be undone.
  virtual SomeFunction* wrapModel(SomeFunction* model) const = 0;
  // The retained input and output counts: the sizes of the model to train.
  virtual std::pair<int64_t, int64_t> normalizedSizes() const = 0;
  virtual NormalizationType normalizationType() const = 0;
  // Fresh copies of the retained input and output columns.
  virtual std::pair<linalg::IndexVector, linalg::IndexVector> retainedColumns() const = 0;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
