// The smoothed spline with tension: values against closed forms and against a quadrature
// of the kernel integral, the window rules, its checks, static smoothing and the stored
// layouts assembled from their parts.

#include "tarn/spline/TSplineFuncSmooth.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/spline/TSplineBasis.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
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

// y = x^2 on the knots 0 ... 4 with its exact slopes: the cubic pieces are x^2 itself.
TSplineFuncSmooth parabola(double bandwidth, double factor) {
  return TSplineFuncSmooth(vec({0, 1, 2, 3, 4}), vec({0, 1, 4, 9, 16}), vec({0, 2, 4, 6, 8}), Vector(5, 0.0), 1e-7,
                           40.0, 0.5, 0, 1, bandwidth, factor);
}

void at(const SomeFunction& f, double v, double& value, double& derivative) {
  const double x[1] = {v};
  ASSERT_TRUE(f.calc(x, 1, &value, 1, &derivative, 1, GradientFMajor));
}

// Half-width 0.2: inside the knots the Epanechnikov average of x^2 is x^2 + d^2 / 5; near
// the ends the lines beyond the knots have the slopes of the weighted fits (0.6 on the
// left, 6.4 on the right, by hand: the fits at 0 and 1 over the knots 0, 1, 2 are 0 and 1.6).
TEST(TSplineFuncSmooth, AveragesTheSplineOverTheWindow) {
  const TSplineFuncSmooth s = parabola(0.2, 0.5);
  struct Case {
    double v, value, derivative;
  };
  const Case cases[] = {
      {1.5, 2.258, 3.0},
      {2.0, 4.008, 4.0},
      {0.1, 287.0 / 32000, 59.0 / 128},
      {3.95, 3191139.0 / 204800, 75361.0 / 10240},
  };
  for (const Case& c : cases) {
    double f = 0, g = 0;
    at(s, c.v, f, g);
    EXPECT_NEAR(c.value, f, 1e-12 * std::fabs(c.value)) << c.v;
    EXPECT_NEAR(c.derivative, g, 1e-12 * std::fabs(c.derivative)) << c.v;
  }
  double left = 0, right = 0;
  s.endSlopes(0.2, left, right);
  EXPECT_NEAR(1.6, left, 1e-14);
  EXPECT_NEAR(6.4, right, 1e-14);
}

// The piece of the series form: sinh z - z and cosh z - 1 of the running argument z by
// their first three Taylor terms, the tension's own values by the basis functions.
void seriesPiece(const TSplineFunc& p, double t, double& value, double& derivative) {
  const Vector& x = p.trainX();
  int64_t i = 1;
  while (i < p.knotCount() - 1 && x[i] < t) ++i;
  const double dx = x[i] - x[i - 1], u = t - x[i - 1], tau = p.tension()[i];
  const double y1 = p.trainY()[i - 1], s1 = p.trainDY()[i - 1];
  const double s = (p.trainY()[i] - y1) / dx, d1 = s - s1, d2 = p.trainDY()[i] - s;
  const double sm = basis::asinhm(tau), cm = basis::acoshm(tau), e = tau * sm - 2 * basis::acoshmm(tau);
  const double sh = std::sinh(tau), z = tau * u / dx;
  const double sm2 = std::pow(z, 3) / 6 + std::pow(z, 5) / 120 + std::pow(z, 7) / 5040;
  const double cm2 = z * z / 2 + std::pow(z, 4) / 24 + std::pow(z, 6) / 720;
  value = y1 + s1 * u + dx * ((cm * sm2 - sm * cm2) * (d1 + d2) + tau * (cm * cm2 - sh * sm2) * d1) / tau / e;
  derivative = s1 + ((cm * cm2 - sm * (sm2 + z)) * (d1 + d2) + tau * (cm * (sm2 + z) - sh * cm2) * d1) / e;
}

// Composite Gauss-Legendre quadrature (5 nodes on each of 64 parts) of a piece's value and
// derivative against the kernel, as an independent computation of the integrals.
void quadrature(const TSplineFunc& plain, double v, double d, double& value, double& derivative, bool series) {
  const double nodes[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
  const double weights[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665,
                             0.2369268850561891};
  const Vector& x = plain.trainX();
  std::vector<double> cuts = {v - d};
  for (int64_t k = 0; k < plain.knotCount(); ++k)
    if (x[k] > v - d && x[k] < v + d) cuts.push_back(x[k]);
  cuts.push_back(v + d);
  value = derivative = 0;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
    const int parts = 64;
    const double h = (cuts[c + 1] - cuts[c]) / parts;
    for (int p = 0; p < parts; ++p)
      for (int q = 0; q < 5; ++q) {
        const double t = cuts[c] + h * (p + 0.5 + 0.5 * nodes[q]);
        double y = 0, dy = 0;
        if (series)
          seriesPiece(plain, t, y, dy);
        else
          plain.evaluate(t, y, dy);
        const double k = 0.75 / d * (1 - (t - v) * (t - v) / (d * d)) * weights[q] * h / 2;
        value += k * y;
        derivative += k * dy;
      }
  }
}

