/*
 * Turns the coach and its predictor into a surrogate model that works in the caller's own units.
 * Training screens and preprocesses the new points, lets a coach build or extend the parameters,
 * and installs parameters, predictor and preprocessor together. The raw value, error and gradient
 * calls go through evaluate, which predicts on normalized inputs, maps the results back and keeps
 * them in a cache per thread. mutex_ is held exclusively by training and shared by readers, and a
 * generation counter retires the caches after each successful training.
 */
#include "opt/surrogate/HQFTmodel.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/surrogate/SurrogateOptions.h"
#include "opt/common/VectorXdCache.h"
#include "opt/surrogate/HQFTparameters.h"
#include "opt/surrogate/HQFTpredictor.h"
#include "opt/surrogate/QFTmodel.h"
#include "opt/surrogate/SurrogateFitStatistics.h"
#include "opt/surrogate/SurrogateJacobian.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>

namespace qx::opt {

namespace {

constexpr double kFltMax = 3.4028234663852886e38;
constexpr double kZero = 2.220446049250313e-12;

bool noDistance(double d) { return Numerics::isClose(d, kFltMax, kZero); }

SurrogateModelInterface::Jacobian sparseOf(const Eigen::MatrixXd& G) {
  SurrogateModelInterface::Jacobian J(G.rows(), G.cols());
  details::rebuildJacobianRows(J, G);
  return J;
}

}  // namespace

const char* const HQFTmodel::kPrefix = "/Algorithms/SurrogateModels/QFT/HQFTmodel/";

void HQFTmodel::registerOptions(Registry& registry) {
  const std::string p = kPrefix;
  details::registerEnumOption<Preprocessor::PreprocessorTypeEnum>(registry, p + "preprocessor_type",
                                                                  "preprocessor type", "Type of preprocessor to use");
  details::registerEnumOption<HQFTcoach::TrainModeEnum>(registry, p + "train_mode", "train mode",
                                                        "Training mode to use");
}

// The base takes a copy of options before it is moved into options_. trainMode_ reads options_, so
// options_ must be declared ahead of it in the class.
HQFTmodel::HQFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
                     std::shared_ptr<const SurrogateModelResponseTraits> responseTraits,
                     PreprocessorType preprocessorType, LoggerDataPtr loggerData)
    : SurrogateModelInterface(options, inputSize, outputSize, std::move(loggerData)),
      options_(std::move(options)),
      logger_(LoggerManager::getLogger(LoggingFacilityEnum::QFT)),
      responseTraits_(std::move(responseTraits)),
      preprocessorType_(preprocessorType),
      trainMode_(options_->getValue<std::string>(std::string(kPrefix) + "train_mode")) {
  modelName_ = std::string("HQFT with ") + preprocessorType_.toString() + " preprocessor";
  logDebug(logger_, this->loggerData(), qv::toolbox::text::classicFormat("Allocated %1%") % modelName_);
}

// options is passed on as a copy, not moved: it is also read in another argument, and the order in
// which arguments are evaluated is not fixed.
HQFTmodel::HQFTmodel(std::shared_ptr<OptionsList> options, int inputSize, int outputSize,
                     std::shared_ptr<const SurrogateModelResponseTraits> responseTraits, LoggerDataPtr loggerData)
    : HQFTmodel(options, inputSize, outputSize, std::move(responseTraits),
                PreprocessorType(options->getValue<std::string>(std::string(kPrefix) + "preprocessor_type")),
                std::move(loggerData)) {}

HQFTmodel::~HQFTmodel() = default;

std::shared_ptr<const HQFTparameters> HQFTmodel::parameters() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  // A later training installs another object instead of changing this one, so the caller may go on
  // reading it without the lock.
  return parameters_;
}

std::vector<SurrogateModelInterface::GeometryPtr> HQFTmodel::localizationGeometries() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  return geometries_;
}

