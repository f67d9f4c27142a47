/*
 * Chooses regressors for a least-squares fit of one output by stepwise regression: a term enters
 * on a low F-test p-value and leaves on a high one or when it is redundant. optimize checks the
 * options, groups columns into terms, weights the data and then runs the steps, an order that
 * matters because each stage uses fields set before it. A step fits its candidates through
 * fitToggled and solve, then commits the winner to inModel_, current_ and history_. History codes
 * are t + 1 for adding term t and the negative of that for removing it.
 */
#include "tarn/hda/training/LinearModel.h"

#include "linalg/Kernels.h"
#include "linalg/lapack/Lapack.h"
#include "tarn/codegen/Literals.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/model/SomeFunction.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/train/framework/RSMOptions.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>
#include <boost/math/distributions/fisher_f.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = qv::toolbox::exception;
namespace la = linalg;
namespace ro = rsm_options;
using la::Matrix;
using la::Vector;

namespace {

const double kEps = std::numeric_limits<double>::epsilon();

// About 1.8e-12, computed once on first use.
double eps075() {
  static const double value = std::pow(kEps, 0.75);
  return value;
}

// The last index of subarray is inclusive, so an empty range cannot be expressed and gets its own
// empty matrix.
Matrix rowsOf(const Matrix& A, int64_t first, int64_t count) {
  return count > 0 ? A.subarray(first, first + count - 1, 0, A.cols - 1) : Matrix(0, A.cols);
}

double frobenius(const Matrix& A) {
  double scale = 0, sum = 1;
  for (int64_t i = 0; i < A.rows; ++i)
    for (int64_t j = 0; j < A.cols; ++j) {
      const double a = std::fabs(A(i, j));
      if (a == 0) continue;
      if (std::isnan(a)) return a;
      if (scale < a) {
        sum = 1 + sum * (scale / a) * (scale / a);
        scale = a;
      } else {
        // An equal value, infinite ones among them, adds exactly 1 (never inf / inf).
        const double r = a == scale ? 1.0 : a / scale;
        sum += r * r;
      }
    }
  return scale * std::sqrt(sum);
}

// QR with column pivoting of the columns (rows of design) and the numerical rank: A
// receives R and the reflectors (column-major view), jpvt the pivots, tau the factors.
int64_t pivotedQR(Matrix& A, la::IndexVector& jpvt, Vector& tau) {
  // A row of A is a column of the column-major view, so p counts the regressors and n the points.
  const int64_t p = A.rows, n = A.cols;
  jpvt = la::IndexVector(p);
  for (int64_t j = 0; j < p; ++j) jpvt[j] = -1;
  tau = Vector(std::min(n, p));
  if (p == 0 || n == 0) return 0;
  Vector work;
  la::dgeqp3(la::CblasColMajor, A, jpvt, tau, work);
  // Pivoting puts the largest diagonal element first, so the others are judged relative to it.
  // With 100 points and 5 regressors the relative limit is about 2.2e-14. The strict comparison
  // gives a zero matrix rank 0.
  const double tol = static_cast<double>(std::max(n, p)) * kEps;
  int64_t r = 0;
  for (int64_t i = 0; i < std::min(n, p); ++i)
    if (std::fabs(A(i, i)) > tol * std::fabs(A(0, 0))) ++r;
  return r;
}

// The r orthonormal columns of Q, one per row.
Matrix formQ(const Matrix& A, const Vector& tau, int64_t r) {
  if (r == 0) return Matrix(0, A.cols);
  // Cloned because dorgqr overwrites its input with Q, while the caller's factors must stay as
  // they are.
  Matrix Q = rowsOf(A, 0, r).clone();
  Vector t = tau.clone();
  t.resize(r);
  Vector work;
  la::dorgqr(la::CblasColMajor, Q, t, work);
  return Q;
}

}  // namespace