// Windows inside the knots that cover one interval or cross knots, in every regime. The
// series form truncates sinh and cosh inside the integral: its pieces differ from the
// spline's by about 1e-8 here, so they are integrated as they are.
TEST(TSplineFuncSmooth, IntegralsOfEveryRegimeMatchAQuadrature) {
  const Vector x = vec({0, 1, 2.5, 3, 4.5});
  const Vector y = vec({0, 1, -0.5, 1, 0.25});
  const Vector dy = vec({1, 0.5, -2, 3, 0.5});
  for (double t : {0.0, 0.3, 0.45, 0.6, 5.0, 30.0}) {
    const TSplineFunc plain(x, y, dy, Vector(5, t), 1e-7, 40.0, 0.5, 0, 1);
    const TSplineFuncSmooth s(x, y, dy, Vector(5, t), 1e-7, 40.0, 0.5, 0, 1, 0.3, 0.5);
    for (double v : {0.5, 1.2, 2.4, 3.1, 4.0}) {
      double f = 0, g = 0, qf = 0, qg = 0;
      at(s, v, f, g);
      quadrature(plain, v, 0.3, qf, qg, t > 0 && t < 0.5);
      EXPECT_NEAR(qf, f, 1e-10) << "tension " << t << " at " << v;
      EXPECT_NEAR(qg, g, 1e-9) << "tension " << t << " at " << v;
    }
  }
}

// A straight line is its own kernel average, across the end knots too, in every regime
// and for any window; the fit is centred on zero for the knots -1 ... 3 at the left end.
TEST(TSplineFuncSmooth, ReproducesAStraightLine) {
  for (double t : {0.0, 0.3, 5.0})
    for (double factor : {0.0005, 0.3, 0.5, 0.9, 1.0}) {
      const TSplineFuncSmooth s(vec({-1, 0, 1, 2, 3}), vec({-1, 1, 3, 5, 7}), Vector(5, 2.0), Vector(5, t), 1e-7, 40.0,
                                0.5, 0, 1, 0.4, factor);
      for (double v : {-3.0, -1.1, 0.5, 2.9, 10.0}) {
        double f = 0, g = 0;
        at(s, v, f, g);
        EXPECT_NEAR(2 * v + 1, f, 1e-9 * (1 + std::fabs(v))) << t << " " << factor << " " << v;
        EXPECT_NEAR(2.0, g, 1e-9) << t << " " << factor << " " << v;
      }
    }
}

TEST(TSplineFuncSmooth, WindowMultiplierFollowsTheFactor) {
  EXPECT_EQ(0.0, TSplineFuncSmooth::windowMultiplier(0.0));
  EXPECT_EQ(0.001001001001001001, TSplineFuncSmooth::windowMultiplier(1e-9));
  EXPECT_EQ(0.001001001001001001, TSplineFuncSmooth::windowMultiplier(0.000999));
  EXPECT_EQ(0.001 / 0.999, TSplineFuncSmooth::windowMultiplier(0.001));
  EXPECT_EQ(0.999 / (1 - 0.999), TSplineFuncSmooth::windowMultiplier(0.999));
  EXPECT_EQ(999.0, TSplineFuncSmooth::windowMultiplier(0.9995));
  EXPECT_EQ(999.0, TSplineFuncSmooth::windowMultiplier(1.0));
  EXPECT_EQ(1.0, TSplineFuncSmooth::windowMultiplier(0.5));
}

// No factor or no bandwidth is the plain spline, its end lines included; isSmoothed looks
// at the factor only.
TEST(TSplineFuncSmooth, WithoutAWindowIsThePlainSpline) {
  const TSplineFunc plain(vec({0, 1, 2, 3}), vec({0, 1, 0, 1}), vec({1, 0, 0, 1}), Vector(4, 0.3), 1e-7, 40, 0.5, 0, 1);
  for (auto [bandwidth, factor, smoothed] : {std::tuple{0.5, 0.0, false}, std::tuple{0.0, 0.5, true}}) {
    const TSplineFuncSmooth s(vec({0, 1, 2, 3}), vec({0, 1, 0, 1}), vec({1, 0, 0, 1}), Vector(4, 0.3), 1e-7, 40, 0.5, 0,
                              1, bandwidth, factor);
    EXPECT_EQ(smoothed, s.isSmoothed());
    for (double v : {-1.0, 0.5, 2.2, 4.0}) {
      double a = 0, b = 0, ga = 0, gb = 0;
      at(plain, v, a, ga);
      at(s, v, b, gb);
      EXPECT_EQ(a, b) << v;
      EXPECT_EQ(ga, gb) << v;
    }
  }
}

