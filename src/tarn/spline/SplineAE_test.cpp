// Accuracy estimates of splines with tension: the stored estimates against their closed
// forms, the coefficients of the smoothed estimate against the integrals they must have,
// the cross-validated scale against folds taken apart, the model with estimates, and the
// stored layouts assembled from their parts.

#include "tarn/spline/SplineAE.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/spline/TSplineAETrainer.h"
#include "tarn/spline/TSplineTrainer.h"
#include "tarn/spline/TSplineWithAESmooth.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {
namespace {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
namespace sig = ::qv::k4core::model::signatures;
using linalg::Vector;
using model::testing::Bytes;
using model::testing::bytesOf;
using model::testing::vec;
using vex::qx::IFile;

std::string detail(const ex::Exception& e) { return ex::attachedDetailOrEmpty(e, ex::Detail::Message); }

SplineAEFunc stored(int64_t index = 0, int64_t count = 1, double offset = 0.5) {
  return SplineAEFunc(vec({0, 1, 2, 3, 4}), vec({1, 1, 1, 1, 1}), vec({0, 1, 2, 3, 4}), vec({0, 10, 20, 30, 40}),
                      offset, index, count);
}

TEST(SplineAEFunc, EvaluatesParabolasInsideAndLinesOutside) {
  const SplineAEFunc e = stored();
  struct Case {
    double t, value, slope;
  };
  const Case cases[] = {{2.5, 16.25, 33}, {-1, 9.5, 1}, {10, 68.5, 4}, {3, 33.5, 36}, {1.5, 11, 22}};
  for (const Case& c : cases) {
    double f = 0, g = 0;
    e.calc(&c.t, 1, &f, 1, &g, 1, GradientFMajor);
    EXPECT_DOUBLE_EQ(c.value, f) << c.t;
    EXPECT_DOUBLE_EQ(c.slope, g) << c.t;
  }
  EXPECT_EQ(4, e.info().flags());
  EXPECT_EQ("Spline AE", e.info().name());
  EXPECT_EQ("Parabolic error estimation", e.info().description());
  // Three inputs, the estimate on the second: X-major rows lddf apart, other entries kept.
  const SplineAEFunc three = stored(1, 3);
  const double x[3] = {99, 2.5, -7};
  std::vector<double> g(15, -1.0);
  three.calc(x, 1, nullptr, 1, g.data(), 5, GradientXMajor);
  for (int64_t k = 0; k < 15; ++k) EXPECT_EQ(k == 5 ? 33.0 : (k == 0 || k == 10) ? 0.0 : -1.0, g[k]) << k;
}

// Below zero the estimate is 0 and so is its gradient; a NaN point gives NaN.
TEST(SplineAEFunc, NeverEstimatesBelowZero) {
  const SplineAEFunc e(vec({0, 1, 2, 3}), vec({0, 0, 0, 0}), vec({0, -1, -2, -3}), vec({0, 0, 0, 0}), -0.25, 0, 1);
  const double t = 1.5, nan = std::numeric_limits<double>::quiet_NaN();
  double f = 1, g = 1;
  e.calc(&t, 1, &f, 1, &g, 1, GradientFMajor);
  EXPECT_EQ(0.0, f);
  EXPECT_EQ(0.0, g);
  e.calc(&nan, 1, &f, 1, &g, 1, GradientFMajor);
  EXPECT_TRUE(std::isnan(f));
  EXPECT_EQ(0.0, g);
  try {
    e.calc(nullptr, 1, &f, 1, nullptr, 1, GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::NullPointerException& x) {
    EXPECT_EQ("X pointer must not be null!", detail(x));
  }
}

TEST(SplineAEFunc, RefusesWhatWouldReadOutsideItsData) {
  const Vector k = vec({0, 1, 2});
  EXPECT_THROW(SplineAEFunc(k, k, k, k, 0, 0, 0), ex::WrongArgumentException);
  EXPECT_THROW(SplineAEFunc(k, k, k, k, 0, 1, 1), ex::WrongArgumentException);
  EXPECT_THROW(SplineAEFunc(k, k, k, k, 0, -1, 2), ex::WrongArgumentException);
  EXPECT_THROW(SplineAEFunc(vec({0}), k, k, k, 0, 0, 1), ex::WrongArgumentException);
  EXPECT_THROW(SplineAEFunc(k, k, vec({0, 1}), k, 0, 0, 1), ex::WrongArgumentException);
}

std::unique_ptr<SomeErrorPredictor> loadPredictor(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeErrorPredictor> p(ObjectLoader<SomeErrorPredictor>::load(r.get()));
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return p;
}

Bytes aeRecord(int version, int32_t stored, std::initializer_list<double> a) {
  return bytesOf([&](IFile* f) {
    beginObjectSave(f, version == 1 ? sig::tspline_SplineAEFunc_V1 : sig::tspline_SplineAEFunc_V2);
    if (version == 2) {
      const double offset = 0.5;
      const int32_t count = 3;
      io::raw_save<double>(f, 1, &offset);
      io::raw_save<int32_t>(f, 1, &count);
    }
    io::raw_save<int32_t>(f, 1, &stored);
    linalg::saveVector(f, vec({0, 1, 2, 3, 4}));
    linalg::saveVector(f, vec({1, 1, 1, 1, 1}));
    linalg::saveVector(f, vec(a));
    linalg::saveVector(f, vec({0, 10, 20, 30, 40}));
  });
}

TEST(SplineAEFunc, StoresItsRecords) {
  const Bytes v2 = aeRecord(2, 1, {0, 1, 2, 3, 4});
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { stored(1, 3).save(f); }));
  const auto back = loadPredictor(v2);
  EXPECT_EQ(3, back->sizeX());
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { dynamic_cast<const SavableObject&>(*back).save(f); }));
  // The first layout: one input, no offset.
  const auto old = loadPredictor(aeRecord(1, 1, {0, 1, 2, 3, 4}));
  EXPECT_EQ(1, old->sizeX());
  const double t = 2.5;
  double f = 0;
  old->calc(&t, 1, &f, 1, nullptr, 1, GradientFMajor);
  EXPECT_DOUBLE_EQ(15.75, f);
  for (const Bytes& bad : {aeRecord(1, 2, {0, 1, 2, 3, 4}), aeRecord(2, 1, {0, 1, 2, 3})}) {
    auto r = model::testing::reader(bad);
    EXPECT_THROW(ObjectLoader<SomeErrorPredictor>::load(r.get()), ex::IOStreamReadError);
  }
  const Bytes outside = aeRecord(2, 3, {0, 1, 2, 3, 4});
  auto r = model::testing::reader(outside);
  EXPECT_THROW(ObjectLoader<SomeErrorPredictor>::load(r.get()), ex::WrongArgumentException);
}

