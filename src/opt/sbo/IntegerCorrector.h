#pragma once
// Integer correctors: they turn candidate designs found on the continuous relaxation of a
// problem with integer variables into designs whose integer coordinates are integral and
// inside the bounds. The surrogate-based optimizer creates one corrector per solve through
// IntegerCorrectorFactory and hands it the candidates of every cycle.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/solverapi/Enumerations.h"

#include <array>
#include <memory>
#include <vector>

namespace qx::opt {

class DoECriterionInterface;
class LightDesignArchive;
class OptionsList;
class SBOCriterionInterface;
class SurrogateModelInterface;
class UserProblemInterface;
class UserProgressInterface;
struct DesignArchiveEntry;

class IntegerCorrectorInterface {
 public:
  enum IntegerCorrectorStatusEnum { SUCCESS = 0, INTERRUPTED, FAILED };

  explicit IntegerCorrectorInterface(std::shared_ptr<OptionsList> options) : options_(std::move(options)) {}
  virtual ~IntegerCorrectorInterface() = default;

  // Corrects the candidates in place. On SUCCESS they are the candidates that were already
  // integral, in input order, then the corrected ones; on any other status they are left as
  // they came. Designs the corrector evaluates itself are appended to evaluated. The watcher
  // (possibly empty) may ask for a stop; the time limit (seconds, 0 for none) bounds every
  // internal solve, and the
  // feasibility tolerance is subtracted from the constraint violation of a result.
  virtual EnumWrapper<IntegerCorrectorStatusEnum> correct(
      std::vector<DesignArchiveEntry>& candidates, std::vector<DesignArchiveEntry>& evaluated,
      std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
      std::shared_ptr<LightDesignArchive> known, std::shared_ptr<SBOCriterionInterface> criterion,
      std::shared_ptr<DoECriterionInterface> doeCriterion, std::shared_ptr<SurrogateModelInterface> model,
      double timeLimit, double feasibilityTolerance, LoggerDataPtr loggerData) = 0;

  const std::shared_ptr<OptionsList>& options() const { return options_; }

 private:
  std::shared_ptr<OptionsList> options_;
};

template <>
struct EnumNames<IntegerCorrectorInterface::IntegerCorrectorStatusEnum> {
  static constexpr const char* shortName = "IntegerCorrectorStatus";
  static constexpr std::array<const char*, 3> names = {"SUCCESS", "INTERRUPTED", "FAILED"};
};

}  // namespace qx::opt

namespace qx::opt {

// Rounds candidates to the nearest integers and re-optimizes them on the acquisition problem
// of the surrogate model: with a positive amplitude (option "integer_corrector_amplitude") one
// local solve in which every integer variable may move that far from its rounded value; with
// amplitude 0 a search over floor-or-ceiling assignments ("pretenders", at most 1024 per
// candidate, each tried once per call) on worker threads, the best by feasibility then
// criterion winning. A candidate without an acceptable result is rounded and clamped.
class IntegerCorrectorNearestInt : public IntegerCorrectorInterface {
 public:
  using IntegerCorrectorInterface::IntegerCorrectorInterface;
  EnumWrapper<IntegerCorrectorStatusEnum> correct(
      std::vector<DesignArchiveEntry>& candidates, std::vector<DesignArchiveEntry>& evaluated,
      std::shared_ptr<UserProblemInterface> problem, std::shared_ptr<UserProgressInterface> watcher,
      std::shared_ptr<LightDesignArchive> known, std::shared_ptr<SBOCriterionInterface> criterion,
      std::shared_ptr<DoECriterionInterface> doeCriterion, std::shared_ptr<SurrogateModelInterface> model,
      double timeLimit, double feasibilityTolerance, LoggerDataPtr loggerData) override;
};

class IntegerCorrectorFactory : public IntegerCorrectorEnums {
 public:
  // A new corrector of the type; a type without one throws Exception
  // "Invalid type [<name>] of integer corrector".
  static std::shared_ptr<IntegerCorrectorInterface> create(const EnumWrapper<IntegerCorrectorTypeEnum>& type,
                                                           std::shared_ptr<OptionsList> options);
};

}  // namespace qx::opt
