/*
 * Tests the line search on scalar functions whose values, slopes and NaN regions are known in
 * closed form. A search comes from the factory for one of four types, takes the start coordinate,
 * value and slope in x, v and s, and returns the accepted point in the same variables. The broad
 * tests hold that point against the decrease and curvature inequalities instead of fixed
 * coordinates, so a changed sequence of steps can still pass. A search object keeps state between
 * calls, notably the approximate Wolfe mode, so a test that reuses one must call reset where the
 * exact rules are to hold.
 */
#include "opt/common/OptException.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/LineSearchImprove.h"
#include "opt/nlp/LineSearchInterface.h"
#include "opt/nlp/LineSearchTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace qx::opt {
namespace {

using testing::FunctionLine;
using testing::TraceRecorder;
using testing::whatOf;
using Type = LineSearchInterfaceFactory::LineSearchInterfaceTypeEnum;
using S = LineSearchInterface::LineSearchStatusEnum;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string P = "/Algorithms/LineSearch/";

// The function-local static runs the registration once and shares the const registry, while
// lineSearchOptions makes a new list on each call, so that values set in one test do not reach
// another.
std::shared_ptr<const Registry> lineSearchRegistry() {
  static const auto registry = std::make_shared<const Registry>([](Registry& r) {
    LineSearchInterface::registerOptions(r);
    LineSearchImprove::registerOptions(r);
  });
  return registry;
}
std::shared_ptr<OptionsList> lineSearchOptions() { return std::make_shared<OptionsList>(lineSearchRegistry()); }

TEST(LineSearchInterface, SafeguardOptionsAreCheckedTogether) {
  struct Row {
    double thetaI, guardI, thetaX, guardX, limitX;
    const char* error;  // nullptr: constructs
  };
  // The rows sit on the edges of the relations. With theta 0.6 a guard of 0.45 fails although it
  // is below theta, because it exceeds 1 − 0.6 = 0.4, while 0.39 passes. Equality fails as well:
  // guard 0.4 at theta 0.4, extrapolation guard 5.9 at theta 5.9, and limit 5.9 at theta 5.9.
  const Row rows[] = {
      {0.486519567771021, 0.0492782938257565, 5.9212157303342, 1.1, 96.0861569021776, nullptr},
      {0.6, 0.45, 5.9, 1.1, 96, "Illegal interpolation guarding"},
      {0.6, 0.39, 5.9, 1.1, 96, nullptr},
      {0.3, 0.01, 5.9, 1.1, 96, "Illegal interpolation parameter"},
      {0.7, 0.01, 5.9, 1.1, 96, "Illegal interpolation parameter"},
      {0.4, 0.4, 5.9, 1.1, 96, "Illegal interpolation guarding"},
      {0.5, 0.01, 5.9, 5.9, 96, "Illegal extrapolation guarding"},
      {0.5, 0.01, 5.9, 1.1, 5.9, "Illegal extrapolation limit"},
  };
  for (const Row& r : rows) {
    // Each number is accepted by setValue on its own; the relations between them are tested when
    // the factory constructs the search, which is why only the create call is watched for an
    // exception.
    auto options = lineSearchOptions();
    options->setValue(P + "theta_interpolate", r.thetaI);
    options->setValue(P + "interpolate_guarding", r.guardI);
    options->setValue(P + "theta_extrapolate", r.thetaX);
    options->setValue(P + "extrapolate_guarding", r.guardX);
    options->setValue(P + "extrapolate_limit", r.limitX);
    const std::string what =
        whatOf<InvalidProblem>([&] { LineSearchInterfaceFactory::create(Type::WOLFE, options, false); });
    EXPECT_EQ(what, r.error ? r.error : "(nothing)") << r.thetaI << " " << r.guardI;
  }
}

TEST(LineSearchInterface, OptionCatalogueDefaultsAndValidStrings) {
  const auto registry = lineSearchRegistry();
  auto options = lineSearchOptions();
  EXPECT_EQ(options->getString(P + "line_search_with_gradient"), "Wolfe");
  EXPECT_EQ(options->getString(P + "line_search_without_gradient"), "Goldstein");
  EXPECT_TRUE(options->setValue(P + "line_search_with_gradient", "Goldstein"));
  EXPECT_TRUE(options->setValue(P + "line_search_without_gradient", "Goldstein"));
  // A Wolfe rule needs slopes, so the option for objectives without a gradient refuses it, while
  // the option for those with one also takes Goldstein.
  EXPECT_THROW(options->setValue(P + "line_search_without_gradient", "Wolfe"), Exception);
  EXPECT_THROW(options->setValue(P + "line_search_with_gradient", "Armijo"), Exception);
  EXPECT_EQ(registry->find(P + "Strong Wolfe/epsilon_curvature").description(),
            "Parameter governing the 'curvature' condition");
}

TEST(LineSearchInterface, FactoryGivesEachTypeItsRule) {
  const std::pair<Type, LineSearchImprove::LineSearchRuleEnum> rows[] = {
      {Type::WOLFE, LineSearchImprove::WOLFE},
      {Type::STRONG_WOLFE, LineSearchImprove::STRONG_WOLFE},
      {Type::GOLDSTEIN, LineSearchImprove::GOLDSTEIN},
      {Type::ARMIJO, LineSearchImprove::ARMIJO}};
  for (const auto& [type, rule] : rows) {
    auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), true);
    // All four types come back as the same class and differ in the rule it was given, so the cast
    // must succeed for each row.
    auto* improve = dynamic_cast<LineSearchImprove*>(search.get());
    ASSERT_NE(improve, nullptr);
    EXPECT_EQ(improve->rule().value(), rule);
    EXPECT_TRUE(search->evaluateFirstTrial);
  }
  // The cast makes a value outside the four types, which must end in an exception and not in a
  // search with an arbitrary rule.
  EXPECT_EQ(
      whatOf<Exception>([] { LineSearchInterfaceFactory::create(static_cast<Type>(7), lineSearchOptions(), false); }),
      "Invalid type (UNKNOWN) of line search interface.");
  // Names match without regard to case by default; passing true as the second argument demands the
  // exact spelling, and the lower-case name is then unknown.
  EXPECT_EQ(EnumWrapper<Type>("strong wolfe").value(), Type::STRONG_WOLFE);
  EXPECT_THROW(EnumWrapper<Type>("strong wolfe", true), UnknownEnumName);
}

