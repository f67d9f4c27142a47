#pragma once
// What a driver hands to a model factory for one training: the split sample, a copy of
// the settings, a map for the factory's results, and the random generator, progress
// callback and matrix cache the training shares.

#include "linalg/IndexVector.h"
#include "linalg/MatrixCache.h"
#include "tarn/common/training/DatasetSplitter.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/options/OptionValue.h"

#include <boost/random/mersenne_twister.hpp>

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

// The random generator of a training: a 32-bit Mersenne twister seeded from one 32-bit seed.
using random_generator = boost::random::mt19937;

// One process-wide empty pointer: handing it over asks the receiver for a fresh generator
// seeded by randomSeed.
const std::shared_ptr<random_generator>& emptyRandomGenerator();
// A random seed in [1, 2147483647]: randomSeed with its sign bit cleared, drawn again
// while it is 0.
int randomPositiveSeed();

// A new empty cache.
std::shared_ptr<linalg::MatrixCache> makeMatrixCache();

// The split of one sample that keeps all of it in each part (the parts share its buffers).
SplittedDataset unsplitDataset(const Sample& sample);

// "[0,2,5]": the elements between brackets, separated by commas without spaces.
std::string vectorToString(const linalg::IndexVector& v);

struct ApproximationProblemDefinition {
  // Copies the datasets and the settings and shares the pointers; an empty cache pointer
  // gets a new cache, an empty generator one seeded by randomSeed, an empty callback one
  // without sinks configured from the settings (its time limit starting now).
  ApproximationProblemDefinition(SplittedDataset samples, const toolbox::options::OptionsMap& settings,
                                 std::shared_ptr<random_generator> generator,
                                 std::shared_ptr<ProgressCallback> progress,
                                 std::shared_ptr<linalg::MatrixCache> matrixCache);

  SplittedDataset samples;
  toolbox::options::OptionsMap options;
  // Output values recorded by the factory, copied by the driver into its caller's map.
  toolbox::options::OptionsMap results;
  std::shared_ptr<random_generator> generator;
  std::shared_ptr<ProgressCallback> progress;
  std::shared_ptr<linalg::MatrixCache> matrixCache;
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
