/*
 * Checks how solver ranks stored as options become scores and an order of candidate solvers. A
 * Problem holds the sizes, flavour and kind of a made-up problem; its descriptor, its options and
 * a policy table loaded from those options form the ranking context in which solvers known by name
 * are scored. The expected scores are a whole rank plus a fraction below one, so the fraction can
 * only separate solvers of equal rank, and zero means ruled out. Options have to be written before
 * the table is loaded, since a loaded table does not follow later writes.
 */
#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/manager/ManagerTestSupport.h"
#include "opt/manager/OptimizationManager.h"
#include "opt/problem/ProblemTestSupport.h"
#include "opt/solverapi/OptimizationProblemDetails.h"
#include "opt/solverapi/SolverApiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qx::opt {
namespace {

using testing::FakeMOPAdapter;
using testing::ScriptedSolver;
using testing::vec;
using Descriptor = OptimizationManager::ProblemDescriptor;
using Flavor = OptimizationProblemFlavorEnum;

// Built once, on the first call, and shared by all the option lists of these tests. The
// table-sharing test relies on that: lists without rank rows of their own can share one default
// table only if they come from the same registry.
std::shared_ptr<const Registry> policyRegistry() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    testing::registerSolverApiTestOptions(r);
    OptimizationManager::registerPolicyOptions(r);
    // The default of false is what costs MultiStartPI one rank in the scores expected below.
    r.registerOption<bool>("/Algorithms/MultiStartPI/plain_multistart", false);
    r.registerOption<int>("/OptimizationManager/csp_solver_type_threshold", 1000);
  });
  return registry;
}

// An adapter that also answers the linearity of its objectives and constraints (generic).
class DescribedAdapter : public FakeMOPAdapter {
 public:
  using FakeMOPAdapter::FakeMOPAdapter;
  ConstLinearityTypesPtr objectivesLinearity() override {
    return std::make_shared<LinearityTypes>(size_t(objectivesNumber()), LinearityTypeEnum::GENERIC);
  }
  ConstLinearityTypesPtr constraintsLinearity() override {
    return std::make_shared<LinearityTypes>(size_t(constraintsNumber()), LinearityTypeEnum::GENERIC);
  }
};

// A problem of n variables with m objectives and k constraints, as the policy sees it.
struct Problem {
  // Held by pointer, so a copy of a Problem shares its options with the original: a rank written
  // through one is seen by both, while the sizes, flavour and kind are separate.
  std::shared_ptr<OptionsList> options = std::make_shared<OptionsList>(policyRegistry());
  int n = 2, m = 1, k = 1;
  Flavor flavor = Flavor::GENERIC;
  bool external = true;

  // Builds a new adapter over the unit box [0, 1]^n on each call. The callbacks capture this and
  // read m and k when they are evaluated, so the Problem must outlive the descriptor and keep its
  // counts while the descriptor is in use.
  std::shared_ptr<const Descriptor> descriptor() const {
    Eigen::VectorXd lower = Eigen::VectorXd::Zero(n), upper = Eigen::VectorXd::Ones(n);
    auto adapter = std::make_shared<DescribedAdapter>(lower, upper);
    // With m = 0 no objective is set at all, and likewise for k = 0 below. This is how the tests
    // get unconstrained, constraint-only and empty problems.
    if (m > 0) adapter->setObjectives(m, [this](const Eigen::VectorXd&) { return Eigen::VectorXd::Zero(m).eval(); });
    if (k > 0) {
      adapter->setConstraints(Eigen::VectorXd::Zero(k), Eigen::VectorXd::Ones(k), Eigen::VectorXd::Zero(k),
                              [this](const Eigen::VectorXd&) { return Eigen::VectorXd::Zero(k).eval(); });
    }
    auto details = std::make_shared<OptimizationProblemDetails>(options, nullptr);
    details->setProblemFlavor(flavor);
    auto d = std::make_shared<Descriptor>(std::static_pointer_cast<MOPAdapterInterface>(adapter), details);
    d->external = external;
    return d;
  }
};

