/*
 * Trains one predictor per output on a shared, preprocessed sample and answers queries for values,
 * errors and their gradients. Training collects archive and new points, normalizes them, fits the
 * outputs one after another and replaces the stored preprocessor and predictors only when every
 * output succeeded. A query normalizes a copy of its point, asks the predictors and lets the same
 * preprocessor map the answers back, so the two members must always come from one training.
 * Queries hold the mutex shared and training holds it exclusively, which makes them wait for a
 * running training.
 */
#include "opt/surrogate/QFTmodel.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/surrogate/SurrogateOptions.h"
#include "opt/surrogate/Coach.h"
#include "opt/surrogate/Correlator.h"
#include "opt/surrogate/HyperParameters.h"
#include "opt/surrogate/SurrogateFitStatistics.h"
#include "opt/surrogate/SurrogateJacobian.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

// Uncertainties whose norm does not exceed this count as absent, for the whole sample as well as
// for a single output row.
constexpr double kZero = 2.220446049250313e-12;

bool isZeroNorm(double norm) { return std::fabs(norm) <= kZero; }

// Copies the sample into the matrices column by column; stops at their width.
class InputArchiveVisitor : public DesignArchiveVisitorInterface {
 public:
  // Only references are kept, so the matrices must outlive the visitor, and their width must not
  // change while it is being filled.
  InputArchiveVisitor(Eigen::MatrixXd& inputs, Eigen::MatrixXd& outputs, Eigen::MatrixXd& uncertainties)
      : inputs_(inputs), outputs_(outputs), uncertainties_(uncertainties) {}
  using DesignArchiveVisitorInterface::visit;
  void visit(const DesignArchiveEntry& e) override {
    if (column_ >= inputs_.cols()) return;
    add(e);
  }
  // Does not check the width itself; callers test column() first. The entry must have at least as
  // many inputs and outputs as the matrices have rows.
  void add(const DesignArchiveEntry& e) {
    inputs_.col(column_) = e.x.head(inputs_.rows());
    outputs_.col(column_) = e.f.head(outputs_.rows());
    // An entry with too few uncertainties leaves its column as it was, which is zero in the matrix
    // that train passes.
    if (e.c.size() >= outputs_.rows()) uncertainties_.col(column_) = e.c.head(outputs_.rows());
    ++column_;
  }
  Eigen::Index column() const { return column_; }

 private:
  Eigen::MatrixXd& inputs_;
  Eigen::MatrixXd& outputs_;
  Eigen::MatrixXd& uncertainties_;
  Eigen::Index column_ = 0;
};

}  // namespace

const char* const QFTmodel::kPrefix = "/Algorithms/SurrogateModels/QFT/Model/";

// Each check calls the watcher, and a false answer from notify means stop. Without a watcher
// nothing is ever interrupted.
bool QFTmodel::Interruptor::isInterrupted() { return watcher_ && !watcher_->notify(); }

void QFTmodel::registerOptions(Registry& registry) {
  const std::string p = kPrefix;
  details::registerEnumOption<Preprocessor::PreprocessorTypeEnum>(registry, p + "preprocessor_type",
                                                                  "preprocessor type", "Type of preprocessor to use");
  details::registerEnumOption<Predictor::ErrorTypeEnum>(registry, p + "prediction_error_type", "prediction error type",
                                                        "Type of prediction error to use");
}

// The predictor slots start out null and preprocessor_ is unset, so queries answer NOT_AVAILABLE
// until a training succeeds. A negative output count is cut to zero, because its conversion to
// size_t would ask for a huge vector.
QFTmodel::QFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
                   std::shared_ptr<const SurrogateModelResponseTraits> responseTraits,
                   PreprocessorType preprocessorType, LoggerDataPtr loggerData)
    : SurrogateModelInterface(options, inputSize, outputSize, std::move(loggerData)),
      options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::QFT)),
      responseTraits_(std::move(responseTraits)),
      preprocessorType_(preprocessorType),
      predictors_(size_t(std::max(0, outputSize))) {
  makeDescription(inputSize);
}