// Two stored estimates over shared knots, assembled from their parts: the first layout
// without offsets, the second with them.
Bytes joinedRecord(bool withOffsets, uint32_t count, int64_t aLength = 5) {
  return bytesOf([&](IFile* f) {
    beginObjectSave(f, withOffsets ? sig::tspline_ConcatenatedAE_V2 : sig::tspline_ConcatenatedAE_V1);
    const int32_t index = 1, inputs = 2;
    io::raw_save<uint32_t>(f, 1, &count);
    io::raw_save<int32_t>(f, 1, &index);
    io::raw_save<int32_t>(f, 1, &inputs);
    linalg::saveVector(f, vec({0, 1, 2, 3, 4}));
    for (uint32_t k = 0; k < count; ++k) {
      linalg::saveVector(f, vec({1, 1, 1, 1, 1}));
      Vector a(aLength);
      for (int64_t i = 0; i < aLength; ++i) a[i] = static_cast<double>(i * (k + 1));
      linalg::saveVector(f, a);
      linalg::saveVector(f, vec({0, 10, 20, 30, 40}));
      const double offset = k == 1 ? 0.5 : 0.0;
      if (withOffsets) io::raw_save<double>(f, 1, &offset);
    }
  });
}

TEST(ConcatenatedAE, JoinsStoredEstimatesAndKeepsTheirOffsets) {
  const auto joined = loadPredictor(joinedRecord(true, 2));
  EXPECT_EQ(2, joined->sizeF());
  EXPECT_EQ(5, joined->info().flags());
  const double x[2] = {0, 2.5};
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double f[4] = {-1, -1, -1, -1}, g[4] = {-1, -1, -1, -1};
    joined->calc(x, 1, f, 2, g, 2, order);
    EXPECT_DOUBLE_EQ(15.75, f[0]);
    EXPECT_DOUBLE_EQ((6 * 0.5 + 30) * 0.5 + 0.5, f[2]);
    EXPECT_EQ(-1.0, f[1]);
    EXPECT_DOUBLE_EQ(33.0, order == GradientFMajor ? g[1] : g[2]);
    EXPECT_DOUBLE_EQ(36.0, g[3]);
  }
  // Offsets survive a save; without offsets the first layout is written.
  EXPECT_EQ(joinedRecord(true, 2), bytesOf([&](IFile* f) { dynamic_cast<const SavableObject&>(*joined).save(f); }));
  const auto plain = loadPredictor(joinedRecord(false, 2));
  EXPECT_EQ(joinedRecord(false, 2), bytesOf([&](IFile* f) { dynamic_cast<const SavableObject&>(*plain).save(f); }));
  for (const Bytes& bad : {joinedRecord(false, 0), joinedRecord(true, 2, 4)}) {
    auto r = model::testing::reader(bad);
    EXPECT_THROW(ObjectLoader<SomeErrorPredictor>::load(r.get()), ex::IOStreamReadError);
  }
}