// Scores of the named solvers for the problem, with the policy loaded from its options.
std::map<std::string, double> scores(const Problem& problem, const std::vector<std::string>& names) {
  // The context receives a pointer to this table, so the table is declared first and outlives it.
  // Loading it anew on each call lets a test change an option between two calls and see the
  // effect.
  OptimizationManager::PolicyMap policy;
  OptimizationManager::loadPolicy(policy, *problem.options);
  const SolverRankingContext context(problem.options, problem.descriptor(), &policy, nullptr, nullptr);
  std::map<std::string, double> out;
  for (const auto& name : names) out[name] = scoreSolver(context, std::make_shared<ScriptedSolver>(name));
  return out;
}

TEST(SolverPolicy, RegistersDefaultSolversAndRankRows) {
  const auto registry = policyRegistry();
  OptionsList options(registry);
  EXPECT_EQ(options.getString("/OptimizationManager/UNLP_solver"), "FeasibleDirections");
  EXPECT_EQ(options.getString("/OptimizationManager/NLP_solver"), "QPsolver");
  EXPECT_EQ(options.getString("/OptimizationManager/CSP_solver"), "CSPviaNLP");
  EXPECT_EQ(options.getString("/OptimizationManager/lMOP_solver"), "MOPDescent");
  EXPECT_EQ(options.getString("/OptimizationManager/gMOP_solver"), "MOPOptimizer");
  EXPECT_FALSE(options.getBool("/OptimizationManager/force_default_NLP_solver"));
  EXPECT_EQ(options.getInt("/OptimizationManager/Policy/NLP/GENERIC/external/SQPSolver"), 6);
  // -1 marks a wildcard row as unset, so that lookup goes on to the more specific rows, here the
  // one with rank 6.
  EXPECT_EQ(options.getInt("/OptimizationManager/Policy/NLP/*/external/SQPSolver"), -1);
  EXPECT_EQ(options.getInt("/OptimizationManager/Policy/UNLP/QN_DESCENT/*/Powell"), -1);
  EXPECT_EQ(options.getInt("/OptimizationManager/Policy/CSP/MILPSolver"), 4);
  // QPsolver has no row for unconstrained problems, so the key itself is unknown; this differs
  // from a row holding rank 0.
  EXPECT_THROW(registry->find("/OptimizationManager/Policy/UNLP/GENERIC/external/QPsolver"), OptionIsNotRegistered);
  // A fully specified row takes ranks up to 9 and refuses both 10 and -1. The wildcard row accepts
  // -1, because there it means unset.
  EXPECT_THROW(options.setValue("/OptimizationManager/Policy/NLP/GENERIC/external/SQPSolver", 10), InvalidOption);
  EXPECT_THROW(options.setValue("/OptimizationManager/Policy/NLP/GENERIC/external/SQPSolver", -1), InvalidOption);
  EXPECT_NO_THROW(options.setValue("/OptimizationManager/Policy/NLP/*/*/SQPSolver", -1));
  EXPECT_EQ(registry->find("/OptimizationManager/Policy/UNLP/GENERIC/internal/Powell").description(),
            "Rank of solver Powell wrt problem UNLP/GENERIC/internal");
  EXPECT_EQ(registry->find("/OptimizationManager/NLP_solver").description(), "Default solver for NLP");
  // Each of UNLP and NLP: 9 solvers × 13 flavours × 3 kinds.
  OptimizationManager::PolicyMap policy;
  OptimizationManager::loadPolicy(policy, options);
  // 2 · 9 · 13 · 3 = 702 rows for UNLP and NLP, plus 7 for the other problem types, 709 in all.
  // Adding a solver or flavour to the policy changes this number.
  EXPECT_EQ(policy.size(), size_t(2 * 9 * 13 * 3 + 5 + 1 + 1));
}

