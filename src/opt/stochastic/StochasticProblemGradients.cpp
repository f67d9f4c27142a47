// The gradients of a stochastic problem's reformulation: sample means of the underlying
// gradients, the dispersion's gradient of the mean-variance type, the chain rule through the
// chance sides' smoothed estimates, the constraint-satisfaction objective's gradient, and
// finite differences over stored per-sample data inside a statistics estimate.

#include "opt/common/Numerics.h"
#include "opt/common/OptException.h"
#include "opt/problem/UserCachedProblem.h"
#include "opt/stochastic/SampleChunks.h"
#include "opt/stochastic/StochasticProblem.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx::opt {

namespace {

// Smallest step the finite differences use: a context's smaller step is raised to this, and a
// difference taken without a context uses it directly.
constexpr double kMinimalStep = 1.1920928955078125e-06;
// Added to the variance under the square root, so the dispersion used as a divisor stays positive
// even when all responses are equal.
constexpr double kDispersionFloor = 2.220446049250313e-12;
// Divisors at or below this size count as zero, and the correction that would divide by them is
// left out.
constexpr double kNegligible = 2.220446049250313e-12;
constexpr double kExtremalSlope = 1.1920928955078125e-10;
// Written over the gradient values whenever some sample or point could not be evaluated, so that a
// caller never reads a partial average.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The gradient methods are called in three ways: all three arrays null asks for the count, null
// values asks for the pattern, and otherwise the values are wanted.
bool isCountQuery(const int32_t* rows, const int32_t* columns, const double* values) {
  return !rows && !columns && !values;
}

}  // namespace

// Objectives.

const StochasticProblem::ObjectivePattern& StochasticProblem::objectivePattern() {
  // The pattern is built in a local and moved into the member last. If the lambda throws, the once
  // flag stays unset, the member is untouched and the next call tries again.
  std::call_once(objectivePatternOnce_, [this] {
    ObjectivePattern p;
    const int32_t n = layout_.variablesCount, K = layout_.objectivesCount;
    const bool meanVariance = layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE;
    const SampleIteratorPtr sample = problem_->initialSampleIterator();
    problem_->evaluateObjectivesGradients(nullptr, &p.nonZeros, nullptr, nullptr, nullptr, nullptr, sample);
    // A mean-variance problem that reports n * K entries is read as giving both rows itself. With
    // n = 3 and K = 2 it reports 6, and nonZeros becomes 3. The code then relies on the first n
    // entries being the response's gradient; the rest are asked for but never used.
    if (meanVariance && p.nonZeros == n * K) {
      p.nonZeros = n;
      p.paired = true;
    }
    // With no entries the index vectors stay empty, and the other methods test nonZeros >= 1
    // before they use them.
    if (p.nonZeros >= 1) {
      // The underlying pattern; the mean-variance type repeats the response's entries in row 1.
      int32_t asked = p.paired ? 2 * p.nonZeros : p.nonZeros;
      std::vector<int32_t> rows(asked), columns(asked);
      problem_->evaluateObjectivesGradients(nullptr, &asked, rows.data(), columns.data(), nullptr, nullptr, sample);
      // The check covers the full answer, before it is cut to nonZeros, so a bad index in the
      // dropped half is rejected too.
      if (!isValidSparsityPattern(K, n, int32_t(rows.size()), rows.data(), columns.data()))
        throw InvalidProblem("Illegal rows/cols indices of gradient matrix");
      rows.resize(p.nonZeros);
      columns.resize(p.nonZeros);
      if (meanVariance) {
        // Copied first because inserting into columns may reallocate it, which would invalidate
        // iterators into its own range.
        const std::vector<int32_t> responseColumns = columns;
        rows.insert(rows.end(), p.nonZeros, 1);
        columns.insert(columns.end(), responseColumns.begin(), responseColumns.end());
      }
      p.rows = std::move(rows);
      p.columns = std::move(columns);
    }
    objectivePattern_ = std::move(p);
  });
  return objectivePattern_;
}