// This fit is the larger model and the argument is the one with fewer terms, hence more residual
// degrees of freedom. With sums of squares 20 and 10 and degrees 9 and 8, F is (10 / 1) / (10 / 8)
// = 8. The clamps then turn a p-value close to 0 or 1 into exactly 0 or 1.
double LinearModel::FitResult::pValueAgainst(const FitResult& smaller, double lowClamp, double highClamp) const {
  const double delta = static_cast<double>(smaller.residualDof - residualDof);
  const double F = ((smaller.sse - sse) / delta) / (sse / static_cast<double>(residualDof));
  double p = 1;
  // A zero, negative or NaN F fails this test and leaves p at 1, meaning no evidence for the extra
  // term.
  if (F > std::numeric_limits<double>::min()) {
    try {
      // The upper tail of F equals the lower tail of 1 / F with the degrees of freedom swapped,
      // which avoids the loss of digits in 1 - cdf for small p-values.
      const boost::math::fisher_f_distribution<double> distribution(static_cast<double>(residualDof), delta);
      p = boost::math::cdf(distribution, 1 / F);
    } catch (const std::exception&) {
      p = 1;
    }
  }
  if (lowClamp >= p) return 0;
  if (highClamp >= 1 - p) return 1;
  return p;
}

// Keeps plain pointers to both arguments, so the regressors and the problem must outlive this
// object.
LinearModel::LinearModel(const SomeFunction* regressors, const ApproximationProblemDefinition& problem)
    : regressors_(regressors),
      problem_(&problem),
      maxSteps_(std::numeric_limits<int64_t>::max()),
      responseNorm_(std::numeric_limits<double>::quiet_NaN()),
      lastPValue_(std::numeric_limits<double>::quiet_NaN()) {
  if (!regressors_)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Null pointer to regressors function given"));
}

void LinearModel::readOptions() {
  const auto& options = problem_->options;
  pEnter_ = ro::PEnter.readAndValidate(options);
  pRemove_ = ro::PRemove.readAndValidate(options);
  // With the levels the other way round, say entry 0.10 and removal 0.05, a term with p-value 0.07
  // would qualify for entry and for removal at once. Equal levels are allowed.
  if (pEnter_ > pRemove_)
    QV_THROW(
        ex::WrongOptionException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The value of %1% options must be less or equal than %3% (%2% > %4%)") %
             ro::PEnter.name() % pEnter_ % ro::PRemove.name() % pRemove_)
                .str()));
  const Sample& whole = problem_->samples.wholeSample;
  if (regressors_->sizeX() != whole.inputs.cols)
    QV_THROW(ex::WrongOptionException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The dimensionality of dataset X doesn't conform dimensionality of predictive function "
                      "(%1% != %2%)") %
                  whole.inputs.cols % regressors_->sizeX())
                     .str()));
  if (regressors_->sizeF() <= 0)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Stepwise fit algorithm error: the regressors function has no outputs"));
  const bool all = ro::InitialModelIncludes.readAndValidate(options) == ro::StepwiseFitInitialModel::All;
  // The flags are per regressor column, not per term; a term may own several columns.
  inModel_.assign(static_cast<std::size_t>(regressors_->sizeF()), all);
  if (whole.outputs.cols != 1)
    QV_THROW(
        ex::WrongDataException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("Stepwise fit algorithm error: Y must be a column vector (%1% != 1)") %
             whole.outputs.cols)
                .str()));
  if (whole.outputs.rows != whole.inputs.rows)
    QV_THROW(ex::WrongDataException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Stepwise fit algorithm error: X and Y must have the same number of rows. (%1% != %2%)") %
                  whole.inputs.rows % whole.outputs.rows)
                     .str()));
  const Sample& train = problem_->samples.trainSample;
  // No weights at all means an unweighted fit, so a size of 0 is accepted.
  const int64_t weights = train.supplementary.weights.size;
  if (weights != 0 && weights != train.inputs.rows)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Stepwise fit algorithm error: there must be one point weight per point (%1% != %2%)") %
                  weights % train.inputs.rows)
                     .str()));
}

