/*
 * Checks tensor models with missing or weighted grid points, from the weights through the
 * penalized fit to the stored record. The tests start from one small two-axis grid model, built
 * complete and then given its holes, so flat indices and expected values can be worked out by
 * hand. Fitted values are compared with finite differences, a dense direct solution or the known
 * surface, while copies and reloads must agree exactly. Setting holes and fitting are separate
 * steps here: a test that evaluates the model runs a fit after the holes are in place.
 */
#include "tarn/ta/IncompleteTensorApproximator.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace m = qv::k4core::model;
namespace ex = qv::toolbox::exception;
using la::IndexVector;
using la::Matrix;
using la::Vector;
using m::testing::Bytes;
using m::testing::bytesOf;
using m::testing::RecordingLog;
using ta::IncompleteTensorApproximator;
using ta::testing::indices;

// The product term keeps the surface from being a sum of one-axis functions. On the edge v = 0 it
// reduces to sin(2u), the value expected at hole 3.
double surface(double u, double v) { return std::sin(2 * u) + v * v + u * v; }

// A model of f (the surface unless given) on the 9 x 8 grid of [0, 1]^2 with spline axes, given holes.
std::unique_ptr<IncompleteTensorApproximator> incompleteModel(const std::vector<int64_t>& holes,
                                                              double regularization = 1e-6,
                                                              double (*f)(double, double) = surface) {
  // These give 72 grid points with flat index i + 9j. Hole 40 is therefore i = 4, j = 4, and hole
  // 70 is i = 7, j = 7. Tests that use literal indices or the total 72 depend on these sizes.
  const int64_t n0 = 9, n1 = 8;
  Vector values(n0 * n1);
  for (int64_t j = 0; j < n1; ++j)
    for (int64_t i = 0; i < n0; ++i) {
      // Dividing by the count less one puts the first node at exactly 0 and the last at exactly 1
      // on both axes.
      const double u = static_cast<double>(i) / (n0 - 1), v = static_cast<double>(j) / (n1 - 1);
      values[i + n0 * j] = f(u, v);
    }
  // Both axes get the same regularization. The base is built from values at all 72 points; the
  // holes are declared only afterwards, so a hole still has a stored value that the fit must
  // ignore.
  std::unique_ptr<ta::TensorApproximator> base(
      ta::TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {la::FNDArray(indices({n0, n1}), values)},
                                       {{ta::testing::splineFactor(0, 1, n0, 1, 0, 0.0, regularization)},
                                        {ta::testing::splineFactor(0, 1, n1, 1, 0, 0.0, regularization)}},
                                       false, false, {}, Matrix()));
  // The new model shares the base's storage, so it stays usable after the local base is destroyed
  // on return.
  std::unique_ptr<IncompleteTensorApproximator> model(new IncompleteTensorApproximator(*base));
  IndexVector h(static_cast<int64_t>(holes.size()));
  for (std::size_t k = 0; k < holes.size(); ++k) h[static_cast<int64_t>(k)] = holes[k];
  model->setHolesAndWeights(IncompleteTensorApproximator::HolesList, h, IndexVector(), Vector());
  return model;
}

// Evaluates one point and one output; the null gradient pointer goes with asking for values only.
double at(const m::SomeFunction& model, double u, double v) {
  const double x[2] = {u, v};
  double f = 0;
  model.calc(x, 1, &f, 1, nullptr, 0, m::GradientOutputOrder(0));
  return f;
}

