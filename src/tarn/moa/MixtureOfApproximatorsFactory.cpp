// The assembly of mixtures of approximators: clusters from covariances or their factors
// with their weight parameters, the normalization, the optional models, and the finished
// model.

#include "tarn/moa/MixtureOfApproximatorsFactory.h"

#include "linalg/Kernels.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>
#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>
#include <memory>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

}  // namespace

MixtureOfApproximators::~MixtureOfApproximators() = default;

// The type is checked because a cast can bring in a value outside the enumeration. The caller owns
// the returned factory.
MixtureOfApproximators* MixtureOfApproximators::create(ModelType type) {
  if (type != Probability && type != Sigmoid) wrongArgument("Invalid model type given");
  return new MixtureOfApproximatorsFactory(type);
}

MixtureOfApproximatorsFactory::MixtureOfApproximatorsFactory(MixtureOfApproximators::ModelType type)
    : MixtureOfApproximatorsImpl(type) {}

MixtureOfApproximatorsFactory::MixtureOfApproximatorsFactory(const MixtureOfApproximatorsImpl& mixture)
    : MixtureOfApproximatorsImpl(mixture) {}

MixtureOfApproximatorsFactory::~MixtureOfApproximatorsFactory() { baselineModel_.reset(); }

// Stores a clone, so the caller keeps its own model. Null removes the model and resets the usage
// to 0 with it, so no usage flag outlives the model it applies to.
void MixtureOfApproximatorsFactory::setLowFidelityApproximator(const SomeFunction* model, unsigned int usage) {
  lowFidelityModel_.reset(model ? model->clone() : nullptr);
  lowFidelityUsage_ = model ? usage : 0;
}

void MixtureOfApproximatorsFactory::setInputsEncodingModel(const SomeFunction* model) {
  inputsEncodingModel_.reset(model ? model->clone() : nullptr);
}

void MixtureOfApproximatorsFactory::setInputNormalization(const Vector& mean, const Vector& deviation) {
  // Copies, so that marking constant components does not write into the caller's vector.
  auto normalizer = std::make_shared<StdDataNormalizer>();
  normalizer->initialize(mean.clone(), deviation.clone());
  inputNormalizer_ = normalizer;
  const bool plain = !lowFidelityModel_ && !inputsEncodingModel_;
  // Clusters must accept the model's inputs plus any forwarded low-fidelity outputs: 3 inputs with
  // 2 forwarded outputs make 5.
  const int64_t expected = plain ? normalizer->size() : sizeX() + (lowFidelityForward() ? lowFidelitySize() : 0);
  for (std::size_t k = 0; k < clusters_.size(); ++k)
    if (clusters_[k].model->sizeX() != expected)
      wrongArgument((qv::toolbox::text::classicFormat(
                         "The input dimensionality (%2%) of the approximator #%1% doesn't conform to the "
                         "input vector normalization algorithm (%3%)") %
                     k % clusters_[k].model->sizeX() % expected)
                        .str());
}