TEST(LineSearchInterface, InitialTrialPoint) {
  auto search = LineSearchInterfaceFactory::create(Type::WOLFE, lineSearchOptions(), false);
  FunctionLine line([](double t) { return t; }, [](double) { return 0.0; }, -100, 100);
  double slope = 0, u = 0;
  // Vanishing slope: the ratio is capped at 10 and taken upward.
  EXPECT_EQ(search->initialTrialPoint(1.0, 3.0, slope, u, line), 11.0);
  EXPECT_EQ(u, 1.1920928955078125e-7);
  // Curvature hint 2, slope −4: the minimiser of the quadratic, one step on.
  search->curvatureHintGiven = true;
  // The step is 4 / (2·2) = 1, so the hint acts as the factor of the square term, not as the
  // second derivative: 0.5 + 1 = 1.5.
  search->curvatureHint = 2;
  slope = -4;
  EXPECT_EQ(search->initialTrialPoint(0.5, 3.0, slope, u, line), 1.5);
  // A hint that is no positive curvature is not used: the ratio |value| / |slope| instead.
  search->curvatureHint = -2;
  slope = -4;
  // The ratio is 3 / 4 = 0.75, taken upward because the slope is negative: 0.5 + 0.75 = 1.25.
  EXPECT_EQ(search->initialTrialPoint(0.5, 3.0, slope, u, line), 1.25);
  search->curvatureHintGiven = false;
  // Downhill for a positive slope, clamped into the line.
  slope = 1e-3;
  // The ratio 3 / 1e-3 = 3000 is over the cap of 10, and even −95 − 10 = −105 lies outside the
  // line, so the result is its end at −100.
  EXPECT_EQ(search->initialTrialPoint(-95.0, 3.0, slope, u, line), -100.0);
  // A tiny ratio becomes 0.1.
  slope = -1e20;
  EXPECT_EQ(search->initialTrialPoint(0.0, 0.0, slope, u, line), 0.1);
  // Without a derivative the slope is measured: 2t at 1.
  FunctionLine noSlope([](double t) { return t * t; });
  slope = 0;
  // The slope argument is an output here: the 0 passed in is replaced by the differenced slope,
  // and the trial follows from it as 1 − 1/2 = 0.5. Both are compared with a tolerance because
  // differencing is not exact.
  const double trial = search->initialTrialPoint(1.0, 1.0, slope, u, noSlope);
  EXPECT_NEAR(slope, 2.0, 1e-5);
  EXPECT_NEAR(trial, 0.5, 1e-5);
}