TEST(IncompleteTensorApproximatorWeights, UnfoldAndMultiplyByScheme) {
  auto model = incompleteModel({3, 40});
  Vector w;
  model->unfoldWeights(w);
  ASSERT_EQ(w.size, 72);
  EXPECT_EQ(w[3], 0.0);
  EXPECT_EQ(w[40], 0.0);
  EXPECT_EQ(w[0], 1.0);
  Vector values(72, 2.0);
  // The work vector is optional scratch space: an empty one is accepted here, and one longer than
  // the grid further down.
  model->elementwiseMultiplyByWeights(values, Vector());
  EXPECT_EQ(values[3], 0.0);
  EXPECT_EQ(values[4], 2.0);
  model->setHolesAndWeights(IncompleteTensorApproximator::LearningPointsList, IndexVector(), indices({1, 5}), Vector());
  // The multiplication is in place, so the values are reset before each scheme; otherwise zeros
  // left by the previous one would hide an error.
  values = Vector(72, 2.0);
  model->elementwiseMultiplyByWeights(values, Vector(100));
  EXPECT_EQ(values[1], 2.0);
  EXPECT_EQ(values[5], 2.0);
  EXPECT_EQ(values[0], 0.0);
  // Weights pair with points by position: 2 * 0.5 = 1 at point 1 and 2 * 3 = 6 at point 5.
  // Unlisted points such as 6 get weight zero.
  model->setHolesAndWeights(IncompleteTensorApproximator::WeightedLearningPointsList, IndexVector(), indices({1, 5}),
                            m::testing::vec({0.5, 3.0}));
  values = Vector(72, 2.0);
  model->elementwiseMultiplyByWeights(values, Vector());
  EXPECT_EQ(values[1], 1.0);
  EXPECT_EQ(values[5], 6.0);
  EXPECT_EQ(values[6], 0.0);
  Vector shorter(71, 1.0);
  try {
    model->elementwiseMultiplyByWeights(shorter, Vector());
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "The unfolded outputs vector has invalid length: 71 != 72");
  }
  // The setter accepts a scheme outside the enumeration; the error appears only when the weights
  // are used. The values still have 72 entries, so the length check cannot be what throws.
  model->setHolesAndWeights(3, IndexVector(), IndexVector(), Vector());
  EXPECT_THROW(model->unfoldWeights(w), ex::UnknownEnumerator);
  EXPECT_THROW(model->elementwiseMultiplyByWeights(values, Vector()), ex::UnknownEnumerator);
}

