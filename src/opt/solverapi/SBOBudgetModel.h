#pragma once
// The budget model of surrogate-based optimization: for dimension D and global phase
// intensity x in [0, 1], the size of the initial training set (train volume), the number of
// search points (search volume) and the designs evaluated per search point (chunk volume),
// and the size of a test sample for a dimension (test volume). Each reads its options under
// "/Algorithms/SBO/SampleSizeSelector/" at every call; a positive fixed-volume option is
// returned as set. Volumes saturate at INT_MAX, since callers narrow them to int.

#include <cstddef>
#include <memory>

namespace qx::opt {

class OptionsList;
class Registry;

// Declares the fifteen "/Algorithms/SBO/SampleSizeSelector/" options.
void registerSBOBudgetOptions(Registry& registry);

size_t defaultTrainVolume(std::shared_ptr<OptionsList> options, int dimension, double intensity);
size_t defaultSearchVolume(std::shared_ptr<OptionsList> options, int dimension, double intensity);
size_t defaultChunkVolume(std::shared_ptr<OptionsList> options, int dimension, double intensity);
size_t defaultTestVolume(std::shared_ptr<OptionsList> options, int dimension);

}  // namespace qx::opt
