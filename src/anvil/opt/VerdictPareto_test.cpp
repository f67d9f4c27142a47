// The verdict on the designs of a run of two objectives, judged on designs set by hand: the
// same statuses for an objective scaled or shifted, a variable in other units and a bound
// written as a constraint.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anvil/opt/Markers.h"
#include "anvil/opt/QXOptSolverImpl.h"
#include "anvil/opt/ResponseCache.h"
#include "opt/solverapi/SolveSettings.h"

namespace qxopt = qv::k4core::qxopt;
using qv::toolbox::options::OptionsMap;

namespace {

// f1 = x0^2 + x1, f2 = (x0 - 1)^2 + x1 over x0 in [-2, 2], x1 in [0, 1]: the Pareto set is
// x0 in [0, 1] with x1 = 0, where the bound holds both objectives.
struct Problem {
  double w = 1;               // f1's factor
  double shift = 0;           // added to f2
  double unit = 1;            // x0 is given in units of 1 / unit
  bool asConstraint = false;  // x1 >= 0 as a constraint, x1's box [-1, 1]
  bool unbounded = false;     // x1 without bounds, the objectives taking x1^2 for x1
  bool linear = true;         // with `unbounded`: x1 itself
  // f1 = 1 - exp(-(x0 - 0.5)^2) + x1, f2 = 1 - exp(-(x0 + 0.5)^2) + x1 over x0 in [-4, 4]
  // (f1 times w, f2 plus shift): flat far from the Pareto set x0 in [-0.5, 0.5], x1 = 0.
  bool plateau = false;
  unsigned long points = 0;
};

// The objectives of the problem at x0, x1 in the problem's own units.
std::array<double, 2> objectives(const Problem& q, double x0, double x1) {
  if (q.plateau)
    return {q.w * (1 - std::exp(-(x0 - 0.5) * (x0 - 0.5)) + x1), 1 - std::exp(-(x0 + 0.5) * (x0 + 0.5)) + x1 + q.shift};
  return {q.w * (x0 * x0 + x1), (x0 - 1) * (x0 - 1) + x1 + q.shift};
}

struct Case {
  const char* name;
  Problem p;
};

std::unique_ptr<QXOptSolverImpl> makeSolver(Problem& p) {
  auto s = std::make_unique<QXOptSolverImpl>(&p);
  std::unordered_set<std::vector<double>, qxopt::details::VectorHasher> none;
  std::vector<OptionsMap> variableHints;
  const double far = qxopt::kInfinity;
  const double half = p.plateau ? 4 : 2;
  s->setVariables({{-half * p.unit, half * p.unit},
                   p.unbounded ? std::vector<double>{-far, far} : std::vector<double>{p.asConstraint ? -1.0 : 0.0, 1}},
                  {}, variableHints, 0, {}, none);
  std::vector<OptionsMap> hints(p.asConstraint ? 3 : 2);
  s->setResponses(
      [](double* points, double* responses, short* requested, void* data, short* returned, unsigned count,
         unsigned width, unsigned m) -> short {
        auto& q = *static_cast<Problem*>(data);
        for (unsigned k = 0; k < count; ++k) {
          const double x0 = points[k * width] / q.unit;
          const double x1 =
              q.unbounded && !q.linear ? points[k * width + 1] * points[k * width + 1] : points[k * width + 1];
          const std::array<double, 2> f = objectives(q, x0, x1);
          const double v[3] = {f[0], f[1], x1};
          ++q.points;
          for (unsigned r = 0; r < m; ++r)
            if (requested[k * m + r]) {
              responses[k * m + r] = v[r];
              returned[k * m + r] = 1;
            }
        }
        return 1;
      },
      2, p.asConstraint ? std::vector<double>{0.0} : std::vector<double>{},
      p.asConstraint ? std::vector<double>{HUGE_VAL} : std::vector<double>{}, hints, false, false, {}, {}, {}, {});
  s->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  s->responseCache = std::make_unique<qxopt::details::ResponseCache>(2, s->responseWidth(), 1e-14);
  s->returnedValues.assign(s->objectiveCount + s->constraintCount, 1000);
  return s;
}

// The designs (x0, x1 in the problem's own units) delivered as Pareto-optimal, and the
// feasible designs the run evaluated beside them; the statuses after the verdict.
std::vector<int> judged(Problem& p, const std::vector<std::array<double, 2>>& designs,
                        const std::vector<std::array<double, 2>>& evaluated, std::string& diagnostic) {
  auto s = makeSolver(p);
  const auto values = [&](const std::array<double, 2>& x) {
    const std::array<double, 2> f = objectives(p, x[0], x[1]);
    return std::vector<double>(f.begin(), f.end());
  };
  for (const auto& x : designs) {
    s->resultStatuses.push_back(0);
    s->resultX.insert(s->resultX.end(), {x[0] * p.unit, x[1]});
    const std::vector<double> f = values(x);
    s->resultF.insert(s->resultF.end(), f.begin(), f.end());
  }
  for (const auto& x : evaluated) {
    QXOptSolverImpl::BestEvaluated::Design d;
    d.feasible = true;
    d.x = {x[0] * p.unit, x[1]};
    d.f = values(x);
    if (p.asConstraint) d.c = {x[1]};
    s->bestEvaluated.designs.push_back(d);
  }
  s->judgeParetoClaims();
  diagnostic.clear();
  for (const auto& d : s->diagnostics) diagnostic += d.second;
  return s->resultStatuses;
}

const Case kCases[] = {
    {"as given", {}},
    {"f1 times 1000", {1e3, 0, 1, false}},
    {"f2 plus 1e4", {1, 1e4, 1, false}},
    {"x0 in thousandths", {1, 0, 1e3, false}},
    {"x1 >= 0 a constraint", {1, 0, 1, true}},
    {"all of them", {1e3, 1e4, 1e3, true}},
};

}  // namespace

