/*
 * Prepares a training sample for a surrogate model and maps predictions back to original units.
 * The constructor normalizes the shared matrices in place, drops duplicate points and sorts the
 * rest by distance from the mean. Then preprocess may fit a linear or quadratic trend to each
 * output and leave the standardized residuals in Y_. The fit is plain least squares when there are
 * enough points and otherwise a greedy sparse search over random train/test splits, run in
 * parallel. Models trained on the result work in normalized units: normalizeInput and
 * transformSample go into them, and postprocess comes back using the same stored statistics and
 * coefficients.
 */
#include "opt/surrogate/Preprocessor.h"

#include "opt/common/LightDesignArchive.h"
#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/RandomGenerator.h"
#include "opt/common/Registry.h"
#include "opt/linsolve/LSSolver.h"
#include "opt/solverapi/SBOBudgetModel.h"
#include "opt/surrogate/SurrogateTypes.h"
#include "toolbox/parallel/TeamOrdering.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <boost/format.hpp>

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

namespace qx::opt {

namespace {

// Floor for dispersions, and the tolerance for duplicate points and for nearly equal norms.
constexpr double kEps23 = 1.1920928955078125e-07;
// Below this a gain or an error counts as zero in the sparsity search; it also keeps the relative
// norm reduction from dividing by zero.
constexpr double kEps12 = 2.220446049250313e-12;
// Starting value for the best errors, meant to be larger than any error that is met.
constexpr double kFltMax = 3.4028234663852886e38;

double dispersion(double mean, double meanSquare) {
  // Rounding can push the difference slightly below zero, so it is clamped before the root. The
  // outer floor lets a constant row be divided by its dispersion. Values 1 and 3 have mean 2 and
  // mean square 5, giving 1.
  return std::max(kEps23, std::sqrt(std::max(0.0, meanSquare - mean * mean)));
}

// Running mean and mean of squares of each row over the columns in order.
void rowStatistics(const Eigen::MatrixXd& M, Eigen::VectorXd& mean, Eigen::VectorXd& meanSquare) {
  mean = Eigen::VectorXd::Zero(M.rows());
  meanSquare = Eigen::VectorXd::Zero(M.rows());
  for (Eigen::Index k = 0; k < M.cols(); ++k) {
    const double kk = double(k);
    for (Eigen::Index r = 0; r < M.rows(); ++r) {
      const double v = M(r, k);
      // For the values 1 and 3 the mean goes 1, then (1·1 + 3)/2 = 2, and the mean square goes 1,
      // then (1·1 + 9)/2 = 5.
      mean[r] = (kk * mean[r] + v) / (kk + 1.0);
      meanSquare[r] = (kk * meanSquare[r] + v * v) / (kk + 1.0);
    }
  }
}

bool closeNorms(double a, double b) {
  // The tolerance is relative for large norms and absolute near zero: two norms near 3 count as
  // equal when they differ by no more than about 4·kEps23.
  return std::fabs(a - b) <= (std::min(std::fabs(a), std::fabs(b)) + 1.0) * kEps23;
}

// The one OpenMP region of the sparsity search: selection s for every s < count, statically
// scheduled. Alone in its function so that the thread sanitizer's suppression of the
// uninstrumented team start can name it.
void selectionsOnTeam(int count, const std::function<void(int)>& search) {
  // The ordering is opened before the team starts and closed after it has joined, while each
  // iteration holds a Member for its duration. An exception must not leave the parallel loop, so
  // search has to catch its own.
  qv::toolbox::parallel::TeamOrdering order;
  order.open();
#pragma omp parallel for schedule(static)
  for (int s = 0; s < count; ++s) {
    const qv::toolbox::parallel::TeamOrdering::Member member(order);
    search(s);
  }
  order.close();
}

}  // namespace

const char* const Preprocessor::kPrefix = "/Algorithms/SurrogateModels/QFT/Preprocessor/";

// State shared by the selections of one treatOutput call. The stop flag is atomic because it is
// read without the lock, both at the start of a selection and in its main loop.
struct Preprocessor::SharedSearch {
  double bestTest = kFltMax;
  double bestTrain = kFltMax;
  int bestSelection = 0;
  std::vector<int> bestSet;
  std::atomic<bool> stop{false};
  // Guards the best selection; a standard mutex rather than an OpenMP critical section, so
  // that the thread sanitizer sees the order it gives.
  std::mutex merge;
};

void Preprocessor::registerOptions(Registry& registry) {
  const std::string p = kPrefix;
  auto range = std::make_shared<BoundedOptionValidator>(0, 100000, false, false);
  const char* testText = "Test sample size to ensure preprocessing adequacy";
  // Zero or a negative size lets the constructor choose one from the number of points.
  registry.registerOption<int>(p + "test_sample_size", -1)->setDescription(testText);
  registry.registerOption<int>(p + "test_sample_selections", 100, range)->setDescription(testText);
  registry.registerOption<int>(p + "constant_preprocessing_threshold", 200, range)
      ->setDescription("Maximal dimensionality at which non-constant preprocessing is allowed for AUTO_PREPROCESSING");
  registry.registerOption<int>(p + "quad_preprocessing_threshold", 50, range)
      ->setDescription("Maximal dimensionality at which quadratic preprocessing is allowed for AUTO_PREPROCESSING");
  // The validator allows values above 1, and for those preprocess skips the check on the relative
  // reduction.
  registry.registerOption<double>(p + "nonconstant_preprocessing_minimal_required_norm_reduction", 0.75, range)
      ->setDescription("Minimal relative norm reduction to allow non-constant preprocessing to be accepted");
}

// Number of coefficients of a trend. For n = 2 the quadratic basis has 3·4/2 = 6 functions, the
// linear one 2 and the constant one 0. Callers take 0 to mean that there is no trend to evaluate.
// AUTO_PREPROCESSING has no basis of its own and must be resolved to a concrete type first.
int Preprocessor::basisDimension(int n, Type type) {
  switch (type.value()) {
    case AUTO_PREPROCESSING:
      throw Exception("AUTO_PREPROCESING should not occur");
    case QUADRATIC_PREPROCESSING:
      return (n + 1) * (n + 2) / 2;
    case LINEAR_PREPROCESSING:
      return n;
    case CONSTANT_PREPROCESSING:
      return 0;
  }
  throw Exception("Uknown preprocessing type");
}

// The order of the functions is a contract with the stored coefficients and with
// convexifyQuadratic: the constant, the n inputs, the n squares, then the products of pairs. For x
// = (2, 3) the quadratic basis is 1, 2, 3, 4, 9, 6. The Jacobian has one row per function and one
// column per input. The linear basis has no constant, so its offset ends up in the residual mean.
Eigen::VectorXd Preprocessor::basis(const Eigen::VectorXd& x, Type type, Eigen::MatrixXd* jacobian) {
  const int n = int(x.size());
  if (type.value() == LINEAR_PREPROCESSING) {
    if (jacobian) *jacobian = Eigen::MatrixXd::Identity(n, n);
    return x;
  }
  const int p = basisDimension(n, type);
  Eigen::VectorXd b(p);
  if (jacobian) *jacobian = Eigen::MatrixXd::Zero(p, n);
  if (p == 0) return b;
  b[0] = 1.0;
  for (int j = 0; j < n; ++j) {
    b[1 + j] = x[j];
    b[n + 1 + j] = x[j] * x[j];
    if (jacobian) {
      (*jacobian)(1 + j, j) = 1.0;
      (*jacobian)(n + 1 + j, j) = 2.0 * x[j];
    }
  }
  // The products start after the constant, the inputs and the squares. For n = 3 rows 7, 8 and 9
  // hold x0·x1, x0·x2 and x1·x2.
  int row = 2 * n + 1;
  for (int k = 0; k + 1 < n; ++k) {
    for (int l = k + 1; l < n; ++l, ++row) {
      b[row] = x[k] * x[l];
      if (jacobian) {
        (*jacobian)(row, k) = x[l];
        (*jacobian)(row, l) = x[k];
      }
    }
  }
  return b;
}

// X, Y and Z are shared with the caller and rewritten here, so the caller's matrices end up
// normalized, reordered and possibly narrower. One column is one point, and Z may be null. The
// sizes are read from X and Y before the pointers are moved, which relies on n_, m_ and N_ being
// declared ahead of X_ and Y_, as members are initialized in order of declaration.
Preprocessor::Preprocessor(std::shared_ptr<OptionsList> options, std::shared_ptr<Eigen::MatrixXd> X,
                           std::shared_ptr<Eigen::MatrixXd> Y, std::shared_ptr<Eigen::MatrixXd> Z,
                           std::shared_ptr<const SurrogateModelResponseTraits> responseTraits,
                           const LoggerDataPtr& loggerData, Type requestedType, bool multiplicative,
                           std::shared_ptr<InterruptInterface> interruptor)
    : options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::QFT)),
      interruptor_(std::move(interruptor)),
      n_(int(X->rows())),
      m_(int(Y->rows())),
      N_(int(X->cols())),
      responseTraits_(std::move(responseTraits)),
      X_(std::move(X)),
      Y_(std::move(Y)),
      Z_(std::move(Z)) {
  const std::string p = kPrefix;
  constantThreshold_ = options_->getValue<int>(p + "constant_preprocessing_threshold");
  quadraticThreshold_ = options_->getValue<int>(p + "quad_preprocessing_threshold");
  type_ = requestedType;
  // Too many inputs for an automatic trend: with the constant type, preprocess returns at once and
  // the elementary normalization is all that is done.
  if (requestedType.value() == AUTO_PREPROCESSING && n_ > constantThreshold_) type_ = CONSTANT_PREPROCESSING;
  outputTypes_.assign(size_t(m_), Type(CONSTANT_PREPROCESSING));
  multiplicative_ = multiplicative;
  testSampleSize_ = options_->getValue<int>(p + "test_sample_size");
  // At least one selection; never more for more threads, so the trend is the same on any team.
  testSampleSelections_ = std::max(options_->getValue<int>(p + "test_sample_selections"), 1);
  inputMeans_ = inputDispersions_ = Eigen::VectorXd::Zero(n_);
  outputMeans_ = outputDispersions_ = Eigen::VectorXd::Zero(m_);
  trendCoefficients_.assign(size_t(m_), Eigen::VectorXd());
  residualMeans_ = Eigen::VectorXd::Zero(m_);
  residualDispersions_ = Eigen::VectorXd::Ones(m_);
  polyData_.assign(size_t(m_), nullptr);
  // Checked before the matrices are touched, so a sample that is too small comes back unchanged.
  if (N_ < 2) throw Exception("Too small sample size");

  Eigen::VectorXd inSquare, outSquare;
  rowStatistics(*X_, inputMeans_, inSquare);
  rowStatistics(*Y_, outputMeans_, outSquare);
  for (int j = 0; j < n_; ++j) inputDispersions_[j] = dispersion(inputMeans_[j], inSquare[j]);
  for (int k = 0; k < N_; ++k) X_->col(k) = (X_->col(k) - inputMeans_).cwiseQuotient(inputDispersions_);
  for (int i = 0; i < m_; ++i)
    outputDispersions_[i] = multiplicative_ ? dispersion(outputMeans_[i], outSquare[i]) : 1.0;
  for (int k = 0; k < N_; ++k) {
    Y_->col(k) = (Y_->col(k) - outputMeans_).cwiseQuotient(outputDispersions_);
    // Z_ is scaled like the outputs but not shifted, since a constant offset does not change an
    // error.
    if (Z_) Z_->col(k) = Z_->col(k).cwiseQuotient(outputDispersions_);
  }
  if (logger_->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
    qv::toolbox::text::ClassicStringStream text;
    text << "Elementary preprocessing:\n";
    text << "  Input means :   ";
    printVectorSummary(text, inputMeans_, true);
    text << "  Input disp  :   ";
    printVectorSummary(text, inputDispersions_, true);
    text << "  Output means:   ";
    printVectorSummary(text, outputMeans_, true);
    text << "  Output disp :   ";
    printVectorSummary(text, outputDispersions_, !multiplicative_);
    if (!multiplicative_) text << "Note: multiplicative preprocessing disabled";
    logTrace(logger_, loggerData, text.str());
  }

  // Duplicates out, the rest ordered by distance from the mean.
  LightDesignArchive archive(n_, std::max(N_, 100000), std::max(N_, 1000));
  // The first of several coinciding points wins, and the outputs of the later ones are dropped.
  // Distance is measured in normalized inputs, so kEps23 is relative to the spread of each input.
  // The means and dispersions stay those of the full sample.
  for (int k = 0; k < N_; ++k) {
    DesignArchiveEntry entry(X_->col(k), Y_->col(k), Z_ ? Eigen::VectorXd(Z_->col(k)) : Eigen::VectorXd());
    DesignArchiveEntry nearest;
    if (archive.nearestPoint(nearest, &entry, false) && (nearest.x - entry.x).norm() <= kEps23) continue;
    archive.insert(entry);
  }
  int K = 0;
  const DesignArchiveEntry origin(Eigen::VectorXd::Zero(n_));
  DesignArchiveEntry next;
  // Taking the point nearest to the origin again and again sorts the columns by distance, because
  // the normalized mean is the origin.
  while (archive.nearestPoint(next, &origin, false)) {
    if (!archive.remove(next)) break;  // a drain that cannot remove stops
    X_->col(K) = next.x;
    Y_->col(K) = next.f;
    if (Z_) Z_->col(K) = next.c;
    ++K;
  }
  if (K != N_) {
    // Fewer than two distinct points remain, so no variation of the inputs is left to model.
    if (K < 2) throw InvalidProblem("Too small initial set. The design-space seems to be degenerate.");
    X_->conservativeResize(Eigen::NoChange, K);
    Y_->conservativeResize(Eigen::NoChange, K);
    if (Z_) Z_->conservativeResize(Eigen::NoChange, K);
    N_ = K;
  }
  // Runs after the duplicates are gone, as both limits depend on the final N_. The default is
  // capped at half the sample: with a default volume of 50 and 30 points the test sample is 15.
  // The cap at INT32_MAX keeps the conversion to int in range.
  if (testSampleSize_ <= 0) {
    testSampleSize_ =
        std::max(1, std::min(int(std::min<size_t>(defaultTestVolume(options_, n_), size_t(INT32_MAX))), N_ / 2));
  } else {
    // A test sample of every point leaves nothing to train on.
    testSampleSize_ = std::min(testSampleSize_, N_ - 1);
  }
  logDebug(logger_, loggerData, std::string("Preprocessor type: ") + requestedType.toString());
  if (requestedType.value() != AUTO_PREPROCESSING) {
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat(
                 "Preprocessor geometry: %1% inputs, %2% outputs, sample size %3%, basis dimensionality %4%") %
                 n_ % m_ % N_ % basisDimension(n_, requestedType));
  } else {
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("Preprocessor geometry: %1% inputs, %2% outputs, sample size %3%") % n_ %
                 m_ % N_);
  }
  logDebug(logger_, loggerData,
           qv::toolbox::text::classicFormat("Test sample size :     %1%, selections %2%") % testSampleSize_ %
               testSampleSelections_);
}

