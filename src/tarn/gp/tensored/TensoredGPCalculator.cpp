// The tensored GP calculator: construction and its checks, the parameters and the variables
// vector, the factor decompositions and posterior weights, copies, smoothing and the record.

#include "tarn/gp/tensored/TensoredGPCalculator.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "linalg/lapack/EigenValues.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/ta/TensorGrid.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>

namespace qv {
namespace k4core {
namespace model {

namespace GP {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

// The model and its parameters are registered under separate signatures, since the parameters are
// stored as a complete record of their own inside that of the model.
const ObjectLoader<TensoredGPCalculator> calculatorRegistration(signatures::GP_TensoredGPCalculator_V1,
                                                                &TensoredGPCalculator::loadVersion1);
const ObjectLoader<TensoredGPCalculator::ModelParameters> parametersRegistration(
    signatures::GP_TensoredGPCalculator_ModelParameters_V1, &TensoredGPCalculator::ModelParameters::loadVersion1);

[[noreturn]] void refuse(const std::string& text) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(text)); }

// Scales a_k by 1 / (Lambda_k + d) over the grid, each range with its own iterator.
void divideByShiftedEigenvalues(Vector& a, const std::vector<Vector>& eigenvalues, double d) {
  const int64_t N = a.size;
  par::parallelFor(
      N,
      [&](int64_t begin, int64_t end) {
        // The iterator steps through the grid in order and keeps its position, so a range has to
        // start its own at begin. Sharing one between threads would pair entries of a with the
        // wrong eigenvalue.
        TA::TensorGridIterator lambda(eigenvalues);
        lambda.advance(begin);
        // prepareFactors clamps the factor eigenvalues at zero, so the divisor does not fall below
        // d.
        for (int64_t k = begin; k < end; ++k) a[k] /= lambda.next() + d;
      },
      par::planStaticParFor(N, 0));
}

}  // namespace

// NaN in either number means there is no prior. The answer also decides whether the variables
// vector has two more entries.
bool TensoredGPCalculator::ModelParameters::hasMagnitudePrior() const {
  return !std::isnan(magnitudePriorShape) && !std::isnan(magnitudePriorRate);
}

// The plain copy brings the scalars. The vectors are then replaced by clones, so that writing to
// one set of parameters does not change the other.
TensoredGPCalculator::ModelParameters TensoredGPCalculator::ModelParameters::clone() const {
  ModelParameters p(*this);
  p.covarianceVariance = covarianceVariance.clone();
  p.covarianceMagnitude = covarianceMagnitude.clone();
  p.regularization = regularization.clone();
  p.lowerCovarianceVariance = lowerCovarianceVariance.clone();
  p.upperCovarianceVariance = upperCovarianceVariance.clone();
  return p;
}

// The order is fixed by loadVersion1. No flag tells whether there is a magnitude prior: its two
// numbers are written as they are, and NaN stands for none.
void TensoredGPCalculator::ModelParameters::save(vex::qx::IFile* file) const {
  beginObjectSave(file, parametersRegistration.signature);
  linalg::saveVector(file, covarianceVariance);
  linalg::saveVector(file, covarianceMagnitude);
  linalg::saveVector(file, regularization);
  vex::qx::ifile::raw_save<double>(file, 1, &variancePriorA);
  vex::qx::ifile::raw_save<double>(file, 1, &variancePriorB);
  linalg::saveVector(file, lowerCovarianceVariance);
  linalg::saveVector(file, upperCovarianceVariance);
  vex::qx::ifile::raw_save<double>(file, 1, &magnitudePriorShape);
  vex::qx::ifile::raw_save<double>(file, 1, &magnitudePriorRate);
}

// Lengths and bounds are not checked here, as they depend on the model.
// TensoredGPCalculator::loadVersion1 checks them through setModelParameters, and takes empty
// vectors to mean a model without parameters.
TensoredGPCalculator::ModelParameters* TensoredGPCalculator::ModelParameters::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  std::unique_ptr<ModelParameters> p(new ModelParameters());
  linalg::loadVector(file, p->covarianceVariance);
  linalg::loadVector(file, p->covarianceMagnitude);
  linalg::loadVector(file, p->regularization);
  vex::qx::ifile::raw_load<double>(file, 1, &p->variancePriorA);
  vex::qx::ifile::raw_load<double>(file, 1, &p->variancePriorB);
  linalg::loadVector(file, p->lowerCovarianceVariance);
  linalg::loadVector(file, p->upperCovarianceVariance);
  vex::qx::ifile::raw_load<double>(file, 1, &p->magnitudePriorShape);
  vex::qx::ifile::raw_load<double>(file, 1, &p->magnitudePriorRate);
  return p.release();
}