// The extra nodes lie one range beyond the ends; the values there continue the end
// differences, whatever the spacing of the nodes.
TEST(TSplineAETrainer, ExtendsNodesAndValues) {
  EXPECT_EQ(std::vector<double>({-3, 0, 1, 3, 6}), model::testing::values(extendNodes(vec({0, 1, 3}))));
  EXPECT_EQ(std::vector<double>({0, 1, 2, 0, -2}), model::testing::values(extendValues(vec({1, 2, 0}))));
  EXPECT_THROW(extendValues(vec({1})), ex::WrongArgumentException);
  // The unit of the values is their range, 1 where it is 0 or not finite.
  EXPECT_EQ(2.5, valueUnit(vec({9, 1, -0.5, 2, 9}), 1, 4));
  EXPECT_EQ(1.0, valueUnit(vec({3, 3, 3}), 0, 3));
  EXPECT_EQ(1.0, valueUnit(vec({-1e308, 1e308}), 0, 2));
}

// A smoothed spline of 9 noisy points on input 1 of 2.
std::shared_ptr<TSplineFuncSmooth> smoothed(const Vector& x, const Vector& y, double factor) {
  TSplineTrainer trainer(nullptr, nullptr);
  toolbox::options::OptionsMap info;
  const auto plain = trainer.train(x, {y}, info, 1, 2);
  return trainer.smoothFunctions(x, {y}, plain, 1, 2, factor).front();
}

const Vector kX = vec({0, 0.5, 1, 2, 2.5, 3, 4, 4.5, 6});
const Vector kY = vec({0, 0.6, 0.7, 1.2, 0.4, 0.9, 1.6, 1.1, 0.3});

double modelAt(const TSplineFuncSmooth& m, double u) {
  const double p[2] = {0, u};
  double f = 0;
  m.calc(p, 1, &f, 1, nullptr, 1, GradientFMajor);
  return f;
}

// The pieces of the model's estimate over the extended sample, without cross-validation.
struct Pieces {
  Pieces(const TSplineFuncSmooth& model, const Vector& x, const Vector& y)
      : xe(extendNodes(x)), ye(extendValues(y)), n(xe.size), range(xe[n - 1] - xe[0]),
        trainer(xe, ye, nullptr, nullptr), c2(n), c1(n), c0(n) {
    trainer.setOptions({{"/TSplines/AE/UseCV", toolbox::options::OptionValue(false)}});
    trainer.computeCoefficients(model, c2, c1, c0);
  }
  Vector xe, ye;
  int64_t n;
  double range;  // of the extended nodes
  TSplineAETrainer trainer;
  Vector c2, c1, c0;
};

// Without cross-validation each inner piece runs from the residual at its left node to the
// one at its right node and integrates to at least the interval's squared deviation; the
// end pieces are lines through the residuals at the first and the last real node.
TEST(TSplineAETrainer, PiecesMeetTheResidualsAndIntegrals) {
  const auto model = smoothed(kX, kY, 0.6);
  const Pieces p(*model, kX, kY);
  const Vector &xe = p.xe, &ye = p.ye, &c2 = p.c2, &c1 = p.c1, &c0 = p.c0;
  const TSplineAETrainer& trainer = p.trainer;
  const int64_t n = p.n;
  for (int64_t i = 2; i <= n - 2; ++i) {
    const double e = xe[i] - xe[i - 1];
    const double left = std::fabs(modelAt(*model, xe[i - 1]) - ye[i - 1]),
                 right = std::fabs(modelAt(*model, xe[i]) - ye[i]);
    EXPECT_NEAR(left, c0[i], 1e-15) << i;
    EXPECT_NEAR(right, c0[i] + c1[i] * e + c2[i] * e * e, 1e-12) << i;
    // The squared deviation is taken in units of the values' range, 1.6 here.
    const double integral = c0[i] * e + c1[i] * e * e / 2 + c2[i] * e * e * e / 3;
    EXPECT_GE(integral + 1e-15, trainer.intervalError(*model, i, p.range) / 1.6) << i;
  }
  EXPECT_EQ(0.0, c2[0]);
  const double first = std::fabs(modelAt(*model, xe[1]) - ye[1]);
  EXPECT_NEAR(first, c2[1] * (xe[1] - xe[0]) + c1[1] + c0[1], 1e-12);
}