Preprocessor::~Preprocessor() = default;

// Chooses and applies a trend for each output separately. Candidates are fitted against the
// current Y_ without changing it, and only the winner is subtracted. A type requested explicitly
// is kept whenever its fit succeeds; the two checks on the norm reduction apply to
// AUTO_PREPROCESSING alone. An output that finds no trend stays constant with residual mean 0 and
// dispersion 1, so that postprocess and transformSample remain valid for it.
void Preprocessor::preprocess(const LoggerDataPtr& loggerData) {
  std::vector<Type> candidates;
  switch (type_.value()) {
    case CONSTANT_PREPROCESSING:
      logDebug(logger_, loggerData,
               qv::toolbox::text::classicFormat("Required preprocessing type %1% had been performed already") %
                   type_.toString());
      return;
    case QUADRATIC_PREPROCESSING:
    case LINEAR_PREPROCESSING:
      candidates.push_back(type_);
      break;
    case AUTO_PREPROCESSING:
      if (n_ <= quadraticThreshold_) candidates.push_back(QUADRATIC_PREPROCESSING);
      candidates.push_back(LINEAR_PREPROCESSING);
      break;
  }
  const double q =
      options_->getValue<double>(std::string(kPrefix) + "nonconstant_preprocessing_minimal_required_norm_reduction");
  for (int i = 0; i < m_; ++i) {
    const size_t ui = size_t(i);
    if (outputTypes_[ui].value() != CONSTANT_PREPROCESSING) {
      // A trend is complete when its coefficients match the basis size and its quality data exist.
      // Such an output is skipped, because its Y_ row already holds residuals and a second pass
      // would replace the coefficients needed to restore the original values.
      if (trendCoefficients_[ui].size() == basisDimension(n_, outputTypes_[ui]) && polyData_[ui]) {
        logWarning(
            logger_, loggerData,
            qv::toolbox::text::classicFormat("Output %1% appears to be already preprocessed [type %2%], skipped!") % i %
                outputTypes_[ui].toString());
        continue;
      }
      logError(logger_, loggerData,
               qv::toolbox::text::classicFormat(
                   "Inconsistent data found for output %1% [preprocessor type %2%] - resetting!") %
                   i % outputTypes_[ui].toString());
      outputTypes_[ui] = CONSTANT_PREPROCESSING;
    }
    trendCoefficients_[ui] = Eigen::VectorXd();
    polyData_[ui] = nullptr;
    residualMeans_[i] = 0.0;
    residualDispersions_[i] = 1.0;
    std::vector<std::shared_ptr<SelectionData>> kept;
    for (const Type& t : candidates) {
      auto r = treatOutput(i, t, loggerData);
      if (!r) {
        logWarning(logger_, loggerData,
                   qv::toolbox::text::classicFormat("Unable to perform %1% preprocessing") % t.toString());
        continue;
      }
      if (logger_->isEnabled(LoggingLevelEnum::Trace, loggerData)) {
        qv::toolbox::text::ClassicStringStream line;
        line << t.toString() << ":  CC " << r->polyData->cc << ", RMSE " << r->polyData->rmse << ", MAE "
             << r->polyData->mae << ",  residual norms:  " << r->normBefore << " -> " << r->normAfter;
        logTrace(logger_, loggerData, line.str());
      }
      if (type_.value() == AUTO_PREPROCESSING) {
        if (r->normAfter >= r->normBefore) {
          logDebug(
              logger_, loggerData,
              qv::toolbox::text::classicFormat("%1%: residual norm raised from %2% to %3%, preprocessing skipped") %
                  t.toString() % r->normBefore % r->normAfter);
          continue;
        }
        // Relative drop of the norm. With the default 0.75, a fall from 10 to 2 gives 0.8 and is
        // kept, while 10 to 4 gives 0.6 and is rejected. A drop of exactly the required amount is
        // rejected too.
        const double rho =
            std::fabs(r->normBefore - r->normAfter) / std::max(kEps12, std::max(r->normBefore, r->normAfter));
        if (q >= 0.0 && q <= 1.0 && rho <= q) {
          logDebug(logger_, loggerData,
                   qv::toolbox::text::classicFormat(
                       "%1%: residual relative norm reduction %2% is not sufficient [required amount %3%], "
                       "preprocessing skipped") %
                       t.toString() % rho % q);
          continue;
        }
      }
      kept.push_back(r);
    }
    std::shared_ptr<SelectionData> winner;
    for (const auto& r : kept) {
      if (!winner) {
        winner = r;
        continue;
      }
      // Nearly equal norms are decided by the larger enumeration value, so rounding noise does not
      // choose the type. Norms 2 and 2.0000001 count as equal, the tolerance there being about
      // 3.6e-7.
      const bool equal = closeNorms(r->normAfter, winner->normAfter);
      if ((equal && r->type.value() > winner->type.value()) || (!equal && r->normAfter < winner->normAfter)) winner = r;
    }
    if (winner) {
      outputTypes_[ui] = winner->type;
      trendCoefficients_[ui] = winner->coefficients;
      polyData_[ui] = winner->polyData;
      // Has to come after all candidates of this output were fitted, since it overwrites the row
      // they were fitted to.
      applyTrend(i, winner->trend);
      logDebug(
          logger_, loggerData,
          qv::toolbox::text::classicFormat("Output %1%: best selected preprocessor %2%, norm reduction %3% -> %4%") %
              i % winner->type.toString() % winner->normBefore % winner->normAfter);
    } else {
      logDebug(logger_, loggerData,
               qv::toolbox::text::classicFormat("No one type of preprocessing was successful, leaving default %1%") %
                   outputTypes_[ui].toString());
    }
  }
}

