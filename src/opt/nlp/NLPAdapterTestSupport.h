/*
 * Builds small optimization problems with known answers and the adapter stacks over them, so that
 * tests can compare adapter results with exact values. A query enters at the NLPAdapter, passes
 * through the counting layer where there is one, then through the MOPAdapter and the UserInterface
 * to the problem object, which writes into raw arrays. The stacks are assembled from the bottom
 * up, and the problem must be configured before that wherever its sizes, bounds or linearities
 * matter. Tests keep pointers to the inner layers, so they can read counters or switch a problem's
 * behaviour while the adapters above stay in place.
 */
#pragma once
// Test fixtures of the NLP adapters: a closed-form problem of two objectives and two
// constraints over a box, a multi-objective adapter chain over it, and an adapter that
// passes every question down and counts the evaluations asked of it.

#include "opt/adapter/AdapterTestSupport.h"
#include "opt/common/DesignArchive.h"
#include "opt/common/LightDesignArchive.h"
#include "opt/common/OptionsList.h"
#include "opt/common/Registry.h"
#include "opt/nlp/NLPAdapter.h"
#include "opt/problem/MOPAdapter.h"
#include "opt/problem/UserInterface.h"

#include <atomic>
#include <functional>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qx::opt::testing {

// NaN compares unequal even to itself, so tests have to check for it with std::isnan and not with
// an equality.
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// f0 = (x0 − 1)² + x1², f1 = x0 + 2 x1 (QUADRATIC and LINEAR); c0 = x0 + x1 in [−1, 1],
// c1 = x0 x1 in [−1, 1]; on [−2, 2]², starting at (0.5, 0.5). With analytic set both the
// objectives and the constraints give exact gradients (and the multi-objective adapter
// keeps no archive); otherwise they are differenced.
class TwoObjectives : public UserProblemInterface {
 public:
  // The closed forms and the gradient tables hold two rows, so the constraint count must be 0, 1
  // or 2; a smaller count uses the leading rows only.
  explicit TwoObjectives(bool analytic, int32_t constraints = 2) : analytic(analytic), k(constraints) {}

  // Static and outside the counters, so a test can compute its expected value without disturbing
  // the call counts. At the starting point it gives (0.5, 1.5).
  static Eigen::VectorXd f(const Eigen::VectorXd& x) {
    return vec({std::pow(x[0] - 1, 2) + x[1] * x[1], x[0] + 2 * x[1]});
  }
  static Eigen::VectorXd c(const Eigen::VectorXd& x) { return vec({x[0] + x[1], x[0] * x[1]}); }

