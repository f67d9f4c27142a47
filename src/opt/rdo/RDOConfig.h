#pragma once
// The settings records of the nested solves of robust design optimization: the budget
// allocation (OCBA::Config), the archive's allocation sub-problems (RDOArchiveConfig, known
// to the archive as RDOArchive::Config) and the rate-function reductions of an archive entry
// (RDOArchiveEntryConfig, RDOArchiveEntry::Config). Records are built once per run from its
// options, shared, and never changed.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/Enumerations.h"

#include <array>
#include <memory>
#include <ostream>

namespace qx {
namespace opt {

class OptionsList;

// How the budget allocation solves its sub-problems.
enum class RDOScenarioOCBAenum { AUTO = 0, SCORES, SBO, SURROGATES, DIRECT, MANUAL };

template <>
struct EnumNames<RDOScenarioOCBAenum> {
  static constexpr const char* shortName = "ScenarioOCBA";
  static constexpr std::array<const char*, 6> names = {"AUTO", "SCORES", "SBO", "SURROGATES", "DIRECT", "MANUAL"};
};

namespace OCBA {

struct Config {
  // The defaults, with a new empty option list over the process-wide registry.
  Config();
  explicit Config(std::shared_ptr<OptionsList> options);

  double absolute_gradient_tolerance = 0.0005;
  double objective_tolerance = 1e-5;
  double coordinate_tolerance = 1.1920928955078125e-7;
  int32_t maximal_iterations = 20;
  EnumWrapper<OptimizationProblemFlavorEnum> flavor = OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
};

}  // namespace OCBA

struct RDOArchiveConfig {
  RDOArchiveConfig();
  explicit RDOArchiveConfig(std::shared_ptr<OptionsList> options);

  double absolute_gradient_tolerance = 0.0001;
  double objective_tolerance = 1e-6;
  double coordinate_tolerance = 1e-5;
  int32_t maximal_iterations = 20;
  EnumWrapper<OptimizationProblemFlavorEnum> flavor = OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  EnumWrapper<RDOScenarioOCBAenum> scenario = RDOScenarioOCBAenum::AUTO;
  bool problem_is_cheap = true;
  bool make_surrogates = false;
  bool OCBA_score = true;
  double alpha_best_minimal = 0.1;
  int32_t max_ocba_volume = 20;
  double OCBA_score_coordinate_tolerance = 0.01;
  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
};

struct RDOArchiveEntryConfig {
  RDOArchiveEntryConfig();
  explicit RDOArchiveEntryConfig(std::shared_ptr<OptionsList> options);

  double absolute_gradient_tolerance = 0.0001;
  double objective_tolerance = 1e-8;
  double coordinate_tolerance = 1e-9;
  double absolute_constraints_tolerance = 0.0001;
  double rate_function_tolerance = 1e-8;
  int32_t maximal_iterations = 30;
  EnumWrapper<OptimizationProblemFlavorEnum> flavor = OptimizationProblemFlavorEnum::PI_INTERNAL_AUXILIARY_PROBLEM;
  std::shared_ptr<OptionsList> options;
  LoggerPtr logger;
  LoggerDataPtr loggerData;
};

// The records read from the run's options under "/Algorithms/SolverRDO/". Unregistered keys,
// values of another type and unknown enumeration names throw.
std::shared_ptr<OCBA::Config> makeOCBAConfig(std::shared_ptr<OptionsList> options, LoggerPtr logger,
                                             LoggerDataPtr loggerData);
std::shared_ptr<RDOArchiveConfig> makeRDOArchiveConfig(std::shared_ptr<OptionsList> options, LoggerPtr logger,
                                                       LoggerDataPtr loggerData);
// The entry's nested solves log six levels below the given logger data.
std::shared_ptr<RDOArchiveEntryConfig> makeRDOArchiveEntryConfig(std::shared_ptr<OptionsList> options, LoggerPtr logger,
                                                                 LoggerDataPtr loggerData);

std::ostream& operator<<(std::ostream& out, const OCBA::Config& config);
std::ostream& operator<<(std::ostream& out, const RDOArchiveConfig& config);
std::ostream& operator<<(std::ostream& out, const RDOArchiveEntryConfig& config);

}  // namespace opt
}  // namespace qx