// A line search whose shared tests can be driven without a search.
struct Probe : LineSearchImprove {
  Probe(EnumWrapper<LineSearchRuleEnum> rule, std::shared_ptr<OptionsList> options = lineSearchOptions())
      : LineSearchImprove(options, rule, false) {}
  // The shared tests measure against the start value and slope that prepare stores, so this must
  // be called before any of them.
  void set(double f0, double g0, LineSearchObjective& objective, double limit = kOptimizerInfinity) {
    prepare(f0, g0, objective, limit);
  }
  // Enters the approximate mode directly, without the repeated searches that would otherwise
  // switch it on. The mean scales the band by which a value may exceed the start value.
  void setApproximate(double mean) {
    approximateMode_ = true;
    M = mean;
  }
};

TEST(LineSearchImprove, AcceptanceTests) {
  FunctionLine line([](double t) { return t; });
  const double c2 = 0.879984093944516;
  Probe armijo(LineSearchImprove::ARMIJO), goldstein(LineSearchImprove::GOLDSTEIN);
  Probe wolfe(LineSearchImprove::WOLFE), strong(LineSearchImprove::STRONG_WOLFE);
  // All four probes start from value 1 and slope −2, which the expected limits below are computed
  // from.
  for (Probe* p : {&armijo, &goldstein, &wolfe, &strong}) p->set(1.0, -2.0, line);
  // Armijo sets no curvature condition, so even an absurd value and slope pass.
  EXPECT_TRUE(armijo.curvatureCondition(1, 1e9, c2, 1e9));
  // Goldstein's condition looks at the value and not the slope: at step 0.1 the value must be at
  // least 1 − 0.1·2·c2, about 0.824. The limit itself passes and 1e-9 below it fails.
  EXPECT_TRUE(goldstein.curvatureCondition(0.1, 1 - 0.1 * 2 * c2, c2, 0));
  EXPECT_FALSE(goldstein.curvatureCondition(0.1, 1 - 0.1 * 2 * c2 - 1e-9, c2, 0));
  // Wolfe bounds the slope from below only, at −2·c2, about −1.76, so a steep rise of 5 passes.
  // The strong rule bounds its magnitude, so it fails just beyond the limit on both sides.
  EXPECT_TRUE(wolfe.curvatureCondition(0, 0, c2, -2 * c2));
  EXPECT_TRUE(wolfe.curvatureCondition(0, 0, c2, 5));
  EXPECT_FALSE(wolfe.curvatureCondition(0, 0, c2, -2 * c2 - 1e-9));
  EXPECT_TRUE(strong.curvatureCondition(0, 0, c2, 2 * c2));
  EXPECT_FALSE(strong.curvatureCondition(0, 0, c2, 2 * c2 + 1e-9));
  EXPECT_FALSE(strong.curvatureCondition(0, 0, c2, -2 * c2 - 1e-9));
  // Sufficient decrease: the Armijo line, and the approximate rule's slope and band.
  EXPECT_TRUE(wolfe.sufficientDecrease(1, 0.8, 0.1, 100));
  // The Armijo line at step 1 is 1 − 0.1·2 = 0.8. The slope of −100 does not rescue 0.81, since
  // the exact rule looks at the value alone.
  EXPECT_FALSE(wolfe.sufficientDecrease(1, 0.81, 0.1, -100));
  wolfe.setApproximate(1e6);  // band ε·M ≈ 0.119
  // The slope limit is (0.2 − 1)·(−2) = 1.6 and the value limit about 1 + 0.119. Value 1.1 passes
  // though it is above the start value; 1.2 fails however good the slope.
  EXPECT_TRUE(wolfe.sufficientDecrease(1, 1.1, 0.1, (2 * 0.1 - 1) * -2.0));
  EXPECT_FALSE(wolfe.sufficientDecrease(1, 1.1, 0.1, (2 * 0.1 - 1) * -2.0 + 1e-9));
  EXPECT_FALSE(wolfe.sufficientDecrease(1, 1.2, 0.1, -10));
}

