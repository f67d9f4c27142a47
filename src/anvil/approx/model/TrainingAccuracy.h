#pragma once
// The accuracy of a model on its training samples: the default error statistics of its
// values at the samples' points, optionally leaving out points with missing values and
// thinned to a random subset of a given size. Builds report it in the model information;
// a loaded data-fusion model computes it for a training sample whose errors its file
// lacks.

#include "anvil/approx/model/SampleData.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/statistics/ValidationResult.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qv {
namespace k4core {
namespace qxapprox {

// Defaults are those of a build without options.
struct TrainingAccuracySettings {
  // Points with a non-finite input (output) are left out.
  bool skipNanInputs = false;
  bool skipNanOutputs = false;
  // More points than this (0: no limit) are thinned to a subset of this size, drawn with
  // the seed; subsetNote, when set, is told the size first.
  uint64_t subsetLimit = 100000;
  unsigned int seed = 15313;
  std::function<void(uint64_t)> subsetNote;
};

// The error statistics (the cross-validation's default codes, one value per output) of the
// function on the samples taken together; an empty sample list, or one whose points were
// all left out, gives the statistics of an empty sample. The samples must have the
// function's input and output counts, and all or none of them point weights
// (WrongArgumentException). usedPoints, when given, receives the number of points used.
model::ValidationResult calculateTrainingAccuracy(const model::SomeFunction& function,
                                                  const std::vector<SampleData>& samples,
                                                  const TrainingAccuracySettings& settings,
                                                  int32_t* usedPoints = nullptr);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
