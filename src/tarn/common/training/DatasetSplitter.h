#pragma once
// Samples held back in parts: the record of a split sample, the check that a sample can be
// split, the split into a training and a test part (random with a train ratio, or the
// deterministic fast partitioning), and the merge of several samples into one.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "tarn/model/Sample.h"
#include "toolbox/options/OptionEnum.h"
#include "toolbox/options/OptionRanged.h"

#include <boost/random/mersenne_twister.hpp>

#include <functional>
#include <memory>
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

class MinmaxDataNormalizer;
class ProgressCallback;

namespace DatasetSplitterOptions {
enum SplitType : int { Random = 0, Fixed = 1 };
}  // namespace DatasetSplitterOptions

// The options the split reads, registered with the library.
namespace dataset_splitter_options {
namespace opt = ::qv::toolbox::options;
// "/HDA/DatasetPartitioningType": "random" or "fixed" (the default).
extern const opt::OptionEnum<DatasetSplitterOptions::SplitType> DatasetPartitioningType;
// "/HDA/TrainRatio": the share of training rows of a random split, in (0, 1); 0.8.
extern const opt::OptionRanged<double, std::greater<double>, std::less<double>> TrainRatio;
}  // namespace dataset_splitter_options

// X and Y must have equal row counts and at least 2 rows (WrongArgumentException).
void assertDatasetConformance(const linalg::Matrix& X, const linalg::Matrix& Y);

// The sample X, Y with its supplementary data split as the options say: the whole sample
// with the training rows first, and the two parts sharing its storage. A random split
// draws from the generator (a fresh one seeded from randomSeed when the pointer is
// empty), so the same generator state gives the same split. The source row numbers of
// the parts go to trainRows and testRows when they are given. The progress callback is
// not consulted. Invalid supplementary data is a WrongDataException.
SplittedDataset splitDataset(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                             const toolbox::options::OptionsMap& options,
                             const std::shared_ptr<boost::random::mt19937>& generator,
                             const std::shared_ptr<ProgressCallback>& progress, linalg::IndexVector* trainRows,
                             linalg::IndexVector* testRows);
// The same split of the sample mapped by the normalizers (noise variances scaled by the
// squared output gains); normalizers of other dimensions than the sample's columns are a
// WrongArgumentException ("Inconsistent minmax normalizers").
SplittedDataset splitDataset(const linalg::Matrix& X, const MinmaxDataNormalizer& inputNormalizer,
                             const linalg::Matrix& Y, const MinmaxDataNormalizer& outputNormalizer,
                             const SupplementaryData& supplementary, const toolbox::options::OptionsMap& options,
                             const std::shared_ptr<boost::random::mt19937>& generator,
                             const std::shared_ptr<ProgressCallback>& progress);

// The samples' rows stacked in list order, as the whole, training and test sample alike.
// One sample is returned as it is; samples without rows or input columns are skipped.
// Malformed samples ("Invalid sample is given.") and samples whose shapes or supplementary
// data differ from the first one's ("Incompatible samples are given.") are refused with
// WrongArgumentException; a sample with rows but no input columns with UnconformedDimensions.
SplittedDataset mergeDatasets(const std::vector<Sample>& samples);

}  // namespace model
}  // namespace k4core
}  // namespace qv