// options is copied into the call rather than moved, because the type argument reads it in the
// same call and the evaluation order of arguments is not fixed.
QFTmodel::QFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
                   std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, LoggerDataPtr loggerData)
    : QFTmodel(options, inputSize, outputSize, std::move(responseTraits),
               PreprocessorType(options->getValue<std::string>(std::string(kPrefix) + "preprocessor_type")),
               std::move(loggerData)) {}

QFTmodel::~QFTmodel() = default;

// Builds a correlator only to get its name. It takes no lock, as it runs in the constructor before
// other threads can see the object.
void QFTmodel::makeDescription(int inputSize) {
  const Correlator correlator(options_, inputSize);
  description_ = std::string("Preprocessor: ") + preprocessorType_.toString() + ", correlator: " + correlator.name();
  logDebug(logger_, loggerData(), qv::toolbox::text::classicFormat("Allocated %1%") % description_);
}

std::string QFTmodel::name() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return description_;
}

// The returned pointer shares ownership, so the predictor stays alive for the caller even when a
// later training replaces it. An index out of range, or an output not yet trained, gives null.
std::shared_ptr<Predictor> QFTmodel::predictor(int output) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return output >= 0 && size_t(output) < predictors_.size() ? predictors_[size_t(output)] : nullptr;
}

QFTmodel::Status QFTmodel::calcRawValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
  return evaluateRaw(x, f, false);
}

QFTmodel::Status QFTmodel::calcRawErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const {
  return evaluateRaw(x, e, true);
}

QFTmodel::Status QFTmodel::calcRawGradients(const Eigen::VectorXd& x, Jacobian& J) const {
  return evaluateRawGradients(x, J, false);
}

QFTmodel::Status QFTmodel::calcRawErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const {
  return evaluateRawGradients(x, J, true);
}

// Fills a local vector and copies it out at the end, so a failing output never leaves a mixture of
// new and old results. out may still have been enlarged by then; if it is longer than the output
// count, its tail is kept.
QFTmodel::Status QFTmodel::evaluateRaw(const Eigen::VectorXd& x, Eigen::VectorXd& out, bool errors) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (!preprocessor_) return NOT_AVAILABLE;
  const int n = int(outputSize());
  if (size_t(n) != predictors_.size()) return NOT_AVAILABLE;
  const int d = int(inputSize());
  if (x.size() < d || !Numerics::isFinite(x.data(), d)) return FAILED;
  if (out.size() < n) out = Eigen::VectorXd::Zero(n);
  // A copy is needed because normalizeInput works in place and postprocess later turns the point
  // back into data units.
  Eigen::VectorXd z = x.head(d);
  preprocessor_->normalizeInput(z);
  Eigen::VectorXd values = Eigen::VectorXd::Zero(n);
  for (int i = 0; i < n; ++i) {
    const auto& predictor = predictors_[size_t(i)];
    if (!predictor) return NOT_AVAILABLE;
    double value = 0.0, error = 0.0;
    predictor->evaluate(z, value, error, nullptr, nullptr);
    const double got = errors ? error : value;
    if (!Numerics::isFinite(got)) return NAN_INF;
    values[i] = got;
  }
  // Errors go through their own argument because they are only scaled, while values also get the
  // means and the trend back.
  if (errors) {
    preprocessor_->postprocess(z, nullptr, nullptr, &values, nullptr);
  } else {
    preprocessor_->postprocess(z, &values, nullptr, nullptr, nullptr);
  }
  out.head(n) = values;
  return SUCCESS;
}