// Replaces row i of Y_ by standardized residuals and stores the mean and dispersion that undo
// this. A second call on the same row would lose the first pair.
void Preprocessor::applyTrend(int i, const Eigen::VectorXd& trend) {
  for (int k = 0; k < N_; ++k) (*Y_)(i, k) -= trend[k];
  double mean = 0.0, square = 0.0;
  for (int k = 0; k < N_; ++k) {
    const double v = (*Y_)(i, k);
    mean = (k * mean + v) / (k + 1.0);
    square = (k * square + v * v) / (k + 1.0);
  }
  residualMeans_[i] = mean;
  // Without multiplicative scaling the residuals are only centred, as the outputs were in the
  // constructor.
  residualDispersions_[i] = multiplicative_ ? dispersion(mean, square) : 1.0;
  for (int k = 0; k < N_; ++k) {
    (*Y_)(i, k) = ((*Y_)(i, k) - mean) * (1.0 / residualDispersions_[i]);
    if (Z_) (*Z_)(i, k) /= residualDispersions_[i];
  }
}

void Preprocessor::normalizeInput(Eigen::VectorXd& x) const {
  for (int j = 0; j < n_; ++j) x[j] = (x[j] - inputMeans_[j]) / inputDispersions_[j];
}

// Maps a prediction back to original units, undoing the steps in reverse order. On entry x must be
// normalized, for instance by normalizeInput; on return it is in original units. Null pointers
// skip the quantity. With residual dispersion 2, residual mean 0.1, trend 1, output dispersion 10
// and output mean 5, a value of 0.5 becomes (0.5·2 + 0.1 + 1)·10 + 5 = 26.
void Preprocessor::postprocess(Eigen::VectorXd& x, Eigen::VectorXd* values, Eigen::MatrixXd* gradients,
                               Eigen::VectorXd* errors, Eigen::MatrixXd* errorGradients) const {
  for (int i = 0; i < m_; ++i) {
    const size_t ui = size_t(i);
    const int p = basisDimension(n_, outputTypes_[ui]);
    Eigen::VectorXd phi;
    Eigen::MatrixXd J;
    if (p >= 1 && (values || gradients)) phi = basis(x, outputTypes_[ui], gradients ? &J : nullptr);
    if (values) {
      double v = residualDispersions_[i] * (*values)[i] + residualMeans_[i];
      if (p >= 1) v += trendCoefficients_[ui].dot(phi);
      (*values)[i] = v * outputDispersions_[i] + outputMeans_[i];
    }
    // Errors are only scaled: the means and the trend are fixed offsets and add no uncertainty.
    if (errors) (*errors)[i] = outputDispersions_[i] * residualDispersions_[i] * (*errors)[i];
    if (gradients) {
      Eigen::VectorXd row = gradients->row(i).transpose() * residualDispersions_[i];
      // Both terms are still derivatives with respect to the normalized inputs. Dividing by the
      // input dispersions below applies the chain rule to the two together.
      if (p >= 1) row += J.transpose() * trendCoefficients_[ui];
      row *= outputDispersions_[i];
      gradients->row(i) = row.cwiseQuotient(inputDispersions_).transpose();
    }
    if (errorGradients) {
      const double f = residualDispersions_[i] * outputDispersions_[i];
      for (int j = 0; j < n_; ++j) (*errorGradients)(i, j) = (*errorGradients)(i, j) * f / inputDispersions_[j];
    }
  }
  // Restored only after the loop, because the trend of every output is evaluated at the normalized
  // x.
  for (int j = 0; j < n_; ++j) x[j] = inputDispersions_[j] * x[j] + inputMeans_[j];
}