  int32_t variablesCount() override { return 2; }
  void defineVariablesTypes(int32_t* t) override { t[0] = t[1] = 0; }
  void defineBounds(double* l, double* u) override {
    l[0] = l[1] = -2;
    u[0] = u[1] = 2;
  }
  bool defineInitialGuess(double* x) override {
    x[0] = x[1] = 0.5;
    return true;
  }
  int32_t objectivesCount() override { return m; }
  void defineObjectivesLinearity(int32_t* l) override {
    // Reads one entry per objective without a bounds check, so linearity must keep at least m
    // entries when a test replaces it.
    for (int32_t j = 0; j < m; ++j) l[j] = linearity[size_t(j)];
  }
  void defineObjectivesTolerances(double* t) override {
    t[0] = 0.1;
    if (m > 1) t[1] = 0.2;
  }
  void defineObjectivesUncertainties(int32_t* u) override {
    for (int32_t j = 0; j < m; ++j) u[j] = uncertain ? 1 : 0;
  }
  bool evaluateObjectivesUncertainty(const double* x, double* out, const int32_t*) override {
    if (!x || !out) return uncertain;  // the layer's question whether there are any
    // The value depends on x0, so an answer taken at the wrong point shows up: x0 = 0.5 gives 0.15
    // and 0.3, x0 = −1 gives 0.2 and 0.4.
    for (int32_t j = 0; j < m; ++j) out[j] = 0.1 * (j + 1) * (1 + std::abs(x[0]));
    return true;
  }
  int32_t constraintsCount() override { return k; }
  void defineConstraintsBounds(double* l, double* u) override {
    for (int32_t j = 0; j < k; ++j) {
      l[j] = cLower;
      u[j] = cUpper;
    }
  }
  void defineConstraintsLinearity(int32_t* l) override {
    // The sum c0 is declared linear with 0; the product c1 gets 2, the same value ClosedForm uses
    // for GENERIC.
    for (int32_t j = 0; j < k; ++j) l[j] = j == 0 ? 0 : 2;
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++objectiveCalls;
    const Eigen::VectorXd v = f(Eigen::Map<const Eigen::VectorXd>(x, 2));
    // The flag is read on every evaluation, so a test can build the adapters on finite values and
    // set it afterwards. Constraint values stay finite.
    for (int32_t j = 0; j < m; ++j) out[j] = nanObjective ? kNaN : v[j];
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    ++constraintCalls;
    const Eigen::VectorXd v = c(Eigen::Map<const Eigen::VectorXd>(x, 2));
    for (int32_t j = 0; j < k; ++j) out[j] = v[j];
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    // The sparsity pattern is written even when no values are wanted. Without analytic gradients
    // it reports zero entries.
    dense(analytic ? m : 0, nonZeros, rows, columns);
    // Leaving before the increment keeps pure pattern queries out of gradientCalls.
    if (!analytic || !values) return;
    ++gradientCalls;
    // Row by row, in the order dense() lays out: first the gradient of f0, then that of f1. At
    // (0.5, 0.5) this is −1, 1, 1, 2. With m = 1 only the first pair is copied.
    const double g[4] = {2 * (x[0] - 1), 2 * x[1], 1, 2};
    std::copy(g, g + 2 * m, values);
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t*, SampleIteratorPtr) override {
    dense(analytic ? k : 0, nonZeros, rows, columns);
    if (!analytic || !values) return;
    // The rows are (1, 1) for the sum and (x1, x0) for the product; at (1.5, −1) the values are 1,
    // 1, −1, 1.5. No counter covers this call.
    const double g[4] = {1, 1, x[1], x[0]};
    std::copy(g, g + 2 * k, values);
  }

  bool analytic;
  int32_t m = 2;
  int32_t k;
  std::vector<int32_t> linearity{1, 0};
  bool nanObjective = false;
  bool uncertain = false;
  // Both constraints share this pair of bounds. Setting it to [−20, −10] leaves no feasible point,
  // since x0 + x1 cannot fall below −4 in the box.
  double cLower = -1, cUpper = 1;
  // Atomic because the thread tests evaluate the problem from several threads at once.
  std::atomic<int> objectiveCalls{0}, constraintCalls{0}, gradientCalls{0};

 private:
  static void dense(int32_t count, int32_t* nonZeros, int32_t* rows, int32_t* columns) {
    *nonZeros = 2 * count;
    // For count = 2 the entries are (0,0), (0,1), (1,0), (1,1). Either index array may be null
    // when the caller wants only the number of entries.
    for (int32_t e = 0; e < 2 * count; ++e) {
      if (rows) rows[e] = e / 2;
      if (columns) columns[e] = e % 2;
    }
  }
};

inline std::shared_ptr<const Registry> registry() {
  // A function-local static is initialized once, even when threads race for it, and the resulting
  // const registry is shared by every options list made here.
  static const auto r = std::make_shared<const Registry>([](Registry& reg) {
    MOPAdapter::registerOptions(reg);
    DesignArchive::registerOptions(reg);
    reg.registerOption<double>("/Convergence/constraints_tolerance", 1e-5);
  });
  return r;
}

// Each call returns a new list, so a value set in one test does not reach another; only the
// registry is shared.
inline std::shared_ptr<OptionsList> options() { return std::make_shared<OptionsList>(registry()); }

// Passes every question to the multi-objective adapter below it and counts the evaluations
// asked of it: the oracle of the cache tests (the layers below keep caches of their own).
class Counting : public MOPAdapterInterface {
 public:
  // The parameter hides the member and has already been moved from, so the bare name would pass a
  // null pointer; this->below is the stored one.
  explicit Counting(std::shared_ptr<MOPAdapter> below) : below(std::move(below)) { setUnderlyingAdapter(this->below); }

