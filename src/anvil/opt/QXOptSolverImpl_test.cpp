#include "anvil/opt/QXOptSolverImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "anvil/opt/Markers.h"
#include "anvil/opt/ResponseCache.h"
#include "anvil/opt/SampleIterator.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "opt/common/OptException.h"
#include "opt/common/LoggerManager.h"
#include "opt/solverapi/OptimizationManagerInterface.h"
#include "opt/solverapi/SolveSettings.h"
#include "toolbox/exception/Exception.h"

namespace qxopt = qv::k4core::qxopt;
using qv::toolbox::options::OptionsMap;
using qv::toolbox::options::OptionValue;
using VT = qxopt::details::VariableType;

namespace {

struct Lines {
  std::vector<std::pair<int, std::string>> lines;
};

std::unique_ptr<QXOptSolverImpl> makeSolver(Lines& lines) {
  auto s = std::make_unique<QXOptSolverImpl>(&lines);
  s->logThreshold = 0;
  s->setLogger([](int level, const char* text, void* data) -> short {
    static_cast<Lines*>(data)->lines.emplace_back(level, text);
    return 1;
  });
  return s;
}

bool logged(const Lines& l, const std::string& text) {
  for (const auto& line : l.lines)
    if (line.second == text) return true;
  return false;
}

void define(QXOptSolverImpl& s, std::vector<std::vector<double>> bounds, std::vector<OptionsMap> hints) {
  std::unordered_set<std::vector<double>, qxopt::details::VectorHasher> none;
  s.setVariables(bounds, {}, hints, 0, {}, none);
}

TEST(SolverVariables, DeriveResolutionsFromTheirLevels) {
  Lines l;
  auto s = makeSolver(l);
  std::vector<OptionsMap> hints(3);
  hints[0]["@QX/VariableType"] = OptionValue(std::string("Discrete"));
  hints[1]["@QX/VariableType"] = OptionValue(std::string("Stepped"));
  hints[1]["@QX/Resolution"] = OptionValue(std::string("0.5"));
  hints[2]["@QXOpt/Tolerance"] = OptionValue(std::string("0.05"));
  hints[2]["@QX/Resolution"] = OptionValue(std::string("0.1"));
  define(*s, {{0, 1, 3}, {0, 1, 2}, {0, 1}}, hints);
  EXPECT_DOUBLE_EQ(s->resolutions[0], 1.25);
  EXPECT_DOUBLE_EQ(s->tolerances[0], 0.99);
  EXPECT_TRUE(s->rankedDiscreteLevels.empty());
  EXPECT_DOUBLE_EQ(s->resolutions[1], 0.5);
  EXPECT_TRUE(logged(l,
                     "The value of the hint @QX/Resolution of `Stepped` variable #1 is less than minimal step "
                     "between allowed levels: 0.5 < 0.99."));
  EXPECT_TRUE(logged(l,
                     "`Continuous` variable #2 has invalid combination of hints. Value of the @QX/Tolerance (0.05) "
                     "must be greater than or equal to the value of @QX/Resolution (0.1)"));
  EXPECT_TRUE(logged(l,
                     "Hint name `@QXOpt/Tolerance` is deprecated. Use `@QX/Tolerance` instead. First encounter is "
                     "variable[2]."));
  s->describeVariables(1);
  EXPECT_TRUE(logged(l, "  - x0: discrete {0, 1, 3}"));
  EXPECT_TRUE(logged(l, "  - x2:  in [0, 1] range, Tolerance = 0.05, Resolution = 0.1"));
}

TEST(SolverVariables, RankedDiscreteVariablesAreIntegersOverTheirRanks) {
  Lines l;
  auto s = makeSolver(l);
  std::vector<OptionsMap> hints(1);
  hints[0]["@QX/VariableType"] = OptionValue(std::string("Discrete"));
  std::unordered_set<std::vector<double>, qxopt::details::VectorHasher> none;
  s->setVariables({{5, 1, 2}}, {5.0}, hints, 0, {}, none);
  // A ranked variable (levels 5, 1, 2 by ascending value: positions 1, 2, 0).
  s->rankedDiscreteLevels[0] = {{1, 2, 0}, {5, 1, 2}};
  double x = -1;
  EXPECT_TRUE(s->defineInitialGuess(&x));
  EXPECT_EQ(x, 2.0);
  int32_t type = -1;
  s->defineVariablesTypes(&type);
  EXPECT_EQ(type, 1);
  double lo = -1, up = -1;
  s->defineBounds(&lo, &up);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(up, 2.0);
  s->initialGuess[0] = 7.0;
  EXPECT_THROW(s->defineInitialGuess(&x), qv::toolbox::exception::InvalidProblem);
}

TEST(SolverVariables, FrozenVariablesReportIgnoredHints) {
  Lines l;
  auto s = makeSolver(l);
  std::vector<OptionsMap> hints(1);
  hints[0]["@QX/FixedValue"] = OptionValue(std::string("2"));
  hints[0]["@QX/Resolution"] = OptionValue(std::string("0.1"));
  define(*s, {{0, 5}}, hints);
  EXPECT_EQ(s->variableBounds[0], (std::vector<double>{2, 2}));
  EXPECT_EQ(s->lowerBounds[0], 2);
  EXPECT_TRUE(logged(l, "Hint @QX/Resolution of a `Continuous` variable #0 ignored, because variable is \"frozen\"."));
}

TEST(SolverLog, AppenderMapsLevelsAndTrimsLines) {
  Lines l;
  auto s = makeSolver(l);
  s->append(qx::opt::LoggingLevelEnum::Trace, "  trace line \t");
  s->append(qx::opt::LoggingLevelEnum::Debug, "debug");
  s->append(qx::opt::LoggingLevelEnum::Fatal, "fatal");
  ASSERT_EQ(l.lines.size(), 3u);
  EXPECT_EQ(l.lines[0], std::make_pair(0, std::string("trace line")));
  EXPECT_EQ(l.lines[1].first, 0);
  EXPECT_EQ(l.lines[2].first, 4);
}

TEST(SolverLog, AFatalStatusStaysAndLaterErrorsAreLogged) {
  Lines l;
  auto s = makeSolver(l);
  s->setError(3, "first");
  s->setError(6, "second");
  s->setError(3, "third");
  EXPECT_EQ(s->status, 6);
  EXPECT_EQ(s->statusMessage, "second");
  EXPECT_TRUE(logged(l,
                     "Got new error (status = 3, message = third) in after fatal one (status = 6, message = "
                     "second)"));
}

TEST(SolverLog, AnAppenderThatOutlivesItsSolverDropsItsLines) {
  Lines l;
  {
    auto s = makeSolver(l);
    define(*s, {{0, 1}}, {});
    std::vector<double> none;
    bool started = false;
    EXPECT_THROW((*s)(7, none, none, none, none, none, 0, started), qv::toolbox::exception::WrongUsageException);
    s->endRun();
  }
  const std::size_t before = l.lines.size();
  // The solver detached its appender; a logger of this thread reaches nothing freed.
  auto logger = qx::opt::LoggerManager::getLogger(qx::opt::LoggingFacilityEnum::OptimizationManager);
  qx::opt::logError(logger, std::make_shared<const qx::opt::LoggerData>(), "after the solver");
  EXPECT_EQ(l.lines.size(), before);
}

TEST(SolverProgress, WatcherCallsKeepTheirGapAndForceOvercomesIt) {
  Lines l;
  auto s = makeSolver(l);
  int calls = 0;
  s->setWatcher([&calls](short, short, QXOptSolverImpl*, void*) -> short {
    ++calls;
    return 1;
  });
  s->watcherCallGap = 100000;
  EXPECT_TRUE(s->watch(false, false));
  EXPECT_TRUE(s->watch(false, false));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(s->watch(false, true));
  EXPECT_EQ(calls, 2);
}

// The optimizer asks the stop check under its own locks: the check records a time limit
// (diagnostic, message, flag) without calling the logger, and the line reaches the logger
// once, when the run logs the lines it kept.
TEST(SolverProgress, TheStopCheckKeepsTheTimeLimitLineForTheRun) {
  Lines l;
  auto s = makeSolver(l);
  s->timeLimit = 1;
  s->startClock();
  s->runStartTime -= 2000000000;  // started 2 s ago
  EXPECT_TRUE(s->checkStop(0));
  EXPECT_TRUE(s->checkStop(0));
  EXPECT_TRUE(l.lines.empty());
  EXPECT_EQ(s->stopFlags.load(), uint32_t(QXOptSolverImpl::TimeLimitReached));
  EXPECT_EQ(s->statusMessage, "The time limit has been reached.");
  EXPECT_EQ(s->diagnosticsJSON(), "[[1,\"The time limit has been reached.\"]]");
  s->logDeferredLines();
  s->logDeferredLines();
  ASSERT_EQ(l.lines.size(), 1u);
  EXPECT_EQ(l.lines[0], std::make_pair(2, std::string("The time limit has been reached.")));
}

TEST(SolverProgress, IdenticalDiagnosticsKeepOneRecordWithTheHigherSeverity) {
  Lines l;
  auto s = makeSolver(l);
  s->addDiagnostic(1, "text", false);
  s->addDiagnostic(2, "text", false);
  s->addDiagnostic(1, "other \"quoted\" \xC3\xA9", false);
  EXPECT_EQ(s->diagnosticsJSON(), "[[2,\"text\"],[1,\"other \\\"quoted\\\" \\u00E9\"]]");
}

TEST(FakeResponses, FillRequestedResponsesOnly) {
  qxopt::details::FakeResponses fake(100);
  double points[2] = {0, 0}, responses[4] = {0, 0, 0, 0};
  short requested[4] = {1, 0, 0, 1}, returned[4] = {0, 0, 0, 0};
  EXPECT_EQ(fake(points, responses, requested, nullptr, returned, 2, 1, 2), 1);
  EXPECT_EQ(returned[0], 1);
  EXPECT_EQ(returned[1], 0);
  EXPECT_EQ(returned[3], 1);
  EXPECT_EQ(responses[1], 0.0);
  EXPECT_GE(responses[0], -1.0);
  EXPECT_LE(responses[0], 1.0);
  // The same seed, the same values.
  qxopt::details::FakeResponses again(100);
  double second[4] = {0, 0, 0, 0};
  short back[4] = {0, 0, 0, 0};
  again(points, second, requested, nullptr, back, 2, 1, 2);
  EXPECT_EQ(second[0], responses[0]);
}

TEST(SolverRun, InputScaleFactorsFollowTheGeometricMeanOfTheRanges) {
  Lines l;
  auto s = makeSolver(l);
  define(*s, {{0, 1}, {0, 100}}, {});
  const auto f = s->inputScaleFactors();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_NEAR(f[0], 0.1, 1e-15);
  EXPECT_NEAR(f[1], 10.0, 1e-13);
  define(*s, {{0, 2}, {1, 3}}, {});
  EXPECT_TRUE(s->inputScaleFactors().empty());
}

}  // namespace