// Brings one raw sample into the units of the model, in place: x holds n_ values, and y and u hold
// m_ each where they are given. It is the inverse of postprocess for values: with the numbers used
// there, 26 becomes 2.1, then 1.1 without the trend, then (1.1 − 0.1)/2 = 0.5.
void Preprocessor::transformSample(double* x, double* y, double* u) const {
  Eigen::Map<Eigen::VectorXd> z(x, n_);
  z = (z - inputMeans_).cwiseQuotient(inputDispersions_);
  if (y) {
    for (int j = 0; j < m_; ++j) {
      y[j] = (y[j] - outputMeans_[j]) / outputDispersions_[j];
      // The trend that postprocess adds back.
      const Type t = outputTypes_[size_t(j)];
      // The trend was fitted on normalized inputs, so it takes z, which was converted first.
      if (basisDimension(n_, t) >= 1) y[j] -= basis(z, t, nullptr).dot(trendCoefficients_[size_t(j)]);
      y[j] = (y[j] - residualMeans_[j]) / residualDispersions_[j];
    }
  }
  if (u) {
    // The errors get the combined scale and no shift, the reverse of what postprocess does.
    for (int j = 0; j < m_; ++j) u[j] /= residualDispersions_[j] * outputDispersions_[j];
  }
}

void Preprocessor::logStatistics(const LoggerPtr& logger, const LoggerDataPtr& data) const {
  if (!logger || !logger->isEnabled(LoggingLevelEnum::Debug, data)) return;
  for (int i = 0; i < m_; ++i) {
    qv::toolbox::text::ClassicStringStream line;
    if (hasPolyData(i)) {
      const PolyData& p = *polyData_[size_t(i)];
      line << "Output " << i << " preprocessing:  "
           << "CC " << p.cc << "   "
           << "RMSE " << p.rmse << "   "
           << "MAE " << p.mae;
    } else {
      line << "Output " << i << " had NOT been really preprocessed";
    }
    logger->debug(line.str(), data);
  }
}

