// The solver-selection policy of the optimization manager: the rank table, its loading,
// rank resolution, the score of a solver for a problem and the ordering of candidates.

#include "opt/common/OptException.h"
#include "opt/common/OptionValidator.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/OptimizerInterface.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::opt {

namespace {

using Type = OptimizationProblemTypeEnum;
using Flavor = OptimizationProblemFlavorEnum;
using Solver = OptimizerFactoryTypes::OptimizerTypeEnum;

// Strings in one source file are initialised in the order of their definition, so the prefix has
// to stand above the option name composed from it.
const std::string kPrefix = "/OptimizationManager/";

// The names of the options read on every run, composed once.
const std::string kCspSolverTypeThreshold = kPrefix + "csp_solver_type_threshold";

// The three sizes follow the name tables, and the loops below cast an index straight to the
// enumerator. Names and enumerators must therefore stay in the same order, counted from zero.
constexpr size_t kTypes = EnumNames<Type>::names.size();
constexpr size_t kFlavors = EnumNames<Flavor>::names.size();
constexpr size_t kSolvers = EnumNames<Solver>::names.size();

// Decides the shape of a rank key: type/flavor/kind/solver for these two types, type/solver for
// the rest. forEachRow and policyRank both ask here, so that the keys written are the keys looked
// up.
bool perFlavor(Type t) { return t == Type::UNLP || t == Type::NLP; }

int suitability(size_t solver, size_t type) { return OptimizerFactoryTypes::suitability(Solver(solver), Type(type)); }

// Visits every rank row in registration order: (key, default, wildcard row).
void forEachRow(const std::function<void(const std::string&, int, bool, const std::string&)>& visit) {
  const auto& kinds = EnumNames<OptimizationManagerEnums::PolicyKindEnum>::names;
  for (size_t t = 0; t < kTypes; ++t) {
    const std::string type = EnumNames<Type>::names[t];
    for (size_t s = 0; s < kSolvers; ++s) {
      const int rank = suitability(s, t);
      // An unsuitable pair gets no row at all; policyRank then finds no key and answers 0, the
      // same as for a disabled solver.
      if (rank <= 0) continue;
      const std::string solver = EnumNames<Solver>::names[s];
      if (perFlavor(Type(t))) {
        // Runs one past the last flavor, and that extra round stands for the "*" flavor.
        for (size_t f = 0; f <= kFlavors; ++f) {
          const std::string flavor = f < kFlavors ? EnumNames<Flavor>::names[f] : "*";
          for (const char* kind : kinds) {
            const bool wildcard = f == kFlavors || std::string(kind) == "*";
            visit(type + "/" + flavor + "/" + kind + "/" + solver, rank, wildcard,
                  "Rank of solver " + solver + " wrt problem " + type + "/" + flavor + "/" + kind);
          }
        }
      } else {
        visit(type + "/" + solver, rank, false,
              "Rank of solver " + solver + " wrt problem " + type + " (any flavor and/or kind)");
      }
    }
  }
}

// The rank rows, (key, option name) in registration order. They follow from the solver and
// problem tables alone, so they are built once per process and shared by every manager.
struct PolicyRow {
  // The key of the row in the policy table, such as "CSP/CSPviaNLP".
  std::string key;
  // The same key under the option prefix, such as "/OptimizationManager/Policy/CSP/CSPviaNLP".
  std::string option;
};

// The static is initialised once even with several threads calling, and the reference stays valid
// for the life of the process.
const std::vector<PolicyRow>& policyRows() {
  static const std::vector<PolicyRow> rows = [] {
    std::vector<PolicyRow> out;
    forEachRow([&out](const std::string& key, int, bool, const std::string&) {
      out.push_back({key, kPrefix + "Policy/" + key});
    });
    return out;
  }();
  return rows;
}

bool isOneOf(Flavor f, std::initializer_list<Flavor> list) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

}  // namespace