// Makes a model with data but without parameters or posterior; setModelParameters has to follow
// before the model can be evaluated. The caller owns the result.
TensoredGPCalculator* TensoredGPCalculator::create(const std::vector<IndexVector>& factorInputs,
                                                   const std::vector<Matrix>& factors, const Matrix& values,
                                                   double power) {
  if (factorInputs.size() != factors.size())
    refuse((qv::toolbox::text::classicFormat("Unconformed number of the cartesian factors: %1% != %2%") %
            factorInputs.size() % factors.size())
               .str());
  int64_t sizeX = 0;
  for (std::size_t j = 0; j < factors.size(); ++j) {
    if (factorInputs[j].size != factors[j].cols)
      refuse((qv::toolbox::text::classicFormat("Unconformed dimensionality of the cartesian factor #%1%: %2% != %3%") %
              j % factorInputs[j].size % factors[j].cols)
                 .str());
    sizeX += factorInputs[j].size;
  }
  // The points form a full grid, so factors of 3 and 4 points need 12 columns of values. A product
  // too large for int64_t becomes -1, which cannot equal a column count, and no factors mean an
  // empty grid.
  int64_t N = factors.empty() ? 0 : 1;
  for (const Matrix& f : factors)
    N = (f.rows > 0 && N > std::numeric_limits<int64_t>::max() / f.rows) ? -1 : N * f.rows;
  if (N != values.cols)
    refuse((qv::toolbox::text::classicFormat("Different number of the input and output vectors: %1% != %2%") % N %
            values.cols)
               .str());
  // The condition is written as a negated range, so that a NaN power is refused too.
  if (!(power >= 1.0 && power <= 2.0))
    refuse((qv::toolbox::text::classicFormat("The Wlp covariance function power (%1%) is not in valid range [1., 2.]") %
            power)
               .str());
  // Every input belongs to exactly one factor, listed in ascending order: the gradients
  // walk the factors' index vectors in step with the inputs.
  std::vector<char> seen(static_cast<std::size_t>(sizeX), 0);
  for (std::size_t j = 0; j < factorInputs.size(); ++j) {
    const IndexVector& inputs = factorInputs[j];
    for (int64_t q = 0; q < inputs.size; ++q) {
      const int64_t k = inputs[q];
      // The range test comes first because k then indexes seen. sizeX is the total length of the
      // lists, so with no index out of range or repeated, none can be left out. Lists {0, 2} and
      // {1} pass; {2, 0} fails on the order.
      if (k < 0 || k >= sizeX || seen[static_cast<std::size_t>(k)] || (q > 0 && inputs[q - 1] >= k))
        refuse((qv::toolbox::text::classicFormat(
                    "Invalid input index %1% of the cartesian factor #%2%: the factors must list every "
                    "input 0..%3% once, each in ascending order") %
                k % j % (sizeX - 1))
                   .str());
      seen[static_cast<std::size_t>(k)] = 1;
    }
  }
  std::unique_ptr<TensoredGPCalculator> c(new TensoredGPCalculator());
  c->sizeX = sizeX;
  c->cartesianFactorInputs = factorInputs;
  c->cartesianFactors = factors;
  c->values = values;
  c->power = power;
  // One zero per output means no smoothing. The vector must exist from the start, because
  // totalNoise reads entry i for output i.
  c->smoothingRegularization = Vector(values.rows, 0.0);
  return c.release();
}

// Callers that use the posterior, such as createSmoothClone, go through this first and so fail
// with a clear message instead of working on empty matrices.
void TensoredGPCalculator::validateModel() const {
  if (!initialized())
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The tensored GP model has not been initialized yet!"));
}