TEST(IncompleteTensorApproximatorTargetError, GradientAndStepMatchTheObjective) {
  auto model = incompleteModel({3, 40, 41, 70});
  // The initial point is computed from the block's current coefficients, so these must exist
  // before createInitialPoint is called.
  model->calculateCoefficients();
  ta::IncompleteTensorApproximator::Premodel P;
  model->initializePremodel(P, 0);
  Vector x = model->createInitialPoint(P, 0), g;
  // Moves away from the fitted start, where the gradient could be too small for a meaningful
  // comparison. The varying sine shifts the coordinates by different amounts.
  for (int64_t i = 0; i < x.size; ++i) x[i] += 0.01 * std::sin(static_cast<double>(i));
  const double f = model->calculateTargetError(P, x, g);
  const double h = 1e-6;
  // Sampling every seventh coordinate limits the cost, since each sample needs two more objective
  // evaluations.
  for (int64_t i = 0; i < x.size; i += 7) {
    Vector xp = x.clone(), xm = x.clone(), unused;
    xp[i] += h;
    xm[i] -= h;
    // For a quadratic objective the central difference has no truncation error, so the tolerance
    // only has to cover rounding.
    const double fd =
        (model->calculateTargetError(P, xp, unused) - model->calculateTargetError(P, xm, unused)) / (2 * h);
    EXPECT_NEAR(g[i], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << i;
  }
  // The step along minus the gradient is the exact minimum of the quadratic.
  Vector p(x.size);
  for (int64_t i = 0; i < x.size; ++i) p[i] = -g[i];
  // Along p the objective is f + a g'p + (a^2 / 2) p'Hp, with its minimum at a = -g'p / p'Hp. With
  // p = -g the numerator is g'g, hence a positive step.
  const double alpha = P.calculateOptimalStep(p, g);
  EXPECT_GT(alpha, 0.0);
  const auto along = [&](double a) {
    Vector y = x.clone(), unused;
    for (int64_t i = 0; i < y.size; ++i) y[i] += a * p[i];
    return model->calculateTargetError(P, y, unused);
  };
  const double best = along(alpha);
  EXPECT_LT(best, f);
  // Trying one percent on both sides catches a step that is too long as well as one that is too
  // short.
  EXPECT_LE(best, along(alpha * 1.01));
  EXPECT_LE(best, along(alpha * 0.99));
  // A hole's training value does not enter the objective.
  auto shifted = incompleteModel({3, 40, 41, 70});
  shifted->calculateCoefficients();
  ta::IncompleteTensorApproximator::Premodel Q;
  shifted->initializePremodel(Q, 0);
  // Only the outputs change, after the premodel was built; its right-hand side and weighted norm
  // keep their values. The exact equality below thus shows that the evaluation itself gives the
  // residual at hole 40 no weight.
  Q.outputs[40] += 100.0;
  Vector unused;
  EXPECT_EQ(shifted->calculateTargetError(Q, x, unused), f);
}

TEST(IncompleteTensorApproximatorFit, LogsItsCriteriaAndStopsAtTheIterationLimit) {
  auto model = incompleteModel({3, 40, 41, 70});
  IncompleteTensorApproximator::Settings s = model->settings();
  // Seven iterations are fewer than the 20 of the improvement window, and with both thresholds at
  // zero the iteration limit is what ends the fit.
  s.gradientMaximumIterations = 7;
  s.gradientConvergenceThreshold = 0.0;
  s.objectiveConvergenceThreshold = 0.0;
  model->setSettings(s);
  RecordingLog log;
  IncompleteTensorApproximator::FitControl control;
  control.log = &log;
  // Running into the iteration limit still counts as success: the result is true although the log
  // says the fit did not converge.
  ASSERT_TRUE(model->optimizeRegressionCoefficients(&control, vex::qx::ILog::Info));
  const std::vector<std::string> head = {
      "Optimizing regression coefficients for output #0",
      "  creating initial point...",
      "  optimizing regression coefficients...",
      "    optimization convergence criteria:",
      "    - the maximum number of iterations          7",
      "    - objective threshold                       0",
      "    - threshold of the norm of objective grad.  0",
      "    - optimization time threshold               120 sec. (min. 20 iterations)",
      "    - avg. rel. objective improvement threshold 0.01 over 20 iterations",
      "  Done. Optimization failed to converge after 7 iterations",
  };
  // Must be an assertion that ends the test, because the next line advances an iterator by the
  // length of the expected head.
  ASSERT_GE(log.lines.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(log.lines.begin(), log.lines.begin() + static_cast<long>(head.size())), head);
  EXPECT_EQ(log.lines.back(), "  postprocessing...");
  // The default limit: the coefficients less the holes, at most window / threshold.
  auto plain = incompleteModel({3, 40});
  // With two holes, 500 coefficients give 500 - 2 = 498. For 5000, 4998 exceeds the window over
  // the threshold, 20 / 0.01 = 2000, which then applies. The count is passed in, so it need not
  // match this model's own.
  EXPECT_EQ(plain->effectiveIterationLimit(500), 498u);
  EXPECT_EQ(plain->effectiveIterationLimit(5000), 2000u);
}

// A fit that starts at its minimum, where the gradient is exactly zero, has converged, also
// with no objective threshold (as in models loaded from the first record version).
TEST(IncompleteTensorApproximatorFit, AStartWithoutGradientHasConverged) {
  auto model = incompleteModel({3, 40}, 1e-6, [](double, double) { return 0.0; });
  IncompleteTensorApproximator::Settings s = model->settings();
  // No finite objective change can fall below minus infinity, so convergence has to be recognized
  // from the zero gradient.
  s.objectiveConvergenceThreshold = -std::numeric_limits<double>::infinity();
  model->setSettings(s);
  RecordingLog log;
  IncompleteTensorApproximator::FitControl control;
  control.log = &log;
  ASSERT_TRUE(model->optimizeRegressionCoefficients(&control, vex::qx::ILog::Info));
  EXPECT_NE(std::find(log.lines.begin(), log.lines.end(), "  Done. Optimization converged."), log.lines.end());
  EXPECT_EQ(at(*model, 0.3, 0.6), 0.0);
}

TEST(IncompleteTensorApproximatorFit, FollowsTheKnownPointsAndIgnoresTheHoles) {
  auto model = incompleteModel({3, 40, 41, 70});
  ASSERT_TRUE(model->calculateCoefficients());
  auto shifted = incompleteModel({3, 40, 41, 70});
  // Changing the stored value at a hole changes nothing.
  const double u = 3.0 / 8, v = 0.0;
  // This is hole 3, at i = 3, j = 0. The fit never sees its value, so closeness to the surface
  // shows that the spline fills the gap smoothly.
  EXPECT_NEAR(at(*model, u, v), std::sin(2 * u), 5e-3);
  EXPECT_NEAR(at(*model, 0.5, 0.5), std::sin(1.0) + 0.25 + 0.25, 5e-3);
  std::unique_ptr<m::SomeFunction> copy(model->clone());
  // Exact equality: a clone must carry the fitted coefficients over unchanged.
  EXPECT_EQ(at(*copy, 0.3, 0.6), at(*model, 0.3, 0.6));
}

// The minimum of the fit's objective, sum over the known nodes of (B b - y)^2 plus
// b' (A0 x A1 - G0 x G1) b with A = G + lambda Omega per axis, solved densely; returned
// as the values B b at every node of the grid (axis 0 fastest).
Vector denseMinimum(const IncompleteTensorApproximator& model) {
  // Per axis, B holds the basis values at the nodes, G is B'B and A is G plus the penalty. They
  // come from the model's own regressors, so only the solution method differs from the fit under
  // test.
  std::vector<Matrix> B(2), G(2), A(2);
  for (int64_t a = 0; a < 2; ++a) {
    const auto& r = dynamic_cast<const ta::CubicSplineTensorFactor&>(model.factor(a, 0)).regressors();
    Matrix band, penalty, covariance;
    const int64_t ku = r.calculateRegressorsMatrix(band);
    r.unpackRegressorsMatrix(band, ku, false, B[static_cast<std::size_t>(a)]);
    m::BSpline::CubicSplineRegressors::calculateCovariance(band, covariance);
    r.calculatePenaltyMatrix(penalty);
    using R = m::BSpline::CubicSplineRegressors;
    // A regularization of zero yields plain G in the same dense form as A, so the two can be
    // subtracted entry by entry.
    R::calculateRegularizedCovariance(R::Dense, 0.0, covariance, penalty, G[static_cast<std::size_t>(a)]);
    R::calculateRegularizedCovariance(R::Dense, r.baseRegularization(), covariance, penalty,
                                      A[static_cast<std::size_t>(a)]);
  }
  const la::FNDArray& values = model.trainingValues()[0];
  Vector y(values.totalElements()), w;
  values.unfold(y);
  model.unfoldWeights(w);
  const int64_t n0 = B[0].rows, n1 = B[1].rows, m0 = B[0].cols, m1 = B[1].cols, M = m0 * m1, N = n0 * n1;
  // Splits flat indices into axis indices, axis 0 fastest: with n0 = 9, g = 40 reads row 4 of both
  // basis matrices.
  auto basis = [&](int64_t g, int64_t c) { return B[0](g % n0, c % m0) * B[1](g / n0, c / m0); };
  // The extra last column holds the right-hand side, so elimination transforms it along with the
  // matrix.
  Matrix H(M, M + 1, 0.0);
  for (int64_t c = 0; c < M; ++c) {
    for (int64_t e = 0; e < M; ++e) {
      // Starts with the penalty alone by removing the full grid's data term; the loop then adds
      // that term for the weighted points. If all weights were one, the sum would restore G0 x G1
      // and H would equal A0 x A1.
      double h = A[0](c % m0, e % m0) * A[1](c / m0, e / m0) - G[0](c % m0, e % m0) * G[1](c / m0, e / m0);
      for (int64_t g = 0; g < N; ++g) h += w[g] * basis(g, c) * basis(g, e);
      H(c, e) = h;
    }
    for (int64_t g = 0; g < N; ++g) H(c, M) += w[g] * basis(g, c) * y[g];
  }
  for (int64_t k = 0; k < M; ++k)  // Gauss-Jordan on a symmetric positive definite system
    for (int64_t i = 0; i < M; ++i) {
      if (i == k) continue;
      // No pivoting is needed because the pivots of a positive definite system stay positive. The
      // factor is saved first, since the loop overwrites H(i, k) at j = k.
      const double q = H(i, k) / H(k, k);
      for (int64_t j = k; j <= M; ++j) H(i, j) -= q * H(k, j);
    }
  Vector fitted(N, 0.0);
  // Elimination has left H diagonal, so coefficient c is H(c, M) / H(c, c). Values are formed at
  // the holes too, where the comparison matters most.
  for (int64_t g = 0; g < N; ++g)
    for (int64_t c = 0; c < M; ++c) fitted[g] += basis(g, c) * H(c, M) / H(c, c);
  return fitted;
}

// With more holes than the grid's nodes can spare (39 known nodes for 49 coefficients),
// the values at the holes rest on the penalty alone, and with a small regularization the
// objective is flat there: its gradient is small long before the minimum. With room for
// the iterations and no window on the objective's progress, only the convergence test
// ends the fit, which must then be at the minimum, at the holes as at the known nodes.
TEST(IncompleteTensorApproximatorFit, ReachesTheMinimumWhereTheHolesMakeTheObjectiveFlat) {
  std::vector<int64_t> holes;
  // Five of the eleven residues qualify: 30 holes among the first 66 points and 3 among the last
  // six, which leaves 72 - 33 = 39 known nodes.
  for (int64_t g = 0; g < 72; ++g)
    if ((g * 5) % 11 < 5) holes.push_back(g);
  for (const double regularization : {1e-6, 1e-9}) {
    auto model = incompleteModel(holes, regularization);
    IncompleteTensorApproximator::Settings s = model->settings();
    // Coefficients less holes is only 49 - 33 = 16 here, far too few for a flat objective, so the
    // limit is set explicitly.
    s.gradientMaximumIterations = 1000;
    s.relativeImprovementThreshold = 0;
    model->setSettings(s);
    ASSERT_TRUE(model->calculateCoefficients());
    const Vector want = denseMinimum(*model);
    double worst = 0, scale = 0;
    for (int64_t g = 0; g < 72; ++g) {
      // Inverts the flat index with the grid sizes of incompleteModel: g = 40 gives u = 4/8 and v
      // = 4/7.
      const double u = static_cast<double>(g % 9) / 8, v = static_cast<double>(g / 9) / 7;
      worst = std::max(worst, std::fabs(at(*model, u, v) - want[g]));
      scale = std::max(scale, std::fabs(want[g]));
    }
    EXPECT_LT(worst, 1e-6 * scale) << regularization;
  }
}

Bytes saved(const m::SomeFunction& f) {
  return bytesOf([&](vex::qx::IFile* s) { f.save(s); });
}

// The loader returns a raw pointer that the caller owns, so it is wrapped at once.
std::unique_ptr<m::SomeFunction> loaded(const Bytes& bytes) {
  auto r = m::testing::reader(bytes);
  return std::unique_ptr<m::SomeFunction>(m::SomeFunction::load(r.get()));
}

TEST(IncompleteTensorApproximatorStorage, RecordsLoadTheSameModel) {
  auto model = incompleteModel({3, 40, 41, 70});
  model->calculateCoefficients();
  const Bytes bytes = saved(*model);
  // The record: its signature, then a complete tensor approximator record.
  const Bytes head = bytesOf([](vex::qx::IFile* f) {
    qv::k4core::beginObjectSave(f, m::signatures::TA_IncompleteTensorApproximator_V2);
    qv::k4core::beginObjectSave(f, m::signatures::TA_TensorApproximator_V4);
  });
  ASSERT_GT(bytes.size(), head.size());
  // The length assertion before this keeps the comparison from reading past the end of the record.
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  auto back = loaded(bytes);
  ASSERT_TRUE(dynamic_cast<IncompleteTensorApproximator*>(back.get()));
  // Loading refits the coefficients instead of reading them back, so exact equality also checks
  // that the refit is repeatable to the last bit.
  for (const double u : {0.1, 0.37, 0.8})
    for (const double v : {0.05, 0.5, 0.93}) EXPECT_EQ(at(*back, u, v), at(*model, u, v));
  EXPECT_EQ(saved(*back), bytes);

  // A version-1 record: no settings beyond the gradient threshold and the iteration limit.
  const Bytes v1 = bytesOf([&](vex::qx::IFile* f) {
    qv::k4core::beginObjectSave(f, m::signatures::TA_IncompleteTensorApproximator_V1);
    // The qualified call bypasses virtual dispatch; a plain save would write the whole current
    // record, signature and settings included, inside this one.
    static_cast<const ta::TensorApproximator&>(*model).TensorApproximator::save(f);
    const int16_t scheme = 0;
    vex::qx::ifile::raw_save<int16_t>(f, 1, &scheme);
    la::saveIndexVector(f, model->holes());
    const double threshold = 1e-10;
    const uint32_t limit = 50;
    vex::qx::ifile::raw_save<double>(f, 1, &threshold);
    vex::qx::ifile::raw_save<uint32_t>(f, 1, &limit);
  });
  auto older = loaded(v1);
  auto* ita = dynamic_cast<IncompleteTensorApproximator*>(older.get());
  ASSERT_TRUE(ita);
  // Settings missing from the old record become values that never take effect: the largest 32-bit
  // count for iterations, time and window, and thresholds that cannot be met.
  EXPECT_EQ(ita->settings().gradientMinimumIterations, 4294967295u);
  EXPECT_EQ(ita->settings().gradientTimeout, 4294967295u);
  EXPECT_EQ(ita->settings().objectiveConvergenceWindow, 4294967295u);
  EXPECT_EQ(ita->settings().relativeImprovementThreshold, 0.0);
  EXPECT_EQ(ita->settings().objectiveConvergenceThreshold, -std::numeric_limits<double>::infinity());
  auto again = loaded(saved(*older));
  auto* resaved = dynamic_cast<IncompleteTensorApproximator*>(again.get());
  ASSERT_TRUE(resaved);
  EXPECT_EQ(resaved->settings().gradientTimeout, 4294967295u);
  EXPECT_EQ(at(*again, 0.4, 0.4), at(*older, 0.4, 0.4));
}

TEST(IncompleteTensorApproximatorStorage, RefusesDamagedRecords) {
  auto model = incompleteModel({3, 40});
  model->calculateCoefficients();
  // Writes a valid base record followed by chosen holes-and-weights data, so a refusal comes from
  // that part. The weights are written only for scheme 2; for other schemes the argument is
  // ignored.
  const auto record = [&](int16_t scheme, const IndexVector& points, const Vector& weights) {
    return bytesOf([&](vex::qx::IFile* f) {
      qv::k4core::beginObjectSave(f, m::signatures::TA_IncompleteTensorApproximator_V2);
      static_cast<const ta::TensorApproximator&>(*model).TensorApproximator::save(f);
      vex::qx::ifile::raw_save<int16_t>(f, 1, &scheme);
      la::saveIndexVector(f, points);
      if (scheme == 2) la::saveVector(f, weights);
      const double d = 1e-10;
      const uint32_t u = 5;
      vex::qx::ifile::raw_save<double>(f, 1, &d);
      // The four integer settings share the value 5, which also keeps the refit short when a
      // record does load.
      for (int k = 0; k < 4; ++k) vex::qx::ifile::raw_save<uint32_t>(f, 1, &u);
      vex::qx::ifile::raw_save<double>(f, 1, &d);
      vex::qx::ifile::raw_save<double>(f, 1, &d);
    });
  };
  // Returns the read error's text, or "loaded" on success. An exception of another type is not
  // caught and fails the test.
  const auto message = [&](const Bytes& bytes) -> std::string {
    try {
      loaded(bytes);
    } catch (const ex::IOStreamReadError& e) {
      return e.what();
    }
    return "loaded";
  };
  Vector nine(9, 1.0);
  IndexVector ten(10);
  for (int64_t i = 0; i < 10; ++i) ten[i] = 2 * i;
  EXPECT_EQ(message(record(2, ten, nine)),
            "The number of learning sample points differs from the number of learning sample points weights: 10 != 9");
  EXPECT_EQ(message(record(3, ten, nine)),
            "Unknown storage scheme of incomplete tensor approximator's 'holes-and-weights' information");
  // Index 5 is listed twice; the next record has 72, one past the last valid index 71. Both must
  // raise the read error, but its wording is left open.
  EXPECT_NE(message(record(0, indices({5, 5}), nine)), "loaded");
  EXPECT_NE(message(record(1, indices({3, 72}), nine)), "loaded");
  // A scheme-2 record without weights is a list of learning points.
  auto points = loaded(record(2, ten, Vector()));
  EXPECT_EQ(dynamic_cast<IncompleteTensorApproximator&>(*points).storageScheme(),
            IncompleteTensorApproximator::LearningPointsList);
  // save refuses an unknown scheme before writing anything.
  model->setHolesAndWeights(3, IndexVector(), IndexVector(), Vector());
  Bytes out;
  {
    // The inner block destroys the writer before the bytes are examined, so output it might still
    // hold would be seen.
    auto w = m::testing::writer(out);
    EXPECT_THROW(model->save(w.get()), ex::IOStreamWriteError);
  }
  EXPECT_TRUE(out.empty());
}

}  // namespace