// Compares addresses where sharing is meant and contents where equal values are enough. A table
// must stay as it was for managers that already hold it, so a changed option leads to another
// table instead of an update in place.
TEST(SolverPolicy, ManagersOverUnchangedOptionsShareOneTable) {
  const std::string key = "NLP/GENERIC/external/SQPSolver";
  const std::string option = "/OptimizationManager/Policy/" + key;
  auto options = std::make_shared<OptionsList>(policyRegistry());
  const OptimizationManager first(options, nullptr, false, false);
  const OptimizationManager nested(options, nullptr, false, false);
  EXPECT_EQ(&first.policy(), &nested.policy());
  OptimizationManager::PolicyMap read;
  OptimizationManager::loadPolicy(read, *options);
  EXPECT_EQ(first.policy(), read);

  // A write gives the next manager a table with the new value; the earlier ones keep theirs.
  const int before = first.policy().at(key);
  // The stamp tells whether a list has been written to: it has to change with an accepted write
  // and stay put after a refused one.
  const uint64_t stamp = options->stamp();
  options->setValue(option, 3);
  EXPECT_NE(options->stamp(), stamp);
  const OptimizationManager after(options, nullptr, false, false);
  EXPECT_EQ(after.policy().at(key), 3);
  EXPECT_EQ(first.policy().at(key), before);
  // A refused write changes nothing, not even the stamp.
  const uint64_t written = options->stamp();
  EXPECT_THROW(options->setValue(option, 11), InvalidOption);
  EXPECT_EQ(options->stamp(), written);

  // Another list with the same values has another stamp but shares the table; a list that
  // sets no rank row shares the registry's defaults.
  auto other = std::make_shared<OptionsList>(policyRegistry());
  other->setValue(option, 3);
  EXPECT_NE(other->stamp(), options->stamp());
  const OptimizationManager elsewhere(other, nullptr, false, false);
  // Sharing goes by the rank rows that are set and their values, not by the stamp, since the
  // stamps of these two lists were just shown to differ.
  EXPECT_EQ(&elsewhere.policy(), &after.policy());
  auto plain = std::make_shared<OptionsList>(policyRegistry());
  const OptimizationManager unset(plain, nullptr, false, false);
  EXPECT_EQ(&unset.policy(), &first.policy());
  other->setValue(option, before);
  const OptimizationManager back(other, nullptr, false, false);
  EXPECT_NE(&back.policy(), &first.policy());  // it stores the row, with its default value
  EXPECT_EQ(back.policy(), first.policy());
  // Without options the table is empty.
  EXPECT_TRUE(OptimizationManager(nullptr, nullptr, false, false).policy().empty());
}

// The default Problem has one objective and one constraint, which makes it an NLP of flavour
// GENERIC and kind external.
TEST(SolverPolicy, ScoresTheCallersConstrainedProblem) {
  const Problem p;
  const auto s = scores(p, {"MILPSolver", "QPsolver", "MINLPSolver", "SQ2P", "SQPSolver", "MethodOfMultipliers",
                            "FeasibleDirections", "RandomLinkage", "MultiStartPI", "Powell"});
  // The bonus is counted in ninths. For MILPSolver 6 + 5/9 ≈ 6.56 beats SQPSolver's 6 + 2/9 ≈ 6.22
  // at the same rank 6, while RandomLinkage at rank 5 stays below them both.
  const double u = 1.0 / 9;
  EXPECT_DOUBLE_EQ(s.at("MILPSolver"), 6 + 5 * u);
  EXPECT_DOUBLE_EQ(s.at("QPsolver"), 6 + 4 * u);
  EXPECT_DOUBLE_EQ(s.at("MINLPSolver"), 6 + 4 * u);
  EXPECT_DOUBLE_EQ(s.at("SQ2P"), 6 + 3 * u);
  EXPECT_DOUBLE_EQ(s.at("SQPSolver"), 6 + 2 * u);
  EXPECT_DOUBLE_EQ(s.at("MethodOfMultipliers"), 6 + 1 * u);
  EXPECT_DOUBLE_EQ(s.at("FeasibleDirections"), 6);
  EXPECT_DOUBLE_EQ(s.at("RandomLinkage"), 5);
  EXPECT_DOUBLE_EQ(s.at("MultiStartPI"), 5);  // no plain multistart: one rank down
  EXPECT_EQ(s.at("Powell"), 0.0);             // no NLP row at all

  Problem internal;
  internal.external = false;
  // The same solver scores 6 + 3/9 for the external problem above, so the kind alone rules it out
  // here.
  EXPECT_EQ(scores(internal, {"SQ2P"}).at("SQ2P"), 0.0);
}