// On nodes spanning 1 and values spanning 1 the pieces are those the rules give in plain
// numbers, computed here from the squared deviations and residuals: the end lines of slope
// -+sqrt(H) / e^2 (height sqrt(H) / e at the left end), the inner quadratics from residual to
// residual integrating to H, or to 1.1 times the flat-ended quadratic's integral Q when H is
// smaller.
TEST(TSplineAETrainer, PiecesOnUnitRangesFollowTheRulesInPlainNumbers) {
  Vector x(kX.size), y(kY.size);
  for (int64_t i = 0; i < kX.size; ++i) {
    x[i] = kX[i] / 6;
    y[i] = kY[i] / 1.6;
  }
  ASSERT_EQ(1.0, x[x.size - 1] - x[0]);
  ASSERT_EQ(1.0, valueUnit(y, 0, y.size));
  const auto model = smoothed(x, y, 0.6);
  const Pieces p(*model, x, y);
  const Vector &xe = p.xe, &ye = p.ye, &c2 = p.c2, &c1 = p.c1, &c0 = p.c0;
  const TSplineAETrainer& trainer = p.trainer;
  const int64_t n = p.n;
  int raised = 0;
  for (int64_t i = 1; i < n; ++i) {
    const double e = xe[i] - xe[i - 1], H = trainer.intervalError(*model, i, p.range);
    const double left = i == 1 ? 0 : std::fabs(modelAt(*model, xe[i - 1]) - ye[i - 1]);
    const double right = std::fabs(modelAt(*model, xe[i]) - ye[i]);
    if (i == 1 || i == n - 1) {
      EXPECT_DOUBLE_EQ((i == 1 ? -1 : 1) * std::sqrt(H) / (e * e), c2[i]) << i;
      EXPECT_DOUBLE_EQ(i == 1 ? std::sqrt(H) / e : 0.0, c1[i]) << i;
      EXPECT_DOUBLE_EQ(i == 1 ? right : left, c0[i]) << i;
      continue;
    }
    // The flat-ended quadratic from left to right, integrated in closed form: at the
    // higher end it is flat, so its integral is the higher value times e less a third of
    // the rise times e.
    const double Q = std::max(left, right) * e - std::fabs(right - left) * e / 3;
    const double target = H < Q ? 1.1 * Q : H;
    if (H < Q) ++raised;
    EXPECT_NEAR(left, c0[i], 1e-15) << i;
    EXPECT_NEAR(right, c0[i] + c1[i] * e + c2[i] * e * e, 1e-13) << i;
    EXPECT_NEAR(target, c0[i] * e + c1[i] * e * e / 2 + c2[i] * e * e * e / 3, 1e-14) << i;
  }
  // Both cases occur.
  EXPECT_GT(raised, 0);
  EXPECT_LT(raised, n - 3);
}

// Constant data and a constant model: nothing to estimate.
TEST(TSplineAETrainer, ConstantDataGiveZeroCoefficients) {
  const Vector x = vec({0, 1, 2, 3, 4}), y = vec({2, 2, 2, 2, 2});
  const auto model = smoothed(x, y, 0.0);
  const Pieces p(*model, x, y);
  ASSERT_EQ(7, p.c2.size);
  for (int64_t i = 0; i < 7; ++i) {
    EXPECT_EQ(0.0, p.c2[i]);
    EXPECT_EQ(0.0, p.c1[i]);
    EXPECT_EQ(0.0, p.c0[i]);
  }
}

