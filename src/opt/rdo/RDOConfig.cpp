/*
 * Builds the settings records of the nested solves, either with their built-in defaults or from
 * the options of a run. Each make function constructs a record around the given option list, then
 * overwrites its defaults with values read through a Reader bound to that record's own key group,
 * and finally installs the caller's logger data. The stream operators print the resulting numeric
 * and enumeration settings as aligned text for a log. The make functions dereference the option
 * list, so it must not be null there, while the constructors merely store it.
 */
#include "opt/rdo/RDOConfig.h"

#include "opt/common/LoggerManager.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/rdo/RDOOptions.h"

#include <string>

namespace qx {
namespace opt {
namespace {

// Typed reads of "/Algorithms/SolverRDO/<group><key>".
class Reader {
 public:
  // The group must end with its own separator, because keys are appended directly:
  // "OCBA::Config::" and "flavor" become one path below the prefix. This keeps equal key names of
  // the three records apart.
  Reader(const OptionsList& options, const char* group) : options_(options), group_(kRDOOptionsPrefix + group) {}
  double real(const char* key) const { return options_.getDouble(group_ + key); }
  int integer(const char* key) const { return options_.getInt(group_ + key); }
  bool flag(const char* key) const { return options_.getBool(group_ + key); }
  template <class E>
  EnumWrapper<E> name(const char* key) const {
    // The option is stored as text and converted to the enumeration here. E cannot be deduced from
    // the key, so callers have to name it, and it must match the type of the field being filled.
    return EnumWrapper<E>(options_.getString(group_ + key), false);
  }