bool Preprocessor::hasPolyData(int i) const {
  // An index out of range gives false rather than an access outside the vector, so logStatistics
  // can use this as its guard.
  return !polyData_.empty() && i >= 0 && i < m_ && polyData_[size_t(i)] != nullptr;
}

// ---- trend fitting ----

bool Preprocessor::solveLeastSquares(const Eigen::MatrixXd& A, const Eigen::VectorXd& y, Eigen::VectorXd& solution,
                                     const LoggerDataPtr& loggerData, bool sparseCase) const {
  LSSolver solver(A, LSSolverEnums::GENERIC, loggerData, true, options_);
  const auto status = solver.solve(A, y, solution, nullptr);
  if (status.value() != LSSolverEnums::SUCCESS) {
    const auto text = qv::toolbox::text::classicFormat("Unable to solve linear system, status %1%") % status.toString();
    // Failure in the sparse case is logged only as a warning. Either way false makes treatOutput
    // return null, and preprocess goes on with the next candidate.
    sparseCase ? logWarning(logger_, loggerData, text) : logError(logger_, loggerData, text);
    return false;
  }
  return true;
}

// Fits one candidate and returns its coefficients, trend and norms, or null on a failed solve, an
// interruption or an empty selection. With at least as many points as functions all coefficients
// are solved for at once. Otherwise a subset is searched for: ten inputs give 66 quadratic
// functions, so 50 points take the sparse path for the quadratic type and the direct one for the
// linear type, which has 10.
std::shared_ptr<Preprocessor::SelectionData> Preprocessor::treatOutput(int i, Type t, const LoggerDataPtr& loggerData) {
  const int p = basisDimension(n_, t);
  auto result = std::make_shared<SelectionData>();
  result->type = t;
  const Eigen::VectorXd y = Y_->row(i).transpose();
  if (N_ >= p) {
    Eigen::MatrixXd A(N_, p);
    for (int k = 0; k < N_; ++k) A.row(k) = basis(X_->col(k), t, nullptr).transpose();
    if (!solveLeastSquares(A, y, result->coefficients, loggerData, false)) return nullptr;
  } else {
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("START treating output %1%, type %2%") % i % t.toString());
    SharedSearch shared;
    // One past the last index, so that a real selection wins a tie against this starting value.
    shared.bestSelection = testSampleSelections_;
    std::exception_ptr failure;
    selectionsOnTeam(testSampleSelections_, [&](int s) {
      try {
        searchSparsity(s, i, t, shared);
      } catch (...) {  // carried out of the OpenMP region, rethrown below
        {
          const std::lock_guard<std::mutex> lock(shared.merge);
          if (!failure) failure = std::current_exception();
        }
        shared.stop = true;
      }
    });
    // Tested before the stop flag, because a failure sets that flag as well and would otherwise be
    // reported as an interruption. The team has finished by now, so no lock is needed.
    if (failure) std::rethrow_exception(failure);
    if (shared.stop) {
      logDebug(logger_, loggerData, "Interrupted externally");
      return nullptr;
    }
    if (shared.bestSet.empty()) {
      logWarning(logger_, loggerData, "Empty active index set, unable to preprocess");
      return nullptr;
    }
    // The search used only training points, so the chosen functions are solved for again on the
    // whole sample. A set never has more members than there were training points, which leaves
    // more rows than columns here.
    const int q = int(shared.bestSet.size());
    Eigen::MatrixXd A(N_, q);
    for (int k = 0; k < N_; ++k) {
      const Eigen::VectorXd b = basis(X_->col(k), t, nullptr);
      for (int j = 0; j < q; ++j) A(k, j) = b[shared.bestSet[size_t(j)]];
    }
    Eigen::VectorXd solution;
    if (!solveLeastSquares(A, y, solution, loggerData, true)) return nullptr;
    // Back to full length, with zeros for the functions left out, so the later code need not know
    // that the fit was sparse.
    result->coefficients = Eigen::VectorXd::Zero(p);
    for (int j = 0; j < q; ++j) result->coefficients[shared.bestSet[size_t(j)]] = solution[j];
    logDebug(logger_, loggerData,
             qv::toolbox::text::classicFormat("DONE  treating output %1%, type %2%") % i % t.toString());
  }
  result->polyData = evaluateTrend(i, result->coefficients, t, result->trend, result->normBefore, result->normAfter);
  return result;
}