TEST(LineSearchImprove, SecantRootGuardAndInterpolationSwitch) {
  const double F = kOptimizerInfinity;
  // Equal slopes have no secant root, and F is returned in its place, so a caller has to expect a
  // coordinate that is not usable as a step.
  EXPECT_EQ(LineSearchImprove::secantRoot(0, 1, 1, 1), F);
  // The line through slope −1 at 0 and slope 1 at 2 crosses zero at 1.
  EXPECT_EQ(LineSearchImprove::secantRoot(0, -1, 2, 1), 1.0);
  EXPECT_EQ(LineSearchImprove::secantRoot(0, 1, 1, -1), 0.5);  // anchored on the second point

  FunctionLine line([](double t) { return t; });
  Probe p(LineSearchImprove::WOLFE);
  p.set(1.0, -1.0, line);
  // On the interval from 0 to 1 the guarding distances equal the option values themselves. A trial
  // between the points is kept within [g, 1 − g], and one beyond b between the extrapolation
  // guarding distance and the extrapolation limit.
  const double g = p.interpolateGuarding;
  double x = 0.01;  // inside, too near a = 0
  EXPECT_TRUE(p.guardStep(0, 1, x));
  EXPECT_DOUBLE_EQ(x, g);
  x = 0.995;  // too near b = 1
  EXPECT_TRUE(p.guardStep(0, 1, x));
  EXPECT_DOUBLE_EQ(x, 1 - g);
  x = 0.5;
  EXPECT_TRUE(p.guardStep(0, 1, x));
  EXPECT_EQ(x, 0.5);
  x = 1000;  // beyond the extrapolation limit from a
  EXPECT_TRUE(p.guardStep(0, 1, x));
  EXPECT_DOUBLE_EQ(x, p.extrapolateLimit);
  x = 1.05;  // too near b on the far side: pushed to the guarding distance from a
  EXPECT_TRUE(p.guardStep(0, 1, x));
  EXPECT_DOUBLE_EQ(x, p.extrapolateGuarding);

  EXPECT_TRUE(p.interpolationAllowed(0, 0, 1, 1));
  // Here the points are 1e-9 apart at 1, and in the next check the values differ by 1e-6 at 1000.
  // Both are relative gaps of 1e-9, too small for a fit.
  EXPECT_FALSE(p.interpolationAllowed(1, 0, 1 + 1e-9, 1));
  EXPECT_FALSE(p.interpolationAllowed(0, 1e3, 1, 1e3 + 1e-6));
  auto options = lineSearchOptions();
  options->setValue(P + "polynomial_interpolation_enabled", false);
  Probe off(LineSearchImprove::WOLFE, options);
  // The same well-separated pair was allowed above, so the refusal comes from the option alone.
  EXPECT_FALSE(off.interpolationAllowed(0, 0, 1, 1));
}

// The accepted point of a search, checked against the rule's inequalities at the
// registered constants.
struct Case {
  const char* name;
  // The two must belong together, as the checks use df both for the start slope and to judge the
  // accepted point.
  FunctionLine::Function f, df;
  double nanBeyond;  // the function is NaN beyond this step (infinity when never)
};

// These two repeat the registered constants by hand, and later tests write them out again as
// literals, so a change of the defaults has to be carried through all of them.
double c1() { return 0.0635654519882309; }
double c2() { return 0.879984093944516; }