// Builds the cluster in a local record and appends it only after the last check, so a refusal
// leaves the list unchanged. Whatever form the covariance comes in, it ends as a lower factor L
// with zeros above the diagonal.
void MixtureOfApproximatorsFactory::appendCluster(const SomeFunction* model, const Vector& mean,
                                                  const Matrix& covariance, CovarianceType type,
                                                  const ModelBasedParameters& parameters) {
  const std::size_t index = clusters_.size();
  if (!model) QV_THROW(ex::NullPointerException() << ex::ErrMessage("The NULL pointer to the approximator given"));
  Cluster c;
  // The clones matter: the factorization, transposition and zeroing below work in place and would
  // otherwise write into the caller's matrix.
  c.model.reset(model->clone());
  c.mean = mean.clone();
  c.covarianceFactor = covariance.clone();
  Matrix& L = c.covarianceFactor;
  switch (type) {
    case FullCovariance:
      // The shape test comes first, so only a square matrix reaches the Cholesky factorization,
      // which replaces the covariance in L by its factor.
      if (L.rows != L.cols || !linalg::dpotrf_l(L, false))
        wrongArgument((qv::toolbox::text::classicFormat(
                           "The covariance matrix for cluster #%1% isn't symmetrical positive-definite") %
                       index)
                          .str());
      break;
    case LowerFactor:
      // The factor must be square before its diagonal is read.
      if (L.rows != L.cols)
        wrongArgument(
            (qv::toolbox::text::classicFormat("Invalid dimensionality of the covariance matrix #%1%: %2%-by-%3% "
                                              "(%4%-by-%4% matrix expected)") %
             index % L.rows % L.cols % L.rows)
                .str());
      break;
    case UpperFactor:
      linalg::transpose(L, L);
      break;
    default:
      wrongArgument("Unknown type of the covariance matrix");
  }
  const int64_t n = L.rows;
  // Clears what the factorization or the caller left above the diagonal, so that L holds the
  // factor alone.
  for (int64_t r = 0; r + 1 < n; ++r)
    for (int64_t j = r + 1; j < L.cols; ++j) L(r, j) = 0.0;
  for (int64_t i = 0; i < n; ++i)
    if (L(i, i) == 0.0)
      wrongArgument(
          (qv::toolbox::text::classicFormat("The covariance matrix of cluster #%1% is singular") % index).str());
  if (modelType_ == Probability) {
    const double w = parameters.weight;
    // isnormal refuses zero, subnormals, infinities and NaN; the second test refuses negative
    // weights.
    if (!std::isnormal(w) || w <= 0.0)
      wrongArgument(
          (qv::toolbox::text::classicFormat("Invalid weight of the approximator #%1%: %2$.15g") % index % w).str());
    // The product of the diagonal is the determinant of L, the square root of the covariance
    // determinant. Dividing by it and by (2 pi)^(n/2) gives the weighted peak of a Gaussian
    // density: n = 2, diagonal 2, 2 and weight 1 give 1 / (6.2832 * 4) = 0.0398.
    double product = 1.0;
    for (int64_t i = 0; i < n; ++i) product *= L(i, i);
    c.weightParameters[0] = w / (std::pow(6.283185307179586, 0.5 * static_cast<double>(n)) * product);
  } else {
    // The step runs from the first quantile down to the second: the first confidence must
    // be the smaller one.
    if (!(parameters.confidence[0] < parameters.confidence[1]))
      wrongArgument((qv::toolbox::text::classicFormat(
                         "Invalid confidence values of the approximator #%1%: %2$.15g and %3$.15g (the "
                         "first must be below the second)") %
                     index % parameters.confidence[0] % parameters.confidence[1])
                        .str());
    // The squared distance of an n-dimensional Gaussian point from its centre, measured in its
    // covariance, follows this distribution, so the parameters are squared distances. For n = 2,
    // confidences 0.5 and 0.9 give 1.386 and 4.605.
    const boost::math::chi_squared_distribution<double> chiSquared(static_cast<double>(n));
    c.weightParameters[0] = boost::math::quantile(chiSquared, parameters.confidence[0]);
    c.weightParameters[1] = boost::math::quantile(chiSquared, parameters.confidence[1]);
  }
  // Runs before the append and refuses, among other things, a mean or a model whose dimensionality
  // doesn't fit the mixture.
  validateSingleCluster(index, c);
  clusters_.push_back(std::move(c));
}

// Leaves the factory unchanged, so it can be called repeatedly. The caller owns the result.
SomeFunction* MixtureOfApproximatorsFactory::createModel() const {
  std::unique_ptr<MixtureOfApproximatorsImpl> model;
  if (clusters_.empty() && !lowFidelityModel_ && baselineModel_) {
    // With neither clusters nor a low-fidelity model, a clone of the baseline takes the
    // low-fidelity place and answers alone.
    model.reset(instantiate(modelType_, inputsEncodingModel_, inputNormalizer_, clusters_, disabledClusters_, true,
                            std::shared_ptr<SomeFunction>(baselineModel_->clone()), nullptr,
                            MixtureOfApproximators::IgnoreClustering));
  } else {
    model.reset(instantiate(modelType_, inputsEncodingModel_, inputNormalizer_, clusters_, disabledClusters_, true,
                            lowFidelityModel_, smoothedLowFidelityModel_, lowFidelityUsage_));
  }
  // The smart pointer still owns the model here, so a refusal frees it; only a validated model is
  // released.
  model->validate();
  return model.release();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
