#pragma once
// The HDA train driver: one model of all outputs from a sample. It rescales noise
// variances, normalises inputs and outputs onto [-1, 1] (outputs over three deviations
// around their means), answers all-constant outputs or inputs with a constant model, splits
// the normalised sample into training and test rows, fixes or estimates the complexity (the
// count of sigmoids and of radial basis functions), trains basic approximators with
// multistart bagging and boosting, and returns the model inside the normalisation.

#include "tarn/train/framework/TrainDriverDetails.h"

#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class MinmaxDataNormalizer;
class SomeFunction;

namespace HDA2 {

// Writes the complexity p: p sigmoids when "/HDA/SigmoidsType" is not "disable" (else 0),
// and p radial basis functions when "/HDA/UseRBF" is set.
void applyComplexity(int p, toolbox::options::OptionsMap& options);

class ApproximationTrainDriver : public BasicTrainDriverDetails {
 public:
  using BasicTrainDriverDetails::BasicTrainDriverDetails;

  using ExtendedSampleTrainDriver::train;
  // The model, owned by the caller, or null when training was stopped before a model
  // existed. X and Y of other row counts: WrongArgumentException "The number of vectors in
  // the input dataset N doesn't match number of vectors in the output dataset M"; no model
  // without a stop: WrongDataException "The HDA technique cannot build approximation based
  // on the data given.". Results: "/HDA/OUT/OptimalError" (on the caller's sample),
  // "/HDA/OUT/TrainExplicitlyAbortedByUser", "/Out/SupplementaryDataUsed" and the entries
  // of the stages.
  SomeFunction* train(const linalg::Matrix& X, const linalg::Matrix& Y, const SupplementaryData& supplementary,
                      toolbox::options::OptionsMap& results) override;

  // Complexities from lower to upper: one (lower) when they are equal, their mean for one
  // hop, both ends for two, else a geometric sequence (0 first when lower is 0) without
  // repeats. A count below 1, upper below lower or a negative upper:
  // WrongArgumentException.
  static void generateComplexityEstimationHops(int lower, int upper, int count, std::vector<int>& hops);

  // The best basic approximator over complexities in [pMin, pMax] (bounded by the training
  // size and the sample's dimension): a coarse geometric pass and an accurate pass around
  // the best, each hop trained in parallel and measured on the test rows. Records the best
  // hop's results and "/HDA/OUT/EstimatedComplexity", and writes the complexity into the
  // problem's options. Equal errors rank by the order the hops were handed out. Null when
  // no hop trained.
  std::shared_ptr<SomeFunction> estimateComplexity(int pMin, int pMax, ApproximationProblemDefinition& problem);

 private:
  std::shared_ptr<MinmaxDataNormalizer> inputNormalizer_;
  std::shared_ptr<MinmaxDataNormalizer> outputNormalizer_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