TEST(SolverPolicy, GeneralKeysTakePrecedence) {
  testing::CapturedLog log;
  Problem p;
  p.options->setValue("/OptimizationManager/Policy/NLP/GENERIC/external/SQPSolver", 9);
  // Replacing rank 6 by 9 leaves the bonus of 2/9 untouched.
  EXPECT_DOUBLE_EQ(scores(p, {"SQPSolver"}).at("SQPSolver"), 9 + 2.0 / 9);
  // The copy shares the options, so it does see the rank 9. Its score stays at 6 + 2/9 because
  // that rank was written to the external row and this problem looks up the internal one.
  Problem internal = p;
  internal.external = false;
  EXPECT_DOUBLE_EQ(scores(internal, {"SQPSolver"}).at("SQPSolver"), 6 + 2.0 / 9);

  // The wildcard row over every flavour and kind wins over the specific one once set.
  p.options->setValue("/OptimizationManager/Policy/NLP/*/*/SQPSolver", 0);
  p.flavor = Flavor::QN_DESCENT;
  OptimizationManager::PolicyMap policy;
  OptimizationManager::loadPolicy(policy, *p.options);
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager);
  const SolverRankingContext context(p.options, p.descriptor(), &policy, logger, nullptr);
  // A rank of 0 disables the solver outright: the bonus is not added, or the score would still be
  // positive.
  EXPECT_EQ(scoreSolver(context, std::make_shared<ScriptedSolver>("SQPSolver")), 0.0);
  EXPECT_EQ(log.count("Solver SQPSolver had been disabled for problem NLP (flavor QN_DESCENT, kind external)"), 1u);
  // Set back to -1 the wildcard is skipped again.
  p.options->setValue("/OptimizationManager/Policy/NLP/*/*/SQPSolver", -1);
  // A row that leaves just the kind open also wins over the fully specified one, once the broader
  // wildcard is unset. The rank 2 comes from this row; the bonus is 3/9 for this flavour, against
  // 2/9 for GENERIC.
  p.options->setValue("/OptimizationManager/Policy/NLP/QN_DESCENT/*/SQPSolver", 2);
  EXPECT_DOUBLE_EQ(scores(p, {"SQPSolver"}).at("SQPSolver"), 2 + 3.0 / 9);
}

TEST(SolverPolicy, ScoresByTypeSizeAndStructure) {
  Problem unlp;
  // An objective without constraints makes the problem a UNLP.
  unlp.k = 0;
  unlp.n = 5500;
  const auto s = scores(unlp, {"FeasibleDirections", "NonlinearCG", "Powell", "IntSA", "QPsolver"});
  EXPECT_DOUBLE_EQ(s.at("FeasibleDirections"), 6 + 2.5 / 9);
  EXPECT_DOUBLE_EQ(s.at("NonlinearCG"), 6 + 2.5 / 9);
  EXPECT_DOUBLE_EQ(s.at("Powell"), 5 + 1.0 / 9);
  EXPECT_DOUBLE_EQ(s.at("IntSA"), 5 + 1.5 / 9);
  // Without a row for the problem type the score is 0, whatever the size of the problem.
  EXPECT_EQ(s.at("QPsolver"), 0.0);

  // A constraint-satisfaction problem exactly at the threshold prefers the UNLP-like solver.
  Problem csp;
  // Constraints without an objective make a constraint-satisfaction problem. Its bonus is counted
  // in fifths, and 1/5 is enough to put CSPviaUNLP ahead of CSPviaNLP at the common rank 4.
  csp.m = 0;
  csp.n = 998;
  csp.k = 1;
  const auto c = scores(csp, {"CSPviaNLP", "CSPviaUNLP"});
  EXPECT_DOUBLE_EQ(c.at("CSPviaNLP"), 4);
  EXPECT_DOUBLE_EQ(c.at("CSPviaUNLP"), 4 + 1.0 / 5);

  // Two objectives, local mode: only MOPDescent keeps its rank.
  Problem mop;
  mop.m = 2;
  mop.k = 0;
  EXPECT_DOUBLE_EQ(scores(mop, {"MOPDescent"}).at("MOPDescent"), 6);
  // The switch from local to global mode is read from the options, so the next call to scores
  // picks it up.
  mop.options->setValue("/OptimizationManager/MOP_is_global", true);
  EXPECT_DOUBLE_EQ(scores(mop, {"MOPOptimizer"}).at("MOPOptimizer"), 6);

  Problem empty;
  empty.m = 0;
  empty.k = 0;
  // Asking for the problem type is what has to raise the error, with this exact text.
  EXPECT_EQ(testing::whatOf<InvalidProblem>([&] { empty.descriptor()->problemType(); }),
            "Neither objective nor constraints functions are defined");
}