// Joins adjacent columns with equal exponents into one term, whose columns enter and leave
// together. Regressors that are not a DesignMatrix get one term per column and zero exponents, so
// their degrees are equal and the hierarchy rules below never block them.
void LinearModel::buildTerms() {
  const int64_t d = regressors_->sizeX(), m = regressors_->sizeF();
  terms_.clear();
  const auto* design = dynamic_cast<const DesignMatrix*>(regressors_);
  if (!design) {
    termExponents_ = Matrix(d, m);
    termExponents_.fill(0.0);
    for (int64_t c = 0; c < m; ++c) {
      la::IndexVector one(1);
      one[0] = c;
      terms_.push_back(one);
    }
  } else {
    Matrix E = design->terms().clone();
    // For a categorical input NaN marks absence. Mapping the rest to 1 makes columns that differ
    // just in the category value look alike, so that they fall into one term.
    for (int64_t l = 0; l < d; ++l)
      if (design->isCategorical(l))
        for (int64_t c = 0; c < m; ++c) E(l, c) = std::isnan(E(l, c)) ? 0.0 : 1.0;
    std::vector<int64_t> firsts;
    std::vector<std::vector<int64_t>> members;
    for (int64_t c = 0; c < m; ++c) {
      bool same = c > 0;
      // Just the previous column is compared, so equal columns that are not neighbours become
      // separate terms.
      for (int64_t l = 0; l < d && same; ++l) same = E(l, c) == E(l, c - 1);
      if (!same) {
        firsts.push_back(c);
        members.emplace_back();
      }
      members.back().push_back(c);
    }
    termExponents_ = Matrix(d, static_cast<int64_t>(firsts.size()));
    for (std::size_t t = 0; t < firsts.size(); ++t) {
      for (int64_t l = 0; l < d; ++l) termExponents_(l, static_cast<int64_t>(t)) = E(l, firsts[t]);
      la::IndexVector columns(static_cast<int64_t>(members[t].size()));
      for (std::size_t k = 0; k < members[t].size(); ++k) columns[static_cast<int64_t>(k)] = members[t][k];
      terms_.push_back(columns);
    }
  }
  // The degree is the sum of the exponents: x1^2*x2 has degree 3.
  termDegree_ = Vector(static_cast<int64_t>(terms_.size()));
  for (int64_t t = 0; t < termDegree_.size; ++t) {
    double s = 0;
    for (int64_t l = 0; l < d; ++l) s += termExponents_(l, t);
    termDegree_[t] = s;
  }
}

// Multiplies each point by the square root of its weight, which turns the weighted problem into an
// ordinary one: weight 4 gives factor 2, and the squared residual counts four times. The scaled
// intercept column is the factor itself. A negative weight yields NaN.
void LinearModel::prepareDesign() {
  const Sample& train = problem_->samples.trainSample;
  const int64_t n = train.inputs.rows, m = regressors_->sizeF();
  const Vector& w = train.supplementary.weights;
  interceptColumn_ = Vector(n);
  response_ = Vector(n);
  for (int64_t i = 0; i < n; ++i) {
    const double factor = w.size > 0 ? (w[i] < 0 ? std::numeric_limits<double>::quiet_NaN() : std::sqrt(w[i])) : 1.0;
    interceptColumn_[i] = factor;
    response_[i] = factor * train.outputs(i, 0);
  }
  responseNorm_ = la::cblas_dnrm2(response_);
  design_ = Matrix(m, n);
  if (n > 0 && m > 0) {
    Matrix values;
    calculateFunctionValues(*regressors_, train.inputs, true, values);
    for (int64_t c = 0; c < m; ++c)
      for (int64_t i = 0; i < n; ++i) design_(c, i) = values(c, i) * interceptColumn_[i];
  }
}