  void flushQueries(StatusRecord& record) override { below->flushQueries(record); }
  bool submitQuery(OptimizationManagerInterface* m, ProblemArchiveInterface* a, bool final) override {
    return below->submitQuery(m, a, final);
  }
  void setCurrentDesign(const DesignArchiveEntry& entry, int32_t frame) override {
    below->setCurrentDesign(entry, frame);
  }
  int archiveSize() override { return below->archiveSize(); }
  bool selectArchiveEntries(DesignArchiveEntry& out, std::shared_ptr<DesignArchiveSelectorInterface> s) override {
    return below->selectArchiveEntries(out, std::move(s));
  }
  void visitArchive(std::shared_ptr<DesignArchiveVisitorInterface> v) override { below->visitArchive(std::move(v)); }
  int dimension() override { return below->dimension(); }
  VariableTypesPtr variablesTypes() override { return below->variablesTypes(); }
  EnumWrapper<IntegerRelaxationTypeEnum> integerRelaxationType() override { return below->integerRelaxationType(); }
  VectorPtr lowerBounds() override { return below->lowerBounds(); }
  VectorPtr upperBounds() override { return below->upperBounds(); }
  ConstVectorPtr variablesResolution() override { return below->variablesResolution(); }
  ConstVectorPtr variablesTolerance() override { return below->variablesTolerance(); }
  void setCurrentPoint(const Eigen::VectorXd& x, bool keep, int32_t frame) override {
    below->setCurrentPoint(x, keep, frame);
  }
  ConstVectorPtr currentPoint() override { return below->currentPoint(); }
  int constraintsNumber() override { return below->constraintsNumber(); }
  ConstVectorPtr constraintsLowerTolerances() override { return below->constraintsLowerTolerances(); }
  ConstVectorPtr constraintsUpperTolerances() override { return below->constraintsUpperTolerances(); }
  ConstVectorPtr constraintsLowerBounds() override { return below->constraintsLowerBounds(); }
  ConstVectorPtr constraintsUpperBounds() override { return below->constraintsUpperBounds(); }
  ConstLinearityTypesPtr constraintsLinearity() override { return below->constraintsLinearity(); }
  void evaluateConstraints(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    // Counted before forwarding, so the number says how often the layer above asked, even if a
    // cache below supplies the answer.
    ++constraintCalls;
    below->evaluateConstraints(x, out);
  }
  bool hasConstraintsGradients() override { return below->hasConstraintsGradients(); }
  bool hasAnalyticConstraintsGradients() override { return below->hasAnalyticConstraintsGradients(); }
  bool hasFramedConstraintsGradients() override { return below->hasFramedConstraintsGradients(); }
  void evaluateConstraintsGradients(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& p) override {
    ++constraintGradientCalls;
    below->evaluateConstraintsGradients(x, out, p);
  }
  void pushStateDown() override {}
  // Leaves all outputs as the caller passed them, since this layer holds no state of its own to
  // export.
  void exportState(Eigen::VectorXd&, Eigen::VectorXd&, GradientMatrix&, Eigen::VectorXd&, GradientMatrix&) override {}
  // The source is handed on as it is, so the adapter below exchanges state with the real source
  // and not with this layer.
  void adoptState(AdapterInterface& source) override { below->adoptState(source); }
  // Does nothing, so a frame trust given to this layer stays here, where tests read it.
  void propagateFrameTrust() override {}
  bool tagCachedDesign(const Eigen::VectorXd& x, const Eigen::VectorXd& f, const Eigen::VectorXd& c,
                       const DesignTag& tag, const DiffParameters& p) override {
    // Keeps a copy of the objectives from the latest call, so a test can see in whose terms the
    // values arrived. tagCurrentDesign goes straight below and does not update it.
    taggedObjectives = f;
    return below->tagCachedDesign(x, f, c, tag, p);
  }
  bool tagCurrentDesign(const DesignTag& tag) override { return below->tagCurrentDesign(tag); }
  // Resets the counters of the layers below only. The atomics of this class keep running, so tests
  // compare differences against a value noted earlier.
  void resetEvaluationCounters() override { below->resetEvaluationCounters(); }
  int constraintsEvaluationsCount() override { return below->constraintsEvaluationsCount(); }
  int constraintsGradientsEvaluationsCount() override { return below->constraintsGradientsEvaluationsCount(); }
  double numericalDiffStepSize() override { return below->numericalDiffStepSize(); }
  void collectScaleFactors(Eigen::VectorXd& x, Eigen::VectorXd& f) override { below->collectScaleFactors(x, f); }
  int objectivesNumber() override { return below->objectivesNumber(); }
  ConstLinearityTypesPtr objectivesLinearity() override { return below->objectivesLinearity(); }
  ConstVectorPtr objectivesTolerances() override { return below->objectivesTolerances(); }
  bool hasObjectivesUncertainties() override { return below->hasObjectivesUncertainties(); }
  bool hasObjectivesGradients() override { return below->hasObjectivesGradients(); }
  bool hasAnalyticObjectivesGradients() override { return below->hasAnalyticObjectivesGradients(); }
  bool hasFramedObjectivesGradients() override { return below->hasFramedObjectivesGradients(); }
  void evaluateObjectives(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    ++objectiveCalls;
    below->evaluateObjectives(x, out);
  }
  void evaluateObjectivesUncertainties(const Eigen::VectorXd& x, Eigen::VectorXd& out) override {
    ++uncertaintyCalls;
    below->evaluateObjectivesUncertainties(x, out);
  }
  void evaluateObjectivesGradients(const Eigen::VectorXd& x, GradientMatrix& out, const DiffParameters& p) override {
    ++gradientCalls;
    below->evaluateObjectivesGradients(x, out, p);
  }