namespace {

// G_AA δ = c_A over the active set in increasing order, then the residual and c follow.
void refitActiveSet(const Eigen::MatrixXd& G, Eigen::VectorXd& c, const std::set<int>& active,
                    const Eigen::MatrixXd& Phi, Eigen::VectorXd& beta, Eigen::VectorXd& r) {
  // On entry c must equal Phi·r/nTrain over the training columns, which makes it the negative
  // gradient of the training loss. The step solves for the correction to the active coefficients,
  // after which c is zero on the active set up to rounding.
  const std::vector<int> A(active.begin(), active.end());
  const int a = int(A.size());
  Eigen::MatrixXd GA(a, a);
  Eigen::VectorXd cA(a);
  for (int u = 0; u < a; ++u) {
    cA[u] = c[A[size_t(u)]];
    for (int v = 0; v < a; ++v) GA(u, v) = G(A[size_t(u)], A[size_t(v)]);
  }
  const Eigen::VectorXd delta = GA.ldlt().solve(cA);
  for (int u = 0; u < a; ++u) {
    const int j = A[size_t(u)];
    beta[j] += delta[u];
    // The residual covers the test columns too, so the test error follows the refit without
    // further work.
    r -= delta[u] * Phi.row(j).transpose();
    // Updates c through G instead of recomputing it from the residual, which keeps the entry
    // condition true for the next call.
    c -= delta[u] * G.col(j);
  }
}

}  // namespace

