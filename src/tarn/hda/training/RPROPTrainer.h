#pragma once
// Resilient propagation over the inner parameters of a basic approximator: every parameter
// moves by its own step against the sign of its component of the gradient of the mean
// squared training residual; a step grows while the sign stays and shrinks when it flips.
// Only the signs of the gradient are used. The output layer is left to the caller, which
// fits it again between steps.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class BasicApproximator;

// For every inner parameter of the approximator the basis function (output of the inner
// function) it belongs to, -1 for none; from one parameter Jacobian at the zero input.
std::vector<int64_t> parameterOwners(const BasicApproximator& approximator);

// Whether count points of pointCost each, in `blocks` blocks, are spread by
// spreadPointTerms: fewer blocks than threads, and enough work to repay the second pass.
bool spreadsPointTerms(int64_t count, int64_t pointCost, int64_t blocks);

// Per-point terms reduced per block of points, spread over more threads than there are
// blocks: points(b, e) writes the terms of the points [b, e) (each into its own row of a
// matrix the caller keeps), pieces of a few points side by side on the pool; then
// reduce(block, c0, c1) takes the terms of one block in its own point order for the
// columns [c0, c1) of n, the blocks and pieces of columns side by side. pointCost and
// blockCost weigh one point and one block's column for the plans.
void spreadPointTerms(int64_t count, int64_t n, int64_t blocks, int64_t pointCost, int64_t blockCost,
                      const std::function<void(int64_t, int64_t)>& points,
                      const std::function<void(int64_t, int64_t, int64_t)>& reduce);

class RPROPTrainer {
 public:
  enum TrainResult : int {
    StoppedByUser = 0,
    Timeout = 1,
    IterationLimit = 2,
    FailureLimit = 3,
    GoalReached = 4,
    NothingToTune = 5,
    SlowLearning = 6,
    InternalError = 7,
    SmallCorrection = 8,
  };

  // Reads the RPROP options of the problem. Training or validation subsamples that are
  // empty or whose parts disagree raise WrongArgumentException "Unconformed train dataset";
  // an input count other than the approximator's raises UnconformedDimensions. The
  // approximator is not owned and must outlive the trainer.
  RPROPTrainer(const ApproximationProblemDefinition& problem, BasicApproximator& approximator);
  virtual ~RPROPTrainer();

  // Sets every step size to "/HDA/RPROP/Delta0", the number of coordinates moved per
  // iteration from "/HDA/RPROP/StochasticCoordinateDescentRatio", and takes the first
  // gradient signs. Called once before the first iteration.
  void initialize();
  // One step over the chosen coordinates; false, with nothing moved, when every current and
  // every previous sign is zero.
  bool iterate();
  // Root mean square of the step sizes of the parameters whose last gradient sign is not
  // zero; 0 when there is none.
  double correctionNorm() const;

  // The phase's report of a result; the iteration and failure limits it prints are read
  // from the options. Values outside the enumeration raise UnknownEnumerator.
  static std::string ReportTrainResult(int result, const toolbox::options::OptionsMap& options, double finalError);
  // The consecutive-failure limit of the phase: "/HDA/RPROP/MaxConsequentFailures", or
  // "/HDA/HDA/MaxConsequentFailures" when that is left at 0.
  static int readMaxConsequentFailures(const toolbox::options::OptionsMap& options);

  // The gradient of the mean over the first training points (at most
  // "/HDA/RPROP/MaximalSampleSize" when set) of the summed squared residuals, by the inner
  // parameters: per-point vectors are averaged in blocks of 128 points in point order, and
  // the blocks are combined in a random order drawn from the problem's generator, so the
  // result does not depend on the thread count.
  linalg::Vector calculateGradient();
  // Where the gradient reads the regressors' values at the training points (one row per
  // point) instead of evaluating them: the source gives them for the current parameters,
  // or null when it has none.
  void setValueSource(std::function<const linalg::Matrix*()> source) { valueSource_ = std::move(source); }
  const linalg::Vector& signs() const { return currentSigns_; }
  const linalg::Vector& stepSizes() const { return steps_; }

 private:
  void calculateGradientSigns();
  // The output weight of the basis function that owns each inner parameter, per output.
  linalg::Matrix collectOutputWeights() const;
  void update(int64_t k, double* theta);

  ApproximationProblemDefinition problem_;
  BasicApproximator& approximator_;
  bool useIRPROP_;
  double maxDelta_;
  double deltaIncFactor_;
  double deltaDecFactor_;
  double delta0_;
  int64_t maximalSampleSize_;
  int64_t coordinatesPerIteration_ = 0;
  linalg::Vector rawSigns_;
  linalg::Vector currentSigns_;
  linalg::Vector previousSigns_;
  linalg::Vector steps_;
  std::function<const linalg::Matrix*()> valueSource_;
  // The gradient terms of every point, when the points are spread over more threads than
  // there are blocks.
  linalg::Matrix terms_;
};

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