  std::shared_ptr<MOPAdapter> below;
  std::atomic<int> objectiveCalls{0}, constraintCalls{0}, gradientCalls{0}, constraintGradientCalls{0},
      uncertaintyCalls{0};
  Eigen::VectorXd taggedObjectives;
};

// Holds every layer of one stack, from the problem at the bottom to the NLPAdapter on top. Because
// the pointers refer to the same objects the stack uses, changing problem or reading under takes
// effect on the live chain.
struct Chain {
  std::shared_ptr<TwoObjectives> problem;
  std::shared_ptr<MOPAdapter> mop;
  std::shared_ptr<Counting> under;
  std::shared_ptr<NLPAdapter> nlp;
};

inline std::shared_ptr<MOPAdapter> mopOver(const std::shared_ptr<TwoObjectives>& problem,
                                           const std::shared_ptr<OptionsList>& o) {
  auto layer = std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  return std::make_shared<MOPAdapter>(o, layer);
}

// weights needs one entry for each of the two objectives; signs are dropped by the adapter. The
// default options() is evaluated on every call, so chains do not share a list unless the caller
// passes one.
inline Chain chain(bool analytic, const Eigen::VectorXd& weights, int32_t constraints = 2,
                   std::shared_ptr<OptionsList> o = options(), std::shared_ptr<LightDesignArchive> archive = nullptr) {
  Chain ch;
  ch.problem = std::make_shared<TwoObjectives>(analytic, constraints);
  ch.mop = mopOver(ch.problem, o);
  ch.under = std::make_shared<Counting>(ch.mop);
  // Constructing the NLPAdapter already evaluates the start point through the counting layer, so
  // objectiveCalls and constraintCalls are not zero when a test receives the chain.
  ch.nlp = std::make_shared<NLPAdapter>(o, ch.under, weights, std::move(archive));
  return ch;
}

// One objective and m constraints given in closed form with exact gradients (a dense
// Jacobian), over a box, from a start point.
class ClosedForm : public UserProblemInterface {
 public:
  using Scalar = std::function<double(const Eigen::VectorXd&)>;
  using Vector = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;
  using Matrix = std::function<Eigen::MatrixXd(const Eigen::VectorXd&)>;

  // start fixes the number of variables and cl the number of constraints, so lower and upper must
  // match the first and cu the second. All must be filled before an adapter is built over the
  // problem.
  Eigen::VectorXd lower, upper, start, cl, cu;
  // An empty std::function throws when called, so f is needed in every case, while g and jacobian
  // are called only if analytic is true.
  Scalar f;
  Vector g, c;
  Matrix jacobian;
  // If not empty it must hold one entry per constraint, because the lookup is not bounds-checked.
  std::vector<int32_t> constraintLinearity;  // empty: every constraint GENERIC
  int32_t objectiveLinearity = 2;
  bool analytic = true;  // false: no gradients at all