// A term counts as in the model when all its columns are; one that is partly in counts as out.
std::vector<bool> LinearModel::termsInModel() const {
  std::vector<bool> in(terms_.size());
  for (std::size_t t = 0; t < terms_.size(); ++t) {
    bool all = true;
    for (int64_t k = 0; k < terms_[t].size; ++k) all = all && inModel_[static_cast<std::size_t>(terms_[t][k])];
    in[t] = all;
  }
  return in;
}

// True when no nonzero exponent of k exceeds that of t, so x1 divides x1^2*x2 and a term without
// exponents divides every term. The negated comparison makes a NaN in t count as not dividing.
bool LinearModel::divides(int64_t k, int64_t t) const {
  for (int64_t l = 0; l < termExponents_.rows; ++l) {
    const double e = termExponents_(l, k);
    if (e != 0 && !(e <= termExponents_(l, t))) return false;
  }
  return true;
}

// Keeps the model hierarchical: x1*x2 has to wait until x1 and x2 are in, if these are terms. The
// term removed in the last step is left out so that it does not come straight back. The history
// must not be empty here.
la::IndexVector LinearModel::entryCandidates() const {
  const std::vector<bool> in = termsInModel();
  const int64_t T = static_cast<int64_t>(terms_.size());
  std::vector<int64_t> list;
  for (int64_t t = 0; t < T; ++t) {
    if (in[static_cast<std::size_t>(t)] || history_.front() == -(t + 1)) continue;
    bool blocked = false;
    for (int64_t k = 0; k < T && !blocked; ++k)
      blocked = !in[static_cast<std::size_t>(k)] && termDegree_[k] < termDegree_[t] && divides(k, t);
    if (!blocked) list.push_back(t);
  }
  // Lower degrees come first, and the stable sort keeps equal degrees in term order, which later
  // decides ties.
  std::stable_sort(list.begin(), list.end(), [&](int64_t a, int64_t b) { return termDegree_[a] < termDegree_[b]; });
  la::IndexVector out(static_cast<int64_t>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) out[static_cast<int64_t>(i)] = list[i];
  return out;
}

// The mirror of entryCandidates: x1 may not leave while x1*x2 is in, and the term just added is
// passed over. Higher degrees are listed first.
la::IndexVector LinearModel::removalCandidates() const {
  const std::vector<bool> in = termsInModel();
  const int64_t T = static_cast<int64_t>(terms_.size());
  std::vector<int64_t> list;
  for (int64_t t = 0; t < T; ++t) {
    if (!in[static_cast<std::size_t>(t)] || history_.front() == t + 1) continue;
    bool blocked = false;
    for (int64_t k = 0; k < T && !blocked; ++k)
      blocked = in[static_cast<std::size_t>(k)] && termDegree_[t] < termDegree_[k] && divides(t, k);
    if (!blocked) list.push_back(t);
  }
  std::stable_sort(list.begin(), list.end(), [&](int64_t a, int64_t b) { return termDegree_[a] > termDegree_[b]; });
  la::IndexVector out(static_cast<int64_t>(list.size()));
  for (std::size_t i = 0; i < list.size(); ++i) out[static_cast<int64_t>(i)] = list[i];
  return out;
}

// Row 0 is the intercept and the selected columns follow in ascending order; code that reads the
// coefficients depends on this layout.
Matrix LinearModel::modelDesign(const std::vector<bool>& flags) const {
  const int64_t n = interceptColumn_.size;
  int64_t k = 0;
  for (const bool f : flags) k += f ? 1 : 0;
  Matrix D(k + 1, n);
  for (int64_t i = 0; i < n; ++i) D(0, i) = interceptColumn_[i];
  int64_t row = 1;
  for (std::size_t c = 0; c < flags.size(); ++c)
    if (flags[c]) {
      for (int64_t i = 0; i < n; ++i) D(row, i) = design_(static_cast<int64_t>(c), i);
      ++row;
    }
  return D;
}