// Checks the lengths before the values, since the loop over the bounds indexes three vectors up to
// sizeX. The calls to length do not return, because refuse throws.
void TensoredGPCalculator::validateModelParameters(const ModelParameters& p) const {
  const int64_t m = sizeF();
  auto length = [](const char* what, int64_t found, int64_t expected) {
    refuse((qv::toolbox::text::classicFormat("Invalid %1% vector length: %2% (%3% expected)") % what % found % expected)
               .str());
  };
  if (p.covarianceVariance.size != sizeX) length("covariance variance", p.covarianceVariance.size, sizeX);
  if (p.covarianceMagnitude.size != m) length("covariance magnitude", p.covarianceMagnitude.size, m);
  // A single entry is shared by the outputs: regularizationNoise takes the index modulo this
  // length.
  if (p.regularization.size != 1 && p.regularization.size != m)
    refuse((qv::toolbox::text::classicFormat("Invalid regularization vector length: %1% (%2%%3% expected)") %
            p.regularization.size % m % (m == 1 ? "" : " or 1"))
               .str());
  if (p.lowerCovarianceVariance.size != sizeX)
    length("lower covariance variance bounds", p.lowerCovarianceVariance.size, sizeX);
  if (p.upperCovarianceVariance.size != sizeX)
    length("upper covariance variance bounds", p.upperCovarianceVariance.size, sizeX);
  for (int64_t k = 0; k < sizeX; ++k) {
    const double v = p.covarianceVariance[k];
    // The bounds are given for the variance and the parameter is half its logarithm, so bounds of
    // 0.01 and 100 allow about -2.303 to 2.303. A lower bound of 0 becomes minus infinity and so
    // does not restrict.
    const double lower = 0.5 * std::log(p.lowerCovarianceVariance[k]);
    const double upper = 0.5 * std::log(p.upperCovarianceVariance[k]);
    if (v < lower || v > upper)
      refuse((qv::toolbox::text::classicFormat(
                  "The covariance variance parameter %1% is out of a priory bounds [%2%, %3%]") %
              v % lower % upper)
                 .str());
  }
}

// Replaces the parameters and rebuilds what depends on them. restoreOnFailure chooses what a
// failed decomposition leaves behind: the former model, or the new parameters with no posterior.
void TensoredGPCalculator::setModelParameters(const ModelParameters& p, bool restoreOnFailure) {
  // This comes before the first change, so a refused set of parameters leaves the model as it was
  // in both modes.
  validateModelParameters(p);
  ModelParameters previous;
  PosteriorState previousPosterior;
  if (restoreOnFailure) {
    // Plain assignment is enough for the snapshot: the old vectors and matrices are replaced
    // below, not written to.
    previous = parameters;
    previousPosterior = posterior;
  }
  // The model keeps its own copy, so later changes by the caller cannot make the parameters
  // disagree with the posterior.
  parameters = p.clone();
  try {
    prepareFactors();
  } catch (...) {
    if (restoreOnFailure) {
      parameters = previous;
      posterior = previousPosterior;
    } else {
      // The old posterior belongs to other parameters, so it is dropped rather than left beside
      // the new ones.
      posterior = PosteriorState();
    }
    throw;
  }
}

std::unique_ptr<CovarianceExpARDCalculator> TensoredGPCalculator::createFactorCovariance(std::size_t j) const {
  const IndexVector& inputs = cartesianFactorInputs[j];
  Vector theta(inputs.size);
  // The parameters are stored by input of the model, the covariance counts the inputs of its
  // factor. For inputs {0, 2} theta holds entries 0 and 2, matching columns 0 and 1 of the
  // factor's points.
  for (int64_t q = 0; q < inputs.size; ++q) theta[q] = parameters.covarianceVariance[inputs[q]];
  return std::make_unique<CovarianceExpARDCalculator>(power, theta.size, theta.data, 1);
}