  int32_t variablesCount() override { return static_cast<int32_t>(start.size()); }
  void defineBounds(double* l, double* u) override {
    Eigen::Map<Eigen::VectorXd>(l, lower.size()) = lower;
    Eigen::Map<Eigen::VectorXd>(u, upper.size()) = upper;
  }
  bool defineInitialGuess(double* x) override {
    Eigen::Map<Eigen::VectorXd>(x, start.size()) = start;
    return true;
  }
  int32_t objectivesCount() override { return 1; }
  void defineObjectivesLinearity(int32_t* l) override { l[0] = objectiveLinearity; }
  int32_t constraintsCount() override { return static_cast<int32_t>(cl.size()); }
  void defineConstraintsBounds(double* l, double* u) override {
    Eigen::Map<Eigen::VectorXd>(l, cl.size()) = cl;
    Eigen::Map<Eigen::VectorXd>(u, cu.size()) = cu;
  }
  void defineConstraintsLinearity(int32_t* l) override {
    for (Eigen::Index j = 0; j < cl.size(); ++j)
      l[j] = constraintLinearity.empty() ? 2 : constraintLinearity[static_cast<size_t>(j)];
  }
  void evaluateObjectives(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    out[0] = f(Eigen::Map<const Eigen::VectorXd>(x, start.size()));
  }
  void evaluateConstraints(const double* x, double* out, const int32_t*, SampleIteratorPtr) override {
    // The map writes straight into the caller's array and cannot be resized, so c must return
    // exactly cl.size() values.
    Eigen::Map<Eigen::VectorXd>(out, cl.size()) = c(Eigen::Map<const Eigen::VectorXd>(x, start.size()));
  }
  void evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                   const int32_t*, SampleIteratorPtr) override {
    const auto n = static_cast<int32_t>(start.size());
    pattern(analytic ? 1 : 0, n, nonZeros, rows, columns);
    // Requires g to return n values. The pattern has been written by then, so a call with null
    // values still learns the layout.
    if (analytic && values) Eigen::Map<Eigen::VectorXd>(values, n) = g(Eigen::Map<const Eigen::VectorXd>(x, n));
  }
  void evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows, int32_t* columns, double* values,
                                    const int32_t*, SampleIteratorPtr) override {
    const auto n = static_cast<int32_t>(start.size());
    const auto m = static_cast<int32_t>(cl.size());
    pattern(analytic ? m : 0, n, nonZeros, rows, columns);
    if (!analytic || !values) return;
    const Eigen::MatrixXd J = jacobian(Eigen::Map<const Eigen::VectorXd>(x, n));
    // Eigen stores a MatrixXd by columns, while the pattern runs by rows, so the entries are
    // copied one at a time. With n = 3, e = 4 reads J(1, 1); a plain memory copy would transpose
    // the order.
    for (int32_t e = 0; e < m * n; ++e) values[e] = J(e / n, e % n);
  }

 private:
  static void pattern(int32_t count, int32_t n, int32_t* nonZeros, int32_t* rows, int32_t* columns) {
    *nonZeros = count * n;
    // Same row order as the values: two rows of n = 3 give six entries, with e = 5 at row 1,
    // column 2. A count of 0 reports no entries and leaves the index arrays alone.
    for (int32_t e = 0; e < count * n; ++e) {
      if (rows) rows[e] = e / n;
      if (columns) columns[e] = e % n;
    }
  }
};

// The single-objective adapter chain over a closed-form problem.
inline std::shared_ptr<NLPAdapter> nlpOver(const std::shared_ptr<ClosedForm>& problem,
                                           const std::shared_ptr<OptionsList>& o = options()) {
  auto layer = std::make_shared<UserInterface>(problem, 0.0, nullptr, nullptr, 512, OPTIMAL_SELECTION_EXTENDED, 0.0);
  // The single weight 1.0 keeps the scalarized objective equal to f, so results compare directly
  // with the closed form. No archive is passed.
  return std::make_shared<NLPAdapter>(o, std::make_shared<MOPAdapter>(o, layer), vec({1.0}), nullptr);
}

inline double weightedF(const Eigen::VectorXd& x, const Eigen::VectorXd& w) {
  // Takes absolute weights as the adapter does, so it can serve as the expected value for negative
  // ones: w = (−1, 2) at (2, 1) gives 1 · 2 + 2 · 4 = 10. w must have two entries.
  return w.cwiseAbs().dot(TwoObjectives::f(x));
}

}  // namespace qx::opt::testing