Matrix LinearModel::termColumns(int64_t term) const {
  const la::IndexVector& columns = terms_[static_cast<std::size_t>(term)];
  const int64_t n = interceptColumn_.size;
  Matrix Z(columns.size, n);
  for (int64_t k = 0; k < columns.size; ++k)
    for (int64_t i = 0; i < n; ++i) Z(k, i) = design_(columns[k], i);
  return Z;
}

// Subtracts from Z its projection on the rows of Q, which must be orthonormal, and tests how much
// is left. For 100 points and 5 basis rows the squared ratio must be below 10 * 5 * 1.8e-12, about
// 9e-11. An empty Z is never redundant.
bool LinearModel::isRedundant(const Matrix& Q, const Matrix& Z) const {
  if (Z.rows == 0 || Z.cols == 0) return false;
  Matrix residual = Z.clone();
  if (Q.rows > 0) {
    Matrix ZQ(Z.rows, Q.rows);
    la::cblas_dgemm(false, true, 1.0, Z, Q, 0.0, ZQ);
    la::cblas_dgemm(false, false, -1.0, ZQ, Q, 1.0, residual);
  }
  const double ratio = frobenius(residual) / frobenius(Z);
  return ratio * ratio < std::sqrt(static_cast<double>(Z.cols)) * static_cast<double>(Q.rows) * eps075();
}

// Least squares through the pivoted QR: project the response on Q, then solve with R. Columns
// beyond the numerical rank keep a zero coefficient, so dependent columns do not break the fit.
LinearModel::FitResult LinearModel::solve(const Matrix& model, const Matrix& tested) const {
  const int64_t p = model.rows, n = model.cols;
  Matrix A = model.clone();
  la::IndexVector jpvt;
  Vector tau;
  const int64_t r = pivotedQR(A, jpvt, tau);
  // R (r x r): element (i, j) of the column-major view lies at A(j, i).
  Matrix R(r, r);
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < r; ++j) R(i, j) = j >= i ? A(j, i) : 0.0;
  const Matrix Q = formQ(A, tau, r);
  FitResult fit;
  fit.coefficients = Vector(p);
  fit.coefficients.fill(0.0);
  // Uses the rank, not the number of columns, so a dependent column costs no degree of freedom.
  fit.residualDof = n - r;
  fit.redundant = isRedundant(Q, tested);
  if (r > 0) {
    Vector c(r);
    double largest = 0;
    for (int64_t j = 0; j < r; ++j) {
      double s = 0;
      for (int64_t i = 0; i < n; ++i) s += Q(j, i) * response_[i];
      c[j] = s;
      if (std::fabs(s) > std::fabs(largest)) largest = s;
    }
    const double tol = static_cast<double>(std::max(n, p)) * kEps;
    double norm = 0;
    for (int64_t j = 0; j < r; ++j) {
      // Projections that are rounding noise next to the largest one are set to zero. The norm has
      // to be summed here, before back substitution overwrites c.
      if (std::fabs(c[j]) < tol * std::fabs(largest)) c[j] = 0;
      norm += c[j] * c[j];
    }
    // The residual sum of squares is |y|² - |c|² because Q is orthonormal; rounding can push a
    // near-perfect fit slightly below zero, hence the limit.
    fit.sse = std::max(responseNorm_ * responseNorm_ - norm, 0.0);
    // Goes from the last row up, so that each c[j] with j > i already holds a finished
    // coefficient.
    for (int64_t i = r - 1; i >= 0; --i) {
      double s = c[i];
      for (int64_t j = i + 1; j < r; ++j) s -= R(i, j) * c[j];
      c[i] = s / R(i, i);
    }
    // Pivoting reordered the columns; jpvt leads each coefficient back to its own row of the
    // design.
    for (int64_t i = 0; i < r; ++i) fit.coefficients[jpvt[i]] = c[i];
  }
  return fit;
}