// Decomposes the small covariance of each factor instead of that of the whole grid: three factors
// of 10 points take three 10 x 10 problems, not one of 1000 x 1000. The state is collected in a
// local, so a failure in the loop leaves the posterior untouched.
void TensoredGPCalculator::prepareFactors() {
  const std::size_t K = cartesianFactors.size();
  PosteriorState state;
  state.factorCovariances.resize(K);
  state.factorEigenvectors.resize(K);
  state.factorEigenvalues.resize(K);
  state.covarianceDerivatives.resize(static_cast<std::size_t>(parameters.covarianceVariance.size));
  for (std::size_t j = 0; j < K; ++j) {
    const std::unique_ptr<CovarianceExpARDCalculator> covariance = createFactorCovariance(j);
    const Matrix& points = cartesianFactors[j];
    const int64_t n = points.rows;
    Matrix Kj(n, n);
    for (int64_t s = 0; s < n; ++s)
      for (int64_t t = 0; t < n; ++t) Kj(s, t) = covariance->calc(points.rowPtr(s), 1, points.rowPtr(t), 1);
    Matrix Ej(n, n);
    Vector lambda = linalg::eigenValues(linalg::EigenvaluesSortOrder::Descending, Kj, &Ej, nullptr);
    // A covariance matrix has no negative eigenvalues in exact arithmetic, so these come from
    // rounding. Left in, they would turn the square root in calculateVariablity into NaN and could
    // bring a divisor close to zero.
    for (int64_t s = 0; s < lambda.size; ++s)
      if (lambda[s] < 0.0) lambda[s] = 0.0;
    state.factorCovariances[j] = Kj;
    state.factorEigenvectors[j] = Ej;
    state.factorEigenvalues[j] = lambda;
    const IndexVector& inputs = cartesianFactorInputs[j];
    for (int64_t q = 0; q < inputs.size; ++q) {
      Matrix D(n, n);
      for (int64_t s = 0; s < n; ++s)
        for (int64_t t = 0; t < n; ++t)
          D(s, t) = covariance->derivativeByParameter(q, points.rowPtr(s), 1, points.rowPtr(t), 1);
      // The derivative is taken by the factor's own parameter q but filed under the input's number
      // in the model, so users can look it up without knowing the factor's column order.
      state.covarianceDerivatives[static_cast<std::size_t>(inputs[q])] = D;
    }
  }
  // The state must be in place before the next call, which reads the eigenvectors and eigenvalues
  // from posterior and adds the weights to it.
  posterior = state;
  calculatePosteriorAlpha();
}

// The parameter is the logarithm of a standard deviation, so the variance is exp(2 r): r = -1
// gives about 0.135. The modulo lets one entry serve several outputs.
double TensoredGPCalculator::regularizationNoise(int64_t i) const {
  return std::exp(2.0 * parameters.regularization[i % parameters.regularization.size]);
}

// The smoothing term is indexed without a modulo, so its vector needs one entry per output even
// when the regularization has just one.
double TensoredGPCalculator::totalNoise(int64_t i) const { return regularizationNoise(i) + smoothingRegularization[i]; }

// Solves (K + d I) a = y for each output without forming K: turn y into the eigenbasis, divide by
// eigenvalue plus noise, and turn back. The covariance magnitude does not enter, so these are
// weights for the unscaled covariance.
void TensoredGPCalculator::calculatePosteriorAlpha() {
  const int64_t m = sizeF(), N = gridSize();
  // The rows are transformed in place, and the stored values are needed unchanged by
  // calculateVariablity and save.
  Matrix alpha = values.clone();
  if (N > 0) {
    Vector work(N);
    for (int64_t i = 0; i < m; ++i) {
      // The row is a view into alpha, so the steps below leave the result there and nothing has to
      // be copied back.
      Vector a = alpha.row(i);
      TA::batchDirectionalTensorProduct(a, posterior.factorEigenvectors, linalg::CblasColMajor, work);
      divideByShiftedEigenvalues(a, posterior.factorEigenvalues, totalNoise(i));
      // Same product as the first with the other layout, which makes it the transpose. The
      // eigenvectors are orthonormal, so the transpose undoes the first turn.
      TA::batchDirectionalTensorProduct(a, posterior.factorEigenvectors, linalg::CblasRowMajor, work);
    }
  }
  posterior.posteriorAlpha = alpha;
}