// Three inputs, the spline on the second: the row is zero but at its input, at the step of
// the layout; other buffer entries are untouched; a null point on the smoothing path is
// refused.
TEST(TSplineFuncSmooth, WritesTheGradientRowInBothLayouts) {
  const TSplineFuncSmooth s(vec({0, 1, 2, 3, 4}), vec({0, 1, 4, 9, 16}), vec({0, 2, 4, 6, 8}), Vector(5, 0.0), 1e-7,
                            40.0, 0.5, 1, 3, 0.2, 0.5);
  const double x[3] = {99, 1.5, -7};
  for (GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    std::vector<double> g(9, -1.0);
    double f = 0;
    ASSERT_TRUE(s.calc(x, 1, &f, 1, g.data(), 3, order));
    EXPECT_NEAR(2.258, f, 1e-12);
    const int64_t step = order == GradientXMajor ? 3 : 1;
    for (int64_t k = 0; k < 9; ++k) {
      const double want = k == step ? 3.0 : (k % step == 0 && k / step < 3) ? 0.0 : -1.0;
      EXPECT_NEAR(want, g[k], 1e-12) << "order " << order << " entry " << k;
    }
  }
  double f = 0;
  EXPECT_TRUE(s.calc(nullptr, 1, nullptr, 1, nullptr, 1, GradientFMajor));
  try {
    s.calc(nullptr, 1, &f, 1, nullptr, 1, GradientFMajor);
    ADD_FAILURE() << "a null point was accepted";
  } catch (const ex::NullPointerException& e) {
    EXPECT_EQ("X values pointer can't be null!", detail(e));
  }
}

TEST(TSplineFuncSmooth, RefusesBadDataInOrder) {
  const Vector three = vec({0, 1, 2}), four = vec({0, 1, 2, 3});
  try {
    TSplineFuncSmooth(three, three, three, three, 1e-7, 40, 0.5, 0, 1, 0.1, 2.0);
    ADD_FAILURE();
  } catch (const ex::WrongDataException& e) {
    EXPECT_EQ("Training sample is too small!", detail(e));
  }
  for (double factor : {-0.5, 1.5, std::nan("")}) {
    try {
      TSplineFuncSmooth(four, four, four, four, 1e-7, 40, 0.5, 0, 1, 0.1, factor);
      ADD_FAILURE() << factor;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ("Invalid smoothing factor: " + (std::ostringstream() << factor).str() +
                    " (value in [0 ... 1] range expected)",
                detail(e));
    }
  }
  // The checks of the plain spline come first.
  EXPECT_THROW(TSplineFuncSmooth(four, four, four, four, 1e-7, 40, 0.5, 1, 1, 0.1, 2.0), ex::WrongArgumentException);
}

// The factor is taken at the spline's input (broadcast along a dimension of 1); the copy
// owns its data; a bad shape is refused before anything is built.
TEST(TSplineFuncSmooth, SmoothsACopy) {
  Vector y = vec({0, 1, 4, 9, 16});
  const TSplineFuncSmooth s(vec({0, 1, 2, 3, 4}), y, vec({0, 2, 4, 6, 8}), Vector(5, 0.0), 1e-7, 40.0, 0.5, 1, 2, 0.2,
                            0.0);
  EXPECT_FALSE(s.isSmoothed());
  linalg::Matrix byInput(1, 2);
  byInput(0, 0) = 0.9;
  byInput(0, 1) = 0.5;
  linalg::Matrix transposed(2, 1);
  transposed(0, 0) = 0.9;
  transposed(1, 0) = 0.5;
  linalg::Matrix one(1, 1, 0.5);
  for (auto [factors, outputMajor] : {std::pair{byInput, true}, std::pair{transposed, false}, std::pair{one, true}}) {
    std::unique_ptr<SomeFunction> c(s.createSmoothClone(factors, outputMajor));
    auto* smooth = dynamic_cast<TSplineFuncSmooth*>(c.get());
    ASSERT_NE(nullptr, smooth);
    EXPECT_EQ(0.5, smooth->smoothingFactor());
    EXPECT_TRUE(smooth->isSmoothed());
  }
  std::unique_ptr<SomeFunction> c(s.createSmoothClone(one, true));
  y[2] = 100;  // the original shares the buffer, the copy does not
  const double x[2] = {0, 1.5};
  double f = 0;
  c->calc(x, 1, &f, 1, nullptr, 1, GradientFMajor);
  EXPECT_NEAR(2.258, f, 1e-12);
  EXPECT_THROW(s.createSmoothClone(linalg::Matrix(3, 1, 0.5), true), ex::WrongArgumentException);
  EXPECT_THROW(s.createSmoothClone(linalg::Matrix(1, 1, 1.5), true), ex::WrongArgumentException);
  std::unique_ptr<SomeFunction> plain(s.stripSmoothingInterface());
  EXPECT_NE(nullptr, dynamic_cast<TSplineFuncSmooth*>(plain.get()));
}