// Answers the count, pattern and value queries, whose sizes and entry order must agree. The
// sparsity and sample arguments are ignored, since the gradient averages over the problem's own
// samples.
void StochasticProblem::evaluateObjectivesGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                    int32_t* columns, double* values, const int32_t*,
                                                    SampleIteratorPtr) {
  const int32_t n = layout_.variablesCount, K = layout_.objectivesCount;
  if (layout_.haveExpensiveObjectives) {
    *nonZeros = 0;
    return;
  }
  // With no objectives, the function being differentiated is half the regulator times the squared
  // distance to cspCenter_. With a regulator of 0.5, x = 3 and a centre of 1, the entry is 0.5 * 2
  // = 1.
  if (K == 0) {
    if (isCountQuery(rows, columns, values)) {
      *nonZeros = n;
    } else if (!values) {
      for (int32_t i = 0; i < n; ++i) rows[i] = 0, columns[i] = i;
    } else {
      for (int32_t i = 0; i < n; ++i) values[i] = layout_.cspRegulator * (x[i] - cspCenter_[i]);
    }
    return;
  }
  PointContext& context = pointContext_.local();
  // Null unless this thread's context is active. Without it nothing is stored, no sample is left
  // out and finite differences are not available.
  PointContext* stored = context.active ? &context : nullptr;
  const ObjectivePattern& pattern = objectivePattern();
  const int32_t P = pattern.nonZeros;
  if (isCountQuery(rows, columns, values)) {
    int32_t count = P;
    if (layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE) count = pattern.paired ? n * K : 2 * P;
    // The underlying problem has no gradient here. An active context can still provide a dense one
    // by finite differences; otherwise the count stays 0.
    if (count == 0 && stored) count = n * K;
    *nonZeros = count;
    return;
  }
  if (!values) {
    if (P >= 1) {
      std::copy(pattern.rows.begin(), pattern.rows.end(), rows);
      std::copy(pattern.columns.begin(), pattern.columns.end(), columns);
    } else {
      // Dense entries run column by column, matching the offset j * K at which
      // numericalObjectiveGradient writes. With K = 2, entry 3 is row 1, column 1.
      for (int32_t e = 0; e < n * K; ++e) rows[e] = e % K, columns[e] = e / K;
    }
    return;
  }
  if (P >= 1)
    analyticObjectiveGradient(x, values, stored ? stored->skipIndex : -1, stored);
  else if (stored)
    numericalObjectiveGradient(x, values, *stored);
}