Matrix LinearModel::orthonormalBasis() const {
  Matrix A = modelDesign(inModel_);
  la::IndexVector jpvt;
  Vector tau;
  const int64_t r = pivotedQR(A, jpvt, tau);
  return formQ(A, tau, r);
}

// Code 0 fits the current model; t + 1 fits it with term t removed if it is fully in, otherwise
// with all its columns added. Neither changes inModel_. For a removal the term's columns are also
// passed on, so that solve can tell whether the remaining model already spans them.
LinearModel::FitResult LinearModel::fitToggled(int64_t code) const {
  std::vector<bool> flags = inModel_;
  Matrix tested;
  if (code > 0) {
    const la::IndexVector& columns = terms_[static_cast<std::size_t>(code - 1)];
    bool all = true;
    for (int64_t k = 0; k < columns.size; ++k) all = all && flags[static_cast<std::size_t>(columns[k])];
    for (int64_t k = 0; k < columns.size; ++k) flags[static_cast<std::size_t>(columns[k])] = !all;
    if (all) tested = termColumns(code - 1);
  }
  return solve(modelDesign(flags), tested);
}

// Tries to add a term first and looks at removals just when none enters or removeOnly is set.
// Returns false, with the model unchanged, when neither applies.
bool LinearModel::step(bool removeOnly) {
  // Every candidate is fitted on the worker pool into its own slot; the choice then walks
  // the slots in list order, so that it does not depend on the thread count. A candidate
  // after one that cannot be beaten (p-value 0 on entry, redundant on removal) is not
  // fitted.
  struct Trial {
    bool fitted = false;
    bool redundant = false;
    double p = std::numeric_limits<double>::quiet_NaN();
    FitResult fit;
  };
  // Atomic minimum: a failed exchange reloads seen, and the loop ends once the bound is at or
  // below a.
  const auto lower = [](std::atomic<int64_t>& bound, int64_t a) {
    int64_t seen = bound.load();
    while (a < seen && !bound.compare_exchange_weak(seen, a)) {
    }
  };
  if (!removeOnly) {
    const la::IndexVector candidates = entryCandidates();
    if (candidates.size > 0) {
      const Matrix Q = orthonormalBasis();
      std::vector<Trial> trials(static_cast<std::size_t>(candidates.size));
      std::atomic<int64_t> certain(candidates.size);
      toolbox::parallel::iterateOver(candidates.size, [&](int64_t a) {
        // Candidates before the bound are still fitted, since an earlier one with the same p-value
        // would win the tie. Skipping later ones therefore cannot change the choice.
        if (certain.load() < a) return;
        const int64_t t = candidates[a];
        Trial& trial = trials[static_cast<std::size_t>(a)];
        // A term already spanned by the model leaves its slot unfitted, so the selection below
        // passes over it.
        if (isRedundant(Q, termColumns(t))) return;
        trial.fit = fitToggled(t + 1);
        // The low clamp turns p-values up to machine epsilon into exactly 0, which is what allows
        // the search to be cut short.
        trial.p = trial.fit.pValueAgainst(current_, kEps, 0);
        trial.fitted = true;
        if (trial.p == 0 && trial.p < pEnter_) lower(certain, a);
      });
      double best = std::numeric_limits<double>::infinity();
      int64_t bestIndex = -1;
      for (int64_t a = 0; a < candidates.size; ++a) {
        const Trial& trial = trials[static_cast<std::size_t>(a)];
        // The strict comparison gives a tie to the first listed candidate, the one of lower
        // degree.
        if (trial.fitted && trial.p < pEnter_ && trial.p < best) {
          best = trial.p;
          bestIndex = a;
        }
      }
      if (bestIndex >= 0) {
        const int64_t bestTerm = candidates[bestIndex];
        current_ = trials[static_cast<std::size_t>(bestIndex)].fit;
        lastPValue_ = best;
        const la::IndexVector& columns = terms_[static_cast<std::size_t>(bestTerm)];
        for (int64_t k = 0; k < columns.size; ++k) inModel_[static_cast<std::size_t>(columns[k])] = true;
        history_.push_front(bestTerm + 1);
        return true;
      }
    }
  }
  const la::IndexVector candidates = removalCandidates();
  if (candidates.size == 0) return false;
  std::vector<Trial> trials(static_cast<std::size_t>(candidates.size));
  std::atomic<int64_t> certain(candidates.size);
  toolbox::parallel::iterateOver(candidates.size, [&](int64_t a) {
    if (certain.load() < a) return;
    Trial& trial = trials[static_cast<std::size_t>(a)];
    trial.fit = fitToggled(candidates[a] + 1);
    trial.fitted = true;
    trial.redundant = trial.fit.redundant;
    if (trial.redundant)
      lower(certain, a);
    else
      trial.p = current_.pValueAgainst(trial.fit, 0, kEps);
  });
  // A redundant term wins over every p-value, the first one listed; among the others the
  // largest p-value above the removal level, the first listed on a tie.
  double best = -std::numeric_limits<double>::infinity();
  int64_t bestIndex = -1;
  for (int64_t a = 0; a < candidates.size; ++a) {
    const Trial& trial = trials[static_cast<std::size_t>(a)];
    if (!trial.fitted) continue;
    if (trial.redundant) {
      // NaN carries the redundancy to runStepwise, which then logs the term as redundant instead
      // of printing a p-value.
      best = std::numeric_limits<double>::quiet_NaN();
      bestIndex = a;
      break;
    }
    if (trial.p > pRemove_ && trial.p > best) {
      best = trial.p;
      bestIndex = a;
    }
  }
  if (bestIndex < 0) return false;
  const int64_t bestTerm = candidates[bestIndex];
  current_ = trials[static_cast<std::size_t>(bestIndex)].fit;
  lastPValue_ = best;
  const la::IndexVector& columns = terms_[static_cast<std::size_t>(bestTerm)];
  for (int64_t k = 0; k < columns.size; ++k) inModel_[static_cast<std::size_t>(columns[k])] = false;
  history_.push_front(-(bestTerm + 1));
  return true;
}

