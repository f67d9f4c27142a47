#pragma once
// Training of incomplete tensor approximators: samples whose varying inputs lie on a grid
// of single-input axes with some nodes missing, or with point weights.
//
// Every varying input is an axis with a cubic-spline factor. The holes are filled with the
// mean of the known outputs and the coefficients computed as for a complete grid; then
// they are refitted to the known points. Unless "/iTA/Regularization" fixes the splines'
// regularization or an exact fit is asked for, each block's regularization is chosen by
// generalized cross-validation on the grid completed by the model, and the coefficients
// are refitted once more.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/ta/IncompleteTensorApproximator.h"
#include "tarn/ta/training/TensorApproximatorFactory.h"
#include "tarn/train/framework/ApproximationProblemDefinition.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace TA {

// The values of "/iTA/Regularization" for a training of the given number of inputs (-1:
// not known): vectors of 0 or 1 values as given; from a vector of one value per input of
// the whole sample (these inputs and the categorical inputs of the class-wise training,
// "//CategoriaModelTraining/CategoricalVariables"; any vector of 2 or more values when the
// number is not known) the entries of the categorical inputs are removed, indices past its
// end ignored.
std::vector<double> readRegularization(const toolbox::options::OptionsMap& settings, int64_t inputs = -1);
// The reason "/iTA/Regularization" does not suit n inputs (empty when it does).
std::string validateRegularization(int64_t n, const toolbox::options::OptionsMap& settings);

class IncompleteTensorApproximatorFactory : public TensorApproximatorFactoryBase<IncompleteTensorApproximator> {
 public:
  enum InitializationResult : int { Trained = 0, Failed = 1, ConstantOutputs = 2, ConstantInputs = 3 };

  explicit IncompleteTensorApproximatorFactory(const toolbox::options::OptionsMap* options);

  // The model of the problem's first sample (owned by the caller), the constant model of
  // the sample when no output or no input varies, or null after a stop. Writes
  // "/TA/TensorFactors", "/iTA/Regularization" (one output) and "/Out/SupplementaryDataUsed"
  // (unequal weights) into the problem's results.
  static SomeFunction* train(ApproximationProblemDefinition& problem);

  InitializationResult initialize(const linalg::Matrix& x, const linalg::Matrix& y, const linalg::Vector& weights);
  // The plain computation while the factors are made, the incomplete fit otherwise.
  bool calculateCoefficients() override;

  InitializationResult prepareGrid(const linalg::Matrix& x, const linalg::Matrix& y, const linalg::Vector& weights);

  vex::qx::ILog::ELogLevel logLevel = vex::qx::ILog::Info;
  bool incompleteFit = true;
  std::shared_ptr<MinmaxDataNormalizer> inputNormalizer;
  std::vector<linalg::Vector> factorPoints;

  using TensorApproximator::factorInputs_;
  using TensorApproximator::regularization_;

 private:
  void buildAxes(const linalg::Matrix& xv);
  void fillGridOutputs(const linalg::Matrix& xv, const linalg::Matrix& y, const linalg::Vector& weights);
  bool createSplineFactors();
  TensorFactor* createSplineFactor(int64_t axis, int64_t block, const linalg::Matrix& values);
  FitControl fitControl() const;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