// Averages the underlying gradients over the samples, optionally without sample skipIndex. If the
// context already holds every per-sample gradient, the result is derived from those without
// calling the problem; otherwise the samples are evaluated and the context, if there is one, is
// filled for later calls. Outputs 0 to P-1 are the mean's gradient, and for the mean-variance type
// the next P are the dispersion's.
void StochasticProblem::analyticObjectiveGradient(const double* x, double* values, int skipIndex,
                                                  PointContext* context) {
  const int32_t K = layout_.objectivesCount, N = layout_.sampleSize;
  const ObjectivePattern& pattern = objectivePattern();
  const int32_t P = pattern.nonZeros;
  const bool meanVariance = layout_.type == STOCHASTIC_PROBLEM_MEAN_VARIANCE;
  const int32_t R = objectives_.responses();
  const int32_t outputs = meanVariance ? 2 * P : P;
  // Leaving out a sample divides by N - 1, so it needs at least two samples; an unusable index
  // means that all samples count.
  if (!validSkip(skipIndex) || N < 2) skipIndex = -1;
  std::fill(values, values + outputs, 0.0);
  const double Nd = N;

  // The reference point's gradients are stored: only the leave-one-out correction is left.
  if (context && context->gradientSamples.rows() == P && context->gradientSamples.cols() == N &&
      context->gradientMeans.size() == P) {
    const Eigen::MatrixXd& G = context->gradientSamples;
    for (int32_t k = 0; k < P; ++k) values[k] = context->gradientMeans[k];
    if (meanVariance) {
      const Eigen::VectorXd y = context->samples.row(0).transpose();
      const double m = context->means[0], squares = y.squaredNorm();
      // Rounding can push the mean of squares slightly below the squared mean, hence the clamp at
      // zero before the floor is added.
      const double sigma = std::sqrt(std::max(0.0, squares / Nd - m * m) + kDispersionFloor);
      // Entry k is the sum over samples of gradient times response, so one sample can be taken out
      // by subtracting a single product.
      const Eigen::VectorXd Gy = G * y;
      for (int32_t k = 0; k < P; ++k) values[P + k] = (Gy[k] / Nd - m * values[k]) / sigma;
      if (skipIndex >= 0) {
        const double ys = y[skipIndex];
        // Mean without sample s, from the full mean alone. For responses 1, 2 and 6 the mean is 3;
        // leaving out 6 gives 3 + (3 - 6) / 2 = 1.5, the mean of 1 and 2.
        const double mPrime = m + (m - ys) / (Nd - 1.0);
        const double sigmaPrime =
            std::sqrt(std::max(0.0, (squares - ys * ys) / (Nd - 1.0) - mPrime * mPrime) + kDispersionFloor);
        for (int32_t k = 0; k < P; ++k) {
          // This must come before the dispersion line, which needs the mean's gradient with the
          // sample already left out.
          values[k] += (values[k] - G(k, skipIndex)) / (Nd - 1.0);
          values[P + k] = ((Gy[k] - ys * G(k, skipIndex)) / (Nd - 1.0) - mPrime * values[k]) / sigmaPrime;
        }
      }
    } else if (skipIndex >= 0) {
      for (int32_t k = 0; k < P; ++k) values[k] += (values[k] - G(k, skipIndex)) / (Nd - 1.0);
    }
    return;
  }

  // Besides marking the output undefined, this empties the context. Its sizes then no longer
  // match, so a later call evaluates the samples again instead of reusing half-filled data.
  const auto fail = [&] {
    std::fill(values, values + outputs, kNaN);
    if (context) {
      context->gradientSamples.resize(0, 0);
      context->gradientMeans.resize(0);
      context->samples.resize(0, 0);
      context->means.resize(0);
    }
  };
  if (context) {
    context->gradientSamples = Eigen::MatrixXd::Zero(P, N);
    context->gradientMeans = Eigen::VectorXd::Zero(P);
    if (context->samples.rows() != R || context->samples.cols() != N || context->means.size() != R) {
      logError(logger_, loggerData_, "Expecting already properly allocated objectives storage! [yet ignored]");
      context->samples = Eigen::MatrixXd::Zero(R, N);
    }
    context->means = Eigen::VectorXd::Zero(R);
  }
  // The responses at x: the dispersion's gradient needs them, and the context's responses
  // are refilled from them for either type.
  Eigen::MatrixXd responses;
  Eigen::VectorXd means;
  if (meanVariance || context) {
    std::vector<double> scratch(K);
    // Asks for all samples, whatever skipIndex is, because the context has to describe the full
    // set and responses is indexed by sample below.
    if (!defineFunctions(x, scratch.data(), true, -1, &responses, &means)) return fail();
    if (context) {
      context->samples = responses;
      context->means = means;
    }
  }

  const SampleIteratorPtr sample = sampleStreamOf(*problem_);
  const int32_t asked = pattern.paired ? 2 * P : P;
  std::vector<double> g(asked);
  double included = 0.0, yMean = 0.0, ySquare = 0.0;
  for (int32_t j = 0; j < N; ++j, sample->advance()) {
    const bool counted = j != skipIndex;
    // The left-out sample is still evaluated when there is a context to fill, so that another
    // index can be left out later. The loop header advances the stream even on continue, which
    // keeps j and the sample in step.
    if (!counted && !context) continue;
    int32_t count = asked;
    problem_->evaluateObjectivesGradients(x, &count, nullptr, nullptr, g.data(), nullptr, sample);
    // Only the first P entries are checked, as a paired problem's second half is never read.
    if (!Numerics::isFinite(g.data(), P)) return fail();
    if (context) {
      for (int32_t k = 0; k < P; ++k) {
        context->gradientSamples(k, j) = g[k];
        // Running mean over all samples, while values below averages only the counted ones. After
        // gradients 2 and 4 it holds (1 * 2 + 4) / 2 = 3.
        context->gradientMeans[k] = (j * context->gradientMeans[k] + g[k]) / (j + 1.0);
      }
    }
    if (!counted) continue;
    const double y = meanVariance ? responses(0, j) : 0.0;
    for (int32_t k = 0; k < P; ++k) {
      values[k] = (included * values[k] + g[k]) / (included + 1.0);
      // Until the loop ends, this half holds the mean of response times gradient, not yet the
      // dispersion's gradient.
      if (meanVariance) values[P + k] = (included * values[P + k] + y * g[k]) / (included + 1.0);
    }
    yMean = (included * yMean + y) / (included + 1.0);
    ySquare = (included * ySquare + y * y) / (included + 1.0);
    included += 1.0;
  }
  if (meanVariance) {
    // (E[y∇y] − E[y]E[∇y]) / σ
    const double sigma = std::sqrt(std::max(0.0, ySquare - yMean * yMean) + kDispersionFloor);
    // Worked case: responses 1 and 3 with gradients 2 and 4 give a mean product of 7, means 2 and
    // 3 and a sigma of about 1, so the entry is (7 - 2 * 3) / 1 = 1.
    for (int32_t k = 0; k < P; ++k) values[P + k] = (values[P + k] - yMean * values[k]) / sigma;
  }
}

