#pragma once
// The repeated evaluations that the stochastic estimates share: the sample stream of the
// underlying problem and one chunk of its samples.

#include "opt/common/UserProblemInterface.h"

#include <cstdint>
#include <vector>

namespace qx::opt {

// A fresh iterator at the first realization of the problem's stream; throws InvalidProblem
// when the problem has none.
SampleIteratorPtr sampleStreamOf(UserProblemInterface& problem);
// The samples per chunk: the query size when positive (at most N), else N.
int32_t sampleChunkLength(int32_t querySize, int32_t sampleSize);
// length samples of count responses of one kind into buffer (sample k at k·count), taken
// from the shared iterator; with a mask only the wanted responses are asked for and the
// others read 0. False when some value is not finite.
bool evaluateSampleChunk(UserProblemInterface& problem, bool objectives, const double* x,
                         const SampleIteratorPtr& sample, int32_t length, int32_t count, const int32_t* mask,
                         std::vector<double>& buffer);

}  // namespace qx::opt