std::string HQFTmodel::report() const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  qv::toolbox::text::ClassicStringStream out;
  out << "\n"
      << "========= Start HQFT model Report =========\n"
      << "  Inputs/Outputs    : " << inputSize() << " / " << outputSize() << "\n"
      << "  Preprocessor      : " << preprocessorType_.toString() << "\n"
      << "  Parameters        : ";
  if (parameters_) {
    out << "\n" << *parameters_;
  } else {
    out << "UNDEFINED";
  }
  out << "========= Done  HQFT model Report =========";
  return out.str();
}

// A thread cannot clear the caches of others, so train raises the generation and each thread drops
// its own cache here at its next call.
HQFTmodel::ThreadCache& HQFTmodel::threadCache() const {
  ThreadCache& entry = threadCaches_.local();
  const uint64_t generation = cacheGeneration_.load(std::memory_order_acquire);
  if (entry.generation != generation) {
    entry.generation = generation;
    entry.cache.reset();
  }
  return entry;
}

// Needs a trained model and mutex_ held by the caller, so that parameters, predictor and
// preprocessor belong to one training. The thread's cache answers if its entry has everything
// asked for; otherwise the result is computed and stored. A failed prediction stores nothing.
bool HQFTmodel::computePrediction(const Eigen::VectorXd& x, Eigen::VectorXd& values, Eigen::VectorXd& errors,
                                  Jacobian* valueGradients, Jacobian* errorGradients) const {
  const int nIn = int(inputSize());
  const int nOut = int(outputSize());
  const bool gradients = valueGradients || errorGradients;
  ThreadCache& thread = threadCache();
  if (!thread.cache) thread.cache = std::make_shared<Cache>(nIn, 4 * nIn, -1.0);
  CacheEntry entry;
  const auto complete = [&](const Jacobian& J, const Jacobian* wanted) {
    // An entry left by a call for values alone has no nOut × nIn gradients, so a later gradient
    // request at the same x counts as a miss and is computed anew.
    return !wanted || (J.rows() == nOut && J.cols() == nIn);
  };
  if (!thread.cache->find(x, entry) || !complete(entry.valueGradients, valueGradients) ||
      !complete(entry.errorGradients, errorGradients)) {
    entry = CacheEntry();
    entry.values = Eigen::VectorXd::Zero(nOut);
    entry.errors = Eigen::VectorXd::Zero(nOut);
    // The input is normalized in a copy, because the cache is keyed by the caller's x.
    Eigen::VectorXd z = x;
    preprocessor_->normalizeInput(z);
    Eigen::MatrixXd G, E;
    if (gradients) {
      // Both gradients are computed even if one is wanted, so the entry can also serve a later
      // request for the other.
      G = Eigen::MatrixXd::Zero(nOut, nIn);
      E = Eigen::MatrixXd::Zero(nOut, nIn);
    }
    if (!predictor_->predict(z, parameters_, entry.values, entry.errors, gradients ? &G : nullptr,
                             gradients ? &E : nullptr))
      return false;
    preprocessor_->postprocess(z, &entry.values, gradients ? &G : nullptr, &entry.errors, gradients ? &E : nullptr);
    if (gradients) {
      entry.valueGradients = sparseOf(G);
      entry.errorGradients = sparseOf(E);
    }
    thread.cache->store(x, entry);
  }
  values = entry.values;
  errors = entry.errors;
  if (valueGradients) *valueGradients = entry.valueGradients;
  if (errorGradients) *errorGradients = entry.errorGradients;
  return true;
}

HQFTmodel::Status HQFTmodel::evaluate(const Eigen::VectorXd& x, Eigen::VectorXd* values, Eigen::VectorXd* errors,
                                      Jacobian* valueGradients, Jacobian* errorGradients) const {
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (!isTrained()) return NOT_AVAILABLE;
  const int nIn = int(inputSize());
  // A longer x is accepted and cut to the model's inputs; a shorter one, or a non-finite value
  // among those inputs, fails.
  if (x.size() < nIn || !Numerics::isFinite(x.data(), nIn)) return FAILED;
  Eigen::VectorXd v, e;
  Jacobian gv, ge;
  const bool gradients = valueGradients || errorGradients;
  if (!computePrediction(x.head(nIn), v, e, gradients ? &gv : nullptr, gradients ? &ge : nullptr)) return FAILED;
  if (values) *values = v;
  if (errors) *errors = e;
  // A caller's larger Jacobian keeps its entries beyond the model's block.
  const auto write = [](Jacobian& J, const Jacobian& G) {
    if (J.rows() < G.rows() || J.cols() < G.cols()) {
      J = G;
    } else {
      details::rebuildJacobianRows(J, details::denseJacobianBlock(G, int(G.rows()), int(G.cols())));
    }
  };
  if (valueGradients) write(*valueGradients, gv);
  if (errorGradients) write(*errorGradients, ge);
  return SUCCESS;
}