// Fills one column of a finite-difference Jacobian, with as many entries as reference has. It
// returns false if the moved point could not be evaluated; the callers then discard the whole
// gradient.
template <class Evaluate>
bool StochasticProblem::differenceColumn(std::vector<double>& point, int32_t j, double step,
                                         const std::vector<double>& reference, double* out, Evaluate&& evaluate) {
  const double xj = point[j];
  double moved = xj;
  bool defined = true;
  std::copy(reference.begin(), reference.end(), out);
  // The forward point is tried first and the backward one only if the forward move leaves the
  // variable where it was. At most one point is evaluated.
  for (int side : {+1, -1}) {
    moved = Numerics::finiteDifferencePoint(xj, layout_.variablesLower[j], layout_.variablesUpper[j], side, step,
                                            std::max(0.0, layout_.variablesResolution[j]));
    if (moved == xj) continue;
    point[j] = moved;
    defined = evaluate(point.data(), out);
    // Restored at once, since the callers reuse the same vector for the next column.
    point[j] = xj;
    break;
  }
  // Dividing by the distance really moved covers both a backward step and a point shifted by
  // bounds or resolution. Going from 2 to 1.5 while the output goes from 10 to 9 gives -1 / -0.5 =
  // 2. A variable that cannot move gets a zero column.
  for (std::size_t i = 0; i < reference.size(); ++i) out[i] = moved == xj ? 0.0 : (out[i] - reference[i]) / (moved - xj);
  return defined;
}

// Differences the statistics estimates themselves. The reference and every moved point use the
// same skipIndex, so both sides of a quotient leave out the same sample. The per-sample data at x
// goes to the context and that of each moved point to perturbed[j].
void StochasticProblem::numericalObjectiveGradient(const double* x, double* values, PointContext& context) {
  const int32_t n = layout_.variablesCount, K = layout_.objectivesCount;
  std::vector<double> f0(K), point(x, x + layout_.reformulatedVariablesCount());
  // The first undefined point ends the loop through the flag, and the whole gradient becomes NaN.
  bool defined = defineFunctions(x, f0.data(), true, context.skipIndex, &context.samples, &context.means);
  const double h = std::max(context.step, kMinimalStep);
  if (int32_t(context.perturbed.size()) != n) context.perturbed.resize(n);
  for (int32_t j = 0; j < n && defined; ++j)
    defined = differenceColumn(point, j, h, f0, values + std::size_t(j) * K, [&](const double* at, double* out) {
      return defineFunctions(at, out, true, context.skipIndex, &context.perturbed[j].samples,
                             &context.perturbed[j].means);
    });
  if (!defined) std::fill(values, values + std::size_t(n) * K, kNaN);
}

// Constraints.