// Forward and backward greedy selection on one random split. Each pass adds the function with the
// best score, refits, then removes functions that have become cheap to lose. Training points drive
// the coefficients, and the set with the smallest test error is merged into the shared result.
// Selections run concurrently and touch common state only through the stop flag and the lock.
void Preprocessor::searchSparsity(int s, int i, Type t, SharedSearch& shared) const {
  if (shared.stop) return;
  const int p = basisDimension(n_, t);
  // The selection's own stream, the same on whichever thread runs it.
  MyRandomGenerator generator(s + n_ + i + N_ + p, 1);
  std::set<int> test;
  // Draws may repeat, and the set keeps one of each, so the test part can be smaller than
  // testSampleSize_. The minimum guards against an index of N_ should the generator return 1.
  for (int d = 0; d < testSampleSize_; ++d) test.insert(std::min(N_ - 1, int(std::floor(generator.uniform() * N_))));
  const int nTest = int(test.size());
  const int nTrain = N_ - nTest;
  if (nTrain < 1 || nTest < 1) return;  // nothing to train on
  // Functions are rows and points are columns, training points first and test points filled from
  // the back. With five points and test set {1, 3}, columns 0 to 2 hold points 0, 2, 4, column 4
  // holds point 1 and column 3 holds point 3. The entries of r use the same order.
  Eigen::MatrixXd Phi(p, N_);
  Eigen::VectorXd r(N_);
  {
    int column = 0;
    for (int k = 0; k < N_; ++k) {
      if (test.count(k)) continue;
      Phi.col(column) = basis(X_->col(k), t, nullptr);
      r[column++] = (*Y_)(i, k);
    }
    int back = N_ - 1;
    for (int k : test) {
      Phi.col(back) = basis(X_->col(k), t, nullptr);
      r[back--] = (*Y_)(i, k);
    }
  }
  const auto trainNorm = [&] { return r.head(nTrain).squaredNorm() / (2.0 * nTrain); };
  const auto testNorm = [&] { return r.tail(nTest).squaredNorm() / (2.0 * nTest); };
  // G and c are the second derivative and the negative gradient of the training loss, half the
  // mean squared residual. Test columns are left out, so they influence which set is recorded but
  // not the coefficients.
  const Eigen::MatrixXd G = Phi.leftCols(nTrain) * Phi.leftCols(nTrain).transpose() / double(nTrain);
  Eigen::VectorXd c = Phi.leftCols(nTrain) * r.head(nTrain) / double(nTrain);
  Eigen::VectorXd beta = Eigen::VectorXd::Zero(p);
  std::set<int> active, inactive, best;
  for (int j = 0; j < p; ++j) inactive.insert(j);
  double R = trainNorm();
  double bestTest = kFltMax, bestTrain = kFltMax;
  // Keeps the set with the lowest test error seen so far. The comparison is strict, so on a tie
  // the earlier set stays.
  const auto record = [&] {
    const double e = testNorm();
    if (e < bestTest) {
      bestTest = e;
      bestTrain = R;
      best = active;
    }
  };
  bool done = p < 1;
  for (int it = 0; !done && it < 3 * p && !shared.stop && !inactive.empty(); ++it) {
    int chosen = -1;
    double score = 0.0;
    for (int j : inactive) {
      // Even selections rank by the loss decrease of a single function, odd ones by the size of
      // the gradient. With c = (0.5, 0.6) and diagonal G = (0.25, 1), the even scores are −1 and
      // −0.36 and choose the first, while the odd scores −0.5 and −0.6 choose the second. A
      // function that is zero on all training points scores 0 instead of dividing by zero.
      const double sj = s % 2 == 0 ? (G(j, j) == 0.0 ? 0.0 : -c[j] * c[j] / G(j, j)) : -std::fabs(c[j]);
      if (chosen < 0 || sj < score) {
        chosen = j;
        score = sj;
      }
    }
    inactive.erase(chosen);
    active.insert(chosen);
    refitActiveSet(G, c, active, Phi, beta, r);
    const double Rnew = trainNorm();
    const double gain = R - Rnew;
    R = std::max(0.0, Rnew);
    // Comes before the exit test, so that the last set reached is considered as well.
    record();
    if (gain < kEps12 || int(active.size()) == std::min(nTrain, p) ||
        (std::fabs(bestTrain) <= kEps12 && std::fabs(bestTest) <= kEps12))
      break;
    // The first p passes may remove up to p functions, the next p only one each, and the remaining
    // ones none. This stops the search from adding and removing the same functions without end.
    int budget = it < p ? p : it < 2 * p ? 1 : 0;
    // Threshold for a removal, fixed for the whole pass. Every removal is compared with it
    // separately, not the sum of them.
    const double theta = 0.6 * gain;
    while (budget-- > 0 && !active.empty()) {
      int worst = -1;
      double cost = 0.0;
      for (int j : active) {
        // Rise of the training loss if this coefficient were set to zero with the others held. For
        // G = 1, a coefficient 0.2 and c = 0 it is 0.02; after a gain of 0.05 the threshold is
        // 0.03, so the function goes.
        const double cj = std::max(0.0, 0.5 * G(j, j) * beta[j] * beta[j] + beta[j] * c[j]);
        if (worst < 0 || cj < cost) {
          worst = j;
          cost = cj;
        }
      }
      if (cost > theta) break;
      active.erase(worst);
      inactive.insert(worst);
      // Gives the function's share back to the residual and to c before its coefficient is
      // cleared. Without this the refit of the others would start from a residual that does not
      // match the coefficients.
      r += beta[worst] * Phi.row(worst).transpose();
      c += beta[worst] * G.col(worst);
      beta[worst] = 0.0;
      if (active.empty()) {
        done = true;
        break;
      }
      refitActiveSet(G, c, active, Phi, beta, r);
      R = trainNorm();
      record();
    }
  }
  {
    // Ties go to the lower selection index, so the winner does not depend on which thread finishes
    // first. The training error is the minimum over all selections and may belong to another one
    // than the winner; it is used only in the trace message.
    const std::lock_guard<std::mutex> lock(shared.merge);
    shared.bestTrain = std::min(shared.bestTrain, bestTrain);
    if (bestTest < shared.bestTest || (bestTest == shared.bestTest && s < shared.bestSelection)) {
      shared.bestTest = bestTest;
      shared.bestSelection = s;
      shared.bestSet.assign(best.begin(), best.end());
    }
  }
  // Only the first thread asks for an interruption and writes the trace. The others notice the
  // stop flag at their next pass or selection.
  if (omp_get_thread_num() == 0) {
    if (interruptor_ && interruptor_->isInterrupted()) shared.stop = true;
    LoggerDataPtr none;
    if (logger_->isEnabled(LoggingLevelEnum::Trace, none)) {
      size_t size;
      double train, testError;
      {
        // The values are copied under the lock and logged after it is released, so formatting does
        // not hold up the other threads.
        const std::lock_guard<std::mutex> lock(shared.merge);
        size = shared.bestSet.size();
        train = shared.bestTrain;
        testError = shared.bestTest;
      }
      logTrace(logger_, none,
               qv::toolbox::text::classicFormat("Currently best sparsity %1%/%2%, train/test errors %3%/%4%") % size %
                   p % train % testError);
    }
  }
}