// The sign of the code is ignored. Exponents 2, 0, 1 give "x1^2*x3", and a term without exponents
// is shown by its zero-based index in brackets.
std::string LinearModel::termName(int64_t code) const {
  if (code == 0) return "1";
  const int64_t t = (code < 0 ? -code : code) - 1;
  std::string name;
  for (int64_t l = 0; l < termExponents_.rows; ++l) {
    const double e = termExponents_(l, t);
    if (e == 0) continue;
    name += "*x" + std::to_string(l + 1);
    if (e != 1) {
      qv::toolbox::text::ClassicStringStream s;
      s << e;
      name += "^" + s.str();
    }
  }
  return name.empty() ? "[" + std::to_string(t) + "]" : name.substr(1);
}

std::string LinearModel::describe() const {
  int64_t in = 0;
  for (const bool f : inModel_) in += f ? 1 : 0;
  const int64_t out = static_cast<int64_t>(inModel_.size()) - in;
  std::string text = std::to_string(in) + " in, " + std::to_string(out) + " out";
  if (const auto* design = dynamic_cast<const DesignMatrix*>(regressors_)) {
    text += "\ny = ";
    if (current_.coefficients.size > 0 && current_.coefficients[0] != 0)
      text += CCodeTemplates::formatDouble(current_.coefficients[0]);
    int64_t k = 1;
    for (std::size_t c = 0; c < inModel_.size(); ++c) {
      if (!inModel_[c]) continue;
      const double v = k < current_.coefficients.size ? current_.coefficients[k] : 0.0;
      // Advances for zero coefficients too, so that k stays in step with the selected columns.
      ++k;
      if (v != 0) text += CCodeTemplates::formatDouble(v, 1) + "*" + design->printOutputName(static_cast<int64_t>(c));
    }
  } else if (in > 0 && out > 0) {
    text += ", [ ";
    for (const bool f : inModel_) text += f ? "1 " : "0 ";
    text += "]";
  }
  return text;
}