const StochasticProblem::ConstraintPattern& StochasticProblem::constraintPattern() {
  std::call_once(constraintPatternOnce_, [this] {
    ConstraintPattern p;
    const int32_t n = layout_.variablesCount, m = layout_.underlyingConstraintsCount;
    const SampleIteratorPtr sample = problem_->initialSampleIterator();
    problem_->evaluateConstraintsGradients(nullptr, &p.nonZeros, nullptr, nullptr, nullptr, nullptr, sample);
    if (p.nonZeros > 0) {
      p.rows.resize(p.nonZeros);
      p.columns.resize(p.nonZeros);
      int32_t count = p.nonZeros;
      problem_->evaluateConstraintsGradients(nullptr, &count, p.rows.data(), p.columns.data(), nullptr, nullptr,
                                             sample);
      if (!isValidSparsityPattern(m, n, p.nonZeros, p.rows.data(), p.columns.data()))
        throw InvalidProblem("Invalid rows/cols indices of constraints gradient matrix");
      // One underlying entry fans out to every reformulated constraint its row maps to. An
      // expectation entry with one index and two chance entries with two sides each give counts of
      // 1 and 4, hence 5 reformulated entries.
      for (int32_t j = 0; j < p.nonZeros; ++j) {
        const auto& mapped = layout_.constraintsMap[p.rows[j]];
        if (mapped.type == StochasticLayout::EXPECTATION)
          p.expectationNonZeros += 1;
        else
          p.chanceNonZeros += int32_t(mapped.indices.size());
        p.reformulatedNonZeros += int32_t(mapped.indices.size());
      }
      // In the extended mode each chance side also has one entry for its own additional variable.
      if (layout_.mode == EXTENDED) p.reformulatedNonZeros += layout_.sidesCount();
    } else {
      // A negative count is turned into 0, so the users of the pattern need only compare with
      // zero.
      p.nonZeros = 0;
    }
    constraintPattern_ = std::move(p);
  });
  return constraintPattern_;
}

void StochasticProblem::evaluateConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                     int32_t* columns, double* values, const int32_t*,
                                                     SampleIteratorPtr) {
  if (layout_.haveExpensiveConstraints) {
    *nonZeros = 0;
    return;
  }
  PointContext& context = pointContext_.local();
  if (context.active)
    defineConstraintsGradients(x, nonZeros, rows, columns, values, context.skipIndex, &context);
  else
    defineConstraintsGradients(x, nonZeros, rows, columns, values, -1, nullptr);
}

// Chooses between finite differences, stored per-sample gradients and fresh sampling. All of them
// write the entries in the order the pattern query gives, with the extended mode's side entries
// last.
void StochasticProblem::defineConstraintsGradients(const double* x, int32_t* nonZeros, int32_t* rows,
                                                   int32_t* columns, double* values, int skipIndex,
                                                   PointContext* context) {
  const int32_t n = layout_.variablesCount, mPrime = layout_.constraintsCount;
  const int32_t nE = layout_.expectationCount(), nS = layout_.sidesCount();
  const int32_t extra = layout_.mode == EXTENDED ? nS : 0;
  const ConstraintPattern& pattern = constraintPattern();
  const int32_t L = pattern.nonZeros;
  if (isCountQuery(rows, columns, values)) {
    if (L > 0)
      *nonZeros = pattern.reformulatedNonZeros;
    else if (context)
      *nonZeros = mPrime * n + extra;
    else
      *nonZeros = 0;
    return;
  }
  if (!values) {
    int32_t e = 0;
    if (L == 0) {
      for (; e < mPrime * n; ++e) rows[e] = e % mPrime, columns[e] = e / mPrime;
    } else {
      // The sampled and stored value loops walk the entries and their mapped indices in this same
      // nesting. Changing the order in one place would attach values to the wrong positions.
      for (int32_t j = 0; j < L; ++j)
        for (int32_t r : layout_.constraintsMap[pattern.rows[j]].indices) rows[e] = r, columns[e++] = pattern.columns[j];
    }
    // The additional variables follow the n original ones, and side k depends on variable n + k
    // only among them.
    for (int32_t k = 0; k < extra; ++k, ++e) rows[e] = nE + k, columns[e] = n + k;
    return;
  }
  if (L == 0) {
    numericalConstraintsGradient(x, values, skipIndex, context);
    return;
  }
  if (!validSkip(skipIndex)) skipIndex = -1;
  const int32_t N = layout_.sampleSize;
  // Reuse requires every stored block to have the expected shape. A failed evaluation empties
  // these blocks, which sends the next call back to sampling.
  if (context && context->constraintGradientSamples.cols() == N && context->constraintGradientSamples.rows() == L &&
      context->constraintGradientMeans.size() == pattern.expectationNonZeros &&
      context->chanceGradientTerms.rows() == pattern.chanceNonZeros && context->constraintSamples.rows() == nE &&
      int32_t(context->constraintSides.size()) == nS)
    storedConstraintsGradient(x, values, skipIndex, *context);
  else
    sampledConstraintsGradient(x, values, skipIndex, context);
}

