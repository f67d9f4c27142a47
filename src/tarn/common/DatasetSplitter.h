#pragma once
// Samples held back in parts: the record of a split sample, the check that a sample can be
// split, and the merge of several samples into one.

#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"

#include <vector>

namespace qv {
namespace k4core {
namespace model {

struct SplittedDataset {
  // The whole sample, training rows first, then test rows.
  Sample wholeSample;
  // The leading and the trailing rows of wholeSample, sharing its storage.
  Sample trainSample;
  Sample testSample;
};

// X and Y must have equal row counts and at least 2 rows (WrongArgumentException).
void assertDatasetConformance(const linalg::Matrix& X, const linalg::Matrix& Y);

// The samples' rows stacked in list order, as the whole, training and test sample alike.
// One sample is returned as it is; samples without rows or input columns are skipped.
// Malformed samples ("Invalid sample is given.") and samples whose shapes or supplementary
// data differ from the first one's ("Incompatible samples are given.") are refused with
// WrongArgumentException; a sample with rows but no input columns with UnconformedDimensions.
SplittedDataset mergeDatasets(const std::vector<Sample>& samples);

}  // namespace model
}  // namespace k4core
}  // namespace qv