// Row i of G is the gradient of output i with respect to the normalized inputs. postprocess
// applies the chain rule for the scaling and, for values, adds the derivatives of the trend.
QFTmodel::Status QFTmodel::evaluateRawGradients(const Eigen::VectorXd& x, Jacobian& J, bool errors) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (!preprocessor_) return NOT_AVAILABLE;
  const int n = int(outputSize());
  if (size_t(n) != predictors_.size()) return NOT_AVAILABLE;
  const int c = int(inputSize());
  if (x.size() < c || !Numerics::isFinite(x.data(), c)) return FAILED;
  Eigen::VectorXd z = x.head(c);
  preprocessor_->normalizeInput(z);
  Eigen::MatrixXd G = Eigen::MatrixXd::Zero(n, c);
  Eigen::VectorXd g = Eigen::VectorXd::Zero(c);
  for (int i = 0; i < n; ++i) {
    const auto& predictor = predictors_[size_t(i)];
    if (!predictor) return NOT_AVAILABLE;
    double value = 0.0, error = 0.0;
    // Only the gradient asked for gets a target; the other pointer stays null.
    predictor->evaluate(z, value, error, errors ? nullptr : &g, errors ? &g : nullptr);
    if (!Numerics::isFinite(g.data(), c)) return NAN_INF;
    G.row(i) = g.transpose();
  }
  if (errors) {
    preprocessor_->postprocess(z, nullptr, nullptr, nullptr, &G);
  } else {
    preprocessor_->postprocess(z, nullptr, &G, nullptr, nullptr);
  }
  if (J.rows() < n || J.cols() < c) J = Jacobian(n, c);
  details::rebuildJacobianRows(J, G);
  return SUCCESS;
}

// The result is the square root of the fitted scale. It does not pass through the preprocessor, so
// it refers to the normalized outputs the predictors were trained on. A false return may leave s
// partly filled.
bool QFTmodel::calcRawSigma(Eigen::VectorXd& s) const {
  const int n = int(outputSize());
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (predictors_.empty() || n == 0 || size_t(n) != predictors_.size()) return false;
  if (s.size() != n) s = Eigen::VectorXd::Zero(n);
  for (int i = 0; i < n; ++i) {
    const auto& predictor = predictors_[size_t(i)];
    if (!predictor || !predictor->hyperParameters()) return false;
    s[i] = std::sqrt(std::max(0.0, predictor->hyperParameters()->scale));
  }
  return true;
}

// Turns a predictor fitted with uncertainties into one built on its own smoothed predictions at
// the training points. It rewrites the predictor's hyperparameters in place, so whoever shares
// them sees the change. The whitening matrix must be N × N with a nonzero diagonal.
void QFTmodel::reinterpolate(Predictor& predictor, const Eigen::MatrixXd& inputs, const LoggerPtr& logger,
                             const LoggerDataPtr& data) {
  logDebug(logger, data, "Switching to re-interpolation mode");
  const Eigen::Index N = inputs.cols();
  Eigen::VectorXd v(N);
  // All predictions are taken before the hyperparameters change, since the predictor answers from
  // them.
  for (Eigen::Index j = 0; j < N; ++j) {
    double value = 0.0, error = 0.0;
    predictor.evaluate(inputs.col(j), value, error, nullptr, nullptr);
    v[j] = value;
  }
  HyperParameters& h = *predictor.hyperParameters();
  Eigen::MatrixXd& W = h.whitening;
  // Derives a unit lower factor from the upper triangle and the diagonal, which stay untouched.
  // With W(0,1) = 3 and W(1,1) = 2 the entry is 1.5 and the weight below is 4, and 4 · (v1 + 1.5 ·
  // v0)² equals (2 · v1 + 3 · v0)².
  for (Eigen::Index i = 0; i < N; ++i) {
    for (Eigen::Index j = i + 1; j < N; ++j) W(j, i) = W(i, j) / W(j, j);
  }
  for (Eigen::Index j = 0; j < N; ++j) h.factorWeights[j] = W(j, j) * W(j, j);
  // Brings the predictions into the point order of the factorization. The swaps build on each
  // other and must run in ascending order: {2, 1, 2} turns (a, b, c) into (c, b, a). The vector of
  // ones needs no reordering.
  for (size_t j = 0; j < h.transpositions.size(); ++j) {
    if (h.transpositions[j] != int32_t(j)) std::swap(v[Eigen::Index(j)], v[h.transpositions[j]]);
  }
  // The view takes the diagonal as one, so the diagonal still stored in W does not matter.
  const auto L = W.triangularView<Eigen::UnitLower>();
  h.whitenedResiduals = L * v;
  h.whitenedOnes = L * Eigen::VectorXd::Ones(N);
  h.meanNormalizer = h.factorWeights.dot(h.whitenedOnes.cwiseAbs2());
  // A weighted least-squares mean; whitenedResiduals still holds the whitened predictions here and
  // becomes residuals in the next step. With an identity factor, unit weights and predictions 1
  // and 3, the mean is 2, the residuals are -1 and 1 and the scale is 1.
  h.mean = h.whitenedResiduals.cwiseProduct(h.factorWeights).dot(h.whitenedOnes) / h.meanNormalizer;
  h.whitenedResiduals -= h.mean * h.whitenedOnes;
  h.scale = h.factorWeights.dot(h.whitenedResiduals.cwiseAbs2()) / double(N);
  h.mass = 0.0;
}