 private:
  // Borrowed, not owned: a reader must not outlive the list. In the make functions the shared
  // pointer parameter keeps the list alive for as long as the reader exists.
  const OptionsList& options_;
  std::string group_;
};

// Every call creates a separate list, so records built by default never share option values
// through it.
std::shared_ptr<OptionsList> emptyOptions() { return std::make_shared<OptionsList>(Registry::instance()); }

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

OCBA::Config::Config() : Config(emptyOptions()) {}
// The logger stays null here; only the logger data gets a default.
OCBA::Config::Config(std::shared_ptr<OptionsList> list)
    : options(std::move(list)), loggerData(std::make_shared<LoggerData>(1.0)) {}

RDOArchiveConfig::RDOArchiveConfig() : RDOArchiveConfig(emptyOptions()) {}
// Unlike the other two records, this one starts with a working logger, taken from the RDO
// facility.
RDOArchiveConfig::RDOArchiveConfig(std::shared_ptr<OptionsList> list)
    : options(std::move(list)),
      logger(LoggerManager::getLogger(LoggingFacilityEnum::RDO)),
      loggerData(std::make_shared<LoggerData>(1.0)) {}

RDOArchiveEntryConfig::RDOArchiveEntryConfig() : RDOArchiveEntryConfig(emptyOptions()) {}
// The logger data starts at 100.0 instead of the 1.0 used by the other records, and the logger
// stays null.
RDOArchiveEntryConfig::RDOArchiveEntryConfig(std::shared_ptr<OptionsList> list)
    : options(std::move(list)), loggerData(std::make_shared<LoggerData>(100.0)) {}

std::shared_ptr<OCBA::Config> makeOCBAConfig(std::shared_ptr<OptionsList> options, LoggerPtr,
                                             LoggerDataPtr loggerData) {
  // The pointer is copied, not moved, because the reader on the next line still needs the list.
  auto config = std::make_shared<OCBA::Config>(options);
  const Reader read(*options, "OCBA::Config::");
  config->absolute_gradient_tolerance = read.real("absolute_gradient_tolerance");
  config->objective_tolerance = read.real("objective_tolerance");
  config->coordinate_tolerance = read.real("coordinate_tolerance");
  config->maximal_iterations = read.integer("maximal_iterations");
  config->flavor = read.name<OptimizationProblemFlavorEnum>("flavor");
  // Replaces the logger data made by the constructor, even when the argument is null.
  config->loggerData = std::move(loggerData);
  return config;
}

// Every field read below must have a registered key of the matching type in this group, so a new
// setting needs its registration as well as a line here. A read that throws leaves no half-filled
// record behind, since the record is returned only at the end.
std::shared_ptr<RDOArchiveConfig> makeRDOArchiveConfig(std::shared_ptr<OptionsList> options, LoggerPtr logger,
                                                       LoggerDataPtr loggerData) {
  auto config = std::make_shared<RDOArchiveConfig>(options);
  const Reader read(*options, "RDOArchive::Config::");
  config->absolute_gradient_tolerance = read.real("absolute_gradient_tolerance");
  config->objective_tolerance = read.real("objective_tolerance");
  config->coordinate_tolerance = read.real("coordinate_tolerance");
  config->maximal_iterations = read.integer("maximal_iterations");
  config->flavor = read.name<OptimizationProblemFlavorEnum>("flavor");
  config->scenario = read.name<RDOScenarioOCBAenum>("scenario");
  config->problem_is_cheap = read.flag("problem_is_cheap");
  config->make_surrogates = read.flag("make_surrogates");
  config->OCBA_score = read.flag("OCBA_score");
  config->alpha_best_minimal = read.real("alpha_best_minimal");
  config->max_ocba_volume = read.integer("max_ocba_volume");
  config->OCBA_score_coordinate_tolerance = read.real("OCBA_score_coordinate_tolerance");
  // The given logger takes the place of the facility logger set by the constructor; passing null
  // therefore leaves the record without one.
  config->logger = std::move(logger);
  config->loggerData = std::move(loggerData);
  return config;
}

std::shared_ptr<RDOArchiveEntryConfig> makeRDOArchiveEntryConfig(std::shared_ptr<OptionsList> options, LoggerPtr logger,
                                                                 LoggerDataPtr loggerData) {
  auto config = std::make_shared<RDOArchiveEntryConfig>(options);
  const Reader read(*options, "RDOArchiveEntry::Config::");
  config->absolute_gradient_tolerance = read.real("absolute_gradient_tolerance");
  config->objective_tolerance = read.real("objective_tolerance");
  config->coordinate_tolerance = read.real("coordinate_tolerance");
  config->absolute_constraints_tolerance = read.real("absolute_constraints_tolerance");
  config->rate_function_tolerance = read.real("rate_function_tolerance");
  config->maximal_iterations = read.integer("maximal_iterations");
  config->flavor = read.name<OptimizationProblemFlavorEnum>("flavor");
  config->logger = std::move(logger);
  if (loggerData) {
    // Each round derives new logger data from the result of the round before, so the record ends
    // six levels below the caller's. The parameter is a copy of the pointer, so the caller's own
    // pointer is not moved along. Null has no parent to derive from; it skips the loop and is
    // stored as null.
    for (int i = 0; i < 6; ++i) loggerData = LoggerData::create(loggerData);
  }
  config->loggerData = std::move(loggerData);
  return config;
}

// The last line has no line break, so the caller must end it before writing more.
std::ostream& operator<<(std::ostream& out, const OCBA::Config& c) {
  return out << "OCBA Config:\n"
             << "  Gradient      tolerance: " << c.absolute_gradient_tolerance << "\n"
             << "  Objective     tolerance: " << c.objective_tolerance << "\n"
             << "  Coordinate    tolerance: " << c.coordinate_tolerance << "\n"
             << "  Maximal      iterations: " << c.maximal_iterations << "\n"
             << "  Subproblem       flavor: " << c.flavor.toString();
}

// The subproblem type is printed as a word chosen by problem_is_cheap, and the other two flags as
// YES or NO. As above, the final line is left open.
std::ostream& operator<<(std::ostream& out, const RDOArchiveConfig& c) {
  return out << "RDOArchive OCBA Config:\n"
             << "  Gradient      tolerance: " << c.absolute_gradient_tolerance << "\n"
             << "  Objective     tolerance: " << c.objective_tolerance << "\n"
             << "  Coordinate    tolerance: " << c.coordinate_tolerance << "\n"
             << "  Maximal      iterations: " << c.maximal_iterations << "\n"
             << "  Subproblem       flavor: " << c.flavor.toString() << "\n"
             << "  Subproblem     scenario: " << c.scenario.toString() << "\n"
             << "  Subproblem         type: " << (c.problem_is_cheap ? "CHEAP" : "EXPENSIVE") << "\n"
             << "  Surrogated subproblem? : " << yesNo(c.make_surrogates) << "\n"
             << "  Consider       SCOREs? : " << yesNo(c.OCBA_score) << "\n"
             << "  Minimal best  fraction : " << c.alpha_best_minimal << "\n"
             << "  Maximal OCBA    volume : " << c.max_ocba_volume;
}

// Prints two tolerances that the other records lack, for the constraints and the rate function.
// The option list and the logging members are not part of the text.
std::ostream& operator<<(std::ostream& out, const RDOArchiveEntryConfig& c) {
  return out << "RDOArchiveEntry Config:\n"
             << "  Gradient      tolerance: " << c.absolute_gradient_tolerance << "\n"
             << "  Objective     tolerance: " << c.objective_tolerance << "\n"
             << "  Coordinate    tolerance: " << c.coordinate_tolerance << "\n"
             << "  Constraints   tolerance: " << c.absolute_constraints_tolerance << "\n"
             << "  Rate function tolerance: " << c.rate_function_tolerance << "\n"
             << "  Maximal      iterations: " << c.maximal_iterations << "\n"
             << "  Subproblem       flavor: " << c.flavor.toString();
}

}  // namespace opt
}  // namespace qx