// Value of the given kind for one sample. The vector is indexed in two ways: entry i's rank tells
// where sample i stands, and the value is read at that position. If sample 0 has rank 2, its value
// is samples[2].value. The index must be valid, as it is not checked here.
double StochasticProblem::leftOutSideValue(const Sides& sides, int side, int skipIndex, int kind) {
  const auto& samples = sides[side];
  const double z = samples[samples[skipIndex].rank].value;
  return chances_.sideValue(z, side, layout_.chanceSides[side].threshold, kind);
}

// Writes one entry per side, the derivative for the side's additional variable. It reads the
// estimates currently held by chances_, so these must belong to the point being differentiated.
void StochasticProblem::sideSlopes(double* values, int skipIndex, const Sides& sides) {
  const double N = layout_.sampleSize;
  for (int32_t i = 0; i < layout_.sidesCount(); ++i) {
    values[i] = chances_.sideValue(0.0, i, 0.0, 6);
    // Leave-one-out step for a mean: kind 6 serves as the average over the samples of what kind 2
    // gives for a single one.
    if (validSkip(skipIndex) && N > 1.0)
      values[i] += (values[i] - leftOutSideValue(sides, i, skipIndex, 2)) / (N - 1.0);
  }
}

void StochasticProblem::numericalConstraintsGradient(const double* x, double* values, int skipIndex,
                                                     PointContext* context) {
  const int32_t n = layout_.variablesCount, mPrime = layout_.constraintsCount;
  const std::size_t dense = std::size_t(mPrime) * n;
  // The point carries the extended mode's additional variables as well, although only the first n
  // entries are moved.
  std::vector<double> reference(mPrime), point(x, x + layout_.reformulatedVariablesCount());
  Sides ownSides;
  Sides& sides = context ? context->constraintSides : ownSides;
  bool defined = context ? defineConstraints(x, reference.data(), true, false, skipIndex, &context->constraintSamples,
                                             &context->constraintSides, &context->constraintMeans)
                         : defineConstraints(x, reference.data(), true, false, skipIndex, nullptr, &ownSides, nullptr);
  // Done right after the evaluation at x, before the loop below evaluates the constraints at other
  // points.
  if (defined && layout_.mode == EXTENDED) sideSlopes(values + dense, skipIndex, sides);
  const double h = std::max(kMinimalStep, context ? context->step : 0.0);
  if (context && int32_t(context->perturbed.size()) != n) context->perturbed.resize(n);
  for (int32_t j = 0; j < n && defined; ++j)
    defined =
        differenceColumn(point, j, h, reference, values + std::size_t(j) * mPrime, [&](const double* at, double* out) {
          // Without a context only the constraint values matter; with one, each column's
          // per-sample data is kept in its own slot.
          if (!context) return defineConstraints(at, out, true, false, skipIndex);
          PerturbedData& d = context->perturbed[j];
          return defineConstraints(at, out, true, false, skipIndex, &d.constraintSamples, &d.constraintSides,
                                   &d.constraintMeans);
        });
  if (!defined) std::fill(values, values + dense, kNaN);
}