// Registers, for each type that has a suitable solver, the default solver and the switch that
// forces it, and then one integer option per rank row. loadPolicy reads those rows by name, so
// this must have run on the registry behind its options.
void OptimizationManager::registerPolicyOptions(Registry& registry) {
  for (size_t t = 0; t < kTypes; ++t) {
    const std::string type = EnumNames<Type>::names[t];
    // Filled with the suitable solvers only, so an unsuitable name is not among the valid values
    // for the default.
    auto solvers = std::make_shared<StringOptionValidator>();
    int best = 0;
    std::string defaultSolver;
    for (size_t s = 0; s < kSolvers; ++s) {
      const int rank = suitability(s, t);
      if (rank <= 0) continue;
      const std::string solver = EnumNames<Solver>::names[s];
      solvers->addValidString(solver, solver + " solver for " + type);
      // The comparison is strict: with ranks 3, 5, 5 the second solver becomes the default and the
      // equal third one does not replace it.
      if (rank > best) {
        best = rank;
        defaultSolver = solver;
      }
    }
    if (best == 0) continue;
    registry.registerOption<std::string>(kPrefix + type + "_solver", defaultSolver, solvers)
        ->setDescription("Default solver for " + type);
    registry.registerOption<bool>(kPrefix + "force_default_" + type + "_solver", false)
        ->setDescription(
            "Selection of proper solver is complex and we could have several suitable optimizers for input problem. "
            "Normally, manager selects the best one even if it differs from default solver. This option enforces the "
            "use of default solver irrespectively of manager heuristics (provided that default is suitable)");
  }
  forEachRow([&registry](const std::string& key, int rank, bool wildcard, const std::string& description) {
    registry
        .registerOption<int>(kPrefix + "Policy/" + key, wildcard ? -1 : rank,
                             std::make_shared<BoundedOptionValidator>(wildcard ? -1 : 0, 10, false, true))
        ->setDescription(description);
  });
}

// Replaces whatever the map held. Every row is read, so values left at their defaults are in the
// table too.
void OptimizationManager::loadPolicy(PolicyMap& policy, const OptionsList& options) {
  const std::vector<PolicyRow>& rows = policyRows();
  policy.clear();
  policy.reserve(rows.size());
  for (const PolicyRow& row : rows) policy[row.key] = options.getInt(row.option);
}

// Returns a read-only table that several managers may hold at once. Without options it is one
// shared empty table, in which policyRank finds no solver at all.
std::shared_ptr<const OptimizationManager::PolicyMap> OptimizationManager::sharedPolicy(const OptionsList* options) {
  static const auto empty = std::make_shared<const PolicyMap>();
  if (!options) return empty;
  // The table follows from the registry and the rank rows the options store: the tables
  // read last are kept under those, so managers over equal settings (nested ones over the
  // options of the running solve, or every run that asks for the same technique) share one
  // instead of reading every row again.
  using Stored = std::vector<std::pair<std::string, OptionValue>>;
  // The rank rows as the options stored them, which serve as the lookup key, with the table read
  // from them.
  struct Kept {
    Stored stored;
    std::shared_ptr<const PolicyMap> table;
  };
  constexpr size_t kKept = 16;
  // Guards the registry and the kept tables. It is not held while a table is read, so two threads
  // may both read and keep the same one; lookups then take the first.
  static std::mutex mutex;
  static std::shared_ptr<const Registry> registry;
  static std::deque<Kept> kept;
  // Taken before the rows are read, so that a write during the reading shows up as a different
  // stamp afterwards.
  const uint64_t stamp = options->stamp();
  Stored stored = options->storedUnder(kPrefix + "Policy/");
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Another registry may carry other defaults, so equal stored rows no longer mean equal tables.
    // Holding the registry by shared pointer also keeps its address from being reused while it is
    // compared.
    if (registry != options->registry()) {
      kept.clear();
      registry = options->registry();
    }
    for (const Kept& k : kept)
      if (k.stored == stored) return k.table;
  }
  auto policy = std::make_shared<PolicyMap>();
  loadPolicy(*policy, *options);
  // Kept only when no write came between: then the table is that of the values read.
  if (options->stamp() == stamp) {
    std::lock_guard<std::mutex> lock(mutex);
    // Another thread may have switched the registry while this table was being read; the table
    // would then be filed under the wrong one.
    if (registry == options->registry()) {
      // The table kept longest makes room, however recently it was used. Managers that still hold
      // it keep it alive.
      if (kept.size() == kKept) kept.pop_front();
      kept.push_back({std::move(stored), policy});
    }
  }
  return policy;
}

