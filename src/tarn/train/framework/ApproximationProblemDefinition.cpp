/*
 * Assembles what one training shares and fills in whatever the caller left empty, so that code
 * using the definition finds a cache, a generator and a callback in place. The free functions
 * supply seeds, an unsplit sample and the text form of an index list.
 */
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include "tarn/model/Random.h"

namespace qv {
namespace k4core {
namespace model {

const std::shared_ptr<random_generator>& emptyRandomGenerator() {
  // Static, so the returned reference stays valid after the call.
  static const std::shared_ptr<random_generator> empty;
  return empty;
}

int randomPositiveSeed() {
  // Starting at 0 makes the loop draw at least once. A draw of 0x80000000 is masked to 0 and
  // repeated.
  int seed = 0;
  while (seed == 0) seed = static_cast<int>(randomSeed() & 0x7FFFFFFFu);
  return seed;
}

std::shared_ptr<linalg::MatrixCache> makeMatrixCache() { return std::make_shared<linalg::MatrixCache>(); }

SplittedDataset unsplitDataset(const Sample& sample) { return SplittedDataset{sample, sample, sample}; }

std::string vectorToString(const linalg::IndexVector& v) {
  std::string out = "[";
  for (int64_t i = 0; i < v.size; ++i) {
    if (i) out += ",";
    out += std::to_string(v[i]);
  }
  return out + "]";
}

ApproximationProblemDefinition::ApproximationProblemDefinition(SplittedDataset samples,
                                                               const toolbox::options::OptionsMap& settings,
                                                               std::shared_ptr<random_generator> generator,
                                                               std::shared_ptr<ProgressCallback> progress,
                                                               std::shared_ptr<linalg::MatrixCache> matrixCache)
    : samples(std::move(samples)),
      options(settings),
      generator(std::move(generator)),
      progress(std::move(progress)),
      matrixCache(std::move(matrixCache)) {
  // The parameters have the same names and were moved from above, so this-> is needed to test the
  // members.
  if (!this->matrixCache) this->matrixCache = makeMatrixCache();
  if (!this->generator) this->generator = std::make_shared<random_generator>(randomSeed());
  if (!this->progress) {
    this->progress = std::make_shared<ProgressCallback>(nullptr, nullptr);
    // Only a callback made here reads the settings; one passed in keeps its own configuration.
    this->progress->readOptions(settings);
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