// Rebuilds the gradient from the context without calling the underlying problem. Each entry starts
// as the mean over all samples and is then corrected for the left-out one.
void StochasticProblem::storedConstraintsGradient(const double* x, double* values, int skipIndex,
                                                  PointContext& context) {
  const ConstraintPattern& pattern = constraintPattern();
  const int32_t nE = layout_.expectationCount(), nS = layout_.sidesCount();
  const double N = layout_.sampleSize;
  const Eigen::MatrixXd& G = context.constraintGradientSamples;
  const bool skipping = skipIndex >= 0 && N > 1.0;
  const std::vector<double> c = chances_.cScalings();
  // The thread's chance estimates over all samples at x.
  if (skipping && nS > 0) chances_.estimate(x, context.constraintSides, false, -1, false, {});
  // Three cursors: e for the outputs, expectation for the stored means and chance for the rows of
  // the chance terms. They must advance exactly as in sampledConstraintsGradient, which filled
  // that storage.
  int32_t e = 0, expectation = 0, chance = 0;
  for (int32_t j = 0; j < pattern.nonZeros; ++j) {
    for (int32_t r : layout_.constraintsMap[pattern.rows[j]].indices) {
      double v;
      if (r < nE) {
        v = context.constraintGradientMeans[expectation++];
        if (skipping) v += (v - G(j, skipIndex)) / (N - 1.0);
      } else {
        const int32_t u = r - nE;
        const auto& side = layout_.chanceSides[u];
        v = context.chanceGradientTerms(chance, 0);
        if (skipping) {
          // Chain-rule factor from the underlying constraint to the scaled side distance. A bound
          // of 50 divides by 50, while a bound of 0.2 divides by 1, so small or zero bounds do not
          // inflate it.
          const double d = side.side * c[u] / std::max(std::fabs(side.bound), 1.0);
          const double M = leftOutSideValue(context.constraintSides, u, skipIndex, 1);
          // Column 0 is the mean of d times the kind 1 value times the gradient, so the left-out
          // sample's own product is what gets removed.
          v += (v - d * M * G(j, skipIndex)) / (N - 1.0);
          const double W = chances_.sideValue(0.0, u, 0.0, 7);
          // For an extremal side a second term is added, scaled by the left-out sample's share A /
          // (N * W). The tests on W keep a vanishing divisor out.
          if (chances_.isSideExtremal(u) && W > 0.0 && std::fabs(W) > kNegligible) {
            const double A = leftOutSideValue(context.constraintSides, u, skipIndex, 2);
            v += A * context.chanceGradientTerms(chance, 1) / (N * W);
          }
        }
        ++chance;
      }
      values[e++] = v;
    }
  }
  if (layout_.mode == EXTENDED) sideSlopes(values + e, skipIndex, context.constraintSides);
}