// On the Pareto set (0.5, 0) the hull of the two gradients holds 0 along x0 and the bound
// holds x1; beyond it (1.5, 0) both objectives fall along x0, and off the bound
// (0.5, 0.01) both fall along x1. The differences cost at most 2n points a design.
TEST(ParetoVerdict, TheFirstOrderTestIsTheSameInEveryScale) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Problem p = c.p;
    std::string diagnostic;
    const std::vector<int> statuses = judged(p, {{0.5, 0}, {1.5, 0}, {0.5, 0.01}, {0, 0}, {1, 0}}, {}, diagnostic);
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 1, 0, 0}));
    EXPECT_NE(diagnostic.find("2 of the 5 designs the optimizer delivered as Pareto-optimal have status 1"),
              std::string::npos)
        << diagnostic;
    EXPECT_NE(diagnostic.find("fails the first-order Pareto test"), std::string::npos) << diagnostic;
    EXPECT_GT(p.points, 0u);
    EXPECT_LE(p.points, 5u * (1 + 2 * 2));
  }
}

// A design that a feasible design the run evaluated dominates beyond the allowance is
// refused as such, before its gradients are judged.
TEST(ParetoVerdict, ADesignDominatedByAnEvaluatedOneIsRefused) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Problem p = c.p;
    std::string diagnostic;
    EXPECT_EQ(judged(p, {{0.5, 0}, {1.5, 0}}, {{1.0, 0}}, diagnostic), (std::vector<int>{0, 1}));
    EXPECT_NE(
        diagnostic.find("the run evaluated a feasible design no worse in every objective and better in objective"),
        std::string::npos)
        << diagnostic;
  }
}

// A variable without bounds at 0 shows no scale of its own: its differences step on the
// widest scale, and a combination that still falls along it is refused (both objectives
// fall along -x1 where they take x1 itself, neither where they take x1^2).
TEST(ParetoVerdict, AVariableOfNoScaleOfItsOwnIsJudgedInItsOwnUnit) {
  for (const bool linear : {true, false}) {
    SCOPED_TRACE(linear ? "x1" : "x1^2");
    Problem p;
    p.unbounded = true;
    p.linear = linear;
    std::string diagnostic;
    EXPECT_EQ(judged(p, {{0.5, 0}, {0.25, 0}}, {}, diagnostic), (std::vector<int>{linear ? 1 : 0, linear ? 1 : 0}));
  }
}

// Far out on the plateau (3.5, 0) the second objective's slope is a millionth of the front's
// scale, so the hull of the gradients on the front's scales passes; on their own sizes at
// the design both fall toward the Pareto set, and a point along that direction dominates
// the design. The anchors' neighbours (0.5, 0) and (-0.5, 0) and the front's middle keep 0.
TEST(ParetoVerdict, APointBesideADesignBothObjectivesFallFromRefusesIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Problem p = c.p;
    p.plateau = true;
    std::string diagnostic;
    EXPECT_EQ(judged(p, {{0, 0}, {0.5, 0}, {-0.5, 0}, {3.5, 0}}, {}, diagnostic), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_NE(diagnostic.find("every objective falls along a direction from it, and a feasible point a step along it"),
              std::string::npos)
        << diagnostic;
    // The differences, and at most three points beside the refused design.
    EXPECT_LE(p.points, 4u * (1 + 2 * 2) + 3);
  }
}