TEST(LineSearchImprove, AcceptedPointsSatisfyTheirRules) {
  const double inf = std::numeric_limits<double>::infinity();
  // Every function slopes down at 0, for example −4 for convex, −19 for steep and −107 for
  // quartic, so an accepted point must lie at a positive coordinate. A new row has to keep this.
  const Case cases[] = {
      {"convex", [](double t) { return (t - 2) * (t - 2); }, [](double t) { return 2 * (t - 2); }, inf},
      {"steep", [](double t) { return std::exp(-20 * t) + t; }, [](double t) { return -20 * std::exp(-20 * t) + 1; },
       inf},
      {"nan beyond 0.4", [](double t) { return t > 0.4 ? kNaN : (t - 1) * (t - 1); },
       [](double t) { return t > 0.4 ? kNaN : 2 * (t - 1); }, 0.4},
      {"nearly flat", [](double t) { return 1e-6 * (t - 50) * (t - 50); }, [](double t) { return 2e-6 * (t - 50); },
       inf},
      {"quartic", [](double t) { return std::pow(t - 3, 4) + t; }, [](double t) { return 4 * std::pow(t - 3, 3) + 1; },
       inf},
      {"rational", [](double t) { return -t / (t * t + 2); },
       [](double t) { return (t * t - 2) / ((t * t + 2) * (t * t + 2)); }, inf},
      {"quintic", [](double t) { return std::pow(t + 0.004, 5) - 2 * std::pow(t + 0.004, 4); },
       [](double t) { return 5 * std::pow(t + 0.004, 4) - 8 * std::pow(t + 0.004, 3); }, inf},
      {"wavy", [](double t) { return 2 - t - 0.03 * std::sin(20 * t) + 0.05 * t * t; },
       [](double t) { return -1 - 0.6 * std::cos(20 * t) + 0.1 * t; }, inf},
  };
  for (const Type type : {Type::WOLFE, Type::STRONG_WOLFE, Type::GOLDSTEIN, Type::ARMIJO}) {
    for (const bool first : {false, true}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(EnumWrapper<Type>(type).toString()) + " / " + c.name + (first ? " / first" : ""));
        // A new search for each case keeps the approximate mode of an earlier one from loosening
        // the rule under test.
        auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), first);
        FunctionLine line(c.f, c.df);
        const double f0 = c.f(0), g0 = c.df(0);
        double x = 0, v = f0, s = g0;
        const auto status = search->search(x, v, s, line, false);
        // The minimum of the function that turns NaN beyond 0.4 lies at 1, out of reach, so a
        // search may stop at the edge of the finite region instead of meeting its rule.
        ASSERT_TRUE(status == S::SUCCESS || status == S::NAN_INF_BOUNDARY) << status.toString();
        EXPECT_GT(x, 0);
        EXPECT_LT(x, c.nanBeyond);
        // Exact equality is meant: the value handed back must be the one computed at the returned
        // coordinate, not one left from another trial.
        EXPECT_EQ(v, c.f(x));
        EXPECT_LT(v, f0);
        // A stop at the NaN edge promises only a finite point with a lower value; the inequalities
        // below hold for a success.
        if (status != S::SUCCESS) continue;
        // Sufficient decrease at c1 (Goldstein may use a diminished constant, never more).
        EXPECT_LE(v, f0 + c1() * x * g0);
        if (type == Type::GOLDSTEIN) {
          // For the convex case, with f0 = 4 and slope −4, this lower line admits x from about
          // 0.48, and the decrease test above admits x up to about 3.75.
          EXPECT_GE(v, f0 + c2() * x * g0);
        }
        if (type == Type::WOLFE) {
          EXPECT_GE(c.df(x), c2() * g0);
        }
        if (type == Type::STRONG_WOLFE) {
          // For the convex case |2(x − 2)| ≤ 3.52 gives x from about 0.24 to 3.76; the plain Wolfe
          // test above keeps only the lower end.
          EXPECT_LE(std::fabs(c.df(x)), c2() * std::fabs(g0));
        }
        if (type == Type::WOLFE || type == Type::STRONG_WOLFE) {
          EXPECT_TRUE(search->resultSlopeValid);
          EXPECT_EQ(s, c.df(x));
        }
      }
    }
  }
}