// Four real points: four folds of one point, the scale is the weight times the
// third-smallest leave-one-out error, computed here by leaving each point out.
TEST(TSplineAETrainer, ErrorScaleIsTheMedianFoldError) {
  const Vector x = vec({0, 1, 2.5, 3, 5}), y = vec({0, 1, -1, 0.5, 2});
  const Vector xe = extendNodes(x), ye = extendValues(y);
  TSplineAETrainer trainer(xe, ye, nullptr, nullptr);
  trainer.setOptions({{"/TSplines/AE/CVWeight", toolbox::options::OptionValue(0.5)}});
  std::vector<double> errors;
  for (int64_t out = 0; out < 5; ++out) {
    std::vector<double> tx, ty;
    for (int64_t k = 0; k < 5; ++k)
      if (k != out) {
        tx.push_back(x[k]);
        ty.push_back(y[k]);
      }
    TSplineTrainer t(nullptr, nullptr);
    toolbox::options::OptionsMap info;
    Vector vx(4), vy(4);
    for (int64_t k = 0; k < 4; ++k) {
      vx[k] = tx[static_cast<std::size_t>(k)];
      vy[k] = ty[static_cast<std::size_t>(k)];
    }
    const auto f = t.train(vx, {vy}, info, 0, 1);
    double v = 0;
    f[0]->calc(&x[out], 1, &v, 1, nullptr, 1, GradientFMajor);
    errors.push_back(std::fabs(v - y[out]));
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_NEAR(0.5 * errors[2], trainer.getErrorScale(0.0), 1e-14);
  TSplineAETrainer again(xe, ye, nullptr, nullptr);
  again.setOptions({{"/TSplines/AE/CVWeight", toolbox::options::OptionValue(0.5)}});
  EXPECT_EQ(trainer.getErrorScale(0.0), again.getErrorScale(0.0));
}

std::shared_ptr<TSplineWithAESmooth> withEstimates(double factor) {
  const auto model = smoothed(kX, kY, factor);
  const auto other = smoothed(kX, vec({1, 0, 1, 0, 1, 0, 1, 0, 1}), factor);
  auto function =
      std::make_shared<ConcatenatedFuncSmooth>(kX, std::vector<std::shared_ptr<TSplineFuncSmooth>>{model, other}, 2);
  const Vector xe = extendNodes(kX);
  std::vector<std::shared_ptr<SplineAEFuncSmooth>> parts;
  // Cross-validation of smoothed splines trains a band width per fold: only the unsmoothed
  // model asks for it, to keep the test short.
  parts.push_back(std::make_shared<SplineAEFuncSmooth>(&function->component(0), xe, extendValues(kY), 0.01, 1, 2,
                                                       20, factor == 0.0, 0.3));
  parts.push_back(std::make_shared<SplineAEFuncSmooth>(
      &function->component(1), xe, extendValues(vec({1, 0, 1, 0, 1, 0, 1, 0, 1})), 0.0, 1, 2, 5, false, 0.3));
  return std::shared_ptr<TSplineWithAESmooth>(
      TSplineWithAESmooth::create(function, std::make_shared<ConcatenatedAESmooth>(xe, parts, 2)));
}

TEST(SplineAEFuncSmooth, EvaluatesItsPiecesAboveTheBase) {
  const auto m = withEstimates(0.3);
  const SplineAEFuncSmooth& e = *m->errorPredictor().components()[0];
  EXPECT_EQ(4, e.info().flags());
  EXPECT_EQ("Parabolic error estimation for smoothing splines", e.info().description());
  EXPECT_EQ(5, m->errorPredictor().info().flags());
  const Vector& xe = e.knots();
  for (double t : {-7.0, 0.2, 1.7, 3.0, 5.5, 20.0}) {
    int64_t i = 1;
    while (i < xe.size - 1 && xe[i] < t) ++i;
    const double u = t - xe[i - 1];
    const bool inner = i != 1 && i != xe.size - 1;
    const double want =
        inner ? (e.c2()[i] * u + e.c1()[i]) * u + e.c0()[i] + 0.01 : e.c2()[i] * u + e.c1()[i] + e.c0()[i] + 0.01;
    const double x[2] = {0, t};
    double f = 0, g[2] = {9, 9};
    e.calc(x, 1, &f, 1, g, 1, GradientFMajor);
    EXPECT_DOUBLE_EQ(std::max(0.0, want), f) << t;
    EXPECT_EQ(0.0, g[0]);
  }
  try {
    SplineAEFuncSmooth(nullptr, xe, xe, 0, 0, 1, 20, false, 0.3);
    ADD_FAILURE();
  } catch (const ex::NullPointerException& x) {
    EXPECT_EQ("Function pointer can't be null!", detail(x));
  }
  EXPECT_THROW(e.save(nullptr), ex::NotImplementedException);
}

std::unique_ptr<SomeFunction> load(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeFunction> f(SomeFunction::load(r.get()));
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return f;
}

// The record holds the function and the settings of the estimates, which come back
// rebuilt to the same values.
TEST(TSplineWithAESmooth, StoresItsPartsAndRebuildsTheEstimates) {
  const auto m = withEstimates(0.0);
  const Bytes bytes = bytesOf([&](IFile* f) { m->save(f); });
  const Bytes expected = bytesOf([&](IFile* f) {
    beginObjectSave(f, sig::tspline_TSplineWithAESmooth_V1);
    m->function().save(f);
    const uint32_t count = 2, inputs = 2;
    io::raw_save<uint32_t>(f, 1, &count);
    io::raw_save<uint32_t>(f, 1, &inputs);
    linalg::saveVector(f, extendNodes(kX));
    for (const auto& c : m->errorPredictor().components()) {
      const uint32_t index = 1, points = static_cast<uint32_t>(c->aePoints()), useCV = c->useCV();
      const double weight = 0.3;
      io::raw_save<double>(f, 1, &c->offset());
      io::raw_save<uint32_t>(f, 1, &index);
      io::raw_save<double>(f, 1, &weight);
      io::raw_save<uint32_t>(f, 1, &points);
      io::raw_save<uint32_t>(f, 1, &useCV);
      linalg::saveVector(f, c->sampleValues());
    }
  });
  EXPECT_EQ(expected, bytes);
  const std::unique_ptr<SomeFunction> back = load(bytes);
  EXPECT_EQ(bytes, bytesOf([&](IFile* f) { back->save(f); }));
  const auto& e = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*back);
  for (double t : {-1.0, 0.7, 2.2, 5.0, 8.0}) {
    const double x[2] = {0, t};
    double a[2], b[2], ga[4], gb[4];
    m->getErrorPredictor(0).calc(x, 1, a, 1, ga, 2, GradientFMajor);
    e.getErrorPredictor(0).calc(x, 1, b, 1, gb, 2, GradientFMajor);
    for (int k = 0; k < 2; ++k) EXPECT_EQ(a[k], b[k]) << t;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ga[k], gb[k]) << t;
  }
  // A record whose estimates do not fit its function is refused.
  Bytes wrong = bytes;
  const std::size_t at = bytesOf([&](IFile* f) {
                           beginObjectSave(f, sig::tspline_TSplineWithAESmooth_V1);
                           m->function().save(f);
                         }).size();
  const uint32_t one = 1;
  const Bytes countBytes = bytesOf([&](IFile* f) { io::raw_save<uint32_t>(f, 1, &one); });
  std::copy(countBytes.begin(), countBytes.end(), wrong.begin() + static_cast<std::ptrdiff_t>(at));
  auto r = model::testing::reader(wrong);
  EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError);
}