namespace {

TEST(SampleIterator, DrawsDoublingBlocksAndClonesReplayFromTheFirstSample) {
  std::vector<unsigned> asked;
  double next = 0;
  auto draw = [&](unsigned count, double* buffer, unsigned dimension, void*) -> short {
    asked.push_back(count);
    for (unsigned k = 0; k < count * dimension; ++k) buffer[k] = next++;
    return 1;
  };
  qxopt::details::QXOptOptimizerSampleIteratorImpl it(2, draw, nullptr);
  for (int k = 0; k < 5; ++k) it.advance();
  EXPECT_EQ(asked, (std::vector<unsigned>{1, 1, 2, 4}));
  EXPECT_EQ(it.capacity(), 8u);
  EXPECT_EQ(it.currentSample(), (std::vector<double>{10, 11}));
  auto clone = std::dynamic_pointer_cast<qxopt::details::QXOptOptimizerSampleIteratorImpl>(it.clone());
  EXPECT_EQ(clone->currentSample(), (std::vector<double>{0, 1}));
  for (int k = 0; k < 5; ++k) clone->advance();
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_EQ(clone->currentSample(), it.currentSample());
}

TEST(SampleIterator, AFailingCallbackStopsTheRun) {
  auto fail = [](unsigned, double*, unsigned, void*) -> short { return 0; };
  EXPECT_THROW(qxopt::details::QXOptOptimizerSampleIteratorImpl(1, fail, nullptr),
               qx::opt::ExternalInterruptionException);
  EXPECT_THROW(qxopt::details::QXOptOptimizerSampleIteratorImpl(1, {}, nullptr),
               qv::toolbox::exception::WrongUsageException);
}

}  // namespace