// This and the three wrappers below share the cache through evaluate, so asking for values and
// then errors at one point costs one prediction while the entry is kept.
HQFTmodel::Status HQFTmodel::calcRawValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const {
  return evaluate(x, &f, nullptr, nullptr, nullptr);
}

HQFTmodel::Status HQFTmodel::calcRawErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const {
  return evaluate(x, nullptr, &e, nullptr, nullptr);
}

HQFTmodel::Status HQFTmodel::calcRawGradients(const Eigen::VectorXd& x, Jacobian& J) const {
  return evaluate(x, nullptr, nullptr, &J, nullptr);
}

HQFTmodel::Status HQFTmodel::calcRawErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const {
  return evaluate(x, nullptr, nullptr, nullptr, &J);
}

// Takes the square root of each output's scaling, with negative values counted as zero. On false s
// may be partly filled, since a missing sigma is found only during the loop, and must not be used.
bool HQFTmodel::calcRawSigma(Eigen::VectorXd& s) const {
  const int n = int(outputSize());
  boost::shared_lock<qx::opt::SharedMutex> lock(mutex_);
  if (n == 0 || !parameters_ || parameters_->sigmas.size() != size_t(n)) return false;
  s = Eigen::VectorXd::Zero(n);
  for (int i = 0; i < n; ++i) {
    const auto& sigma = parameters_->sigmas[size_t(i)];
    if (!sigma) return false;
    s[i] = std::sqrt(std::max(0.0, sigma->scaling));
  }
  return true;
}