TEST(TSplineWithAESmooth, ForwardsSmoothsAndDropsItsEstimates) {
  const auto m = withEstimates(0.0);
  EXPECT_EQ(1u, m->size());
  EXPECT_THROW(m->getErrorPredictor(1), linalg::IndexOutOfBounds);
  EXPECT_THROW(TSplineWithAESmooth::create(nullptr, nullptr), ex::NullPointerException);
  std::unique_ptr<SomeFunction> plain(m->removeErrorPrediction());
  EXPECT_NE(nullptr, dynamic_cast<ConcatenatedFuncSmooth*>(plain.get()));
  const double x[2] = {0, 2.2};
  double a[2], b[2];
  m->calc(x, 1, a, 1, nullptr, 1, GradientFMajor);
  plain->calc(x, 1, b, 1, nullptr, 1, GradientFMajor);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_FALSE(m->isSmoothed());
  std::unique_ptr<SomeFunction> smooth(m->createSmoothClone(linalg::Matrix(1, 1, 0.5), true));
  EXPECT_TRUE(dynamic_cast<StaticallySmoothableFunction&>(*smooth).isSmoothed());
  double c[2];
  m->calc(x, 1, c, 1, nullptr, 1, GradientFMajor);
  EXPECT_EQ(a[0], c[0]) << "smoothing a copy leaves the model as it was";
  std::unique_ptr<SomeFunction> copy(m->clone());
  EXPECT_EQ(&m->errorPredictor(), &dynamic_cast<TSplineWithAESmooth&>(*copy).errorPredictor());
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