int32_t OptimizationManager::policyRank(const PolicyMap& policy, EnumWrapper<OptimizationProblemTypeEnum> type,
                                        EnumWrapper<OptimizationProblemFlavorEnum> flavor, const std::string& kind,
                                        OptimizerType solver) {
  const std::string t = type.toString(), s = solver.toString();
  // Leaves the output untouched when the key is missing, so the result has to be checked before
  // the rank is used.
  const auto find = [&policy](const std::string& key, int32_t& out) {
    const auto it = policy.find(key);
    if (it == policy.end()) return false;
    out = it->second;
    return true;
  };
  int32_t rank = 0;
  // The keys are composed one after the other in one buffer.
  std::string key;
  key.reserve(t.size() + s.size() + kind.size() + 32);
  // The reference points into the shared buffer and holds only until the next key is composed.
  const auto keyOf = [&](const std::string& middle, const std::string& second) -> const std::string& {
    key.assign(t).append("/").append(middle).append("/").append(second).append("/").append(s);
    return key;
  };
  if (!perFlavor(type.value())) return find(key.assign(t).append("/").append(s), rank) ? rank : 0;
  const std::string f = flavor.toString();
  static const std::string any = "*";
  if (find(keyOf(any, any), rank) && rank >= 0) return rank;
  if (find(keyOf(f, any), rank) && rank >= 0) return rank;
  if (find(keyOf(any, kind), rank) && rank >= 0) return rank;
  // A wildcard at -1 has left that value in rank, so a missing exact row must answer 0 explicitly.
  return find(keyOf(f, kind), rank) ? rank : 0;
}

// Classifies by the number of objectives first: none makes a CSP, one an NLP or UNLP depending on
// constraints, more a multi-objective problem with or without constraints. A problem with no
// functions at all throws, and so does scoring a solver for it.
EnumWrapper<OptimizationProblemTypeEnum> OptimizationManager::ProblemDescriptor::problemType() const {
  if (objectives == 0) {
    if (constraints == 0) throw InvalidProblem("Neither objective nor constraints functions are defined");
    return Type::CSP;
  }
  if (objectives == 1) return constraints > 0 ? Type::NLP : Type::UNLP;
  // Without details the multi-objective problem counts as local.
  return details && details->mopIsGlobal() ? Type::gMOP : Type::lMOP;
}

// Reads its two options once, so later changes to them do not affect this context. The policy is
// held as a plain pointer and must outlive the context.
SolverRankingContext::SolverRankingContext(const std::shared_ptr<OptionsList>& options,
                                           std::shared_ptr<const OptimizationManager::ProblemDescriptor> problem,
                                           const OptimizationManager::PolicyMap* policy, LoggerPtr logger,
                                           LoggerDataPtr loggerData)
    : problem(std::move(problem)),
      policy(policy),
      plainMultistart(options->getBool("/Algorithms/MultiStartPI/plain_multistart")),
      cspThreshold(options->getInt(kCspSolverTypeThreshold)),
      logger(std::move(logger)),
      loggerData(std::move(loggerData)) {}

