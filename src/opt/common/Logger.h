#pragma once
// Loggers of the optimizer: one Logger per facility (the algorithm family that speaks) in
// each logger manager (LoggerManager.h). A message of level L is written when the logger
// is enabled and L reaches the logger's level raised by the depth of the run in the tree
// of nested optimizations (LoggerData), rounded to the nearest integer with ties to even.
// Written text goes to the logger's appenders, one call per message with every line
// prefixed by the facility and the level. The free log functions also record messages of
// level Info and above as diagnostics of the running optimization.
//
// A logger has no lock: several threads may log through one logger at once; its fields are
// changed only by configuration, which must not overlap with logging through it.

#include "opt/common/EnumWrapper.h"

#include <boost/format/format_fwd.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace qx {
namespace opt {

// Scoped, as the facilities are: their names are also names of the optimizer's classes.
enum class LoggingLevelEnum { Trace = 0, Debug, Info, Warn, Error, Fatal };

template <>
struct EnumNames<LoggingLevelEnum> {
  static constexpr const char* shortName = "LoggingLevel";
  static constexpr std::array<const char*, 6> names = {"Trace", "Debug", "Info", "Warn", "Error", "Fatal"};
};

enum class LoggingFacilityEnum {
  LineSearch = 0,
  Adapters,
  DoE,
  NonlinearSimplex,
  Squash,
  NonlinearCG,
  QuasiNewton,
  MethodOfMultipliers,
  MOPOptimization,
  MOPDescent,
  Powell,
  FeasibleDirections,
  IntSA,
  CSP,
  OptimalDescent,
  TangentDirection,
  DescentDirection,
  LSSolver,
  KKTSolver,
  QPsolver,
  SQ2P,
  SQPSolver,
  StochasticProblem,
  StochasticSolver,
  RandomLinkage,
  RDO,
  OptimizationManager,
  QxOptimizer,
  Filter,
  MultiStartPI,
  QFT,
  SBO,
  MOSBO,
  MILP,
  MINLP
};

// The facility table is never parsed; its short name only completes the table.
template <>
struct EnumNames<LoggingFacilityEnum> {
  static constexpr const char* shortName = "LoggingFacility";
  static constexpr std::array<const char*, 35> names = {"LineSearch",
                                                        "Adapters",
                                                        "DoE",
                                                        "NonlinearSimplex",
                                                        "Squash",
                                                        "NonlinearCG",
                                                        "QuasiNewton",
                                                        "MethodOfMultipliers",
                                                        "MOPOptimization",
                                                        "MOPDescent",
                                                        "Powell",
                                                        "FeasibleDirections",
                                                        "IntSA",
                                                        "CSP",
                                                        "OptimalDescent",
                                                        "TangentDirection",
                                                        "DescentDirection",
                                                        "LSSolver",
                                                        "KKTSolver",
                                                        "QPsolver",
                                                        "SQ2P",
                                                        "SQPSolver",
                                                        "StochasticProblem",
                                                        "StochasticSolver",
                                                        "RandomLinkage",
                                                        "RDO",
                                                        "OptimizationManager",
                                                        "QxOptimizer",
                                                        "Filter",
                                                        "MultiStartPI",
                                                        "QFT",
                                                        "SBO",
                                                        "MOSBO",
                                                        "MILP",
                                                        "MINLP"};
};

// Severity of a recorded diagnostic: 0 for Info, 1 for Warn, 2 for Error and Fatal.
enum DiagnosticSeverityEnum { DIAGNOSTIC_INFO = 0, DIAGNOSTIC_WARNING, DIAGNOSTIC_ERROR };

// What the log functions record diagnostics into: the running optimization's manager
// implements it.
class DiagnosticSinkInterface {
 public:
  virtual void addDiagnostic(EnumWrapper<DiagnosticSeverityEnum> severity, const std::string& text) = 0;