// Lays the parameters out as variances, magnitudes, regularization and, if present, the two
// numbers of the magnitude prior. Three inputs, two outputs, one regularization and a prior give 3
// + 2 + 1 + 2 = 8 entries. The bounds and the variance prior are not variables and are left out.
void TensoredGPCalculator::serializeModelVariables(const ModelParameters& p, Vector& x) {
  if (p.covarianceVariance.size == 0 || p.covarianceMagnitude.size == 0 || p.regularization.size == 0 ||
      p.lowerCovarianceVariance.size == 0 || p.upperCovarianceVariance.size == 0)
    refuse("The tensored GP model parameters are empty");
  const int64_t n =
      p.covarianceVariance.size + p.covarianceMagnitude.size + p.regularization.size + (p.hasMagnitudePrior() ? 2 : 0);
  // A vector of the right length is filled in place, so a caller that serializes repeatedly needs
  // no new allocation.
  if (x.size != n) x = Vector(n);
  int64_t at = 0;
  for (const Vector* v : {&p.covarianceVariance, &p.covarianceMagnitude, &p.regularization})
    for (int64_t k = 0; k < v->size; ++k) x[at++] = (*v)[k];
  if (p.hasMagnitudePrior()) {
    x[at++] = p.magnitudePriorShape;
    x[at++] = p.magnitudePriorRate;
  }
}

// The vector carries no layout of its own: p must already have the right lengths, and a magnitude
// prior if one is expected. These decide how x is split, in the order used by
// serializeModelVariables.
void TensoredGPCalculator::deserializeModelVariables(const Vector& x, ModelParameters& p) {
  if (p.covarianceVariance.size == 0 || p.covarianceMagnitude.size == 0 || p.regularization.size == 0 ||
      p.lowerCovarianceVariance.size == 0 || p.upperCovarianceVariance.size == 0)
    refuse("The tensored GP model parameters are empty");
  const int64_t n =
      p.covarianceVariance.size + p.covarianceMagnitude.size + p.regularization.size + (p.hasMagnitudePrior() ? 2 : 0);
  if (x.size != n) refuse("The tensored GP model parameters does not conform to the variables vector given");
  int64_t at = 0;
  for (Vector* v : {&p.covarianceVariance, &p.covarianceMagnitude, &p.regularization}) {
    // A vector with a stride is replaced by its clone before it is written. One with stride 1 is
    // written in place, so p should come from clone if its vectors may be shared.
    if (v->stride != 1) *v = v->clone();
    for (int64_t k = 0; k < v->size; ++k) (*v)[k] = x[at++];
  }
  // The test is made before either number is overwritten, so both are read together. A NaN
  // arriving in x would switch the prior off for later calls and shorten the expected vector by
  // two.
  if (p.hasMagnitudePrior()) {
    p.magnitudePriorShape = x[at++];
    p.magnitudePriorRate = x[at++];
  }
}

namespace {

// Offers calculateVariablity for one output as a function of the extra nugget in in[0]. It keeps a
// bare pointer, so it must not outlive the model, and its work buffers are reused between calls,
// so threads must not share one object.
class VariabilityCalculatorImpl : public TA::VariabilityCalculator {
 public:
  VariabilityCalculatorImpl(const TensoredGPCalculator* owner, int64_t output) : owner_(owner), output_(output) {}
  void calculate(const Vector& in, Vector& out, VariabilityCalculationMode mode) override {
    if (out.size < 1) out = Vector(1);
    out[0] = owner_->calculateVariablity(output_, in[0], work_, mode);
  }

 private:
  const TensoredGPCalculator* owner_;
  int64_t output_;
  std::vector<Vector> work_;
};

}  // namespace

// Measures how strongly the fit varies as the squared norm a' K a of its weights, taken in the
// eigenbasis as the sum of l z^2 / (l + b)^2. With a single term l = 1, b = 1 and z = 2 this is 1,
// so the three modes give 1, 0 and about 0.693. A larger nugget lowers it.
double TensoredGPCalculator::calculateVariablity(int64_t i, double extraNugget, std::vector<Vector>& work,
                                                 int32_t mode) const {
  const int64_t N = gridSize();
  if (mode != SquaredNorm && mode != LogSquaredNorm && mode != Log1pSquaredNorm)
    refuse("Invalid or unsupported variability calculation mode");
  if (work.size() < 2) work.resize(2);
  // The buffers belong to the caller and are kept when they fit, since a search for the nugget
  // calls this many times with the same grid.
  for (std::size_t k = 0; k < 2; ++k)
    if (work[k].size != N || work[k].stride != 1) work[k] = Vector(N);
  // The model's present smoothing is left out on purpose of the sum: the extra nugget takes its
  // place, just as createSmoothClone replaces the old smoothing instead of adding to it.
  const double b = regularizationNoise(i) + extraNugget;
  Vector& z = work[0];
  for (int64_t k = 0; k < N; ++k) z[k] = values(i, k);
  // Only the turn into the eigenbasis is needed. Turning back would not change the norm, because
  // the eigenvectors are orthonormal.
  if (N > 0) TA::batchDirectionalTensorProduct(z, posterior.factorEigenvectors, linalg::CblasColMajor, work[1]);
  par::parallelFor(
      N,
      [&](int64_t begin, int64_t end) {
        TA::TensorGridIterator lambda(posterior.factorEigenvalues);
        lambda.advance(begin);
        for (int64_t k = begin; k < end; ++k) {
          const double l = lambda.next();
          z[k] = z[k] * std::sqrt(l) / (l + b);
        }
      },
      par::planStaticParFor(N, 0));
  const double e = linalg::cblas_dnrm2(z);
  if (mode == SquaredNorm) return e * e;
  // Taking twice the logarithm avoids squaring e first. Values that are zero throughout give minus
  // infinity here, while the log1p form gives 0.
  if (mode == LogSquaredNorm) return 2.0 * std::log(e);
  return std::log1p(e * e);
}

