#pragma once
// The incomplete tensor approximator: a tensor approximator of cubic-spline axes whose
// learning sample covers only part of its grid (holes) or weighs its grid points. Its
// coefficients are those of the complete grid refitted, block by block, to the weighted
// grid by conjugate gradients on a penalized least-squares error in whitened coordinates
// (x = (L_1' x ... x L_d') beta, L_g the Cholesky factor of B_g'B_g + lambda_g Omega_g).
//
// The holes-and-weights information is one of: the list of holes, the list of learning
// points, or the learning points with their weights (flat grid indices, the first axis
// fastest). Every load refits the coefficients with the stored settings; the reductions
// are chunked by the problem size alone and combined in chunk order, and the clock limit
// applies only while training (a training fit stopped by the clock stores the iterations
// it ran as its iteration limit), so a file gives the same bits wherever it is loaded.

#include "core/ILog.h"
#include "linalg/FNDArray.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/ta/TensorApproximator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

class IncompleteTensorApproximator : public TensorApproximator {
 public:
  enum HolesAndWeightsScheme : int32_t { HolesList = 0, LearningPointsList = 1, WeightedLearningPointsList = 2 };
  enum CoefficientsFitStatus : int { Converged = 0, Failed = 1, LimitReached = 2, Stopped = 3 };

  // What a training hands to the fit: the log, the stop question (forced or not) with its
  // message, and whether the clock limit applies.
  struct FitControl {
    vex::qx::ILog* log = nullptr;
    std::function<bool(bool force)> proceed;
    std::function<std::string()> stopMessage;
    bool training = false;
  };

  // The working data of one block's fit.
  struct Premodel {
    linalg::IndexVector gridShape, coefficientShape;
    int64_t gridSize = 0, coefficientCount = 0;
    linalg::Vector outputs, weights;
    // R_g = L_g^-1 B_g' (m_g x n_g) and L_g (m_g x m_g, lower) per axis.
    std::vector<linalg::Matrix> whitenedRegressors, choleskyFactors;
    double weightedOutputsSquaredNorm = 0.0;
    // -(R_1 x ... x R_d)(w .* y).
    linalg::Vector rightHandSide;
    // The exact minimizing step along the direction for the gradient.
    double calculateOptimalStep(const linalg::Vector& direction, const linalg::Vector& gradient) const;
    // beta = (L_1'^-1 x ... x L_d'^-1) x, in place.
    void postprocess(linalg::Vector& x) const;
  };

  IncompleteTensorApproximator() = default;
  // A member-wise copy of the source's model (sharing its storage), with no holes.
  explicit IncompleteTensorApproximator(const TensorApproximator& source);

  // Writes the current record: the base model, the holes-and-weights information and the
  // fit settings. GeneralAlgorithmError for an inconsistent model and IOStreamWriteError
  // for an unknown scheme, both before anything is written.
  void save(vex::qx::IFile* file) const override;
  SomeFunction* clone() const override;
  // The base's coefficients refitted to the weighted grid (without a stop question).
  bool calculateCoefficients() override;
  std::vector<std::shared_ptr<SomeFunction>> decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                   bool grouped) const override;

  static SomeFunction* loadVersionXX(vex::qx::IFile* file, int version);

  // One weight per grid point.
  void unfoldWeights(linalg::Vector& weights) const;
  // values (one per grid point) times the unfolded weights, in place.
  void elementwiseMultiplyByWeights(linalg::Vector& values, linalg::Vector work) const;
  // The model's values of the block at every grid point (flat grid order).
  linalg::Vector calculateLearningDatasetPredictions(int64_t block) const;

  void initializePremodel(Premodel& premodel, int64_t block) const;
  // The objective f at the whitened coefficients x, with its gradient (resized).
  double calculateTargetError(const Premodel& premodel, const linalg::Vector& x, linalg::Vector& gradient) const;
  // x of the base's coefficients of the block.
  linalg::Vector createInitialPoint(const Premodel& premodel, int64_t block) const;
  // What one block's minimization did: its steps, and whether the clock ended it.
  struct FitReport {
    bool stoppedByClock = false;
    uint32_t iterations = 0;
  };
  // Fletcher-Reeves conjugate gradients with the exact step from x (changed in place).
  CoefficientsFitStatus minimizeTargetError(const Premodel& premodel, linalg::Vector& x, const FitControl* control,
                                            FitReport* report = nullptr) const;
  // The base's coefficients, then, with holes or learning points, every block refitted.
  // A fit whose objective is not finite is GeneralAlgorithmError.
  bool optimizeRegressionCoefficients(const FitControl* control, vex::qx::ILog::ELogLevel level);
  // The iteration limit of a block of count coefficients.
  uint32_t effectiveIterationLimit(int64_t count) const;
  // The most iterations any block's fit runs: four times the largest block's coefficient
  // count, plus 1024.
  uint32_t iterationCap() const;
  // Refuses (the stream read error) a loaded record whose refit would take more work than
  // its stored data justify: an iteration limit beyond iterationCap, or axes whose dense
  // premodel outgrows the training values.
  void requireJustifiedRefit() const;

  int32_t storageScheme() const { return storageScheme_; }
  const linalg::IndexVector& learningPoints() const { return learningPoints_; }
  const linalg::IndexVector& holes() const { return holes_; }
  const linalg::Vector& learningPointsWeights() const { return learningPointsWeights_; }
  void setHolesAndWeights(int32_t scheme, linalg::IndexVector holes, linalg::IndexVector learningPoints,
                          linalg::Vector weights);

  struct Settings {
    double gradientConvergenceThreshold = 1e-10;
    double objectiveConvergenceThreshold = 1e-14;
    uint32_t gradientMaximumIterations = 0;
    uint32_t gradientMinimumIterations = 20;
    uint32_t gradientTimeout = 120;
    uint32_t objectiveConvergenceWindow = 20;
    double relativeImprovementThreshold = 0.01;
  };
  const Settings& settings() const { return settings_; }
  void setSettings(const Settings& s) { settings_ = s; }

 protected:
  int64_t gridSize() const;
  // The flat data of a block's coefficient matrix (mode 0 fastest) and back.
  linalg::Vector blockCoefficients(int64_t block) const;
  void storeBlockCoefficients(int64_t block, const linalg::Vector& beta);
  void copyHolesAndWeights(IncompleteTensorApproximator& to) const;

  int32_t storageScheme_ = HolesList;
  linalg::IndexVector learningPoints_;
  linalg::IndexVector holes_;
  linalg::Vector learningPointsWeights_;
  Settings settings_;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
