#pragma once
// The base of the optimizer's surrogate models. It keeps what every model shares: the
// training archive, the points added since the last update (pending), the undefined points
// (whose evaluation gave no finite response) with their imputed pessimistic responses and
// clusters, the zero-error points, the error scale and per-output bounds. Its public
// predictions deform a model's raw predictions (values pulled toward imputed responses
// near undefined points, errors floored near known points); update trains the model and
// re-imputes the undefined points. A concrete model overrides the raw operations, its name
// and its training; the base itself is an empty model whose raw operations answer
// NOT_AVAILABLE.
//
// Threads: every operation may be called from several threads. Locks, in the order they
// are taken together: archiveLock_, then pendingLock_ (update takes both at once);
// zeroErrorLock_, errorScaleLock_, outputBoundsLock_ and clustersLock_ are taken alone and
// briefly. Predictions take none of the first two: they read the archives through the
// archives' own locks and the clusters through a snapshot, so they may run while an update
// runs (they see the state before or after it).

#include "opt/common/EnumWrapper.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/Logger.h"

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <array>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {

class OptionsList;
class Registry;
class SurrogateModelWatcherInterface;

class SurrogateModelInterface {
 public:
  enum EvaluationStatusEnum { SUCCESS = 0, NAN_INF, FAILED, INTERRUPTED, NOT_AVAILABLE };
  using Status = EnumWrapper<EvaluationStatusEnum>;
  using Jacobian = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  using ArchivePtr = std::shared_ptr<LightDesignArchive>;

  // A ball in input space.
  struct LocalizationGeometry {
    explicit LocalizationGeometry(int n) : center(Eigen::VectorXd::Zero(n)) {}
    Eigen::VectorXd center;
    double radius = 3.4028234663852886e38;
    double meanLength = 0.0;
    double minLength = 0.0;
  };
  using GeometryPtr = std::shared_ptr<LocalizationGeometry>;

  static const char* const kPrefix;

  SurrogateModelInterface(const std::shared_ptr<OptionsList>& options, int sizeX, int sizeF, LoggerDataPtr loggerData);
  virtual ~SurrogateModelInterface();
  SurrogateModelInterface(const SurrogateModelInterface&) = delete;
  SurrogateModelInterface& operator=(const SurrogateModelInterface&) = delete;

  static void registerOptions(Registry& registry);

  virtual std::string summary() const;
  virtual std::string report() const { return std::string(); }
  virtual unsigned inputSize() const { return unsigned(sizeX_); }
  virtual unsigned outputSize() const { return unsigned(sizeF_); }
  virtual unsigned archiveSize() const;
  virtual unsigned undefinedCount() const;
  virtual unsigned pendingCount() const;
  virtual unsigned pendingUndefinedCount() const;
  // The distance queries answer −1 below two training points.
  virtual double nearestDistance(const Eigen::VectorXd& x) const;
  virtual double minimalDistance() const;
  virtual double localMeanDistance(const Eigen::VectorXd& x) const;
  virtual double meanDistance() const;
  // False inside a hard core around known points; true when the archive lock is busy.
  virtual bool isAdmissiblePoint(const Eigen::VectorXd& x) const;
  virtual Status calcValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const;
  virtual bool hasErrorPrediction() const;
  virtual Status calcErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const;
  virtual Status calcGradients(const Eigen::VectorXd& x, Jacobian& J) const;
  virtual Status calcErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const;
  // Queues a defined point (f finite) or an undefined one (f empty); refuses non-finite x,
  // f or noise (false, nothing stored).
  virtual bool addPoint(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd* noise);
  virtual void addZeroErrorPoint(const Eigen::VectorXd& x);
  virtual Status update(SurrogateModelWatcherInterface* watcher, bool reset);
  virtual bool isLocalized() const { return false; }
  virtual std::vector<GeometryPtr> localizationGeometries() const { return {}; }
  virtual bool isImplemented() const { return false; }
  // Null when the watcher asked to stop.
  virtual ArchivePtr makeInitialGuesses(const ArchivePtr& source, const GeometryPtr& geometry,
                                        const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                        SurrogateModelWatcherInterface* watcher, int count) const;
  virtual ArchivePtr makeLocalInitialGuesses(const GeometryPtr& geometry, const Eigen::VectorXd& lower,
                                             const Eigen::VectorXd& upper, SurrogateModelWatcherInterface* watcher,
                                             int count) const;
  virtual ArchivePtr makeGlobalInitialGuesses(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                                              SurrogateModelWatcherInterface* watcher, int count) const;
  virtual void setOutputBounds(int output, double lower, double upper);
  virtual void setErrorScale(const double& scale);
  virtual double errorScale() const;
  virtual bool calcSigma(Eigen::VectorXd& s) const;
  virtual std::string name() const { return "Default empty model"; }
  virtual Status calcRawValues(const Eigen::VectorXd& x, Eigen::VectorXd& f) const;
  virtual Status calcRawGradients(const Eigen::VectorXd& x, Jacobian& J) const;
  virtual Status calcRawErrors(const Eigen::VectorXd& x, Eigen::VectorXd& e) const;
  virtual Status calcRawErrorGradients(const Eigen::VectorXd& x, Jacobian& J) const;
  virtual Status train(ArchivePtr trainingArchive, const std::vector<DesignArchiveEntry>& newPoints,
                       SurrogateModelWatcherInterface* watcher);
  virtual bool calcRawSigma(Eigen::VectorXd& s) const;
  virtual bool supportsUncertainties() const { return false; }

  // calcValues at entry.x.
  Status predict(const DesignArchiveEntry& entry, Eigen::VectorXd& outputs) const {
    return calcValues(entry.x, outputs);
  }
  void setNanSetClustering(bool on);

 protected:
  const LoggerDataPtr& loggerData() const { return loggerData_; }
  const ArchivePtr& trainingArchive() const { return trainingArchive_; }

 private:
  using Clusters = std::vector<DesignArchiveEntry>;
  std::shared_ptr<const Clusters> clusters() const;
  void setClusters(std::shared_ptr<const Clusters> clusters);
  double minimalDistanceUnlocked() const;
  void imputeResponses(DesignArchiveEntry& entry, double g) const;
  void scan();

  int sizeX_;
  int sizeF_;
  LoggerDataPtr loggerData_;
  double lengthScaleReductionFactor_;
  double minimalHardCoreRadius_;
  bool enforceErrorDeformation_;
  bool nanSetClustering_;
  double errorMinimalValue_;
  double neighborhoodScaleFactor_;
  int scanGridSize_;
  double errorScaleFactor_ = 1.0;
  mutable std::shared_mutex errorScaleLock_;
  std::vector<std::pair<double, double>> outputBounds_;
  mutable std::shared_mutex outputBoundsLock_;
  ArchivePtr trainingArchive_;
  ArchivePtr zeroErrorArchive_;
  ArchivePtr undefinedArchive_;
  std::shared_ptr<const Clusters> undefinedClusters_;  // guarded by clustersLock_
  mutable std::mutex clustersLock_;
  Clusters clusteredUndefinedPoints_;
  Eigen::VectorXd inputBoxLower_;
  Eigen::VectorXd inputBoxUpper_;
  mutable std::shared_mutex archiveLock_;
  mutable std::shared_mutex zeroErrorLock_;
  std::vector<DesignArchiveEntry> pendingPoints_;
  std::vector<DesignArchiveEntry> pendingUndefinedPoints_;
  mutable std::shared_mutex pendingLock_;
};

template <>
struct EnumNames<SurrogateModelInterface::EvaluationStatusEnum> {
  static constexpr const char* shortName = "EvaluationStatus";
  static constexpr std::array<const char*, 5> names = {"SUCCESS", "NAN_INF", "FAILED", "INTERRUPTED", "NOT_AVAILABLE"};
};

std::ostream& operator<<(std::ostream& out, const std::vector<SurrogateModelInterface::GeometryPtr>& geometries);

}  // namespace qx::opt