// The caller owns the result, which stays tied to this model. The smoothing factors in the second
// argument are not used.
TA::VariabilityCalculator* TensoredGPCalculator::createVariabilityCalculator(int64_t output, const Vector&) const {
  return new VariabilityCalculatorImpl(this, output);
}

// Turns the requested smoothing into one extra noise term per output and builds a model with the
// same data and parameters around it. The result is owned by the caller and may be null.
TensoredGPCalculator* TensoredGPCalculator::createSmoothClone(const Matrix& smoothing) const {
  validateModel();
  validateStaticSmoothingParameter(smoothing, true, sizeX, sizeF(), true);
  // The factors of a row are averaged into one, because a single nugget per output cannot smooth
  // the inputs differently.
  const Matrix reduced = linalg::rowwiseMean(smoothing);
  const int64_t m = sizeF();
  Vector nugget(m);
  for (int64_t i = 0; i < m; ++i) {
    // A view of one entry of reduced, which therefore has to live through the loop. The modulo
    // lets a single row of smoothing serve the outputs alike.
    const Vector factors(1, &reduced(i % reduced.rows, 0), 1);
    const double r = calculateIsotropicSmoothingRegularization(
        factors, [this, i](const Vector& f) { return createVariabilityCalculator(i, f); }, false);
    // Without a finite nugget there is no smoothed model to build. Callers have to test for null,
    // as this case does not throw.
    if (!std::isfinite(r)) return nullptr;
    nugget[i] = r;
  }
  std::unique_ptr<TensoredGPCalculator> copy(create(cartesianFactorInputs, cartesianFactors, values, power));
  copy->parameters = parameters.clone();
  // The nugget must be set before the factors are prepared, because the posterior weights take it
  // in through totalNoise.
  copy->smoothingRegularization = nugget;
  copy->prepareFactors();
  return copy.release();
}

// Copies the posterior instead of calculating it again, so no decomposition is needed and a model
// without parameters can be cloned as well.
TensoredGPCalculator* TensoredGPCalculator::clone() const {
  std::unique_ptr<TensoredGPCalculator> copy(create(cartesianFactorInputs, cartesianFactors, values, power));
  copy->parameters = parameters.clone();
  // create has already made a vector of one zero per output, and the values are copied into it.
  copy->smoothingRegularization.inject(smoothingRegularization);
  PosteriorState& p = copy->posterior;
  p.posteriorAlpha = posterior.posteriorAlpha.clone();
  for (const Matrix& M : posterior.factorCovariances) p.factorCovariances.push_back(M.clone());
  for (const Matrix& M : posterior.factorEigenvectors) p.factorEigenvectors.push_back(M.clone());
  for (const Vector& v : posterior.factorEigenvalues) p.factorEigenvalues.push_back(v.clone());
  for (const Matrix& M : posterior.covarianceDerivatives) p.covarianceDerivatives.push_back(M.clone());
  return copy.release();
}

// The posterior is cloned whole and only a bit in flags differs. save does not write flags, so the
// mark does not survive storing and loading.
TensoredGPCalculator* TensoredGPCalculator::cloneWithoutErrorPrediction() const {
  TensoredGPCalculator* copy = clone();
  copy->flags |= 2u;
  return copy;
}