// The rank a caller gives the multistart over every flavour holds for the caller's problem,
// never for the criteria that a surrogate-based search solves inside its run (the
// multistart there would start its own search again, one level deeper each time).
TEST(SolverPolicy, MultistartNeverSolvesAnAuxiliaryProblem) {
  for (const char* type : {"UNLP", "NLP"}) {
    Problem p;
    // The constraint count selects the problem type, so that the rank written below lands in the
    // row this problem looks up.
    p.k = std::string(type) == "NLP" ? 1 : 0;
    p.options->setValue(std::string("/OptimizationManager/Policy/") + type + "/*/external/MultiStartPI", 9);
    EXPECT_GE(scores(p, {"MultiStartPI"}).at("MultiStartPI"), 8.0) << type;  // one rank down: no plain multistart
    // The wildcard row with rank 9 covers these two flavours as well, so the zero expected below
    // cannot come from the table and has to come from a separate rule.
    for (const Flavor f : {Flavor::PI_INTERNAL_AUXILIARY_PROBLEM, Flavor::QFT_INTERNAL_AUXILIARY_PROBLEM}) {
      p.flavor = f;
      const auto s = scores(p, {"MultiStartPI", "RandomLinkage"});
      EXPECT_EQ(s.at("MultiStartPI"), 0.0) << type;
      // Shows that the flavour as such does not rule out solvers; the exclusion is aimed at the
      // multistart.
      EXPECT_GT(s.at("RandomLinkage"), 0.0) << type;
    }
  }
}

// Scores are meant to be computed once per candidate and not again in each comparison of the sort.
// The log makes this visible, as scoring a disabled solver writes a message.
TEST(SolverPolicy, OrdersCandidatesByScoreOnce) {
  testing::CapturedLog log;
  const Problem p;
  OptimizationManager::PolicyMap policy;
  OptimizationManager::loadPolicy(policy, *p.options);
  const auto logger = LoggerManager::getLogger(LoggingFacilityEnum::OptimizationManager);
  const SolverRankingContext context(p.options, p.descriptor(), &policy, logger, nullptr);
  std::vector<std::shared_ptr<OptimizerInterface>> candidates;
  // Deliberately not in score order. Powell stands before NonlinearCG, and both score 0 for an
  // NLP.
  for (const char* name : {"RandomLinkage", "Powell", "SQPSolver", "MILPSolver", "FeasibleDirections", "NonlinearCG"}) {
    candidates.push_back(std::make_shared<ScriptedSolver>(name));
  }
  sortByPolicy(context, candidates);
  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c->name());
  // The scores are 6 + 5/9, 6 + 2/9, 6, 5, 0 and 0. Disabled solvers stay in the list, at its end,
  // and the two equal scores keep their input order.
  EXPECT_EQ(order, (std::vector<std::string>{"MILPSolver", "SQPSolver", "FeasibleDirections", "RandomLinkage", "Powell",
                                             "NonlinearCG"}));
  // Each disabled candidate is reported once.
  EXPECT_EQ(log.count("Solver Powell had been disabled"), 1u);
  EXPECT_EQ(log.count("Solver NonlinearCG had been disabled"), 1u);
  // The comparison puts the higher score first and must be strict: swapping the arguments has to
  // turn true into false.
  const SolverRankingOrder better(&context);
  EXPECT_TRUE(better(candidates[0], candidates[1]));
  EXPECT_FALSE(better(candidates[1], candidates[0]));
}

}  // namespace
}  // namespace qx::opt