// Repeats step until nothing changes, the user stops the run or the step limit is reached.
// Changing terms can go round in circles, so a repeated sequence first forbids additions, and a
// second repeat ends the loop.
void LinearModel::runStepwise() {
  vex::qx::ILog* log = problem_->progress ? problem_->progress->rootLog() : nullptr;
  auto write = [log](vex::qx::ILog::ELogLevel level, const std::string& text) {
    if (log) log->log(level, text.c_str());
  };
  // step compares its candidates with this fit, so it has to exist before the loop.
  current_ = fitToggled(0);
  lastPValue_ = std::numeric_limits<double>::quiet_NaN();
  write(vex::qx::ILog::Debug, "stepwisefit initial model: " + describe());
  write(vex::qx::ILog::Debug,
        (qv::toolbox::text::classicFormat("stepwisefit P_enter=%1%, P_remove=%2%") % pEnter_ % pRemove_).str());
  history_.clear();
  // Code 0 matches no term, so the candidate lists can read the front of the history before the
  // first step.
  history_.push_back(0);
  bool removeOnly = false;
  for (int64_t count = 0; count < maxSteps_; ++count) {
    if (!step(removeOnly)) break;
    const int64_t code = history_.front();
    std::string line =
        "step" + std::to_string(count + 1) + (code > 0 ? ": added term " : ": removed term ") + termName(code);
    if (std::isnan(lastPValue_))
      line += ", term is redundant";
    else
      line += (qv::toolbox::text::classicFormat(", p-value=%f") % lastPValue_).str();
    line += (qv::toolbox::text::classicFormat(", sse=%f") % current_.sse).str();
    write(vex::qx::ILog::Debug, line);
    // A stop keeps the model reached so far, which is already committed and logged.
    if (problem_->progress && !problem_->progress->watch(false)) break;
    const std::size_t s = history_.size();
    std::size_t repeat = 0;
    // Looks for the shortest block at the front that equals the block before it. Adding 1, adding
    // 2, removing 1 and removing 2, done twice, is found with L = 4.
    for (std::size_t L = 1; L <= s / 2 && repeat == 0; ++L) {
      bool same = true;
      for (std::size_t i = 0; i < L && same; ++i) same = history_[i] == history_[L + i];
      if (same) repeat = L;
    }
    if (repeat == 0) continue;
    if (removeOnly) break;
    write(vex::qx::ILog::Debug, "The last " + std::to_string(repeat) + " repeat the previous " +
                                    std::to_string(repeat) + " operations: entering \"remove only\" state.");
    removeOnly = true;
  }
  write(vex::qx::ILog::Info, "stepwisefit final model: " + describe());
}

// Returns one coefficient per regressor, zero for those left out, with the intercept apart.
void LinearModel::optimize(const SomeFunction* regressors, const ApproximationProblemDefinition& problem,
                           std::vector<bool>& selected, Vector& coefficients, double& intercept) {
  LinearModel model(regressors, problem);
  model.readOptions();
  model.buildTerms();
  model.prepareDesign();
  model.runStepwise();
  const int64_t m = regressors->sizeF();
  Vector out(m);
  out.fill(0.0);
  // Starts at 1 because position 0 of the fitted coefficients is the intercept.
  int64_t k = 1;
  for (int64_t c = 0; c < m; ++c)
    if (model.inModel_[static_cast<std::size_t>(c)]) out[c] = model.current_.coefficients[k++];
  // The swap takes the flags out of the model, so it must come after the loop that reads them.
  selected.swap(model.inModel_);
  coefficients = out;
  intercept = model.current_.coefficients[0];
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