namespace {

TEST(SolverResponses, AliasHintsAreConsumedWithTheirDeprecationAndTheObjectiveKindIsIgnored) {
  Lines l;
  auto s = makeSolver(l);
  define(*s, {{0, 1}}, {});
  std::vector<OptionsMap> hints(3);
  hints[0]["@QX/ObjectiveType"] = OptionValue(std::string("Minimize"));
  hints[1]["@QXOpt/EvaluationLimit"] = OptionValue(std::string("3"));
  hints[2]["@QXOpt/NoiseLevel"] = OptionValue(std::string("0.5"));
  hints[2]["@QXOpt/ConstraintType"] = OptionValue(std::string("ChanceConstraint"));
  hints[2]["@QXOpt/ConstraintAlpha"] = OptionValue(std::string("0.05"));
  s->setResponses({}, 2, {-1.0}, {1.0}, hints, false, false, {}, {}, {}, {});
  EXPECT_EQ(s->evaluationLimits[1], 3);
  EXPECT_DOUBLE_EQ(s->noiseLevels[2], 0.5);
  EXPECT_EQ(s->constraintTypes[0], 1);
  EXPECT_DOUBLE_EQ(s->constraintAlphas[0], 0.05);
  EXPECT_TRUE(logged(l,
                     "Hint name `@QXOpt/EvaluationLimit` is deprecated. Use `@QX/EvaluationLimit` instead. First "
                     "encounter is objective[1]."));
  EXPECT_TRUE(logged(l,
                     "Hint name `@QXOpt/NoiseLevel` is deprecated. Use `@QX/NoiseLevel` instead. First encounter is "
                     "constraint[2]."));
  EXPECT_TRUE(logged(l, "Objective[0]: the hint @QX/ObjectiveType has no effect and is ignored."));
  s->describeProblem();
  EXPECT_TRUE(logged(l, "  - c0: Generic, ChanceConstraint, Alpha=0.05, Cheap, -1 <= c0 <= 1"));
}

TEST(SolverResponses, LinearFormsNameTheirVariables) {
  Lines l;
  auto s = makeSolver(l);
  define(*s, {{0, 1}, {0, 1}}, {});
  std::vector<OptionsMap> hints(2);
  hints[1]["@QXOpt/LinearityType"] = OptionValue(std::string("Linear"));
  hints[1]["@QXOpt/LinearParameterVector"] = OptionValue(std::string("[2, -1, 3]"));
  s->setResponses({}, 1, {-HUGE_VAL}, {0.0}, hints, false, false, {}, {}, {}, {});
  s->describeProblem();
  EXPECT_TRUE(logged(l, "  - c0: Linear, Cheap, 2*x0+3-x1 <= 0"));
}

}  // namespace