TEST(LineSearchImprove, FirstTrialWithoutAnalyticSlopeUsesAMeasuredOne) {
  // The line has a derivative but declares it not analytic, which is what makes the search measure
  // the slope at the first trial by differencing. That slope is therefore compared with a
  // tolerance.
  struct Framed : FunctionLine {
    using FunctionLine::FunctionLine;
    bool hasAnalyticDerivative() const override { return false; }
  } line([](double t) { return (t - 2) * (t - 2) + 1; }, [](double t) { return 2 * (t - 2); });
  auto search = LineSearchInterfaceFactory::create(Type::WOLFE, lineSearchOptions(), true);
  double x = 0, v = 5, s = -4;
  EXPECT_EQ(search->search(x, v, s, line, false).value(), S::SUCCESS);
  ASSERT_TRUE(search->firstTrialEvaluated);
  // The first trial is |5| / |−4| = 1.25: slope 2·(1.25 − 2) there.
  EXPECT_NEAR(search->firstTrialSlope, -1.5, 1e-5);
  EXPECT_GE(2 * (x - 2), 0.879984093944516 * -4);
  EXPECT_LE(v, 5 + 0.0635654519882309 * x * -4);
}

TEST(LineSearchImprove, RandomScaledFunctionsFromEitherSide) {
  // f(x) = a·(x − m)² + q·(x − m)⁴ + b from x0 on either side of m, over many scales.
  std::mt19937 engine(11);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const Type type : {Type::WOLFE, Type::STRONG_WOLFE, Type::GOLDSTEIN, Type::ARMIJO}) {
    auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), false);
    for (int k = 0; k < 200; ++k) {
      // The factor a spans 1e-3 to 1e3, the quartic term is absent in about half the cases, and
      // the start lies 0.01 to 100 away from m on either side.
      const double a = std::pow(10, 6 * unit(engine) - 3), q = unit(engine) < 0.5 ? 0 : a * unit(engine);
      const double m = 20 * unit(engine) - 10, b = 200 * unit(engine) - 100;
      const double x0 = m + (unit(engine) < 0.5 ? -1 : 1) * std::pow(10, 4 * unit(engine) - 2);
      auto f = [=](double x) { return a * (x - m) * (x - m) + q * std::pow(x - m, 4) + b; };
      auto df = [=](double x) { return 2 * a * (x - m) + 4 * q * std::pow(x - m, 3); };
      FunctionLine line(f, df);
      search->reset();  // each case a first search: the exact rules hold
      double x = x0, v = f(x0), s = df(x0);
      const double f0 = v, g0 = s;
      const auto status = search->search(x, v, s, line, false);
      SCOPED_TRACE(std::string(EnumWrapper<Type>(type).toString()) + " case " + std::to_string(k));
      // Gains can be tiny against the offset: a = 1e-3 at distance 0.01 leaves 1e-7 to win on a
      // value of up to about 100. No change is therefore allowed, but then x must be exactly the
      // start.
      ASSERT_TRUE(status == S::SUCCESS || status == S::NO_CHANGE) << status.toString();
      EXPECT_EQ(v, f(x));
      if (status == S::NO_CHANGE) {
        EXPECT_EQ(x, x0);
        continue;
      }
      // The step keeps its sign. Right of m the slope is positive and the step negative, so
      // step·g0 is negative from either side and the value limits need no mirroring.
      const double step = x - x0;
      EXPECT_LT(v, f0);
      EXPECT_LE(v, f0 + 0.0635654519882309 * step * g0);
      const double orientation = step > 0 ? 1 : -1;
      if (type == Type::WOLFE) {
        // Multiplying by the orientation gives slopes along the direction of travel. Going left
        // from a slope of 6, the test reads −df(x) ≥ −0.88·6, so df(x) may be at most about 5.28.
        EXPECT_GE(df(x) * orientation, 0.879984093944516 * g0 * orientation);
      }
      if (type == Type::STRONG_WOLFE) {
        EXPECT_LE(std::fabs(df(x)), 0.879984093944516 * std::fabs(g0));
      }
      if (type == Type::GOLDSTEIN) {
        EXPECT_GE(v, f0 + 0.879984093944516 * step * g0);
      }
    }
  }
}