 protected:
  ~DiagnosticSinkInterface() = default;
};

class AppenderInterface;

// The depth of a run in the tree of nested optimizations, passed to every log call; a
// null pointer means depth 0.
class LoggerData {
 public:
  explicit LoggerData(double depth = 0.0) : depth_(depth) {}
  double depth() const { return depth_; }
  // One level deeper than the given data: its depth (0 when null) plus the logger_depth
  // of the calling thread's logger manager.
  static std::shared_ptr<const LoggerData> create(const std::shared_ptr<const LoggerData>& parent);

 private:
  double depth_;
};

using LoggerDataPtr = std::shared_ptr<const LoggerData>;

class Logger {
 public:
  using Level = EnumWrapper<LoggingLevelEnum>;
  using Facility = EnumWrapper<LoggingFacilityEnum>;

  // Enabled, at level Info, without appenders.
  explicit Logger(Facility facility);

  bool isEnabled(Level level, const LoggerDataPtr& data) const;
  // Enabled there, and some appender would write the level.
  bool writes(Level level, const LoggerDataPtr& data) const;
  void trace(const std::string& message, const LoggerDataPtr& data) const;
  void debug(const std::string& message, const LoggerDataPtr& data) const;
  void info(const std::string& message, const LoggerDataPtr& data) const;
  void warn(const std::string& message, const LoggerDataPtr& data) const;
  void error(const std::string& message, const LoggerDataPtr& data) const;
  void fatal(const std::string& message, const LoggerDataPtr& data) const;
  // Formats the message, each of its lines prefixed, and hands it to every appender,
  // whatever the level. An appender's exception leaves the call.
  void write(Level level, const std::string& message) const;

  Facility facility() const { return facility_; }
  bool enabled() const { return enabled_; }
  Level level() const { return level_; }
  const std::vector<std::shared_ptr<AppenderInterface>>& appenders() const { return appenders_; }

  void setEnabled(bool enabled) { enabled_ = enabled; }
  void setLevel(Level level) { level_ = level; }
  // Adds the appender unless one of its type is there; appenders stay ordered by type.
  void addAppender(std::shared_ptr<AppenderInterface> appender);
  void clearAppenders() { appenders_.clear(); }
  // Removes the appenders of the given type, keeping the others in order.
  void removeAppenders(int type);

 private:
  Facility facility_;
  bool enabled_ = true;
  Level level_ = LoggingLevelEnum::Info;
  std::vector<std::shared_ptr<AppenderInterface>> appenders_;
};

using LoggerPtr = std::shared_ptr<Logger>;

// The log functions: nothing is written without a logger; for Info and above a diagnostic
// ("<facility>: <message>", or the bare message without a logger) is recorded in the sink
// when there is one, whether or not the logger wrote the message.
void logTrace(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message);
void logTrace(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message);
void logDebug(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message);
void logDebug(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message);
void logInfo(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
             DiagnosticSinkInterface* sink = nullptr);
void logInfo(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
             DiagnosticSinkInterface* sink = nullptr);
void logWarning(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
                DiagnosticSinkInterface* sink = nullptr);
void logWarning(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
                DiagnosticSinkInterface* sink = nullptr);
void logError(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
              DiagnosticSinkInterface* sink = nullptr);
void logError(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
              DiagnosticSinkInterface* sink = nullptr);
void logFatal(const LoggerPtr& logger, const LoggerDataPtr& data, const std::string& message,
              DiagnosticSinkInterface* sink = nullptr);
void logFatal(const LoggerPtr& logger, const LoggerDataPtr& data, const boost::format& message,
              DiagnosticSinkInterface* sink = nullptr);
// True when a message at the level would be written (a logger enabled there for the data's
// depth, with an appender that writes the level): callers compose their lines only then.
inline bool logs(const LoggerPtr& logger, EnumWrapper<LoggingLevelEnum> level, const LoggerDataPtr& data) {
  return logger && logger->writes(level, data);
}
// Writes the rendered message at the caller's level when the logger is enabled there for the
// data's depth.
void logAtLevel(Logger& logger, const EnumWrapper<LoggingLevelEnum>& level, boost::format& message, LoggerDataPtr data);

}  // namespace opt
}  // namespace qx