// The stored record of a four-knot spline on input 1 of 2, assembled from its parts.
Bytes record(const char* signature, int32_t index, std::initializer_list<double> parameters) {
  return bytesOf([&](IFile* f) {
    beginObjectSave(f, signature);
    io::raw_save<int32_t>(f, 1, &index);
    const int32_t count = 2;
    io::raw_save<int32_t>(f, 1, &count);
    linalg::saveVector(f, vec(parameters));
    linalg::saveVector(f, vec({0, 1, 3, 4}));
    linalg::saveVector(f, vec({1, 2, 0, 1}));
    linalg::saveVector(f, vec({0.5, -1, 2, 0}));
    linalg::saveVector(f, vec({0, 0.3, 5, 0}));
  });
}

std::unique_ptr<SomeFunction> load(const Bytes& b) {
  auto r = model::testing::reader(b);
  std::unique_ptr<SomeFunction> f(SomeFunction::load(r.get()));
  EXPECT_EQ(b.size(), model::testing::position(r.get())) << "the record was not read to its end";
  return f;
}

TEST(TSplineFuncSmooth, StoresItsRecord) {
  const TSplineFuncSmooth s(vec({0, 1, 3, 4}), vec({1, 2, 0, 1}), vec({0.5, -1, 2, 0}), vec({0, 0.3, 5, 0}), 1e-7, 40,
                            0.5, 1, 2, 0.25, 0.5);
  const Bytes v2 = record(sig::tspline_TSplineFuncSmooth_V2, 1, {1e-7, 40, 0.5, 0.25, 0.5});
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { s.save(f); }));
  const std::unique_ptr<SomeFunction> back = load(v2);
  EXPECT_EQ(v2, bytesOf([&](IFile* f) { back->save(f); }));
  // The older layout has one input and no factor; it saves in the current one.
  const std::unique_ptr<SomeFunction> old = load(record(sig::tspline_TSplineFuncSmooth_V1, 0, {1e-7, 40, 0.5, 0.25}));
  const TSplineFuncSmooth one(vec({0, 1, 3, 4}), vec({1, 2, 0, 1}), vec({0.5, -1, 2, 0}), vec({0, 0.3, 5, 0}), 1e-7, 40,
                              0.5, 0, 1, 0.25, 0.0);
  EXPECT_EQ(bytesOf([&](IFile* f) { one.save(f); }), bytesOf([&](IFile* f) { old->save(f); }));

  struct Case {
    const char* what;
    Bytes bytes;
    bool streamError;
  };
  const Case cases[] = {
      {"older layout on another input", record(sig::tspline_TSplineFuncSmooth_V1, 1, {1e-7, 40, 0.5, 0.25}), true},
      {"older layout with five parameters", record(sig::tspline_TSplineFuncSmooth_V1, 0, {1e-7, 40, 0.5, 0.25, 0}),
       true},
      {"four parameters", record(sig::tspline_TSplineFuncSmooth_V2, 1, {1e-7, 40, 0.5, 0.25}), true},
      {"input index beyond the inputs", record(sig::tspline_TSplineFuncSmooth_V2, 2, {1e-7, 40, 0.5, 0.25, 0}), false},
      {"factor above 1", record(sig::tspline_TSplineFuncSmooth_V2, 1, {1e-7, 40, 0.5, 0.25, 2}), false},
  };
  for (const Case& c : cases) {
    auto r = model::testing::reader(c.bytes);
    if (c.streamError)
      EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError) << c.what;
    else
      EXPECT_THROW(SomeFunction::load(r.get()), ex::WrongArgumentException) << c.what;
  }
  for (std::size_t cut : {std::size_t(60), v2.size() - 1}) {
    const Bytes part(v2.begin(), v2.begin() + static_cast<std::ptrdiff_t>(cut));
    auto r = model::testing::reader(part);
    EXPECT_THROW(SomeFunction::load(r.get()), ex::IOStreamReadError) << cut;
  }
}

}  // namespace
}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