// An existing state is extended only if the model has parameters and a preprocessor and the
// archive is not empty; otherwise the model is trained afresh on the given points. The lock is
// held from the screening to the installation, so evaluations wait meanwhile. Points of an
// unsuccessful fit are kept in untrained_ for the next call.
HQFTmodel::Status HQFTmodel::train(ArchivePtr archive, const std::vector<DesignArchiveEntry>& newPoints,
                                   SurrogateModelWatcherInterface* watcher) {
  const LoggerDataPtr& data = loggerData();
  const int nIn = int(inputSize());
  const int nOut = int(outputSize());
  const int m0 = archive ? archive->size() : 0;
  Status status = SUCCESS;
  std::shared_ptr<InterruptInterface> interruptor;
  if (watcher) interruptor = std::make_shared<QFTmodel::Interruptor>(watcher);
  logDebug(logger_, data, "Start HQFT models retraining");
  auto geometry = std::make_shared<LocalizationGeometry>(nIn);
  std::vector<int> selected;
  std::vector<DesignArchiveEntry> points;
  size_t carried = 0;
  {
    boost::unique_lock<qx::opt::SharedMutex> lock(mutex_);
    geometries_.clear();
    // Without usable points nothing is trained: a model that is already trained reports
    // NOT_AVAILABLE, otherwise the result is FAILED.
    const Status emptyStatus = isTrained() ? Status(NOT_AVAILABLE) : Status(FAILED);
    if (newPoints.empty()) {
      logWarning(logger_, data, "Cannot train HQFT model: empty input sample");
      return emptyStatus;
    }
    const double t = m0 > 0 ? archive->minimalDistance() : kFltMax;
    // The threshold scales with the archive's own spacing: a minimal distance of 0.5 gives about
    // 1.1e-12. Zero, under the strict comparison below, drops no point.
    const double threshold = noDistance(t) ? 0.0 : t * kZero;
    // Points left from trainings that did not succeed come first; they are archived already
    // and are not screened.
    points = untrained_;
    carried = points.size();
    points.insert(points.end(), newPoints.begin(), newPoints.end());
    for (size_t i = 0; i < points.size(); ++i) {
      DesignArchiveEntry nearest;
      // A carried point would find itself in the archive at distance zero and be dropped, hence
      // the test on i.
      if (i >= carried && m0 > 0 && archive->nearestPoint(nearest, &points[i], false) &&
          (nearest.x - points[i].x).norm() < threshold)
        continue;
      selected.push_back(int(i));
    }
    const int m = int(selected.size());
    // Carried points are always selected, so an empty selection means there were none, and
    // returning here loses no point.
    if (m == 0) {
      logWarning(logger_, data, "Cannot train HQFT model: empty sample upon inspection!");
      return emptyStatus;
    }
    auto X = std::make_shared<Eigen::MatrixXd>(nIn, m);
    auto Y = std::make_shared<Eigen::MatrixXd>(nOut, m);
    auto U = std::make_shared<Eigen::MatrixXd>(Eigen::MatrixXd::Zero(nOut, m));
    LightDesignArchive newArchive(nIn, 100000, 1000);
    for (int k = 0; k < m; ++k) {
      DesignArchiveEntry e = points[size_t(selected[size_t(k)])];
      X->col(k) = e.x;
      Y->col(k) = e.f;
      if (e.c.size() > 0) U->col(k) = e.c;
      if (newArchive.size() < newArchive.capacity()) newArchive.insert(e);
      // Running mean: for inputs 2 and 4 the centre is 2 after k = 0 and (1 · 2 + 4) / 2 = 3 after
      // k = 1.
      geometry->center = (double(k) * geometry->center + e.x) / double(k + 1);
    }
    if (U->norm() <= kZero) U.reset();
    const Eigen::VectorXd last = points[size_t(selected.back())].x;
    geometry->minLength = newArchive.minimalDistance();
    // A single new point has no distance to another, so the archive's distance at the last
    // selected point takes over, or FLT_MAX if there is no archive.
    if (noDistance(geometry->minLength)) geometry->minLength = m0 > 0 ? archive->nearestDistance(last) : kFltMax;
    geometry->meanLength = newArchive.meanDistance();
    if (noDistance(geometry->meanLength)) geometry->meanLength = m0 > 0 ? archive->localMeanDistance(last) : kFltMax;
    geometry->radius = 0.0;
    DesignArchiveEntry first;
    // The loop empties newArchive one point at a time to find the largest distance from the
    // centre, so the minimal and mean distances had to be read before it. The break prevents an
    // endless loop when a point cannot be removed.
    while (newArchive.nearestPoint(first, nullptr, false)) {
      geometry->radius = std::max(geometry->radius, (first.x - geometry->center).norm());
      if (!newArchive.remove(first)) break;
    }
    // The region covers at least the archive's typical spacing around the centre; if the radius is
    // still zero, the archive's mean distance replaces it.
    if (m0 > 1) geometry->radius = std::max(geometry->radius, archive->localMeanDistance(geometry->center));
    if (std::fabs(geometry->radius) <= kZero && m0 > 0) geometry->radius = archive->meanDistance();
    logDebug(logger_, data,
             qv::toolbox::text::classicFormat(
                 "New sample allocated, inputs %1%, outputs %2%, new sample size %3% [total sample %4%]") %
                 nIn % nOut % m % (m0 + m));
    logDebug(logger_, data,
             qv::toolbox::text::classicFormat("\nStart data preprocessing, preprocessor type %1%") %
                 preprocessorType_.toString());
    // A failed training leaves the model as it was: a new preprocessor and the extended state
    // are installed only on success.
    std::shared_ptr<Preprocessor> preprocessor = preprocessor_;
    // Old parameters only have meaning in the units of the preprocessor they were trained with, so
    // an extension converts the new points with that one, in place.
    const bool extend = preprocessor_ && m0 > 0 && parameters_;
    if (extend) {
      for (int k = 0; k < m; ++k) {
        preprocessor->transformSample(X->col(k).data(), Y->col(k).data(), U ? U->col(k).data() : nullptr);
      }
    } else {
      try {
        preprocessor = std::make_shared<Preprocessor>(options_, X, Y, U, responseTraits_, data, preprocessorType_, true,
                                                      interruptor);
        preprocessor->preprocess(data);
      } catch (const Exception& e) {
        // A degenerate sample fails this training; the model keeps its previous state.
        logError(logger_, data, e.what());
        keepUntrained(points, selected);
        return FAILED;
      }
      preprocessor->logStatistics(logger_, data);
    }
    if (interruptor && interruptor->isInterrupted()) status = INTERRUPTED;
    logDebug(logger_, data,
             qv::toolbox::text::classicFormat("Done data preprocessing, status %1%\n") % status.toString());
    if (status.value() == SUCCESS) {
      HQFTcoach coach(options_, data, interruptor);
      // The level path works on a copy: the model keeps answering with its state until the
      // new one is complete.
      const auto previous = extend ? parameters_->deepCopy() : nullptr;
      const auto trained = coach.train(X, Y, U, previous, trainMode_);
      // Checked before the result: an interrupted coach may return nothing, and that must be
      // reported as INTERRUPTED, not FAILED.
      if (interruptor && interruptor->isInterrupted()) status = INTERRUPTED;
      if (!trained || !coach.predictor()) {
        logError(logger_, data, "Cannot get HQFT parameters and/or predictor");
        if (status.value() == SUCCESS) status = FAILED;
      }
      if (status.value() == SUCCESS) {
        // Parameters, predictor and preprocessor are replaced together under the lock, and the
        // raised generation makes cached predictions of the former state unusable.
        untrained_.clear();
        parameters_ = trained;
        predictor_ = coach.predictor();
        preprocessor_ = preprocessor;
        cacheGeneration_.fetch_add(1, std::memory_order_acq_rel);
        geometries_ = {geometry};
      }
    }
    // With 3 carried points and 2 new ones, of which 1 was screened out, 4 points are carried into
    // the next training.
    if (status.value() != SUCCESS) keepUntrained(points, selected);
  }
  // The statistics are built on this model, whose evaluations take mutex_ shared, so they must run
  // after the exclusive lock is released. They visit the whole archive and so are gathered only
  // for debug output.
  if (status.value() == SUCCESS && logger_->isEnabled(LoggingLevelEnum::Debug, data)) {
    // The carried points are in the archive already.
    std::vector<int> fresh;
    for (int i : selected) {
      if (size_t(i) >= carried) fresh.push_back(i);
    }
    reportAccuracy(archive, points, fresh);
  }
  logDebug(logger_, data,
           qv::toolbox::text::classicFormat("Done  HQFT models retraining, status %1%") % status.toString());
  return status;
}

// points must not be untrained_ itself, which is cleared before the copying.
void HQFTmodel::keepUntrained(const std::vector<DesignArchiveEntry>& points, const std::vector<int>& selected) {
  untrained_.clear();
  for (int i : selected) untrained_.push_back(points[size_t(i)]);
}

void HQFTmodel::reportAccuracy(const ArchivePtr& archive, const std::vector<DesignArchiveEntry>& newPoints,
                               const std::vector<int>& selected) {
  const int n = int(outputSize());
  details::FitStatistics stats(*this, n);
  if (archive) archive->accept(&stats);
  // train does not put the new points into the archive, so they are visited separately.
  for (int i : selected) stats.visit(newPoints[size_t(i)]);
  const Eigen::IOFormat format(Eigen::StreamPrecision, 0, " ", "\n");
  qv::toolbox::text::ClassicStringStream text;
  text << "Total   CC: \t " << stats.correlation().format(format) << "\n"
       << "Total RMSE: \t " << stats.rmse().format(format) << "\n"
       << "Total  MAE: \t " << stats.maximalDeviation.format(format);
  logger_->debug(text.str(), loggerData());
}

}  // namespace qx::opt