TEST(LineSearchImprove, SearchesDownhillInTheCallersOrientation) {
  for (const Type type : {Type::WOLFE, Type::ARMIJO}) {
    auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), false);
    // Minimum at 1 from x0 = 4: the search goes down the line.
    FunctionLine line([](double t) { return (t - 1) * (t - 1); }, [](double t) { return 2 * (t - 1); });
    double x = 4, v = 9, s = 6;
    EXPECT_EQ(search->search(x, v, s, line, false).value(), S::SUCCESS);
    EXPECT_LT(x, 4);
    EXPECT_LT(v, 9);
    // Although the search runs toward smaller coordinates, slopes come back as derivatives in the
    // caller's coordinate: the start slope stays +6, and the result is not negated.
    EXPECT_EQ(s, 2 * (x - 1));
    EXPECT_EQ(search->resultSlope, s);
    EXPECT_EQ(search->startSlope, 6);
  }
}

TEST(LineSearchImprove, DegenerateStarts) {
  {
    // A Wolfe rule needs a derivative: nothing is evaluated.
    TraceRecorder trace;
    auto search = LineSearchInterfaceFactory::create(Type::WOLFE, lineSearchOptions(), true);
    FunctionLine line([](double t) { return t * t; });
    double x = 1, v = 1, s = 2;
    // The slope passed in does not stand in for a derivative: the line reports that it has none,
    // and x is left as it was.
    EXPECT_EQ(search->search(x, v, s, line, false).value(), S::INVALID_PROBLEM);
    EXPECT_EQ(line.values, 0);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(trace.containing("Invalid problem, it MUST have gradient").size(), 1U);
  }
  for (const Type type : {Type::WOLFE, Type::GOLDSTEIN}) {
    // A flat start: no move.
    TraceRecorder trace;
    auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), false);
    FunctionLine line([](double t) { return 1 + t * t; }, [](double t) { return 2 * t; });
    double x = 0, v = 1, s = 0;
    EXPECT_EQ(search->search(x, v, s, line, false).value(), S::NO_CHANGE);
    EXPECT_EQ(x, 0);
    // The decision rests on the zero start slope alone, before any trial is evaluated.
    EXPECT_EQ(line.values, 0);
    EXPECT_EQ(trace.containing("Cannot improve because of vanishing gradient").size(), 1U);
  }
  {
    // Start on the end of the line, slope pointing out: the trial is clamped onto x0.
    TraceRecorder trace;
    auto search = LineSearchInterfaceFactory::create(Type::ARMIJO, lineSearchOptions(), false);
    FunctionLine line([](double t) { return -t; }, [](double) { return -1.0; }, -5, 2);
    double x = 2, v = -2, s = -1;
    // The ratio 2 / 1 puts the trial at 4, and clamping to the end at 2 leaves a step of zero, so
    // there is nothing to test.
    EXPECT_EQ(search->search(x, v, s, line, false).value(), S::NO_CHANGE);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(trace.containing("Cannot improve because of boundary").size(), 1U);
  }
}

TEST(LineSearchImprove, ReachingTheEndOfTheLineIsBoundary) {
  for (const Type type : {Type::WOLFE, Type::STRONG_WOLFE, Type::GOLDSTEIN, Type::ARMIJO}) {
    SCOPED_TRACE(EnumWrapper<Type>(type).toString());
    auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), false);
    // Decreasing all the way to the end at 3; the first trial is clamped there.
    FunctionLine line([](double t) { return 10 - t; }, [](double) { return -1.0; }, 0, 3);
    double x = 0, v = 10, s = -1;
    // The ratio 10 / 1 = 10 is cut to 3. Armijo's decrease already holds there, 7 being below 10 −
    // 0.19, yet the status must still report the end of the line and not a success.
    EXPECT_EQ(search->search(x, v, s, line, false).value(), S::BOUNDARY);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(v, 7);
  }
}

TEST(LineSearchImprove, SuggestedStepIsTestedFirstWhenAsked) {
  for (const Type type : {Type::WOLFE, Type::ARMIJO}) {
    auto search = LineSearchInterfaceFactory::create(type, lineSearchOptions(), false);
    FunctionLine line([](double t) { return (t - 1) * (t - 1); }, [](double t) { return 2 * (t - 1); });
    line.suggest(1.0);  // the exact minimiser
    double x = 0, v = 1, s = -2;
    EXPECT_EQ(search->search(x, v, s, line, true).value(), S::SUCCESS);
    EXPECT_EQ(x, 1.0);
    // Without the suggestion the first trial would be the ratio 1 / 2 = 0.5, so a first visit at 1
    // shows that the suggested step was used.
    EXPECT_EQ(line.visited.front(), 1.0);
  }
}

