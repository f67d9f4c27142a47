#pragma once
// The preparation of a surrogate training sample and the way back for predictions. The
// constructor normalizes inputs and outputs by their sample means and dispersions, drops
// duplicate points and orders the rest by distance from the mean; preprocess fits, per
// output, a polynomial trend in the normalized inputs (none, linear or quadratic) by least
// squares, keeps it when it lowers the residual norm enough, removes it and renormalizes
// the residual. The sample matrices are the caller's and are changed in place.
// normalizeInput and postprocess map query points in and predictions back out; after
// preprocess they only read the object, from any number of threads.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <vector>

namespace qx::opt {

class InterruptInterface;
class OptionsList;
class Registry;
class SurrogateModelResponseTraits;

class Preprocessor {
 public:
  enum PreprocessorTypeEnum : int32_t {
    AUTO_PREPROCESSING = 0,
    QUADRATIC_PREPROCESSING,
    LINEAR_PREPROCESSING,
    CONSTANT_PREPROCESSING
  };
  using Type = EnumWrapper<PreprocessorTypeEnum>;

  // Quality of a trend t against the output row y.
  struct PolyData {
    double cc = 0.0;
    double rmse = 0.0;
    double mae = 0.0;
  };
  // One trend fit of one output.
  struct SelectionData {
    Type type;
    Eigen::VectorXd coefficients;
    Eigen::VectorXd trend;
    std::shared_ptr<PolyData> polyData;
    double normBefore = 0.0;
    double normAfter = 0.0;
  };

  static const char* const kPrefix;

  // X: n × N inputs, Y: m × N outputs, Z: m × N noise or null. Throws Exception "Too small
  // sample size" below two points and InvalidProblem "Too small initial set. The
  // design-space seems to be degenerate." below two distinct ones.
  Preprocessor(std::shared_ptr<OptionsList> options, std::shared_ptr<Eigen::MatrixXd> X,
               std::shared_ptr<Eigen::MatrixXd> Y, std::shared_ptr<Eigen::MatrixXd> Z,
               std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, const LoggerDataPtr& loggerData,
               Type requestedType, bool multiplicative, std::shared_ptr<InterruptInterface> interruptor);
  ~Preprocessor();

  static void registerOptions(Registry& registry);
  static int basisDimension(int n, Type type);
  // The trend basis at a normalized point; jacobian (when given) gets its derivatives.
  static Eigen::VectorXd basis(const Eigen::VectorXd& x, Type type, Eigen::MatrixXd* jacobian);

  void preprocess(const LoggerDataPtr& loggerData);
  void normalizeInput(Eigen::VectorXd& x) const;
  // Every pointer may be null; gradients are m × n. x is normalized on entry and restored
  // to the units of the data on return.
  void postprocess(Eigen::VectorXd& x, Eigen::VectorXd* values, Eigen::MatrixXd* gradients, Eigen::VectorXd* errors,
                   Eigen::MatrixXd* errorGradients) const;
  bool hasPolyData(int i) const;
  // One Debug line per output with the statistics of its trend (when it has one).
  void logStatistics(const LoggerPtr& logger, const LoggerDataPtr& data) const;
  // Brings one new point into the fitted preprocessing, in place: x (n values), y (m values,
  // may be null) and its uncertainties u (m values, may be null).
  void transformSample(double* x, double* y, double* u) const;

  // The fit of one trend type to output i; null when it fails.
  std::shared_ptr<SelectionData> treatOutput(int i, Type type, const LoggerDataPtr& loggerData);

  int inputCount() const { return n_; }
  int outputCount() const { return m_; }
  int sampleSize() const { return N_; }
  Type type() const { return type_; }
  const std::vector<Type>& outputTypes() const { return outputTypes_; }
  const std::vector<std::shared_ptr<PolyData>>& polyData() const { return polyData_; }
  const std::vector<Eigen::VectorXd>& trendCoefficients() const { return trendCoefficients_; }
  const Eigen::VectorXd& inputMeans() const { return inputMeans_; }
  const Eigen::VectorXd& inputDispersions() const { return inputDispersions_; }
  const Eigen::VectorXd& outputMeans() const { return outputMeans_; }
  const Eigen::VectorXd& outputDispersions() const { return outputDispersions_; }
  const Eigen::VectorXd& residualMeans() const { return residualMeans_; }
  const Eigen::VectorXd& residualDispersions() const { return residualDispersions_; }
  int testSampleSize() const { return testSampleSize_; }
  int testSampleSelections() const { return testSampleSelections_; }

 private:
  struct SharedSearch;
  void applyTrend(int i, const Eigen::VectorXd& trend);
  std::shared_ptr<PolyData> evaluateTrend(int i, Eigen::VectorXd& coefficients, Type type, Eigen::VectorXd& trend,
                                          double& normBefore, double& normAfter) const;
  void searchSparsity(int selection, int i, Type type, SharedSearch& shared) const;
  bool solveLeastSquares(const Eigen::MatrixXd& A, const Eigen::VectorXd& y, Eigen::VectorXd& solution,
                         const LoggerDataPtr& loggerData, bool sparseCase) const;
  static void convexifyQuadratic(Eigen::VectorXd& coefficients, int n);
  static std::shared_ptr<PolyData> makePolyData(const Eigen::VectorXd& y, const Eigen::VectorXd& t);

  std::shared_ptr<OptionsList> options_;
  LoggerPtr logger_;
  std::shared_ptr<InterruptInterface> interruptor_;
  int n_;
  int m_;
  int N_;
  std::shared_ptr<const SurrogateModelResponseTraits> responseTraits_;
  int constantThreshold_;
  int quadraticThreshold_;
  Type type_;
  std::vector<Type> outputTypes_;
  bool multiplicative_;
  int testSampleSize_;
  int testSampleSelections_;
  std::shared_ptr<Eigen::MatrixXd> X_;
  std::shared_ptr<Eigen::MatrixXd> Y_;
  std::shared_ptr<Eigen::MatrixXd> Z_;
  Eigen::VectorXd inputMeans_, inputDispersions_, outputMeans_, outputDispersions_;
  std::vector<Eigen::VectorXd> trendCoefficients_;
  Eigen::VectorXd residualMeans_, residualDispersions_;
  std::vector<std::shared_ptr<PolyData>> polyData_;
};

template <>
struct EnumNames<Preprocessor::PreprocessorTypeEnum> {
  static constexpr const char* shortName = "PreprocessorType";
  static constexpr std::array<const char*, 4> names = {"AUTO_PREPROCESSING", "QUADRATIC_PREPROCESSING",
                                                       "LINEAR_PREPROCESSING", "CONSTANT_PREPROCESSING"};
};

}  // namespace qx::opt