QFTmodel::Status QFTmodel::train(ArchivePtr archive, const std::vector<DesignArchiveEntry>& newPoints,
                                 SurrogateModelWatcherInterface* watcher) {
  const LoggerDataPtr& data = loggerData();
  logDebug(logger_, data, "Start QFT models retraining");
  Status s = SUCCESS;
  {
    boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
    // Tells the caller whether an earlier model remains usable: NOT_AVAILABLE when there is one,
    // FAILED when there is none.
    const Status emptyStatus = preprocessor_ && !predictors_.empty() ? Status(NOT_AVAILABLE) : Status(FAILED);
    const int A = archive->size();
    const int P = int(newPoints.size());
    if (A + P == 0) {
      logWarning(logger_, data, "Cannot retrain QFT model: empty input sample!");
      return emptyStatus;
    }
    const int d = int(inputSize());
    const int m = int(outputSize());
    // A + P is an upper bound, because new points already in the archive are skipped. With 10
    // archived and 3 new points, one of them known, 12 columns get filled.
    auto inputs = std::make_shared<Eigen::MatrixXd>(d, A + P);
    auto outputs = std::make_shared<Eigen::MatrixXd>(m, A + P);
    auto uncertainties = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Zero(m, A + P));
    InputArchiveVisitor visitor(*inputs, *outputs, *uncertainties);
    archive->accept(&visitor);
    for (const auto& point : newPoints) {
      DesignArchiveEntry found;
      // The visit above has already copied every archived point, so taking this one again would
      // duplicate it.
      if (archive->findPoint(found, point)) continue;
      if (visitor.column() >= inputs->cols()) break;
      visitor.add(point);
      // A full archive does not exclude the point from this training, only from storage. Points
      // inserted here stay in the archive even if the training fails later.
      if (archive->size() < archive->capacity()) {
        DesignArchiveEntry copy = point;
        archive->insert(copy);
      }
    }
    const Eigen::Index k = visitor.column();
    if (k == 0) {
      logWarning(logger_, data, "Cannot retrain QFT model: empty input sample upon inspection!");
      return emptyStatus;
    }
    // Cuts off the unfilled columns, which hold uninitialized numbers in the input and output
    // matrices and would spoil the statistics.
    inputs->conservativeResize(Eigen::NoChange, k);
    outputs->conservativeResize(Eigen::NoChange, k);
    uncertainties->conservativeResize(Eigen::NoChange, k);
    if (isZeroNorm(uncertainties->norm())) uncertainties.reset();
    logDebug(logger_, data,
             qv::toolbox::text::classicFormat(
                 "Sample allocated, inputs %1%, outputs %2%, sample size %3% [archive %4%, pending %5%]") %
                 d % m % k % A % P);
    if (uncertainties) logInfo(logger_, data, "Uncertain outputs detected, pretend we are in stochastic context");
    // Collected apart from predictors_, so that an interrupted or failed training leaves the
    // current model as it was.
    std::vector<std::shared_ptr<Predictor>> predictors(static_cast<size_t>(m));
    std::shared_ptr<InterruptInterface> interruptor;
    if (watcher) interruptor = std::make_shared<Interruptor>(watcher);

    logDebug(logger_, data,
             qv::toolbox::text::classicFormat("\nStart data preprocessing, preprocessor type %1%") %
                 preprocessorType_.toString());
    std::shared_ptr<Preprocessor> preprocessor;
    try {
      // From here on the matrices hold normalized values in a new order and perhaps fewer columns,
      // so the sample size is asked from the preprocessor below and k is no longer used.
      preprocessor = std::make_shared<Preprocessor>(options_, inputs, outputs, uncertainties, responseTraits_, data,
                                                    preprocessorType_, multiplicativePreprocessing_, interruptor);
      preprocessor->preprocess(data);
    } catch (const Exception& e) {
      // A degenerate sample fails this training; the model keeps its previous state.
      logError(logger_, data, e.what());
      return FAILED;
    }
    preprocessor->logStatistics(logger_, data);
    s = interruptor && interruptor->isInterrupted() ? Status(INTERRUPTED) : Status(SUCCESS);
    logDebug(logger_, data, qv::toolbox::text::classicFormat("Done data preprocessing, status %1%\n") % s.toString());
    if (s.value() == SUCCESS) {
      // Read anew on each training, so a changed option takes effect at the next one, whereas the
      // preprocessor type is fixed at construction.
      const EnumWrapper<Predictor::ErrorTypeEnum> errorType(
          options_->getValue<std::string>(std::string(kPrefix) + "prediction_error_type"));
      const int N = preprocessor->sampleSize();
      auto correlator = std::make_shared<const Correlator>(options_, d);
      auto coach = std::make_shared<Coach>(options_, data, interruptor);
      Coach::Statistics statistics;
      logTrace(logger_, data, qv::toolbox::text::classicFormat("Prediction error type: %1%") % errorType.toString());
      // All predictors share this one input matrix, so it must not be changed once they are built.
      const std::shared_ptr<const Eigen::MatrixXd> sharedInputs = inputs;
      for (int i = 0; i < m; ++i) {
        logDebug(logger_, data, qv::toolbox::text::classicFormat("Start QFT model construction for %1% output") % i);
        Eigen::MatrixXd U;
        if (uncertainties && !isZeroNorm(uncertainties->row(i).norm())) {
          logDebug(logger_, data, "Start estimating uncertainties correlations");
          U = Eigen::MatrixXd::Zero(N, N);
          // Uncertainties are standard deviations, so their squares form the diagonal: 0.1 becomes
          // 0.01. The zeros beside it treat the points' errors as independent.
          for (int j = 0; j < N; ++j) U(j, j) = (*uncertainties)(i, j) * (*uncertainties)(i, j);
          logDebug(logger_, data, "Done estimating uncertainties correlations");
        }
        const Eigen::VectorXd y = outputs->row(i).transpose();
        std::vector<double> guess;
        const int kc = correlator->parametersCount();
        // Without an earlier fit the search starts from one length for every input, twice the mean
        // distance between archived points, which needs at least two of them. The guess is dropped
        // when the correlator cannot convert it.
        if (kc > 0 && archive->size() > 1) {
          guess.assign(size_t(kc), 0.0);
          const std::vector<double> lengths(size_t(d), 2.0 * archive->meanDistance());
          if (!correlator->lengthScaleGuess(guess.data(), lengths.data())) guess.clear();
        }
        // Negative values mark that there is no earlier fit to start from.
        double previousMass = -1.0, previousScale = -1.0;
        const auto& old = predictors_.size() > size_t(i) ? predictors_[size_t(i)] : nullptr;
        // An earlier fit of the same output takes precedence over the guess from distances.
        if (old && old->hyperParameters()) {
          const auto& hp = *old->hyperParameters();
          guess.assign(hp.correlationValues.data(), hp.correlationValues.data() + hp.correlationValues.size());
          previousMass = hp.mass;
          previousScale = hp.scale;
        }
        // A guess shorter than the correlator's parameter count is withheld, since the coach
        // receives a bare pointer and could not notice the missing entries.
        auto hp = coach->constructModel(*inputs, y, correlator, U.size() ? &U : nullptr,
                                        guess.size() >= size_t(kc) && !guess.empty() ? guess.data() : nullptr,
                                        previousMass, previousScale, &statistics);
        // Tested before the null check, so that a fit cut short by the watcher is reported as
        // INTERRUPTED and not as FAILED.
        if (interruptor && interruptor->isInterrupted()) {
          s = INTERRUPTED;
          break;
        }
        if (!hp) {
          logError(logger_, data, qv::toolbox::text::classicFormat("FAILED to train model for %1%-th output") % i);
          s = FAILED;
          break;
        }
        if (logger_->isEnabled(LoggingLevelEnum::Debug, data)) {
          qv::toolbox::text::ClassicStringStream text;
          text << "QFT model parameters:\n"
               << *hp << "\n"
               << "QFT model statistics:\n"
               << statistics;
          logger_->debug(text.str(), data);
        }
        auto predictor = std::make_shared<Predictor>(sharedInputs, correlator, hp, errorType);
        if (U.size()) {
          reinterpolate(*predictor, *inputs, logger_, data);
          // Built anew: the training thread's caches hold values from before re-interpolation.
          predictor = std::make_shared<Predictor>(sharedInputs, correlator, hp, errorType);
        }
        predictors[size_t(i)] = predictor;
        logDebug(logger_, data, qv::toolbox::text::classicFormat("Done QFT model construction for %1% output\n") % i);
      }
      logDebug(logger_, data,
               qv::toolbox::text::classicFormat("Done QFT models construction, overall status %1%") % s.toString());
      // Both members change together under the exclusive lock, so no query can pair new predictors
      // with the old normalization.
      if (s.value() == SUCCESS) {
        predictors_ = std::move(predictors);
        preprocessor_ = std::move(preprocessor);
      }
    }
  }
  // Runs after the lock is released: the statistics query this model, and a query would wait
  // forever for the lock its own thread holds.
  if (s.value() == SUCCESS && logger_->isEnabled(LoggingLevelEnum::Debug, data)) reportAccuracy();
  logDebug(logger_, data, qv::toolbox::text::classicFormat("Done  QFT models retraining, status %1%") % s.toString());
  return s;
}

// Measures the complete model, with the trend and scaling restored, over the training archive. The
// text is built without a level check, which is left to the caller.
void QFTmodel::reportAccuracy() {
  const int m = int(outputSize());
  details::FitStatistics stats(*this, m);
  trainingArchive()->accept(&stats);
  const Eigen::VectorXd cc = stats.correlation();
  const Eigen::VectorXd rmse = stats.rmse();
  qv::toolbox::text::ClassicStringStream text;
  text << "Total   CC: \t ";
  for (int i = 0; i < m; ++i) text << (i ? " " : "") << cc[i];
  text << "\nTotal RMSE: \t ";
  for (int i = 0; i < m; ++i) text << (i ? " " : "") << rmse[i];
  // This row prints the largest deviation of each output, not an average.
  text << "\nTotal  MAE: \t ";
  for (int i = 0; i < m; ++i) text << (i ? " " : "") << stats.maximalDeviation[i];
  logger_->debug(text.str(), loggerData());
}

}  // namespace qx::opt