// Evaluates the underlying gradient sample by sample and pushes each entry through the chain rule
// into running means. A context, if given, receives the full-sample data that
// storedConstraintsGradient works from.
void StochasticProblem::sampledConstraintsGradient(const double* x, double* values, int skipIndex,
                                                   PointContext* context) {
  const ConstraintPattern& pattern = constraintPattern();
  const int32_t N = layout_.sampleSize, nE = layout_.expectationCount(), nS = layout_.sidesCount();
  const int32_t L = pattern.nonZeros, mPrime = layout_.constraintsCount;
  const int32_t outputs = pattern.reformulatedNonZeros;
  const auto emptyContext = [&] {
    if (!context) return;
    context->constraintGradientSamples.resize(0, 0);
    context->constraintGradientMeans.resize(0);
    context->chanceGradientTerms.resize(0, 0);
    context->constraintSamples.resize(0, 0);
    context->constraintSides.clear();
    context->constraintMeans.resize(0);
  };
  const auto fail = [&] {
    std::fill(values, values + outputs, kNaN);
    emptyContext();
  };
  if (context) {
    context->constraintGradientSamples = Eigen::MatrixXd::Zero(L, N);
    context->constraintGradientMeans = Eigen::VectorXd::Zero(pattern.expectationNonZeros);
    context->chanceGradientTerms = Eigen::MatrixXd::Zero(pattern.chanceNonZeros, 2);
    const bool sidesFit =
        int32_t(context->constraintSides.size()) == nS &&
        std::all_of(context->constraintSides.begin(), context->constraintSides.end(),
                    [&](const std::vector<SideSample>& s) { return int32_t(s.size()) == N; });
    // Storage of the wrong shape is logged and replaced rather than treated as an error; the
    // evaluation at x then overwrites it.
    if (context->constraintSamples.rows() != nE || (nE > 0 && context->constraintSamples.cols() != N) || !sidesFit) {
      logError(logger_, loggerData_, "Expecting already properly allocated constraints storage! [yet ignored]");
      context->constraintSamples = Eigen::MatrixXd::Zero(nE, N);
      context->constraintSides.assign(nS, std::vector<SideSample>(N, SideSample{0.0, -1, -1}));
    }
  }
  std::fill(values, values + outputs, 0.0);
  // Kept in a local because the leave-one-out correction at the end needs these terms even when
  // there is no context.
  Eigen::MatrixXd chanceTerms = Eigen::MatrixXd::Zero(pattern.chanceNonZeros, 2);

  // The per-sample data at x over all samples, for the side distances and the estimates.
  std::vector<double> scratch(mPrime);
  Eigen::MatrixXd samples;
  Sides sides;
  Eigen::VectorXd means;
  // This has to precede the sample loop, which needs each sample's side value and rank to weight
  // its gradient.
  if (!defineConstraints(x, scratch.data(), true, false, -1, &samples, &sides, &means)) return fail();
  if (context) {
    context->constraintSamples = samples;
    context->constraintSides = sides;
    context->constraintMeans = means;
  }

  const std::vector<double> c = chances_.cScalings();
  const SampleIteratorPtr sample = sampleStreamOf(*problem_);
  std::vector<double> g(L);
  // Number of samples already averaged into values. It grows only for counted samples, so a
  // left-out one does not enter the divisor.
  double q = 0.0;
  for (int32_t i = 0; i < N; ++i, sample->advance()) {
    const bool counted = i != skipIndex;
    if (!counted && !context) continue;
    int32_t count = L;
    problem_->evaluateConstraintsGradients(x, &count, nullptr, nullptr, g.data(), nullptr, sample);
    if (!Numerics::isFinite(g.data(), L)) return fail();
    if (context)
      for (int32_t j = 0; j < L; ++j) context->constraintGradientSamples(j, i) = g[j];
    int32_t e = 0, expectation = 0, chance = 0;
    for (int32_t j = 0; j < L; ++j) {
      const double gamma = g[j];
      for (int32_t r : layout_.constraintsMap[pattern.rows[j]].indices) {
        if (r < nE) {
          if (counted) values[e] = (q * values[e] + gamma) / (q + 1.0);
          if (context) {
            double& mean = context->constraintGradientMeans[expectation];
            // Dividing by i + 1 is right here because no sample is passed over when a context is
            // present.
            mean = (i * mean + gamma) / (i + 1.0);
          }
          ++expectation;
        } else {
          const int32_t u = r - nE;
          const auto& side = layout_.chanceSides[u];
          const double d = side.side * c[u] / std::max(std::fabs(side.bound), 1.0);
          const double z = sides[u][sides[u][i].rank].value;
          // Kinds 1 and 3 weight the same scaled gradient. The first average is the side's
          // gradient, the second is used only to correct extremal sides when a sample is left out.
          const double a1 = d * gamma * chances_.sideValue(z, u, side.threshold, 1);
          const double a3 = d * gamma * chances_.sideValue(z, u, side.threshold, 3);
          if (counted) values[e] = (q * values[e] + a1) / (q + 1.0);
          chanceTerms(chance, 0) = (i * chanceTerms(chance, 0) + a1) / (i + 1.0);
          chanceTerms(chance, 1) = (i * chanceTerms(chance, 1) + a3) / (i + 1.0);
          ++chance;
        }
        ++e;
      }
    }
    if (counted) q += 1.0;
  }
  if (layout_.mode == EXTENDED) {
    // In this mode outputs includes one entry per side at the end, so the slopes start at outputs
    // - nS.
    sideSlopes(values + (outputs - nS), skipIndex, sides);
  } else if (validSkip(skipIndex)) {
    // A second walk in the same order as the sample loop, needed because the correction uses the
    // finished averages.
    int32_t e = 0, chance = 0;
    for (int32_t j = 0; j < L; ++j) {
      for (int32_t r : layout_.constraintsMap[pattern.rows[j]].indices) {
        if (r >= nE) {
          const int32_t u = r - nE;
          const double W = chances_.sideValue(0.0, u, 0.0, 7);
          // A side whose mean slope is practically zero is taken as extremal, and then gets the
          // same additional term as in storedConstraintsGradient.
          if (std::fabs(chances_.sideValue(0.0, u, 0.0, 6)) <= kExtremalSlope && W > 0.0 && std::fabs(W) > kNegligible)
            values[e] += leftOutSideValue(sides, u, skipIndex, 2) * chanceTerms(chance, 1) / (double(N) * W);
          ++chance;
        }
        ++e;
      }
    }
  }
  // Handed over only after every sample succeeded; the failure path returns earlier with the
  // context emptied.
  if (context) context->chanceGradientTerms = chanceTerms;
}

}  // namespace qx::opt
