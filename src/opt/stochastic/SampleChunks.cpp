/*
 * Obtains the sample stream, sets the chunk length and evaluates one chunk of objectives or
 * constraints at a fixed x. The caller keeps the iterator and the buffer across successive chunks.
 */
#include "opt/stochastic/SampleChunks.h"

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"

#include <algorithm>

namespace qx::opt {

SampleIteratorPtr sampleStreamOf(UserProblemInterface& problem) {
  SampleIteratorPtr sample = problem.initialSampleIterator();
  if (!sample) throw InvalidProblem("Stochastic problem provides no sample iterator");
  return sample;
}

int32_t sampleChunkLength(int32_t querySize, int32_t sampleSize) {
  // With 10 samples, a query size of 4 gives 4, while 512 or 0 gives 10.
  return querySize > 0 ? std::min(querySize, sampleSize) : sampleSize;
}

bool evaluateSampleChunk(UserProblemInterface& problem, bool objectives, const double* x,
                         const SampleIteratorPtr& sample, int32_t length, int32_t count, const int32_t* mask,
                         std::vector<double>& buffer) {
  // Clears what the previous chunk left, so a response the problem does not write reads 0.
  buffer.assign(std::size_t(length) * count, 0.0);
  std::vector<int32_t> offsets(length);
  for (int32_t k = 0; k < length; ++k) offsets[k] = k * count;
  if (objectives)
    problem.evaluateObjectivesRepeated(x, buffer.data(), offsets.data(), sample, length, mask);
  else
    problem.evaluateConstraintsRepeated(x, buffer.data(), offsets.data(), sample, length, mask);
  // Runs before the finiteness test, so a NaN written to an unwanted response cannot fail the
  // chunk.
  if (mask)
    for (int32_t k = 0; k < length; ++k)
      for (int32_t i = 0; i < count; ++i)
        if (!mask[i]) buffer[std::size_t(k) * count + i] = 0.0;
  return Numerics::isFinite(buffer.data(), int(buffer.size()));
}

}  // namespace qx::opt