TEST(LineSearchImprove, RepeatedStartValuesSwitchWolfeToTheApproximateRuleUntilReset) {
  auto search = LineSearchInterfaceFactory::create(Type::WOLFE, lineSearchOptions(), false);
  auto* improve = dynamic_cast<LineSearchImprove*>(search.get());
  FunctionLine line([](double t) { return 100 + (t - 1) * (t - 1); }, [](double t) { return 2 * (t - 1); });
  double x = 0, v = 101, s = -2;
  search->search(x, v, s, line, false);
  EXPECT_FALSE(improve->approximateMode());
  x = 0, v = 101, s = -2;  // the same start value again
  search->search(x, v, s, line, false);
  // An unchanged start value between two calls means the last search gained nothing for the
  // caller, and the second call turns the approximate rule on. The mode outlives the call and ends
  // with reset.
  EXPECT_TRUE(improve->approximateMode());
  search->reset();
  EXPECT_FALSE(improve->approximateMode());
}

TEST(LineSearchImprove, ExhaustedWolfeSearchIsRerunWithTheApproximateRule) {
  TraceRecorder trace;
  auto options = lineSearchOptions();
  // One iteration is meant to run out under the exact rule, which triggers the second run within
  // the same search call.
  options->setValue(P + "maximal_iterations", 1);
  auto search = LineSearchInterfaceFactory::create(Type::WOLFE, options, false);
  auto* improve = dynamic_cast<LineSearchImprove*>(search.get());
  // From 0 with value 0 the first trial is tiny: one iteration cannot bracket the minimum.
  FunctionLine line([](double t) { return -t / (t * t + 2); },
                    [](double t) { return (t * t - 2) / ((t * t + 2) * (t * t + 2)); });
  double x = 0, v = 0, s = -0.5;
  const auto status = search->search(x, v, s, line, false);
  // The mode is still on after the call returns, so later searches with this object would start
  // with the approximate rule.
  EXPECT_TRUE(improve->approximateMode());
  EXPECT_EQ(trace.containing("*** LINE SEARCH FAILED WITH NORMAL WOLFE RULES ***").size(), 1U);
  EXPECT_EQ(trace.containing("*** ENFORCING USAGE OF APPROXIMATE WOLFE RULES ***").size(), 1U);
  // The rerun's point is one the approximate rule admits: no higher than the start, with the
  // slope bound (2c1 − 1)·φ'(0).
  if (status == S::SUCCESS) {
    EXPECT_EQ(v, -x / (x * x + 2));
    EXPECT_LE(v, 0);
    // The limit is (0.127 − 1)·(−0.5), about 0.436, so a moderately rising slope is admitted.
    EXPECT_LE(s, (2 * 0.0635654519882309 - 1) * -0.5);
  } else {
    // If the rerun finds no acceptable point either, the caller gets its start coordinate back.
    EXPECT_EQ(status.value(), S::NO_CHANGE);
    EXPECT_EQ(x, 0);
  }
}

TEST(LineSearchImprove, IterationLimitZeroStopsTheFirstCheck) {
  auto options = lineSearchOptions();
  options->setValue(P + "maximal_iterations", 0);
  options->setValue(P + "polynomial_interpolation_enabled", false);
  auto search = LineSearchInterfaceFactory::create(Type::ARMIJO, options, false);
  // The first trial (10) is far too long: backtracking is needed and stops at once.
  FunctionLine line([](double t) { return 1 + (t - 0.01) * (t - 0.01); }, [](double t) { return 2 * (t - 0.01); });
  // The ratio 1.0001 / 0.02 is about 50 and is capped at 10, where the function is about 100.8.
  // That fails the decrease test, and with no iterations allowed the search must report the limit
  // instead of shortening the step.
  double x = 0, v = 1.0001, s = -0.02;
  const auto status = search->search(x, v, s, line, false);
  EXPECT_EQ(status.value(), S::MAXIMAL_ITERATIONS_REACHED);
}

}  // namespace
}  // namespace qx::opt