namespace {

TEST(SolverEvaluationByCache, PutsTheCallersVariablesBackWhateverWasFrozenOrClamped) {
  Lines l;
  auto s = makeSolver(l);
  define(*s, {{5, 5}, {0, 1}, {-HUGE_VAL, HUGE_VAL}}, {});
  std::vector<OptionsMap> noHints;
  s->setResponses({}, 1, {}, {}, noHints, false, false, {}, {}, {}, {});
  s->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  double record[2][4] = {{5, 0.25, 1e39, 7}, {5, 0.5, -1e39, 8}};
  // Before a validated run nothing is touched.
  s->evaluateByCache(&record[0][0], 2);
  s->validated = true;
  s->evaluateByCache(&record[0][0], 2);
  EXPECT_EQ(record[0][0], 5);
  EXPECT_EQ(record[0][1], 0.25);
  EXPECT_EQ(record[0][2], 1e39);
  EXPECT_EQ(record[1][2], -1e39);
  EXPECT_EQ(record[1][3], 8);
}

}  // namespace

namespace {

// Batches of an expensive objective are filled up to the responses' scalability; the
// caller's evaluate callback sets that option as a run goes on, and the next batch follows.
TEST(SolverEvaluation, BatchesFollowTheOptionsThatACallbackSets) {
  struct Calls {
    QXOptSolverImpl* solver = nullptr;
    std::vector<unsigned> counts;
    std::vector<const char*> settings;  // the scalability each call sets, or null
  } calls;
  auto s = std::make_unique<QXOptSolverImpl>(&calls);
  calls.solver = s.get();
  define(*s, {{0, 1}}, {});
  std::vector<OptionsMap> hints(1);
  hints[0]["@QXOpt/EvaluationCostType"] = OptionValue(std::string("Expensive"));
  s->setResponses(
      [](double* points, double* responses, short* requested, void* data, short* returned, unsigned count,
         unsigned width, unsigned m) -> short {
        auto& c = *static_cast<Calls*>(data);
        const std::size_t call = c.counts.size();
        c.counts.push_back(count);
        if (call < c.settings.size() && c.settings[call])
          c.solver->optionsManager->setOption("QXOpt/ResponsesScalability", c.settings[call]);
        for (unsigned k = 0; k < count * m; ++k)
          if (requested[k]) {
            responses[k] = points[(k / m) * width];
            returned[k] = 1;
          }
        return 1;
      },
      1, {}, {}, hints, false, false, {}, {}, {}, {});
  s->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  s->responseCache = std::make_unique<qxopt::details::ResponseCache>(1, 1, 1e-14);
  calls.settings = {"3", nullptr, "2", "1"};
  for (int b = 0; b < 5; ++b) {
    double x = 0.1 * (b + 1), f = 0;
    QXOptSolverImpl::EvaluationRequest rq;
    rq.x = &x;
    rq.out[0] = &f;
    EXPECT_TRUE(s->evaluateBatch({rq}, nullptr, false));
    EXPECT_EQ(f, x);
  }
  EXPECT_EQ(calls.counts, (std::vector<unsigned>{1, 3, 3, 2, 1}));
}

// The optimizer asks for the objective and for the constraint of a point in two requests;
// the first call of the callback asks for the cheap constraint as well, so that the second
// request is answered from the cache. An expensive constraint is asked for only when it is
// needed, and a constraint that the callback leaves out of its answer is no failure of the
// request that did not need it: it is asked for again later.
TEST(SolverEvaluation, APointSentForItsObjectiveBringsItsCheapConstraintAlong) {
  struct Case {
    const char* cost;
    bool answersAll;  // the callback answers every response it is asked for, else only the objective at first
    std::vector<std::vector<short>> rows;  // the requested row (objective, constraint) of each call
  };
  const Case cases[] = {
      {"Cheap", true, {{1, 1}}},
      {"Expensive", true, {{1, 0}, {0, 1}}},
      {"Cheap", false, {{1, 1}, {0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cost) + (c.answersAll ? ", answers all" : ", answers the objective first"));
    struct Calls {
      bool answersAll;
      std::vector<std::vector<short>> rows;
    } calls{c.answersAll, {}};
    auto s = std::make_unique<QXOptSolverImpl>(&calls);
    define(*s, {{0, 1}}, {});
    std::vector<OptionsMap> hints(2);
    hints[1]["@QXOpt/EvaluationCostType"] = OptionValue(std::string(c.cost));
    s->setResponses(
        [](double* points, double* responses, short* requested, void* data, short* returned, unsigned count,
           unsigned width, unsigned m) -> short {
          auto& calls = *static_cast<Calls*>(data);
          for (unsigned q = 0; q < count; ++q) {
            calls.rows.emplace_back(requested + q * m, requested + q * m + 2);
            const double x = points[q * width];
            for (unsigned r = 0; r < 2; ++r)
              if (requested[q * m + r] && (calls.answersAll || r == 0 || calls.rows.size() > 1)) {
                responses[q * m + r] = r == 0 ? x * x : 1 - x;
                returned[q * m + r] = 1;
              }
          }
          return 1;
        },
        1, {0}, {HUGE_VAL}, hints, false, false, {}, {}, {}, {});
    s->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
    s->responseCache = std::make_unique<qxopt::details::ResponseCache>(1, 2, 1e-14);
    double x = 0.25, f = 0, g = 0;
    QXOptSolverImpl::EvaluationRequest objective, constraint;
    objective.x = constraint.x = &x;
    objective.out[0] = &f;
    constraint.out[1] = &g;
    EXPECT_TRUE(s->evaluateBatch({objective}, nullptr, false));
    EXPECT_TRUE(s->evaluateBatch({constraint}, nullptr, false));
    EXPECT_EQ(f, 0.0625);
    EXPECT_EQ(g, 0.75);
    EXPECT_EQ(calls.rows, c.rows);
  }
}

// A design with an undefined objective is reported infeasible (6) when its violation is
// above "QXOpt/ConstraintsTolerance", else undefined (5); each report follows the option as
// it stands, also when a callback changes it between two reports.
TEST(SolverResults, ReportsFollowTheConstraintsTolerance) {
  Lines l;
  auto s = makeSolver(l);
  define(*s, {{0, 1}}, {});
  std::vector<OptionsMap> hints(2);
  s->setResponses({}, 1, {-HUGE_VAL}, {0.0}, hints, false, false, {}, {}, {}, {});
  double x = 0.5, f = std::nan(""), c = 1e-3, psi = 1e-3;
  ::qx::opt::DesignStatus status;
  status.kind = ::qx::opt::DesignStatus::NOT_DOMINATED;
  const ::qx::opt::DesignVectorRef xs{1, &x, nullptr}, fs{1, &f, nullptr}, cs{1, &c, nullptr}, psis{1, &psi, nullptr};
  const auto reported = [&] {
    s->reportIntermediateResults(0, 1, &status, &xs, &fs, &cs, &psis);
    std::lock_guard<std::mutex> lock(s->resultsMutex);
    return s->resultStatuses.size() == 1 ? s->resultStatuses[0] : -1;
  };
  EXPECT_EQ(reported(), 6);
  EXPECT_EQ(reported(), 6);
  s->optionsManager->setOption("QXOpt/ConstraintsTolerance", "1e-2");
  EXPECT_EQ(reported(), 5);
  EXPECT_EQ(reported(), 5);
  s->optionsManager->setOption("QXOpt/ConstraintsTolerance", "1e-4");
  EXPECT_EQ(reported(), 6);
  psi = 1e-5;
  EXPECT_EQ(reported(), 5);
}

// Three designs of two variables, one objective and one constraint, as the optimizer
// reports them (not in the order of their variables).
struct ReportedSet {
  std::vector<int32_t> kinds{1, 0, 2};
  std::vector<double> x{1, 5, 0, 7, 0.5, 1};
  std::vector<double> f{3, 0.0, 4}, fu{0.25, 0.5, 0.75}, c{-1, -2, 1}, psi{0, 0, 0.5};
  bool fCertain = false;  // no objective uncertainties given
};

void deliver(QXOptSolverImpl& s, const ReportedSet& r) {
  const std::size_t n = r.kinds.size();
  std::vector<::qx::opt::DesignStatus> statuses(n);
  std::vector<::qx::opt::DesignVectorRef> xs(n), fs(n), cs(n), psis(n);
  for (std::size_t i = 0; i < n; ++i) {
    statuses[i].kind = r.kinds[i];
    xs[i] = {2, &r.x[2 * i], nullptr};
    fs[i] = {1, &r.f[i], r.fCertain ? nullptr : &r.fu[i]};
    cs[i] = {1, &r.c[i], nullptr};
    psis[i] = {1, &r.psi[i], nullptr};
  }
  s.reportIntermediateResults(0, int32_t(n), statuses.data(), xs.data(), fs.data(), cs.data(), psis.data());
}

// The whole store, every double by its bit pattern.
std::vector<uint64_t> storeBits(QXOptSolverImpl& s) {
  std::lock_guard<std::mutex> lock(s.resultsMutex);
  std::vector<uint64_t> bits(s.resultStatuses.begin(), s.resultStatuses.end());
  for (const auto* m : {&s.resultX, &s.resultF, &s.resultFUncertainty, &s.resultC, &s.resultCUncertainty, &s.resultPsi,
                        &s.resultPsiUncertainty}) {
    bits.push_back(m->size());
    for (double v : *m) {
      uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      bits.push_back(b);
    }
  }
  return bits;
}

std::unique_ptr<QXOptSolverImpl> makeReportedSolver(Lines& l) {
  auto s = makeSolver(l);
  define(*s, {{0, 1}, {0, 10}}, {});
  std::vector<OptionsMap> hints(2);
  s->setResponses({}, 1, {-HUGE_VAL}, {0.0}, hints, false, false, {}, {}, {}, {});
  s->objectiveGradientRows = {0};
  s->responseCache = std::make_unique<qxopt::details::ResponseCache>(2, 3, 1e-14);
  return s;
}

// The optimizer's inner iterations send the same set again and again, and a repeated report
// leaves the store as it is. Whatever differs from the report before (a value down to its
// sign, an uncertainty left out, a status, a design more, what the response cache or the
// variable transformations make of a design) gives the store a fresh solver builds from
// the second report alone.
TEST(SolverResults, AReportAfterAnotherStoresWhatItAloneWouldStore) {
  struct Case {
    const char* change;
    std::function<void(QXOptSolverImpl&, ReportedSet&)> apply;
  };
  const Case cases[] = {
      {"none", [](QXOptSolverImpl&, ReportedSet&) {}},
      {"an objective 0 becomes -0", [](QXOptSolverImpl&, ReportedSet& r) { r.f[1] = -0.0; }},
      {"the objective uncertainties are left out", [](QXOptSolverImpl&, ReportedSet& r) { r.fCertain = true; }},
      {"a violation grows", [](QXOptSolverImpl&, ReportedSet& r) { r.psi[2] = 0.75; }},
      {"a status changes", [](QXOptSolverImpl&, ReportedSet& r) { r.kinds[0] = 2; }},
      {"a design is added",
       [](QXOptSolverImpl&, ReportedSet& r) {
         r.kinds.push_back(1);
         r.x.insert(r.x.end(), {0.25, 2});
         r.f.push_back(6);
         r.fu.push_back(0);
         r.c.push_back(-3);
         r.psi.push_back(0);
       }},
      {"the cache learns an infinite gradient of the converged design",
       [](QXOptSolverImpl& s, ReportedSet&) {
         qxopt::details::ResponseCache::Transaction t(*s.responseCache, 1);
         auto& p = t.record(0);
         p.key = {0, 7};
         p.values[2] = HUGE_VAL;
         p.flags[2] = 1;
       }},
      {"the first variable is scaled",
       [](QXOptSolverImpl& s, ReportedSet&) {
         s.inputScales = {2, 1};
       }},
      {"the first variable is given levels",
       [](QXOptSolverImpl& s, ReportedSet&) {
         s.rankedDiscreteLevels[0] = {{1, 0}, {3, 4}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    Lines l;
    auto repeated = makeReportedSolver(l), fresh = makeReportedSolver(l);
    ReportedSet first, second;
    deliver(*repeated, first);
    const std::vector<uint64_t> before = storeBits(*repeated);
    c.apply(*repeated, second);
    deliver(*repeated, second);
    ReportedSet alone;
    c.apply(*fresh, alone);
    deliver(*fresh, alone);
    EXPECT_EQ(storeBits(*repeated), storeBits(*fresh));
    // Each change is one the store shows.
    if (std::string(c.change) != "none") {
      EXPECT_NE(storeBits(*fresh), before);
    }
  }
}

TEST(SolverRunReport, WritesTheRecordsOfTheRun) {
  Lines l;
  auto s = makeSolver(l);
  EXPECT_EQ(s->miscellanyJSON(), "");
  s->runContext = std::make_unique<::qx::opt::SolveSettings>(qxopt::details::runRegistry());
  EXPECT_EQ(s->miscellanyJSON(), "{\"_details\":{}}");
  auto misc = std::make_shared<::qx::opt::Miscellany>();
  misc->setDoEbudgetSchedule(40, true);
  s->runContext->miscellany.get() = misc;
  EXPECT_EQ(s->miscellanyJSON(), "{\"_details\":{\"DoE\":{\"N_doe\":40,\"fixed_externally\":true}}}");
}

}  // namespace

namespace {

TEST(SolverRun, ALevelMapUnderALinearResponseGivesWayToAResolution) {
  Lines l;
  auto s = makeSolver(l);
  std::vector<OptionsMap> vh(2);
  vh[1]["@QX/VariableType"] = OptionValue(std::string("Discrete"));
  define(*s, {{0, 1}, {0, 1, 1.01, 10}}, vh);
  std::vector<OptionsMap> rh(2);
  rh[1]["@QXOpt/LinearityType"] = OptionValue(std::string("Linear"));
  rh[1]["@QXOpt/LinearParameterVector"] = OptionValue(std::string("[1, 2, 0]"));
  s->setResponses({}, 1, {-1.0}, {1.0}, rh, false, false, {}, {}, {}, {});
  // A level map (as a caller's irregular levels may carry) over a variable a linear
  // response depends on: the levels get a resolution and the response stays linear.
  s->rankedDiscreteLevels[1] = {{0, 1, 2, 3}, {0, 1, 1.01, 10}};
  std::vector<double> none;
  bool started = false;
  EXPECT_THROW((*s)(7, none, none, none, none, none, 0, started), qv::toolbox::exception::WrongUsageException);
  s->endRun();
  EXPECT_TRUE(s->rankedDiscreteLevels.empty());
  EXPECT_EQ(s->linearityTypes[1], 0);
  EXPECT_DOUBLE_EQ(s->tolerances[1], 0.99 * (1.01 - 1.0));
}

}  // namespace

TEST(SolverRunMessage, ComposesTheErrorTextsWithoutALeadingSeparator) {
  using R = ::qx::opt::DiagnosticRecord;
  const struct {
    std::vector<R> records;
    std::string message;
  } cases[] = {
      {{R{2, "\nFATAL: UNKNOWN internal error: solver failure!\n"}}, "FATAL: UNKNOWN internal error: solver failure!"},
      {{R{2, "OptimizationManager:\n  No solver ."}}, "No solver!"},
      {{R{2, "second. "}, R{1, "a warning"}, R{2, "first\nline"}}, "first: line. second!"},
      {{R{1, "only a warning"}}, "only a warning"},
      // Without an error the last warning speaks, cleaned like an error; information alone
      // makes no message.
      {{R{1, "an early warning"}, R{1, "OptimizationManager: \nGot severe NaN/Inf problems: none\n"}, R{0, "info"}},
       "Got severe NaN/Inf problems: none!"},
      {{R{0, "StochasticSolver: Using globalization intensity 0"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(qxopt::details::finalMessage(c.records), c.message);
}

// The records a message is made of become the run's diagnostics, one by one in the
// message's form: every error, or without any the last warning.
TEST(SolverRunMessage, ItsCausesAreTheRecordsItIsMadeOf) {
  using R = ::qx::opt::DiagnosticRecord;
  const struct {
    std::vector<R> records;
    std::vector<R> causes;
  } cases[] = {
      {{R{2, "second. "}, R{1, "a warning"}, R{2, "OptimizationManager: \nfirst\nline"}},
       {R{2, "second!"}, R{2, "first: line"}}},
      {{R{1, "early"}, R{1, "OptimizationManager: \nlate\n"}, R{0, "info"}}, {R{1, "late!"}}},
      {{R{0, "info"}}, {}},
      {{R{2, "OptimizationManager: \n"}}, {}},
  };
  for (const auto& c : cases) {
    const auto causes = qxopt::details::messageCauses(c.records);
    ASSERT_EQ(causes.size(), c.causes.size());
    for (std::size_t k = 0; k < causes.size(); ++k) {
      EXPECT_EQ(causes[k].severity, c.causes[k].severity);
      EXPECT_EQ(causes[k].message, c.causes[k].message);
    }
  }
}

namespace {

// The falls of a run along one variable x = scale t, f = factor phi(t) + shift, at the steps
// t given, and the slope the run met at the last one: the caller's gradient, or a point a
// step h below it (none when both are absent).
struct FallRun {
  double (*phi)(double);
  double (*dphi)(double);
  std::vector<double> steps;
  double upper;  // the variable's upper bound in t (HUGE_VAL: absent)
  int slope;     // 0 none, 1 the gradient, 2 a point beside
  double share;  // the share expected (NaN: unknown)
};

double linearFall(double t) { return -t; }
double linearSlope(double) { return -1.0; }
double farMinimum(double t) { return (t - 1e12) * (t - 1e12); }
double farMinimumSlope(double t) { return 2 * (t - 1e12); }

double onwardShareOf(const FallRun& run, double factor, double shift, double scale) {
  QXOptSolverImpl::ObjectiveFall fall;
  fall.kept = true;
  for (const double t : run.steps) {
    const double x = scale * t;
    fall.add(factor * run.phi(t) + shift, &x, 1);
  }
  const double last = run.steps.back(), x = scale * last;
  if (run.slope == 1) {
    const double g = factor * run.dphi(last) / scale;
    fall.addGradient(&x, &g, 1);
  } else if (run.slope == 2) {
    const double h = 1e-6 * std::max(1.0, std::fabs(last)), beside = scale * (last - h);
    fall.add(factor * run.phi(last - h) + shift, &beside, 1);
  }
  const double absent = 3.4028234663852886e38;
  const std::vector<double> lower{-absent}, upper{run.upper < absent ? scale * run.upper : absent};
  return fall.onwardShare(lower, upper);
}

}  // namespace

// The slope at the last record against the mean fall: 1 for a fall at a constant rate, near 0
// where a widening search landed on a far minimum, 0 toward a bound, unknown without a slope;
// the same whatever factor or constant the objective carries and whatever the variable's unit.
TEST(SolverObjectiveFall, TheOnwardShareWeighsTheLastSlopeAgainstTheMeanFall) {
  std::vector<double> doubling, landing;
  for (int k = 0; k <= 30; ++k) doubling.push_back(std::ldexp(1.0, k));
  landing = doubling;
  landing.push_back(1e12);
  const FallRun runs[] = {
      {linearFall, linearSlope, doubling, HUGE_VAL, 1, 1.0},
      {linearFall, linearSlope, doubling, HUGE_VAL, 2, 1.0},
      {linearFall, linearSlope, doubling, HUGE_VAL, 0, std::nan("")},
      {linearFall, linearSlope, doubling, 2e9, 1, 0.0},
      {farMinimum, farMinimumSlope, landing, HUGE_VAL, 1, 0.0},
      // The point beside lies 1e-6 of the way back: the slope there is that share of the mean.
      {farMinimum, farMinimumSlope, landing, HUGE_VAL, 2, 1e-6},
  };
  for (std::size_t r = 0; r < sizeof runs / sizeof *runs; ++r)
    for (const double factor : {1e-8, 1.0, 1e8})
      for (const double shift : {0.0, 10.0})
        for (const double scale : {1e-3, 1.0, 1e3}) {
          SCOPED_TRACE(testing::Message()
                       << "run " << r << ", factor " << factor << ", shift " << shift << ", scale " << scale);
          const double share = onwardShareOf(runs[r], factor, shift, scale);
          if (std::isnan(runs[r].share)) {
            EXPECT_TRUE(std::isnan(share));
          } else {
            EXPECT_NEAR(share, runs[r].share, 1e-9);
          }
        }
}

namespace {

// -x0 - x1 falling along x0 = x1 = t at the steps t given, under one constraint c(x) <= bound,
// the slopes at the last point being the caller's gradients (slope 1) or the values a
// difference step beside it along each variable (slope 2); the variables are scale times
// the problem's.
struct ConstrainedFall {
  double (*c)(double, double);
  double (*dc0)(double, double);
  double (*dc1)(double, double);
  double bound;
};

double diagonal(double a, double b) { return a - b; }
double ceiling(double a, double b) { return a + b; }
double one(double, double) { return 1.0; }
double minusOne(double, double) { return -1.0; }

double constrainedShare(const ConstrainedFall& p, const std::vector<double>& steps, int slope, double scale) {
  const double absent = 3.4028234663852886e38;
  QXOptSolverImpl::ObjectiveFall fall;
  fall.kept = true;
  fall.constraintLower = {-absent};
  fall.constraintUpper = {p.bound};
  fall.tolerance = 1e-5;
  const auto add = [&](double a, double b) {
    const double x[2] = {scale * a, scale * b}, c = p.c(a, b);
    fall.add(-a - b, &c, x, 2);
  };
  for (const double t : steps) add(t, t);
  const double t = steps.back(), x[2] = {scale * t, scale * t};
  if (slope == 1) {
    const double g[2] = {-1 / scale, -1 / scale}, a[2] = {p.dc0(t, t) / scale, p.dc1(t, t) / scale};
    fall.addGradient(x, g, 2);
    fall.addConstraintGradients(x, a, 2);
  } else {
    const double h = 1e-6 * std::max(1.0, t);
    add(t - h, t);
    add(t, t - h);
  }
  const std::vector<double> lower(2, -absent), upper(2, absent);
  return fall.onwardShare(lower, upper);
}

}  // namespace

// With a constraint, the onward share counts the move only along what a constraint that holds
// the last record leaves free: a linear fall that ends on the constraint x0 + x1 <= 2^20 has
// nothing left (0), one beside x0 - x1 <= 1, which the falls never near, keeps all of it (1);
// the same with differenced slopes and in any unit of the variables.
TEST(SolverObjectiveFall, AConstraintThatHoldsTheFallsLeavesNoOnwardShare) {
  std::vector<double> doubling;
  for (int k = 0; k <= 20; ++k) doubling.push_back(std::ldexp(1.0, k));
  const ConstrainedFall held{ceiling, one, one, std::ldexp(2.0, 20)};
  const ConstrainedFall beside{diagonal, one, minusOne, 1.0};
  for (const int slope : {1, 2})
    for (const double scale : {1e-3, 1.0, 1e3}) {
      SCOPED_TRACE(testing::Message() << "slope " << slope << ", scale " << scale);
      EXPECT_NEAR(constrainedShare(held, doubling, slope, scale), 0.0, 1e-6);
      EXPECT_NEAR(constrainedShare(beside, doubling, slope, scale), 1.0, 1e-6);
    }
}

// The last falls still grow where each of the last two steps falls at least twice as far as
// the one before, or where the last third of the steps holds half the fall; a run that
// converges, its falls shrinking, a constant fall and fewer than three falls show neither.
TEST(SolverObjectiveFall, TheLastFallsGrowOnlyWhereTheyStillWiden) {
  const auto growing = [](const std::vector<double>& values) {
    QXOptSolverImpl::ObjectiveFall fall;
    fall.kept = true;
    for (std::size_t k = 0; k < values.size(); ++k) {
      const double x = 1e3 * double(k);
      fall.add(values[k], &x, 1);
    }
    return fall.stillGrowing();
  };
  EXPECT_TRUE(growing({0, -2, -12, -62, -312}));
  EXPECT_TRUE(growing({0, -1, -3.7, -10.3, -39.4, -174.6, -200.6, -1335, -1676, -9874, -11140, -68827, -73697}));
  EXPECT_FALSE(growing({10, 5, 2.5, 1.25, 1.2, 1.19}));
  EXPECT_FALSE(growing({0, -2, -12}));
  EXPECT_FALSE(growing({0, -1, -2, -3, -4, -5, -6}));
}