// The score is the rank plus k steps of 1/count, where count is the number of solver types suited
// to the problem type. For an NLP with nine of them, a rank of 3 and 4 steps give 3 + 4/9 = 3.44,
// still below a solver of rank 4 with no steps. A score of 0 means that the solver is not to be
// used.
double scoreSolver(const SolverRankingContext& context, const std::shared_ptr<OptimizerInterface>& optimizer) {
  if (!optimizer || !context.problem || !context.policy) return 0.0;
  const OptimizationManager::ProblemDescriptor& p = *context.problem;
  const OptimizationManager::OptimizerType solverType(optimizer->name());
  const Solver solver = solverType.value();
  const EnumWrapper<Type> type = p.problemType();
  const Flavor F = p.flavor.value();
  const std::string kind = p.external ? "external" : "internal";
  // The auxiliary problems are the criteria that a surrogate-based search (the multistart's
  // first stage among them) solves inside its run: the multistart there would start that
  // search again, one level deeper at each criterion, whatever rank it was given.
  if (solver == Solver::MultiStartPI &&
      isOneOf(F, {Flavor::PI_INTERNAL_AUXILIARY_PROBLEM, Flavor::QFT_INTERNAL_AUXILIARY_PROBLEM}))
    return 0.0;
  double d = OptimizationManager::policyRank(*context.policy, type, p.flavor, kind, solverType);
  // This comes before the multistart adjustment, so a multistart switched off with rank 0 cannot
  // be raised back to 1.
  if (d == 0) {
    logWarning(context.logger, context.loggerData,
               qv::toolbox::text::classicFormat("Solver %1% had been disabled for problem %2% (flavor %3%, kind %4%)") %
                   optimizer->name() % type.toString() % p.flavor.toString() % kind);
    return 0.0;
  }
  // MultiStartPI gains one rank only when all the conditions hold and loses one otherwise. A rank
  // of 1 then drops to 0: an external GENERIC NLP adds no steps and the score stays 0, while a
  // UNLP adds one step and keeps it just above.
  if (solver == Solver::MultiStartPI) {
    const bool raise = context.plainMultistart && !p.globalSearchRequired() && p.adapter &&
                       p.adapter->hasInitialDesigns() && p.external && type.value() != Type::lMOP &&
                       type.value() != Type::gMOP && (F == Flavor::GENERIC || F == Flavor::FEASIBILITY_RESTORATION);
    d = std::max(0.0, d + (raise ? 1.0 : -1.0));
  }
  const int count = OptimizerFactoryTypes::suitableTypesCount(type);
  // Also keeps the division below from dividing by zero.
  if (count == 0) {
    logWarning(context.logger, context.loggerData,
               qv::toolbox::text::classicFormat("Problem %1% is factually NOT SUPPORTED!") % type.toString());
    return 0.0;
  }
  const double u = 1.0 / count;
  // One step below the rank, and not below zero.
  const double floorScore = std::max(0.0, d - u);
  // Both markers are negative, where no real step count lies. They are assigned and never
  // computed, so the exact comparisons at the end hold.
  constexpr double kExcluded = -1.0;
  // k steps of u above the rank; kExcluded drops the solver, kFloor ranks it below its rank.
  constexpr double kFloor = -2.0;
  // A solver that the switches below do not name keeps this value and ends one step below its
  // rank.
  double k = kFloor;
  // Held as a double, so that the divisions by 9000 below keep their fractions.
  const double n = p.dimension;
  const bool external = p.external;

  switch (type.value()) {
    case Type::UNLP: {
      const bool auxiliary =
          isOneOf(F, {Flavor::PI_INTERNAL_AUXILIARY_PROBLEM, Flavor::QFT_INTERNAL_AUXILIARY_PROBLEM});
      switch (solver) {
        case Solver::FeasibleDirections:
          // For external problems the steps fall evenly from 3 at 1000 variables to 2 at 10000,
          // while those of NonlinearCG rise from 2 to 3. At 5500 both stand at 2.5: with equal
          // ranks, FeasibleDirections leads below that size and NonlinearCG above it.
          k = auxiliary ? 3 : !external ? 2 : n < 1000 ? 3 : n > 10000 ? 2 : 3 - (n - 1000) / 9000;
          break;
        case Solver::NonlinearCG:
          k = auxiliary ? 2 : !external ? 3 : n < 1000 ? 2 : n > 10000 ? 3 : 2 + (n - 1000) / 9000;
          break;
        case Solver::Powell:
          k = 1;
          break;
        case Solver::NonlinearSimplex:
          k = 0;
          break;
        case Solver::IntSA:
          // Lies halfway between whole steps, so with equal ranks it comes after the solvers with
          // 2 and ahead of those with 1.
          k = 1.5;
          break;
        case Solver::MultiStartPI:
          k = 1;
          break;
        case Solver::RandomLinkage:
          k = F == Flavor::PI_INTERNAL_AUXILIARY_PROBLEM ? 1 : 0;
          break;
        case Solver::MINLPSolver:
          k = 2;
          break;
        case Solver::MILPSolver:
          k = 3;
          break;
        default:
          break;
      }
      break;
    }
    case Type::NLP: {
      // Steps per flavour for QPsolver, SQPSolver, SQ2P, FeasibleDirections,
      // MethodOfMultipliers, MultiStartPI, RandomLinkage, MINLPSolver, MILPSolver.
      std::array<double, 9> steps{};
      // The common start of the three feasibility flavors. Each of them fills entries 1, 2 and 4
      // itself, so the kFloor values there are only placeholders.
      const std::array<double, 9> tail = {1, kFloor, kFloor, 0, kFloor, 0, 0, 1, 2};
      switch (F) {
        case Flavor::MOP_ANCHOR_SEARCH:
          steps = {3, 2, external ? 1 : kExcluded, 4, 0, 0, 0, 1, 2};
          break;
        case Flavor::LINEAR_RELAXATION_PROBLEM:
        case Flavor::QUADRATIC_RELAXATION_PROBLEM:
          steps = {4, 1, kExcluded, 2, 3, 0, 0, 1, 2};
          break;
        case Flavor::QN_DESCENT:
          steps = {4, 3, kExcluded, 1, 2, 0, 0, 1, 2};
          break;
        case Flavor::FEASIBILITY_RESTORATION: {
          steps = tail;
          // The linear case also needs both gradients. QPsolver then gets 5 steps, more than any
          // other entry in this row; otherwise it keeps the 1 from the common start.
          const bool linear = p.objectivesMaximum.value() == LinearityTypeEnum::LINEAR &&
                              p.constraintsMaximum.value() == LinearityTypeEnum::LINEAR && p.objectiveGradients &&
                              p.constraintGradients;
          if (linear) steps[0] = 5;
          steps[1] = external ? 3 : 4;
          // The filter line-search solver keeps its curvature in the adapter's Hessian models,
          // which the feasibility reformulations do not hold for their constraints: it is not
          // offered for these problems.
          steps[2] = kExcluded;
          steps[4] = external ? 2 : 3;
          break;
        }
        case Flavor::LOCAL_FEASIBILITY_RESTORATION_PROBLEM:
          steps = tail;
          steps[1] = 3;
          // SQ2P is offered for external problems only, as for the anchor search and the default
          // flavors.
          steps[2] = external ? 2 : kExcluded;
          steps[4] = 4;
          break;
        case Flavor::STOCHASTIC_FEASIBILITY_RESTORATION:
          steps = tail;
          steps[1] = 3;
          steps[2] = kExcluded;
          steps[4] = 2;
          break;
        case Flavor::PI_INTERNAL_AUXILIARY_PROBLEM:
          steps = {4, 3, kExcluded, 1, 2, 0, 1, 2, 3};
          break;
        case Flavor::INTEGERS_RELAXATION_PROBLEM:
          // Here SQ2P stays available whether the problem is external or internal.
          steps = {4, 3, 2, 0, 1, 0, 0, 0, 0};
          break;
        default:
          if (external) {
            // For an external GENERIC problem the continuous solvers come out as QPsolver 4, SQ2P
            // 3, SQPSolver 2, MethodOfMultipliers 1, FeasibleDirections 0. Other external flavors
            // take SQ2P down to 0.
            steps = {4, 2, F == Flavor::GENERIC ? 3.0 : 0.0, 0, 1, 0, 0, 4, 5};
          } else {
            steps = {4, 2, kExcluded, 1, 3, 0, 0, 4, 5};
          }
          break;
      }
      // The indices must follow the order in which the arrays above list the solvers; a new column
      // needs a case here as well.
      switch (solver) {
        case Solver::QPsolver:
          k = steps[0];
          break;
        case Solver::SQPSolver:
          k = steps[1];
          break;
        case Solver::SQ2P:
          k = steps[2];
          break;
        case Solver::FeasibleDirections:
          k = steps[3];
          break;
        case Solver::MethodOfMultipliers:
          k = steps[4];
          break;
        case Solver::MultiStartPI:
          k = steps[5];
          break;
        case Solver::RandomLinkage:
          k = steps[6];
          break;
        case Solver::MINLPSolver:
          k = steps[7];
          break;
        case Solver::MILPSolver:
          k = steps[8];
          break;
        default:
          break;
      }
      break;
    }
    case Type::CSP: {
      // Constraints weigh double: 10 variables with 20 constraints come to 50. A sum equal to the
      // threshold already counts as large, which moves the extra step from CSPviaNLP to
      // CSPviaUNLP.
      const bool small = n + 2.0 * p.constraints < context.cspThreshold;
      switch (solver) {
        case Solver::CSPviaNLP:
          k = small ? 1 : 0;
          break;
        case Solver::CSPviaUNLP:
          k = small ? 0 : 1;
          break;
        case Solver::MINLPSolver:
          k = 2;
          break;
        case Solver::MILPSolver:
          k = 3;
          break;
        default:
          break;
      }
      break;
    }
    case Type::lMOP:
      // Zero steps give exactly the rank, which still places this solver one step above others of
      // the same rank.
      if (solver == Solver::MOPDescent) k = 0;
      break;
    case Type::gMOP:
      if (solver == Solver::MOPOptimizer) k = 0;
      break;
    default:
      throw Exception(std::string("Unknown problem ") + type.toString());
  }
  // Excluded means 0 whatever the rank, so no policy setting can bring the solver back for this
  // flavor.
  if (k == kExcluded) return 0.0;
  if (k == kFloor) return floorScore;
  return d + k * u;
}

