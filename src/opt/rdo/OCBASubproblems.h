#pragma once
// The sub-problems of the optimal computing budget allocation. Each design of a decision set
// has a reduced rate function I(x) >= 0 over one level (its reduced objective, or its reduced
// constraint) or two (objective, then constraint). For the best design b and a competitor i
// under budget fractions a_b and a_i the pair rate G_i(a_b, a_i) is the infimum of
// a_b I_b(y) + a_i I_i(x) over the points where i looks at least as good as b (its level not
// above b's and, with two levels, its constraint level not above 0); the probability of
// preferring i wrongly decays with it. The fractions that maximize the smallest pair rate and
// the best design's own rate lambda a_b are the solution of ProblemOCBA, solved by a nested
// manager (or, with scores, by a one-variable search over the best design's fraction).
//
// Rates that are NaN, infinite or beyond the optimizer's infinity count as undefined and are
// never used as numbers.

#include "opt/common/UserProblemInterface.h"
#include "opt/rdo/RDOConfig.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qx {
namespace opt {

// What the allocation reads of a reduced rate function: its levels' ranges, the nominal
// level inside each range, and the rate at a point of dimension() levels. Evaluated from
// several threads at once.
class OCBARateFunction {
 public:
  virtual ~OCBARateFunction() = default;
  virtual int dimension() const = 0;
  virtual double lower(int k) const = 0;
  virtual double upper(int k) const = 0;
  virtual double nominal(int k) const = 0;
  virtual double value(const double* point) const = 0;
};

using OCBARateFunctionPtr = std::shared_ptr<const OCBARateFunction>;

namespace ocba {

struct PairRate1D {
  double x;
  double value;
};

// The pair rate of two one-level functions on their common level, searched between the two
// nominal levels; (NaN, NaN) when both fractions are 0 or f is undefined at the ends or the
// midpoint.
PairRate1D pairRate1D(double ab, const OCBARateFunction& b, double ai, const OCBARateFunction& i);
// The pair rate of a one-level best design and a two-level competitor, by a nested solve; 0
// when both fractions are 0, NaN when no admissible point was evaluated. An empty
// configuration means the defaults.
double pairRate2D(double ab, const OCBARateFunctionPtr& b, double ai, const OCBARateFunctionPtr& i,
                  std::shared_ptr<OCBA::Config> config);
// The pair rate of either kind; undefined values become NaN.
double pairRateTask(double ab, const OCBARateFunctionPtr& b, double ai, const OCBARateFunctionPtr& i,
                    bool oneDimensional, const std::shared_ptr<OCBA::Config>& config);
// The smallest rate of the competitor where its level is at most level (and its constraint
// level at most 0); NaN when nothing admissible was evaluated. Stored through out too.
double scoreTask(const OCBARateFunctionPtr& function, double level, double* out,
                 const std::shared_ptr<OCBA::Config>& config);

// Turns the competitors' scores (entries 1 .. n-1; entry 0 is left alone) into weights that
// add up to 1: an undefined score is replaced by the smallest defined one (2^-23 when none is
// defined), each becomes 1 / max(score, 2^-23), then all are divided by their sum.
void scoresToWeights(std::vector<double>& scores);

// The budget sub-problem over the candidates (entry 0 the best design). CHEAP: fractions x
// and an epigraph variable z, minimize z subject to sum x = 1 and every rate + z >= 0.
// EXPENSIVE: fractions only, minimize -min(lambda x_0, G_i). With scores: the best design's
// fraction alone, the rest split by the weights. Every evaluation that improves on the
// incumbent (for CHEAP: a point feasible within 0.001) writes its fractions.
class ProblemOCBA : public UserProblemInterface, public UserProgressInterface {
 public:
  // fractions must hold one entry per rate function and outlive the problem; scores, when
  // given, holds one entry per candidate and is turned into weights (scoresToWeights).
  ProblemOCBA(std::vector<OCBARateFunctionPtr> rates, std::vector<double>* fractions, double alphaBestMinimal,
              double bestRate, std::shared_ptr<OCBA::Config> config, bool cheap, int threadCount,
              std::vector<double>* scores);

  int32_t variablesCount() override;
  void defineBounds(double* lower, double* upper) override;
  bool defineInitialGuess(double* x) override;
  bool querySupport() override { return false; }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* linearity) override;
  void defineObjectivesCosts(int32_t* costs) override;
  int32_t constraintsCount() override;
  void defineConstraintsBounds(double* lower, double* upper) override;
  void defineConstraintsLinearity(int32_t* linearity) override;
  void evaluateObjectives(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;
  void evaluateConstraints(const double* x, double* out, const int32_t* mask, SampleIteratorPtr sample) override;

  void reportIntermediateResults(int32_t, int32_t, const DesignStatus*, const DesignVectorRef*,
                                 const DesignVectorRef*, const DesignVectorRef*, const DesignVectorRef*) override {}
  bool watch(bool = false, bool = false) override { return true; }

  // The incumbent's objective, NaN while there is none.
  double bestObjective() const;

 private:
  int size() const { return static_cast<int>(rates_.size()); }
  // The fractions (a_0, ..., a_{n-1}) the point stands for.
  std::vector<double> fractionsAt(const double* x) const;
  // G_i for i = 1 .. n-1 (index 0 unused).
  std::vector<double> pairRates(const std::vector<double>& a) const;
  void record(double objective, const std::vector<double>& a);

  std::vector<OCBARateFunctionPtr> rates_;
  std::vector<double>* fractions_;
  double alphaBestMinimal_;
  double bestRate_;
  std::shared_ptr<OCBA::Config> config_;
  bool cheap_;
  int threadCount_;
  std::vector<double>* scores_;
  bool oneDimensional_;
  double bestObjective_;
  mutable std::mutex mutex_;
};

// The one-variable search of the scores variant: three-point interpolation steps inside the
// problem's bounds; the best point met, NaN when an end stays undefined.
double minimizeOneVariable(const std::shared_ptr<UserProblemInterface>& problem, double tolerance,
                           int maximalIterations);

}  // namespace ocba
}  // namespace opt
}  // namespace qx