// The posterior is not stored, since loadVersion1 derives it again from the data and the
// parameters. The order written here is the one read there, with the parameters as a nested record
// under their own signature.
void TensoredGPCalculator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, calculatorRegistration.signature);
  const unsigned int K = static_cast<unsigned int>(cartesianFactors.size());
  vex::qx::ifile::raw_save<unsigned int>(file, 1, &K);
  for (std::size_t j = 0; j < cartesianFactors.size(); ++j) {
    linalg::saveIndexVector(file, cartesianFactorInputs[j]);
    linalg::saveMatrix(file, cartesianFactors[j]);
  }
  vex::qx::ifile::raw_save<double>(file, 1, &power);
  linalg::saveMatrix(file, values);
  parameters.save(file);
  linalg::saveVector(file, smoothingRegularization);
}

// Rebuilds the model in the order its parts depend on each other: data first, then smoothing, then
// parameters, whose setting calculates the posterior. Contents that do not fit together are
// reported as a read error.
TensoredGPCalculator* TensoredGPCalculator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  unsigned int K = 0;
  vex::qx::ifile::raw_load<unsigned int>(file, 1, &K);
  std::vector<IndexVector> inputs;
  std::vector<Matrix> factors;
  // Every factor is read before the next is made: the count is trusted only as far as the
  // records it announces are there.
  for (unsigned int j = 0; j < K; ++j) {
    IndexVector idx;
    Matrix points;
    linalg::loadIndexVector(file, idx);
    linalg::loadMatrix(file, points);
    inputs.push_back(idx);
    factors.push_back(points);
  }
  double power = 0.0;
  vex::qx::ifile::raw_load<double>(file, 1, &power);
  Matrix values;
  linalg::loadMatrix(file, values);
  std::unique_ptr<TensoredGPCalculator> c;
  try {
    c.reset(create(inputs, factors, values, power));
  } catch (const ex::WrongArgumentException& e) {
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(e.what()));
  }
  // The parameters are read through the loader and not directly, because their record starts with
  // its own signature.
  const std::unique_ptr<ModelParameters> p(ObjectLoader<ModelParameters>::load(file));
  Vector smoothing;
  linalg::loadVector(file, smoothing);
  // totalNoise indexes this vector by output without a modulo, so a shorter one would be read past
  // its end.
  if (smoothing.size != c->sizeF())
    QV_THROW(ex::IOStreamReadError() << ex::ErrMessage("Smoothing regularization of another output count"));
  // This has to come before setModelParameters, which puts the smoothing into the posterior
  // weights.
  c->smoothingRegularization = smoothing;
  // An empty vector here means the model was stored before parameters were set; there is then
  // nothing to decompose.
  if (p->covarianceVariance.size > 0 && p->covarianceMagnitude.size > 0 && p->regularization.size > 0 &&
      p->lowerCovarianceVariance.size > 0 && p->upperCovarianceVariance.size > 0) {
    // Setting the parameters decomposes every factor's n x n covariance (and keeps a few
    // matrices of that size per factor): the stored points and values must justify it.
    double stored = static_cast<double>(values.rows) * static_cast<double>(values.cols), derived = 0.0;
    for (const Matrix& points : factors) {
      const double n = static_cast<double>(points.rows);
      stored += n * static_cast<double>(points.cols);
      // One factor of 100 points with 2 inputs and one output has 100 + 200 = 300 stored numbers
      // and derives 10000, so it passes if 10000 is within kJustifiedWorkRatio times 300.
      derived += n * n;
    }
    model::details::requireJustifiedWork(derived, model::details::kJustifiedWorkRatio * stored,
                                         "The tensored GP factors are larger than the stored sample can justify");
    try {
      // No snapshot is needed: if this fails, the half-built model is destroyed with its pointer.
      c->setModelParameters(*p, false);
    } catch (const ex::IOStreamError&) {
      // Handlers are tried in order, so stream errors have to be caught before the general case
      // below, which would wrap them again.
      throw;
    } catch (const ex::Exception& e) {
      QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(e.what()));
    }
  } else {
    // The parameters are kept as read, without checks or a posterior, so the model is as
    // unfinished as when it was saved and can still be given parameters later.
    c->parameters = *p;
  }
  return c.release();
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