// Orders the list in place, best first, and drops nothing: solvers that score 0, null entries
// among them, end up at the back. Equal scores keep their incoming order.
void sortByPolicy(const SolverRankingContext& context, std::vector<std::shared_ptr<OptimizerInterface>>& candidates) {
  std::vector<std::pair<double, std::shared_ptr<OptimizerInterface>>> scored;
  scored.reserve(candidates.size());
  // Each solver is scored once before the sorting, because scoring may log a warning that a
  // comparison function would repeat. The pointer is moved only after the score has been computed,
  // since std::move here merely passes a reference.
  for (auto& c : candidates) scored.emplace_back(scoreSolver(context, c), std::move(c));
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < scored.size(); ++i) candidates[i] = std::move(scored[i].second);
}

// Ranks the candidates behind the first keepFirst ones and, unlike sortByPolicy, removes those
// that score 0. The leading ones are neither scored nor moved, so they stay even if the policy
// disables them.
void rankCandidates(const SolverRankingContext& context, std::vector<std::shared_ptr<OptimizerInterface>>& candidates,
                    size_t keepFirst) {
  // A count above the size of the list would otherwise make the resize below append null entries.
  keepFirst = std::min(keepFirst, candidates.size());
  std::vector<std::pair<double, std::shared_ptr<OptimizerInterface>>> scored;
  for (size_t i = keepFirst; i < candidates.size(); ++i) {
    scored.emplace_back(scoreSolver(context, candidates[i]), std::move(candidates[i]));
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Cuts off the slots emptied by the moves above before the ranked solvers are appended.
  candidates.resize(keepFirst);
  for (auto& entry : scored) {
    if (entry.first > 0) candidates.push_back(std::move(entry.second));
  }
}

}  // namespace qx::opt