// Makes the quadratic part convex by setting negative eigenvalues of its symmetric matrix to zero;
// the constant and linear coefficients stay. For squares 1 and 1 and product 4 the matrix is [1 2;
// 2 1] with eigenvalues 3 and −1. Keeping only the 3 gives 1.5 everywhere, hence squares 1.5 and
// 1.5 and product 3.
void Preprocessor::convexifyQuadratic(Eigen::VectorXd& coefficients, int n) {
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(n, n);
  for (int j = 0; j < n; ++j) H(j, j) = coefficients[n + 1 + j];
  int row = 2 * n + 1;
  for (int k = 0; k + 1 < n; ++k) {
    // A product appears twice in the symmetric form, so each side gets half its coefficient; the
    // write-back below doubles it again.
    for (int l = k + 1; l < n; ++l, ++row) H(k, l) = H(l, k) = 0.5 * coefficients[row];
  }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(H);
  const Eigen::MatrixXd V = solver.eigenvectors();
  const Eigen::MatrixXd Hp = V * solver.eigenvalues().cwiseMax(0.0).asDiagonal() * V.transpose();
  for (int j = 0; j < n; ++j) coefficients[n + 1 + j] = Hp(j, j);
  row = 2 * n + 1;
  for (int k = 0; k + 1 < n; ++k) {
    for (int l = k + 1; l < n; ++l, ++row) coefficients[row] = 2.0 * Hp(k, l);
  }
}

// Evaluates the fitted trend at all points and the norms that preprocess compares. It may change
// the coefficients: a quadratic trend of an objective is made convex first, so the norms describe
// the trend that will really be subtracted.
std::shared_ptr<Preprocessor::PolyData> Preprocessor::evaluateTrend(int i, Eigen::VectorXd& coefficients, Type t,
                                                                    Eigen::VectorXd& trend, double& normBefore,
                                                                    double& normAfter) const {
  if (t.value() == QUADRATIC_PREPROCESSING && responseTraits_ && responseTraits_->isObjective(i))
    convexifyQuadratic(coefficients, n_);
  trend = Eigen::VectorXd::Zero(N_);
  double mu = 0.0;
  for (int k = 0; k < N_; ++k) {
    trend[k] = coefficients.dot(basis(X_->col(k), t, nullptr));
    mu = (k * mu + (*Y_)(i, k) - trend[k]) / (k + 1.0);
  }
  // Only the quadratic basis has a constant at index 0 that can absorb the mean misfit, which the
  // convex correction or a sparse set may leave. For a linear trend index 0 belongs to the first
  // input, so its offset waits for applyTrend.
  if (t.value() == QUADRATIC_PREPROCESSING) {
    coefficients[0] += mu;
    trend.array() += mu;
  }
  const Eigen::VectorXd y = Y_->row(i).transpose();
  normBefore = y.norm();
  normAfter = (y - trend).norm();
  return makePolyData(y, trend);
}

// Quality figures for the log and for hasPolyData. For y = (3, 4) and t = (3, 1), cc is 13/(5·√10)
// ≈ 0.82, rmse is 3/√2 ≈ 2.12 and mae is 3, the largest absolute difference. No means are
// subtracted in cc, and the small term keeps a zero vector from giving 0/0.
std::shared_ptr<Preprocessor::PolyData> Preprocessor::makePolyData(const Eigen::VectorXd& y, const Eigen::VectorXd& t) {
  auto data = std::make_shared<PolyData>();
  data->cc = y.dot(t) / (y.norm() * t.norm() + 2.220446049250313e-16);
  data->rmse = (y - t).norm() / std::sqrt(double(y.size()));
  data->mae = (y - t).cwiseAbs().maxCoeff();
  return data;
}

}  // namespace qx::opt
