/*
 * Checks a tensor-product approximator and its one-axis factors by building small models from
 * known functions and comparing them with closed forms, dense solves and central differences. The
 * helpers fill grids in which mode 0 varies fastest, wrap factor builders and write single record
 * fields. The tests go from single factors to the assembled model, then smoothing, then storage. A
 * model is assembled from grid values and factors, evaluated through calc, and often saved to
 * memory, loaded and saved again. Exact or bitwise comparison is used where two paths must agree
 * fully, and a tolerance where the arithmetic differs.
 */
#include "tarn/ta/TensorApproximator.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/common/normalization/MinmaxDataNormalizer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/CholeskySolve.h"
#include "tarn/ta/CubicSplineTensorFactor.h"
#include "tarn/ta/HDATensorFactor.h"
#include "tarn/ta/MeanTensorFactor.h"
#include "tarn/ta/PLATensorFactor1D.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace sig = qv::k4core::model::signatures;
using la::FNDArray;
using la::IndexVector;
using la::Matrix;
using la::Vector;
using m::GradientFMajor;
using m::GradientXMajor;
using m::SomeFunction;
using m::testing::Bytes;
using m::testing::bytesOf;
using m::testing::cat;
using m::testing::le;
using m::testing::vec;
using ta::TensorApproximator;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using ta::testing::indices;

// Builds a spline factor over evenly spaced points in [lo, hi]. The factor can take several
// inputs, of which the one numbered varying moves and the others stay constant, as a spline axis
// needs exactly one varying column. With 9 points the tests below find 7 regressors.
std::shared_ptr<ta::TensorFactor> spline(double lo, double hi, int64_t points, int64_t inputs = 1,
                                         int64_t varying = 0) {
  return ta::testing::splineFactor(lo, hi, points, inputs, varying);
}

// The raw pointer from create passes straight into the shared_ptr, which owns it from then on. The
// size is the number of inputs the axis covers, so an axis over inputs 0 and 3 needs mean(2).
std::shared_ptr<ta::TensorFactor> mean(int64_t size) {
  return std::shared_ptr<ta::TensorFactor>(ta::MeanTensorFactor::create(size));
}

// The grid nodes of a spline factor made by spline(lo, hi, n).
double node(double lo, double hi, int64_t n, int64_t i) {
  // The formula needs n of at least 2, because n = 1 divides zero by zero. For example node(2, 6,
  // 9, 3) is 2 + 4 * 3 / 8 = 3.5. Grid values and evaluation points both come from here, so they
  // agree to the bit.
  return lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(n - 1);
}

// Values of g on the grid x0 = node(lo0, hi0, n0, i), x1 = node(lo1, hi1, n1, j), mode 0
// along x0.
FNDArray gridValues(int64_t n0, int64_t n1, const std::function<double(double, double)>& g, double lo0 = 2,
                    double hi0 = 6, double lo1 = -1, double hi1 = 1) {
  // The default ranges are those of the factors in splineModel. A caller with other factors must
  // pass matching ranges, or the values would be sampled at places the factors do not stand for.
  FNDArray t;
  t.setShape(indices({n0, n1}));
  // Mode 0 is contiguous, so entry (i, j) lies at i + n0 * j. On a 9 x 7 grid, i = 2 and j = 3
  // give data[29], which holds g(3, 0) with the default ranges.
  for (int64_t j = 0; j < n1; ++j)
    for (int64_t i = 0; i < n0; ++i) t.data[i + n0 * j] = g(node(lo0, hi0, n0, i), node(lo1, hi1, n1, j));
  return t;
}

// Both functions are cubic polynomials, which a cubic spline represents without approximation
// error, so tests on p(x) * q(y) can use tolerances near rounding. The derivatives are written out
// by hand and must be changed together with them. At the ends, p(2) = 2 with slope 1, and p(6) =
// 22 with slope 11.
double p(double x) { return 1.0 + 0.5 * x - 0.25 * x * x + 0.125 * x * x * x; }
double dp(double x) { return 0.5 - 0.5 * x + 0.375 * x * x; }
double q(double y) { return 2.0 - y + 3.0 * y * y * y; }
double dq(double y) { return -1.0 + 9.0 * y * y; }

// A two-input model g(x0, x1) on a 9 x 7 grid with spline factors on both axes.
std::unique_ptr<TensorApproximator> splineModel(const std::function<double(double, double)>& g) {
  // The first flag asks for separate factors per output, which for one output still means one
  // factor in each axis list. The empty group list leaves no categorical input, and the empty
  // matrix means that no regularization is stored with the model.
  return std::unique_ptr<TensorApproximator>(
      TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {gridValues(9, 7, g)},
                                   {{spline(2, 6, 9)}, {spline(-1, 1, 7)}}, true, false, {}, Matrix()));
}

// Saves to memory and loads through the base class, so the record's header decides the type that
// comes back and callers cast it when they need more. The buffer and the reader end with this
// function, so the returned model has to live without them. A non-null saved receives the bytes
// for a later comparison.
std::unique_ptr<SomeFunction> roundTrip(const SomeFunction& model, Bytes* saved = nullptr) {
  const Bytes bytes = bytesOf([&](vex::qx::IFile* f) { model.save(f); });
  if (saved) *saved = bytes;
  auto r = m::testing::reader(bytes);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(r.get()));
}

// The checked text of a GUID, as object headers write it.
Bytes header(const std::string& guid) {
  return bytesOf([&](vex::qx::IFile* f) { vex::qx::ifile::save(f, guid); });
}
// These small builders use the library's own save routines, so each field carries the framing and
// checksum that the loader expects. Hand-made records can then differ from real ones in field
// order or content alone.
Bytes u32(uint32_t v) {
  return bytesOf([&](vex::qx::IFile* f) { vex::qx::ifile::raw_save<unsigned int>(f, 1, &v); });
}
Bytes i32(int v) {
  return bytesOf([&](vex::qx::IFile* f) { vex::qx::ifile::raw_save<int>(f, 1, &v); });
}
Bytes indexRecord(const IndexVector& v) {
  return bytesOf([&](vex::qx::IFile* f) { la::saveIndexVector(f, v); });
}
Bytes matrixRecord(const Matrix& v) {
  return bytesOf([&](vex::qx::IFile* f) { la::saveMatrix(f, v); });
}
using ta::testing::rows;

// Comparing bytes is stricter than == for zeros, as 0.0 and -0.0 differ here, and looser for NaN,
// as two NaNs with the same bits count as equal.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- factors ----

TEST(MeanTensorFactorTest, RecordIsFiftyBytesAndRoundTrips) {
  std::unique_ptr<ta::MeanTensorFactor> f(ta::MeanTensorFactor::create(3));
  const Bytes bytes = bytesOf([&](vex::qx::IFile* s) { f->save(s); });
  EXPECT_EQ(bytes, cat({header("{777463B4-C5D1-4c24-8666-D2981FEB35B6}"), u32(3)}));
  // The header takes 44 bytes: 4 in front, 38 characters of GUID text and 2 behind. The count
  // takes 4 bytes and 2 more for its check, which brings the record to 50. Any change in framing
  // shows up here first.
  EXPECT_EQ(bytes.size(), 50u);
  auto r = m::testing::reader(bytes);
  std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
  EXPECT_EQ(back->sizeX(), 3);
  EXPECT_EQ(back->regressorsCount(), 1);
}

TEST(MeanTensorFactorTest, RegressorsWeightsAndSizeErrors) {
  std::unique_ptr<ta::MeanTensorFactor> f(ta::MeanTensorFactor::create(2));
  // The gradient buffer starts at 7 so that a write outside the expected places can be seen. With
  // one regressor, two inputs and a leading dimension of 2, just entries 0 and 2 may change.
  double regressor = 0, gradient[4] = {7, 7, 7, 7};
  // The point is null because the mean's single regressor is the constant 1 and does not depend on
  // the inputs.
  f->calculateRegressors(nullptr, 1, &regressor, 1, gradient, 2, 1);
  EXPECT_EQ(regressor, 1.0);
  EXPECT_EQ(gradient[0], 0.0);
  EXPECT_EQ(gradient[2], 0.0);
  EXPECT_EQ(gradient[1], 7.0);  // layout 1: one row per input, ld 2
  FNDArray values;
  values.setShape(indices({4, 3, 2}));
  for (int64_t k = 0; k < 24; ++k) values.data[k] = static_cast<double>(k);
  const FNDArray w = f->calculateWeights(values);
  ASSERT_EQ(w.dimensions(), 3);
  EXPECT_EQ(w.shape[0], 1);
  EXPECT_EQ(w.shape[1], 3);
  EXPECT_EQ(w.shape[2], 2);
  Vector flat(6);
  w.unfold(flat);
  // The weight of a fibre along mode 0 is its average, and the other modes keep their shape and
  // order. Fibre k holds 4k to 4k + 3, so its average is 4k + 1.5. For k = 2 the values 8, 9, 10
  // and 11 give 9.5.
  for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(flat[k], 4.0 * static_cast<double>(k) + 1.5);
  try {
    ta::MeanTensorFactor::create(0);
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid input size 0 (positive value expected)");
  }
}

TEST(CubicSplineTensorFactorTest, CompactWindowMatchesFullRegressorsAndDerivatives) {
  // Two inputs, the second constant: its derivatives are 0 in both layouts.
  const auto f = spline(2, 6, 9, 2, 0);
  // The cast to a reference throws when the factor has no compact form, so the test cannot pass by
  // skipping the window checks.
  const auto& compact = dynamic_cast<const ta::CompactTensorFactor&>(*f);
  const int64_t m = f->regressorsCount();
  ASSERT_EQ(m, 7);
  // The points cover both ends of the data, its inside, places just and far outside it, and
  // magnitudes of 1e300, where finding the interval must still give a valid window.
  for (double x : {1.0, 2.0, 2.3, 3.9, 4.0, 5.99, 6.0, 6.5, 8.0, 1e300, -1e300}) {
    SCOPED_TRACE(x);
    const double point[2] = {x, 5.0};
    std::vector<double> full(7), fullGradient(14), window(4), windowGradient(8);
    // The two calls use different gradient layouts on purpose. Here layout 0 with leading
    // dimension 2 puts the derivative of regressor j by input v at 2j + v. The window call below
    // uses layout 1 with leading dimension 4, where term k by input v lies at k + 4v.
    f->calculateRegressors(point, 1, full.data(), 1, fullGradient.data(), 2, 0);
    // Both indices start at -1, so a call that failed to set them would be caught by the range
    // checks that follow.
    int64_t start = -1, length = -1;
    compact.calculateCompactRegressors(point, 1, start, length, window.data(), 1, windowGradient.data(), 4, 1);
    ASSERT_GE(start, 0);
    ASSERT_LE(length, 4);
    // The full vector must be the window placed at its start, with exact zeros elsewhere. Equality
    // is exact because a model may evaluate through either form and has to get the same numbers.
    for (int64_t j = 0; j < m; ++j) {
      const bool inside = j >= start && j < start + length;
      EXPECT_EQ(full[static_cast<std::size_t>(j)], inside ? window[static_cast<std::size_t>(j - start)] : 0.0);
      EXPECT_EQ(fullGradient[static_cast<std::size_t>(2 * j)],
                inside ? windowGradient[static_cast<std::size_t>(j - start)] : 0.0);
      EXPECT_EQ(fullGradient[static_cast<std::size_t>(2 * j + 1)], 0.0);
    }
    for (int64_t k = 0; k < length; ++k) EXPECT_EQ(windowGradient[static_cast<std::size_t>(4 + k)], 0.0);
    // Central differences of the full regressors inside the data range.
    if (x > 2.0 && x < 6.0) {
      const double h = 1e-6;
      const double up[2] = {x + h, 5.0}, down[2] = {x - h, 5.0};
      std::vector<double> a(7), b(7);
      f->calculateRegressors(up, 1, a.data(), 1, nullptr, 0, 0);
      f->calculateRegressors(down, 1, b.data(), 1, nullptr, 0, 0);
      for (std::size_t j = 0; j < 7; ++j) EXPECT_NEAR(fullGradient[2 * j], (a[j] - b[j]) / (2 * h), 1e-6);
    }
  }
  // Beyond the data range [2, 6] the regressors continue linearly from its nearer end:
  // the value at the end plus the distance times the slope there, that slope as the
  // derivative, and (the basis summing to one with zero slope inside) a sum of one.
  for (const double end : {2.0, 6.0}) {
    // The sign turns a distance into a direction away from the data: from end 2 a distance of 3
    // leads to -1, and from end 6 to 9.
    const double side = end == 2.0 ? -1.0 : 1.0;
    const double at[2] = {end, 5.0};
    std::vector<double> r(7), slope(14);
    f->calculateRegressors(at, 1, r.data(), 1, slope.data(), 2, 0);
    // The tolerances below grow with the distance, because the continued values do too. At a
    // distance of 1e6 the regressors are of the order of a million times the slope, and their sum
    // cancels back to one with a matching loss of digits.
    for (const double distance : {0.5, 3.0, 1e6}) {
      SCOPED_TRACE(end + side * distance);
      const double point[2] = {end + side * distance, 5.0};
      std::vector<double> beyond(7), gradient(14);
      f->calculateRegressors(point, 1, beyond.data(), 1, gradient.data(), 2, 0);
      double sum = 0.0;
      for (std::size_t j = 0; j < 7; ++j) {
        EXPECT_NEAR(beyond[j], r[j] + side * distance * slope[2 * j], 1e-12 * (1 + distance));
        EXPECT_EQ(gradient[2 * j], slope[2 * j]);
        EXPECT_EQ(gradient[2 * j + 1], 0.0);
        sum += beyond[j];
      }
      EXPECT_NEAR(sum, 1.0, 1e-9 * (1 + distance));
    }
  }
  // NaN: the window of the first regressors holds NaN, values and derivatives.
  const double missing[2] = {kNaN, 5.0};
  // A NaN lies in no interval, and converting one to an integer is undefined in C++, so the window
  // for it is fixed at start 0 and length 4. Coefficients can then still be indexed, and the NaN
  // reaches the result through the terms.
  int64_t start = -1, length = -1;
  std::vector<double> window(4), windowGradient(8);
  compact.calculateCompactRegressors(missing, 1, start, length, window.data(), 1, windowGradient.data(), 4, 1);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 4);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(std::isnan(window[k]));
    EXPECT_TRUE(std::isnan(windowGradient[k]));
  }
}

TEST(CubicSplineTensorFactorTest, TrainingDataNeedsOneVaryingColumnAndTwoPoints) {
  // The old text shows that the message is replaced in every case: cleared on success, and not
  // appended to on failure.
  std::string message = "old";
  EXPECT_TRUE(ta::CubicSplineTensorFactor::checkTrainingData(rows({{1, 5}, {2, 5}}), message));
  EXPECT_EQ(message, "");
  // With a single row no column can vary, so both columns count as constant and two complaints are
  // reported together, about the columns and about the size.
  EXPECT_FALSE(ta::CubicSplineTensorFactor::checkTrainingData(rows({{1, 5}}), message));
  EXPECT_EQ(
      message,
      "\n- Input data for BSPL technique should contain exact one non-constant column (the dataset given contain 2 "
      "constant and 0 non-constant columns)\n- Input dataset size (1) is too small (at least 2 points "
      "required)\n");
  // Two rows are enough, so this time the column complaint stands alone. The texts are compared
  // whole, line breaks included, so a change of wording has to be made here as well.
  EXPECT_FALSE(ta::CubicSplineTensorFactor::checkTrainingData(rows({{1, 5}, {2, 6}}), message));
  EXPECT_EQ(
      message,
      "\n- Input data for BSPL technique should contain exact one non-constant column (the dataset given contain 0 "
      "constant and 2 non-constant columns)");
}

TEST(CubicSplineTensorFactorTest, ResamplingChangesTheRegressorsAndKeepsTheNormalizer) {
  const auto f = spline(2, 6, 9);
  std::unique_ptr<ta::TensorFactor> copy(f->clone());
  // The clone is changed in place, so the count of the source checked below also shows that the
  // two do not share their regressors.
  auto& s = dynamic_cast<ta::CubicSplineTensorFactor&>(*copy);
  s.resample(5, qv::toolbox::options::OptionsMap());
  EXPECT_EQ(s.regressorsCount(), 5);
  EXPECT_EQ(f->regressorsCount(), 7);  // the original is untouched
  // The B-splines still sum to one at every point of the data interval, in data units.
  for (const double x : {2.0, 3.1, 4.7, 6.0}) {
    std::vector<double> r(5);
    // The points are passed in data units. If resampling dropped or rebuilt the normalizer, 2 to 6
    // would no longer map onto the spline's interval.
    s.calculateRegressors(&x, 1, r.data(), 1, nullptr, 0, 0);
    double sum = 0;
    for (const double v : r) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-12) << x;
  }
}

TEST(CubicSplineTensorFactorTest, RecordsOfBothVersionsLoadAndSaveTheNewest) {
  const auto f = spline(2, 6, 9);
  const auto& s = dynamic_cast<const ta::CubicSplineTensorFactor&>(*f);
  const Bytes newest = bytesOf([&](vex::qx::IFile* out) { f->save(out); });
  // The older layout is written out by hand: its own header, the regressors, and the normalizer
  // twice. The newest record comes from save.
  const Bytes older = bytesOf([&](vex::qx::IFile* out) {
    vex::qx::ifile::save(out, sig::TA_CubicSplineTensorFactor_V1);
    s.regressors().save(out);
    s.normalizer().save(out);
    s.normalizer().save(out);
  });
  for (const Bytes* record : {&newest, &older}) {
    auto r = m::testing::reader(*record);
    std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
    // Both versions must load to the same factor, and saving that factor must give the newest
    // bytes. An old record is thus upgraded by one load and save.
    EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), newest);
  }
}

TEST(CholeskySolveTest, SolvesFromEitherSideAndRefusesMatricesThatAreNotPositiveDefinite) {
  Matrix A = rows({{4, 2}, {2, 3}}), B = rows({{2}, {1}});
  // The solution replaces B. Here x = (0.5, 0), as 4 * 0.5 = 2 and 2 * 0.5 = 1. The second solve
  // takes a fresh matrix, so it does not depend on what the first one leaves in A.
  m::inplaceSolveCholesky(false, A, B);
  EXPECT_NEAR(B(0, 0), 0.5, 1e-15);
  EXPECT_NEAR(B(1, 0), 0.0, 1e-15);
  // B A^-1 for a row: the same numbers, A being symmetric.
  Matrix A2 = rows({{4, 2}, {2, 3}}), row = rows({{2, 1}});
  m::inplaceSolveCholesky(true, A2, row);
  EXPECT_NEAR(row(0, 0), 0.5, 1e-15);
  EXPECT_NEAR(row(0, 1), 0.0, 1e-15);
  Matrix indefinite = rows({{1, 2}, {2, 1}}), C = rows({{1}, {1}});
  try {
    // Elimination on this matrix gives a first pivot of 1 and a second of 1 - 2 * 2 = -3, so the
    // factorization fails at its second step. C is checked afterwards to show that its first entry
    // is left as it was.
    m::inplaceSolveCholesky(false, indefinite, C);
    FAIL();
  } catch (const la::NonSPDMatrix& e) {
    EXPECT_STREQ(e.what(), "the matrix given isn't symmetrical positive-definite");
  }
  EXPECT_EQ(C(0, 0), 1.0);
}

TEST(GPTensorFactorTest, WeightsSolveTheRegularizedGramSystemAndRegressorsInterpolate) {
  // Two inputs, the second constant; 6 training points on [2, 6].
  const auto f = ta::testing::gpFactor(2, 6, 6, 2, 0);
  const auto& gp = dynamic_cast<const ta::GPTensorFactor&>(*f);
  ASSERT_EQ(f->regressorsCount(), 6);
  FNDArray values;
  values.setShape(indices({6, 2}));
  for (int64_t k = 0; k < 12; ++k) values.data[k] = std::sin(0.9 * static_cast<double>(k));
  const FNDArray w = f->calculateWeights(values);
  ASSERT_EQ(w.shape[0], 6);
  // The Gram matrix from the regressors at the training points: (K + noise I) w = y.
  Matrix K(6, 6);
  // Row i of K holds the regressors at training point i. The kernel matrix is thus obtained
  // through the public evaluation path, which ties the weights to the regressors that will later
  // multiply them.
  for (int64_t i = 0; i < 6; ++i) {
    const double x[2] = {node(2, 6, 6, i), 5.0};
    f->calculateRegressors(x, 1, K.rowPtr(i), 1, nullptr, 0, 0);
  }
  for (int64_t fibre = 0; fibre < 2; ++fibre)
    for (int64_t i = 0; i < 6; ++i) {
      // Weights are read through the strides of the returned array, as its memory order need not
      // be that of the values, which are indexed directly as i + 6 * fibre.
      const auto at = [&](int64_t point) { return w.data[point * w.strides[0] + fibre * w.strides[1]]; };
      // The noise variance acts on the diagonal alone, so it enters as one extra term at(i) beside
      // the kernel sum. It is also why a fitted axis meets its nodes to a tolerance and not
      // exactly.
      double sum = gp.noiseVariance() * at(i);
      for (int64_t j = 0; j < 6; ++j) sum += K(i, j) * at(j);
      EXPECT_NEAR(sum, values.data[i + 6 * fibre], 1e-9);
    }
  // Derivatives against central differences, zero by the constant input, both layouts.
  const double x[2] = {3.3, 5.0}, h = 1e-6;
  // g1 starts at 7 so that the zeros for the constant input must really be written. With six
  // regressors and leading dimension 6, entries 6 to 11 are the derivatives by that input.
  std::vector<double> g0(12), g1(12, 7.0), up(6), down(6);
  f->calculateRegressors(x, 1, nullptr, 1, g0.data(), 2, 0);
  f->calculateRegressors(x, 1, nullptr, 1, g1.data(), 6, 1);
  const double xu[2] = {3.3 + h, 5.0}, xd[2] = {3.3 - h, 5.0};
  f->calculateRegressors(xu, 1, up.data(), 1, nullptr, 0, 0);
  f->calculateRegressors(xd, 1, down.data(), 1, nullptr, 0, 0);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(g0[2 * i], (up[i] - down[i]) / (2 * h), 1e-6);
    EXPECT_EQ(g0[2 * i + 1], 0.0);
    // The two layouts hold the same derivatives, so they are compared exactly, while the central
    // difference gets a tolerance for its own truncation and rounding.
    EXPECT_EQ(g1[i], g0[2 * i]);
    EXPECT_EQ(g1[6 + i], 0.0);
  }
}

TEST(GPTensorFactorTest, SmoothingBlendsTheLinearKernelAndRecordsRoundTrip) {
  const auto f = ta::testing::gpFactor(2, 6, 6);
  std::unique_ptr<ta::TensorFactor> zero(f->clone()), half(f->clone());
  Matrix unused;
  // A factor of zero must be a true no-op: the flag stays off and the regressors keep their bits.
  // A half must change all six regressors, which shows that the blend reaches the evaluation.
  dynamic_cast<ta::SmoothTensorFactor&>(*zero).smooth(vec({0.0}), unused, true);
  dynamic_cast<ta::SmoothTensorFactor&>(*half).smooth(vec({0.5}), unused, true);
  EXPECT_FALSE(dynamic_cast<ta::SmoothTensorFactor&>(*zero).isSmoothed());
  EXPECT_TRUE(dynamic_cast<ta::SmoothTensorFactor&>(*half).isSmoothed());
  const double x = 4.1;
  std::vector<double> a(6), b(6), c(6);
  f->calculateRegressors(&x, 1, a.data(), 1, nullptr, 0, 0);
  zero->calculateRegressors(&x, 1, b.data(), 1, nullptr, 0, 0);
  half->calculateRegressors(&x, 1, c.data(), 1, nullptr, 0, 0);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(sameBits(a[i], b[i]));
    EXPECT_NE(a[i], c[i]);
  }
  try {
    // The factor has one input, so a vector of three smoothing values fits neither of the lengths
    // that the message names, which are both 1 here.
    dynamic_cast<ta::SmoothTensorFactor&>(*half).smooth(vec({0.1, 0.2, 0.3}), unused, true);
    FAIL();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ(e.what(), "Invalid dimensionality of smoothing factor: 3 (1 or 1 expected)");
  }
  // The smoothed factor round-trips; the older record without the blend loads unblended
  // and saves as the newest.
  const auto& g = dynamic_cast<const ta::GPTensorFactor&>(*half);
  const Bytes newest = bytesOf([&](vex::qx::IFile* out) { half->save(out); });
  auto r = m::testing::reader(newest);
  std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), newest);
  std::vector<double> d(6);
  back->calculateRegressors(&x, 1, d.data(), 1, nullptr, 0, 0);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(sameBits(c[i], d[i]));
  const Bytes older = bytesOf([&](vex::qx::IFile* out) {
    const auto& plain = dynamic_cast<const ta::GPTensorFactor&>(*f);
    const Bytes record = bytesOf([&](vex::qx::IFile* o) { plain.save(o); });
    // The newest record less its header, blend and linear scale, under the older header.
    vex::qx::ifile::save(out, sig::TA_GPTensorFactor_V2);
    // The offset skips the 4 bytes before the GUID text, the text and its 2 check bytes. The
    // points offset counts back from the end by the size of a saved 6 x 1 matrix, so the training
    // points must stay the last field of the record.
    const std::size_t header = 4 + std::string(sig::TA_GPTensorFactor_V3).size() + 2;
    const std::size_t points =
        record.size() - bytesOf([&](vex::qx::IFile* o) { la::saveMatrix(o, Matrix(6, 1, 0.0)); }).size();
    // The 20 bytes cut out are two doubles, each 8 bytes with 2 check bytes. Every other field is
    // copied whole with its own check, so the shortened record still passes the integrity tests on
    // loading.
    out->write(&record[header], 1, static_cast<int32_t>(points - 20 - header));
    out->write(&record[points], 1, static_cast<int32_t>(record.size() - points));
  });
  auto r2 = m::testing::reader(older);
  std::unique_ptr<ta::TensorFactor> old(m::ObjectLoader<ta::TensorFactor>::load(r2.get()));
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { old->save(out); }), bytesOf([&](vex::qx::IFile* out) { f->save(out); }));
  (void)g;
}

TEST(LRTensorFactorTest, FitsLinesExactlyAndRoundTrips) {
  const auto f = ta::testing::lrFactor(2, 6, 5);
  ASSERT_EQ(f->regressorsCount(), 2);
  // A line in x is reproduced at any point: w0 * u(x) + w1 with u the normalized input.
  FNDArray values;
  // Fibre j holds 3 - 0.5 (j + 1) x, a different slope for each, so weights exchanged between the
  // fibres would be noticed.
  values.setShape(indices({5, 2}));
  for (int64_t j = 0; j < 2; ++j)
    for (int64_t i = 0; i < 5; ++i) values.data[i + 5 * j] = 3.0 - static_cast<double>(j + 1) * 0.5 * node(2, 6, 5, i);
  const FNDArray w = f->calculateWeights(values);
  // Two of the points lie outside the data range [2, 6]. A line has no local pieces, so the fit
  // must hold there as well as inside.
  for (double x : {1.0, 2.5, 7.0})
    for (int64_t j = 0; j < 2; ++j) {
      double r[2], g[2];
      f->calculateRegressors(&x, 1, r, 1, g, 1, 0);
      // Mode 0 of the weights runs over the regressors, the slope term first and the intercept
      // second. Mode 1 runs over the fibres.
      const double w0 = w.data[j * w.strides[1]], w1 = w.data[w.strides[0] + j * w.strides[1]];
      EXPECT_NEAR(w0 * r[0] + w1 * r[1], 3.0 - static_cast<double>(j + 1) * 0.5 * x, 1e-8);
      EXPECT_DOUBLE_EQ(g[0], 0.5);  // normalized onto a range of 2 from a range of 4
      EXPECT_EQ(g[1], 0.0);
    }
  const Bytes bytes = bytesOf([&](vex::qx::IFile* out) { f->save(out); });
  auto r = m::testing::reader(bytes);
  std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), bytes);
  // A design matrix without its intercept column is refused.
  Bytes noIntercept = bytes;
  // This rebuilds the design matrix to learn how many bytes it takes at the end of the record. The
  // size alone is used below, to cut the matrix off.
  const Bytes designRecord = bytesOf([&](vex::qx::IFile* out) {
    Matrix P(5, 2);
    for (int64_t i = 0; i < 5; ++i) {
      const double x = node(2, 6, 5, i);
      f->calculateRegressors(&x, 1, P.rowPtr(i), 1, nullptr, 0, 0);
    }
    la::saveMatrix(out, P);
  });
  const Bytes oneColumn = bytesOf([&](vex::qx::IFile* out) { la::saveMatrix(out, Matrix(5, 1, 0.5)); });
  // The one-column matrix replaces the two-column one at the tail, so everything before it stays
  // valid and the refusal can come just from the missing intercept column. This relies on the
  // design matrix being the last field.
  noIntercept.resize(bytes.size() - designRecord.size());
  noIntercept.insert(noIntercept.end(), oneColumn.begin(), oneColumn.end());
  auto r2 = m::testing::reader(noIntercept);
  try {
    std::unique_ptr<ta::TensorFactor>(m::ObjectLoader<ta::TensorFactor>::load(r2.get()));
    FAIL();
  } catch (const ex::IOStreamReadError& e) {
    EXPECT_STREQ(e.what(), "Failed to load LR tensor factor");
  }
}

// The solution of the square system A x = b by Gaussian elimination with partial pivoting.
std::vector<double> solveDense(std::vector<std::vector<double>> A, std::vector<double> b) {
  // Both arguments are copies that the elimination overwrites, so a caller can reuse its matrix
  // for several right-hand sides. The system must be nonsingular, or a zero pivot is divided by.
  // The ridge term on the diagonal provides for that here.
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    // The largest entry left in the column becomes the pivot, which keeps the multipliers at most
    // 1 in size and so limits the growth of rounding errors.
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[pivot][c])) pivot = r;
    std::swap(A[c], A[pivot]);
    std::swap(b[c], b[pivot]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = A[r][c] / A[c][c];
      for (std::size_t k = c; k < n; ++k) A[r][k] -= f * A[c][k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  // The counter is unsigned, so it is tested before it is decreased: the body runs from n - 1 down
  // to 0 without wrapping. By then every x[k] with k > i is known.
  for (std::size_t i = n; i-- > 0;) {
    double v = b[i];
    for (std::size_t k = i + 1; k < n; ++k) v -= A[i][k] * x[k];
    x[i] = v / A[i][i];
  }
  return x;
}

TEST(HDATensorFactorTest, WeightsSolveTheRidgeSystemOverTheBasisAndTheIntercept) {
  // Points on the diagonal of [-1, 1]^2; seven points, and two (fewer than the four
  // regressors, solvable through the ridge term).
  for (const int64_t n : {7, 2}) {
    SCOPED_TRACE(n);
    const auto f = ta::testing::hdaFactor(-1, 1, n, 2, 1e-3, 2e-3);
    const auto& h = dynamic_cast<const ta::HDATensorFactor&>(*f);
    // Three basis functions and the intercept make four regressors. Position 3 is the intercept
    // and is 1 at every point, which is checked further down.
    const int64_t p = f->regressorsCount();
    ASSERT_EQ(p, 4);
    FNDArray values;
    values.setShape(indices({n, 2}));
    for (int64_t k = 0; k < 2 * n; ++k) values.data[k] = std::sin(0.9 * static_cast<double>(k)) + 0.5;
    const FNDArray w = f->calculateWeights(values);
    ASSERT_EQ(w.shape[0], p);
    std::vector<std::vector<double>> R(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(p)));
    // The regressors are taken at the factor's own stored points, so the rows of R are those of
    // the fit itself.
    for (int64_t i = 0; i < n; ++i) f->calculateRegressors(h.points().rowPtr(i), 1, R[i].data(), 1, nullptr, 0, 0);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(R[i][3], 1.0);
    std::vector<std::vector<double>> G(4, std::vector<double>(4, 0.0));
    for (int64_t a = 0; a < p; ++a) {
      for (int64_t b = 0; b < p; ++b)
        for (int64_t i = 0; i < n; ++i) G[a][b] += R[i][a] * R[i][b];
      // Both regularization terms, 1e-3 and 2e-3, add up on the diagonal, and the intercept's
      // entry gets them too. With two points R'R has rank 2 at most, so without this the four
      // unknowns would not be determined.
      G[a][a] += 3e-3;
    }
    for (int64_t j = 0; j < 2; ++j) {
      std::vector<double> rhs(4, 0.0);
      for (int64_t a = 0; a < p; ++a)
        for (int64_t i = 0; i < n; ++i) rhs[a] += R[i][a] * values.data[i + n * j];
      // The two fibres share one matrix and differ in the right-hand side. Since solveDense works
      // on a copy, G is still intact for the second.
      const std::vector<double> expected = solveDense(G, rhs);
      for (int64_t a = 0; a < p; ++a)
        EXPECT_NEAR(w.data[a * w.strides[0] + j * w.strides[1]], expected[a], 1e-9 * (1 + std::fabs(expected[a])));
    }
  }
  // A one-mode array gives a one-mode array.
  const auto f = ta::testing::hdaFactor(-1, 1, 5);
  // A plain vector of five values is the smallest allowed input, one value per training point.
  // Four values do not match the five points and must be refused, not read past their end.
  FNDArray line;
  line.setShape(indices({5}));
  for (int64_t i = 0; i < 5; ++i) line.data[i] = static_cast<double>(i);
  EXPECT_EQ(f->calculateWeights(line).shape.size, 1);
  FNDArray wrong;
  wrong.setShape(indices({4}));
  EXPECT_THROW(f->calculateWeights(wrong), la::UnconformedDimensions);
}

TEST(HDATensorFactorTest, RegressorGradientsMatchCentralDifferencesAndTheInterceptIsFlat) {
  const auto f = ta::testing::hdaFactor(-1, 1, 5, 3);
  const double x[3] = {0.3, -0.45, 0.8}, h = 1e-6;
  double r[4], g0[12], g1[12];
  // Both layouts are asked for, the second with null values so that a gradient-only call is
  // covered too. The derivative of term k by input j lies at 3k + j in g0 and at k + 4j in g1.
  f->calculateRegressors(x, 1, r, 1, g0, 3, 0);
  f->calculateRegressors(x, 1, nullptr, 1, g1, 4, 1);
  EXPECT_EQ(r[3], 1.0);
  for (int j = 0; j < 3; ++j) {
    double up[3] = {x[0], x[1], x[2]}, down[3] = {x[0], x[1], x[2]}, ru[4], rd[4];
    up[j] += h;
    down[j] -= h;
    f->calculateRegressors(up, 1, ru, 1, nullptr, 0, 0);
    f->calculateRegressors(down, 1, rd, 1, nullptr, 0, 0);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(g0[k * 3 + j], (ru[k] - rd[k]) / (2 * h), 1e-7) << k << " " << j;
      EXPECT_EQ(g0[k * 3 + j], g1[k + j * 4]);
    }
    // The intercept is term 3, so its three derivatives fill entries 9 to 11 of g0 and must be
    // exactly zero.
    EXPECT_EQ(g0[9 + j], 0.0);
  }
}

TEST(HDATensorFactorTest, BothRecordVersionsLoadAndTheNewestIsWritten) {
  const auto f = ta::testing::hdaFactor(-1, 2, 4, 1, 0.125);
  const auto& h = dynamic_cast<const ta::HDATensorFactor&>(*f);
  const auto part = [](const std::function<void(vex::qx::IFile*)>& write) { return bytesOf(write); };
  const double reg = 0.125, zero = 0.0;
  const Bytes points = part([&](vex::qx::IFile* o) { la::saveMatrix(o, h.points()); });
  const Bytes basis = part([&](vex::qx::IFile* o) { h.basisFunctions().save(o); });
  // The closure captures by reference and frames one double as the loader expects it. The test
  // values 0.125 and 0.5 are exact in binary, so they can be compared with == after loading.
  const auto value = [&](double v) {
    return part([&](vex::qx::IFile* o) { vex::qx::ifile::raw_save<double>(o, 1, &v); });
  };
  const Bytes v1 = cat({part([](vex::qx::IFile* o) { vex::qx::ifile::save(o, sig::TA_HDATensorFactor_V1); }),
                        value(reg), points, basis});
  // The second version puts the smoothing term between the regularization and the points. That
  // term is absent from the first version, and loading it must give 0 for it.
  const Bytes v2 = cat({part([](vex::qx::IFile* o) { vex::qx::ifile::save(o, sig::TA_HDATensorFactor_V2); }),
                        value(reg), value(zero), points, basis});
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { f->save(out); }), v2);
  for (const Bytes* record : {&v1, &v2}) {
    auto r = m::testing::reader(*record);
    std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
    const auto& loaded = dynamic_cast<const ta::HDATensorFactor&>(*back);
    EXPECT_EQ(loaded.smoothingRegularization(), 0.0);
    EXPECT_EQ(loaded.regularization(), 0.125);
    EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), v2);
  }
  // A smoothing term is kept; points of another width than the basis are refused.
  const auto smoothed = ta::testing::hdaFactor(-1, 2, 4, 1, 0.125, 0.5);
  const Bytes kept = bytesOf([&](vex::qx::IFile* out) { smoothed->save(out); });
  auto r = m::testing::reader(kept);
  std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
  EXPECT_EQ(dynamic_cast<const ta::HDATensorFactor&>(*back).smoothingRegularization(), 0.5);
  // The record is well formed field by field, yet its points have two columns while the basis
  // takes one input. The loader therefore has to compare the two parts with each other.
  const Bytes wide =
      cat({part([](vex::qx::IFile* o) { vex::qx::ifile::save(o, sig::TA_HDATensorFactor_V2); }), value(reg),
           value(zero), part([](vex::qx::IFile* o) { la::saveMatrix(o, Matrix(4, 2, 0.5)); }), basis});
  auto r2 = m::testing::reader(wide);
  try {
    std::unique_ptr<ta::TensorFactor>(m::ObjectLoader<ta::TensorFactor>::load(r2.get()));
    FAIL();
  } catch (const ex::IOStreamReadError& e) {
    // The text is read from the exception's attached message and not from what(), so a reason
    // given at a lower level is not mistaken for it.
    EXPECT_EQ(ex::attachedDetailOrEmpty(e, ex::Detail::Message), "Failed to load HDA tensor factor");
  }
  // A clone is a deep copy with the same record.
  std::unique_ptr<ta::TensorFactor> copy(smoothed->clone());
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { copy->save(out); }), kept);
}

TEST(PLATensorFactor1DTest, HatFunctionsOverTheKnotsExtendTheEndIntervals) {
  // Input 2 of 4, knots 0, 1, 2, 4.
  const ta::PLATensorFactor1D f(4, 2, vec({0, 1, 2, 4}));
  // Each row gives the interval's first knot and the two hat values. For x = 5 the last interval
  // [2, 4] is extended: right = (5 - 2) / 2 = 1.5 and left = -0.5. An inner knot belongs to the
  // interval on its right, so x = 1 starts at 1, but the last knot stays in the last interval. A
  // NaN also gets the last one.
  const struct {
    double x;
    int64_t start;
    double left, right;
  } cases[] = {{-1, 0, 2, -1},   {0, 0, 1, 0}, {0.5, 0, 0.5, 0.5}, {1, 1, 1, 0},
               {3, 2, 0.5, 0.5}, {4, 2, 0, 1}, {5, 2, -0.5, 1.5},  {kNaN, 2, kNaN, kNaN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    // The other three inputs are 9, outside the knots, so reading the wrong input would give
    // different values in most rows.
    const double x[4] = {9, 9, c.x, 9};
    int64_t start = -1, length = -1;
    double r[2], g[8], full[4], fullGradient[16];
    f.calculateCompactRegressors(x, 1, start, length, r, 1, g, 4, 0);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(length, 2);
    if (std::isnan(c.x)) {
      EXPECT_TRUE(std::isnan(r[0]) && std::isnan(r[1]));
      continue;
    }
    EXPECT_DOUBLE_EQ(r[0], c.left);
    EXPECT_DOUBLE_EQ(r[1], c.right);
    // The hat slopes are constant on an interval, -1 / width and 1 / width. On [2, 4] they are
    // -0.5 and 0.5, and the extended end intervals keep them.
    const double width = f.knots()[start + 1] - f.knots()[start];
    // In layout 0 with leading dimension 4, the first four entries belong to the left term and the
    // next four to the right one. Just the entry of input 2 in each group may differ from zero.
    for (int64_t k = 0; k < 4; ++k) {
      EXPECT_EQ(g[k], k == 2 ? -1 / width : 0.0);
      EXPECT_EQ(g[4 + k], k == 2 ? 1 / width : 0.0);
    }
    // The full terms: the window placed at its start, both layouts.
    f.calculateRegressors(x, 1, full, 1, fullGradient, 4, 1);
    // The full form has one term per knot. In layout 1 the derivatives of all terms by one input
    // lie together, so those by input 2 start at entry 8.
    for (int64_t j = 0; j < 4; ++j) {
      EXPECT_EQ(full[j], j == start ? c.left : j == start + 1 ? c.right : 0.0);
      EXPECT_EQ(fullGradient[j + 4 * 2], j == start ? -1 / width : j == start + 1 ? 1 / width : 0.0);
      EXPECT_EQ(fullGradient[j + 4 * 0], 0.0);
    }
  }
  // The weights are the values; records round-trip and broken ones are refused.
  FNDArray values;
  values.setShape(indices({4, 2}));
  for (int64_t k = 0; k < 8; ++k) values.data[k] = static_cast<double>(k);
  Vector flat(8);
  // Unfolding compares values with positions. The eight entries are all different, so a changed
  // order would show even though the shape fits.
  f.calculateWeights(values).unfold(flat);
  for (int64_t k = 0; k < 8; ++k) EXPECT_EQ(flat[k], static_cast<double>(k));
  const Bytes bytes = bytesOf([&](vex::qx::IFile* out) { f.save(out); });
  auto r = m::testing::reader(bytes);
  std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), bytes);
  // Writes a record from chosen counts and knots with a valid header and checks, so that a refusal
  // comes from the meaning of the fields and not from damaged bytes.
  const auto record = [](int64_t terms, int64_t inputs, int64_t input, const Vector& knots) {
    return bytesOf([&](vex::qx::IFile* out) {
      vex::qx::ifile::save(out, sig::TA_PLATensorFactor1D_V1);
      const int64_t header[3] = {terms, inputs, input};
      vex::qx::ifile::raw_save<int64_t>(out, 3, header);
      la::saveVector(out, knots);
    });
  };
  // Each record breaks one rule: three terms for four knots, a single knot that spans no interval,
  // knots that do not increase, and input 2 in a factor of just two inputs, numbered 0 and 1.
  for (const Bytes& broken : {record(3, 4, 2, vec({0, 1, 2, 4})), record(1, 4, 2, vec({0})),
                              record(3, 4, 2, vec({0, 2, 1})), record(3, 2, 2, vec({0, 1, 2}))}) {
    auto in = m::testing::reader(broken);
    EXPECT_THROW(m::ObjectLoader<ta::TensorFactor>::load(in.get()), ex::IOStreamReadError);
  }
}

// ---- the model ----

TEST(TensorApproximatorTest, ReproducesASeparableCubicOnItsGridAndBetween) {
  const auto model = splineModel([](double x, double y) { return p(x) * q(y); });
  for (double x : {2.0, 2.7, 4.0, 5.3, 6.0})
    for (double y : {-1.0, -0.35, 0.0, 0.8, 1.0}) {
      const double point[2] = {x, y};
      double f = 0;
      double g[2] = {0, 0};
      // The gradient lies next to the value for one output: with F-major layout, g[0] is the
      // derivative by x and g[1] by y. The result is asserted because a false return would leave
      // nothing worth comparing.
      ASSERT_TRUE(model->calc(point, 1, &f, 1, g, 2, GradientFMajor));
      EXPECT_NEAR(f, p(x) * q(y), 1e-11);
      EXPECT_NEAR(g[0], dp(x) * q(y), 1e-10);
      EXPECT_NEAR(g[1], p(x) * dq(y), 1e-10);
    }
  // Beyond the grid [2, 6] x [-1, 1] the model continues linearly along each axis from the
  // nearer end (within the knots and past them): for x beyond, p(e) + p'(e) (x - e) in place
  // of p(x), and likewise q; a NaN input gives NaN values and gradients.
  const auto along = [](double (*h)(double), double (*dh)(double), double lo, double hi, double x) {
    // The input is clamped to the nearer end e, and the line through that end is followed from
    // there. For x = 7.5 this gives e = 6 and 22 + 11 * 1.5 = 38.5. Inside the range x - e is
    // zero, so h(x) itself comes back.
    const double e = std::min(std::max(x, lo), hi);
    return std::make_pair(h(e) + dh(e) * (x - e), dh(e));
  };
  for (const auto& point : std::vector<std::pair<double, double>>{
           {7.5, 0.3}, {1.0, -0.6}, {6.5, 1.4}, {4.0, -2.5}, {1e4, 0.2}, {-3.0, 5.0}}) {
    SCOPED_TRACE(point.first);
    SCOPED_TRACE(point.second);
    const auto [px, dpx] = along(p, dp, 2.0, 6.0, point.first);
    const auto [qy, dqy] = along(q, dq, -1.0, 1.0, point.second);
    const double x[2] = {point.first, point.second};
    double f = 0, g[2] = {0, 0};
    ASSERT_TRUE(model->calc(x, 1, &f, 1, g, 2, GradientFMajor));
    // This tolerance is purely relative, so a new test point needs a product other than zero. The
    // gradients add 1 to theirs and allow for zero slopes.
    EXPECT_NEAR(f, px * qy, 1e-10 * std::fabs(px * qy));
    EXPECT_NEAR(g[0], dpx * qy, 1e-9 * (1 + std::fabs(dpx * qy)));
    EXPECT_NEAR(g[1], px * dqy, 1e-9 * (1 + std::fabs(px * dqy)));
  }
  for (const auto& point : std::vector<std::pair<double, double>>{{kNaN, 0.3}, {4.0, kNaN}}) {
    const double x[2] = {point.first, point.second};
    double f = 0, g[2] = {0, 0};
    // A NaN input still returns true. False is kept for categorical values of no class, so callers
    // have to look at the values themselves to notice a NaN.
    EXPECT_TRUE(model->calc(x, 1, &f, 1, g, 2, GradientFMajor));
    EXPECT_TRUE(std::isnan(f));
    EXPECT_TRUE(std::isnan(g[0]) && std::isnan(g[1]));
  }
}

// At an infinite input the model takes the limit of its linear continuation along that
// axis: infinity with the sign of the slope p'(e) q(y) at the nearer end e, whose slope the
// gradient gives; the derivative by the other input of an infinite value is NaN.
TEST(TensorApproximatorTest, InfiniteInputsGiveTheLimitOfTheContinuation) {
  const auto model = splineModel([](double x, double y) { return p(x) * q(y); });
  const double inf = std::numeric_limits<double>::infinity();
  for (const double sign : {1.0, -1.0})
    for (const double y : {-0.35, 0.8}) {
      // The slopes are dp(6) = 11 and dp(2) = 1 times q(y), which is positive at both y. The value
      // therefore tends to plus infinity on the right and minus infinity on the left.
      const double e = sign > 0 ? 6.0 : 2.0, slope = dp(e) * q(y);
      const double x[2] = {sign * inf, y};
      double f = 0, g[2] = {0, 0};
      ASSERT_TRUE(model->calc(x, 1, &f, 1, g, 2, GradientFMajor));
      // A zero slope would leave zero times infinity, which is NaN, so the expected sign below has
      // a meaning just when the slope is not zero.
      ASSERT_NE(slope, 0.0);
      EXPECT_EQ(f, sign * slope > 0 ? inf : -inf) << sign << " " << y;
      EXPECT_NEAR(g[0], slope, 1e-9 * (1 + std::fabs(slope)));
      EXPECT_TRUE(std::isnan(g[1]));
      double fb = 0;
      // A batch of one point must reach the same infinity as the point call, so the limit is
      // handled on both paths.
      ASSERT_TRUE(model->calcBatch(1, x, 2, 1, &fb, 1, 1));
      EXPECT_EQ(fb, f);
    }
}

// The coefficients of a spline x spline model are the dense least-squares solution of the
// Kronecker-product system (R1 (x) R0) c = y, solved here by normal equations.
TEST(TensorApproximatorTest, CoefficientsSolveTheKroneckerSystem) {
  // The function is no cubic, and the grid has more values than there are coefficients, so this is
  // a true least-squares problem and not an interpolation that many methods would solve alike.
  const auto g = [](double x, double y) { return std::sin(x) * std::exp(y) + x * y; };
  const auto model = splineModel(g);
  const auto& f0 = model->factor(0, 0);
  const auto& f1 = model->factor(1, 0);
  const int64_t n0 = 9, n1 = 7, r0 = f0.regressorsCount(), r1 = f1.regressorsCount();
  Matrix R0(n0, r0), R1(n1, r1);
  // The one-axis matrices are filled row by row through the public regressors, so the dense system
  // shares nothing with the model's own solver beyond the basis itself.
  for (int64_t i = 0; i < n0; ++i) {
    const double x = node(2, 6, n0, i);
    f0.calculateRegressors(&x, 1, R0.rowPtr(i), 1, nullptr, 0, 0);
  }
  for (int64_t j = 0; j < n1; ++j) {
    const double y = node(-1, 1, n1, j);
    f1.calculateRegressors(&y, 1, R1.rowPtr(j), 1, nullptr, 0, 0);
  }
  const int64_t N = r0 * r1;
  std::vector<double> A(static_cast<std::size_t>(N * N), 0.0), rhs(static_cast<std::size_t>(N), 0.0);
  const FNDArray y = gridValues(9, 7, g);
  for (int64_t j = 0; j < n1; ++j)
    for (int64_t i = 0; i < n0; ++i) {
      std::vector<double> row(static_cast<std::size_t>(N));
      // Regressor pair (a, b) becomes unknown a + r0 * b, with axis 0 fastest as in the grid. This
      // numbering must match the one used at the end to read the coefficients.
      for (int64_t b = 0; b < r1; ++b)
        for (int64_t a = 0; a < r0; ++a) row[static_cast<std::size_t>(a + r0 * b)] = R0(i, a) * R1(j, b);
      // Each grid point adds its row times its value to the right side, and the row's outer
      // product to the matrix. The rows need not be kept, and the sums end as R'y and R'R.
      for (int64_t u = 0; u < N; ++u) {
        rhs[static_cast<std::size_t>(u)] += row[static_cast<std::size_t>(u)] * y.data[i + n0 * j];
        for (int64_t v = 0; v < N; ++v)
          A[static_cast<std::size_t>(u * N + v)] += row[static_cast<std::size_t>(u)] * row[static_cast<std::size_t>(v)];
      }
    }
  // Gaussian elimination with partial pivoting.
  for (int64_t k = 0; k < N; ++k) {
    int64_t best = k;
    for (int64_t i = k + 1; i < N; ++i)
      if (std::fabs(A[static_cast<std::size_t>(i * N + k)]) > std::fabs(A[static_cast<std::size_t>(best * N + k)]))
        best = i;
    for (int64_t j = 0; j < N; ++j)
      std::swap(A[static_cast<std::size_t>(k * N + j)], A[static_cast<std::size_t>(best * N + j)]);
    std::swap(rhs[static_cast<std::size_t>(k)], rhs[static_cast<std::size_t>(best)]);
    for (int64_t i = k + 1; i < N; ++i) {
      // Rows below the pivot are cleared from column k on. Entries to the left are already zero,
      // so they are not touched again.
      const double factor = A[static_cast<std::size_t>(i * N + k)] / A[static_cast<std::size_t>(k * N + k)];
      for (int64_t j = k; j < N; ++j)
        A[static_cast<std::size_t>(i * N + j)] -= factor * A[static_cast<std::size_t>(k * N + j)];
      rhs[static_cast<std::size_t>(i)] -= factor * rhs[static_cast<std::size_t>(k)];
    }
  }
  std::vector<double> c(static_cast<std::size_t>(N));
  for (int64_t k = N - 1; k >= 0; --k) {
    double s = rhs[static_cast<std::size_t>(k)];
    for (int64_t j = k + 1; j < N; ++j) s -= A[static_cast<std::size_t>(k * N + j)] * c[static_cast<std::size_t>(j)];
    c[static_cast<std::size_t>(k)] = s / A[static_cast<std::size_t>(k * N + k)];
  }
  // Coefficients are stored with axis 1 as rows and axis 0 as columns. Entry C(b, a) is therefore
  // unknown a + r0 * b, the same order as reading C row by row.
  const Matrix& C = model->coefficients()[0];
  ASSERT_EQ(C.rows, r1);
  ASSERT_EQ(C.cols, r0);
  for (int64_t b = 0; b < r1; ++b)
    for (int64_t a = 0; a < r0; ++a) EXPECT_NEAR(C(b, a), c[static_cast<std::size_t>(a + r0 * b)], 1e-9);
}

// A model of two outputs over a spline axis (input 2) and a mean axis (inputs 0 and 3),
// with input 1 categorical at levels 0.5 and 2.
std::unique_ptr<TensorApproximator> categoricalModel() {
  // Blocks are numbered with the output fastest: 0 and 1 are the two outputs at level 0.5, and 2
  // and 3 those at level 2. Each block gets its own multiple of p, which makes a wrongly chosen
  // block visible.
  std::vector<FNDArray> values;
  for (int64_t block = 0; block < 4; ++block) {
    FNDArray t;
    t.setShape(indices({9, 3}));
    // The term j runs over the three points of the mean axis and averages to 1. Block b of the
    // model is therefore (b + 1) * p(x) + 1 whatever inputs 0 and 3 are.
    for (int64_t j = 0; j < 3; ++j)
      for (int64_t i = 0; i < 9; ++i)
        t.data[i + 9 * j] = static_cast<double>(block + 1) * p(node(2, 6, 9, i)) + static_cast<double>(j);
    values.push_back(t);
  }
  TensorApproximator::DiscreteGroup group{indices({1}), rows({{0.5}, {2.0}})};
  return std::unique_ptr<TensorApproximator>(TensorApproximator::assemble(
      4, 2, {indices({2}), indices({0, 3})}, values, {{spline(2, 6, 9)}, {mean(2)}}, false, false, {group}, Matrix()));
}

// Every output of a two-output model gives the bits of a one-output model of its own
// factors and values, whether the outputs have factors of their own (different splines on
// axis 0) or share them.
TEST(TensorApproximatorTest, EachOutputIsTheModelOfItsOwnFactors) {
  // The two value sets differ in frequency, so output 1 cannot pass by returning output 0.
  FNDArray values[2];
  for (int64_t o = 0; o < 2; ++o) {
    values[o].setShape(indices({9, 6}));
    for (int64_t k = 0; k < 54; ++k) values[o].data[k] = std::sin(0.2 * static_cast<double>(k * (o + 2)));
  }
  const auto gp = ta::testing::gpFactor(-1, 1, 6);
  const struct {
    const char* name;
    bool componentwise;
    std::shared_ptr<ta::TensorFactor> splines[2];
  } cases[] = {{"own factors", true, {spline(2, 6, 9), spline(0, 9, 9)}},
               {"shared factors", false, {spline(2, 6, 9), nullptr}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null second spline stands for sharing, and both outputs then use the first. The two
    // splines have 9 points each because both must fit the 9 values along mode 0.
    const auto axis0 = [&](int64_t o) { return c.splines[o] ? c.splines[o] : c.splines[0]; };
    std::vector<std::vector<std::shared_ptr<ta::TensorFactor>>> factors = {{axis0(0)}, {gp}};
    // The lists are per axis. With separate factors a list has one entry per output, and with
    // shared factors a single entry serves both.
    if (c.componentwise) factors = {{axis0(0), axis0(1)}, {gp, gp}};
    std::unique_ptr<TensorApproximator> both(TensorApproximator::assemble(
        2, 2, {indices({0}), indices({1})}, {values[0], values[1]}, factors, c.componentwise, false, {}, Matrix()));
    for (int64_t o = 0; o < 2; ++o) {
      std::unique_ptr<TensorApproximator> one(TensorApproximator::assemble(
          2, 1, {indices({0}), indices({1})}, {values[o]}, {{axis0(o)}, {gp}}, true, false, {}, Matrix()));
      // The values 1.0 and 8.5 lie outside [2, 6] but inside [0, 9]. With separate factors one
      // output is then in its continuation while the other is inside its data, so their windows
      // must not be mixed.
      for (const double x0 : {1.0, 2.5, 4.1, 5.9, 8.5}) {
        SCOPED_TRACE(x0);
        const double point[2] = {x0, 0.3};
        double f[2], g[4], f1, g1[2];
        ASSERT_TRUE(both->calc(point, 1, f, 1, g, 2, GradientFMajor));
        ASSERT_TRUE(one->calc(point, 1, &f1, 1, g1, 2, GradientFMajor));
        EXPECT_EQ(std::memcmp(&f[o], &f1, sizeof f1), 0) << f[o] << " " << f1;
        // Two doubles are compared at once: row o of the F-major gradient starts at 2 * o with
        // leading dimension 2.
        EXPECT_EQ(std::memcmp(&g[2 * o], g1, sizeof g1), 0) << g[2 * o] << " " << g1[0];
      }
    }
  }
}

TEST(TensorApproximatorTest, CategoricalClassesAndTheirFailures) {
  const auto model = categoricalModel();
  EXPECT_EQ(model->blocksPerClass(), 2);
  const struct {
    double level;
    bool found;
    int64_t firstBlock;
  } cases[] = {{0.5, true, 0}, {2.0, true, 2}, {1.0, false, 0}, {kNaN, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // Inputs 0 and 3 belong to the mean axis and take values far from any grid, which must not
    // matter. The categorical value is the second input.
    const double point[4] = {7.0, c.level, 3.3, -2.0};
    double f[2] = {0, 0};
    double g[12];
    // The leading dimension 3 leaves one unused entry after the two outputs of each input. Filling
    // with 42 lets the end of the loop check that these entries keep their content.
    for (double& v : g) v = 42;
    // X-major with a leading dimension larger than the outputs.
    EXPECT_EQ(model->calc(point, 1, f, 1, g, 3, GradientXMajor), c.found);
    for (int64_t o = 0; o < 2; ++o) {
      if (!c.found) {
        // A failed lookup fills the values and the whole gradient with NaN besides returning
        // false, so a caller who ignores the result does not go on with old numbers.
        EXPECT_TRUE(std::isnan(f[o]));
        for (int64_t v = 0; v < 4; ++v) EXPECT_TRUE(std::isnan(g[o + 3 * v]));
        continue;
      }
      // The multiplier is the block number plus one. For level 2 and output 1 it is 2 + 1 + 1 = 4,
      // so the expected value is 4 * p(3.3) + 1.
      const double k = static_cast<double>(c.firstBlock + o + 1);
      EXPECT_NEAR(f[o], k * p(3.3) + 1.0, 1e-11);
      EXPECT_TRUE(std::isnan(g[o + 3 * 1]));  // by the categorical input
      EXPECT_EQ(g[o + 3 * 0], 0.0);           // mean axis
      EXPECT_EQ(g[o + 3 * 3], 0.0);
      EXPECT_NEAR(g[o + 3 * 2], k * dp(3.3), 1e-10);
    }
    for (int64_t v = 0; v < 4; ++v) EXPECT_EQ(g[2 + 3 * v], 42.0);  // padding untouched
  }
  // Both outputs null: only the class lookup.
  const double inside[4] = {0, 2.0, 3, 0}, outside[4] = {0, 3.0, 3, 0};
  // With no outputs wanted, the return value alone tells whether the categorical value has a
  // class, which makes this a way to test a point before evaluating it.
  EXPECT_TRUE(model->calc(inside, 1, nullptr, 1, nullptr, 1, GradientFMajor));
  EXPECT_FALSE(model->calc(outside, 1, nullptr, 1, nullptr, 1, GradientFMajor));
  // Variable descriptions: the categorical column, the axes, the output.
  const auto level = model->variableInfo(SomeFunction::VariableCausality::Input, 1);
  EXPECT_EQ(level.variability, SomeFunction::VariableVariability::Enumeration);
  ASSERT_EQ(level.values.size, 2);
  EXPECT_EQ(level.values[1], 2.0);
  EXPECT_EQ(model->variableInfo(SomeFunction::VariableCausality::Output, 1).variability,
            SomeFunction::VariableVariability::Continuous);
}

TEST(TensorApproximatorTest, GroupsOfSeveralInputsMatchWholeCombinations) {
  std::vector<FNDArray> values;
  for (int64_t block = 0; block < 3; ++block) {
    FNDArray t;
    t.setShape(indices({9}));
    // Each block is a straight line in x shifted by ten times its number, and the spline
    // reproduces a line. At x = 3 the three classes give 3, 13 and 23, so the tens digit names the
    // class.
    for (int64_t i = 0; i < 9; ++i) t.data[i] = node(2, 6, 9, i) + static_cast<double>(10 * block);
    values.push_back(t);
  }
  // Levels in colexicographic order: (1, 0), (0, 1), (1, 1).
  TensorApproximator::DiscreteGroup group{indices({1, 2}), rows({{1, 0}, {0, 1}, {1, 1}})};
  std::unique_ptr<TensorApproximator> model(
      TensorApproximator::assemble(3, 1, {indices({0})}, values, {{spline(2, 6, 9)}}, false, false, {group}, Matrix()));
  const struct {
    double a, b, expected;
  } cases[] = {{1, 0, 3.0}, {0, 1, 13.0}, {1, 1, 23.0}, {0, 0, kNaN}, {1, kNaN, kNaN}};
  // In the pair (0, 0) each value occurs among the levels of its own input, but not together with
  // the other. It must fail, as must a pair with one matching value and a NaN.
  for (const auto& c : cases) {
    const double point[3] = {3.0, c.a, c.b};
    double f = 0;
    EXPECT_EQ(model->calc(point, 1, &f, 1, nullptr, 1, GradientFMajor), !std::isnan(c.expected));
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(f));
    else
      EXPECT_NEAR(f, c.expected, 1e-12);
  }
}

TEST(TensorApproximatorTest, GradientsMatchCentralDifferencesInBothLayoutsWithStrides) {
  const auto model = splineModel([](double x, double y) { return std::sin(x) * std::cos(2 * y) + x * y * y; });
  const double h = 1e-6;
  for (double x : {2.1, 3.3, 5.9})
    for (double y : {-0.9, 0.1, 0.7}) {
      // The coordinates are read at positions 0 and 2. The 99 in between lies far outside both
      // axes, so reading it would change the result strongly.
      const double point[4] = {x, 99, y, 99};  // incX 2
      double f[3] = {0, 0, 0};
      double fm[2], xm[2];
      // The value increment 3 has no effect with one output beyond writing f[0]. The second call
      // leaves the values out, so the gradient must not depend on whether values are computed too.
      ASSERT_TRUE(model->calc(point, 2, f, 3, fm, 2, GradientFMajor));
      ASSERT_TRUE(model->calc(point, 2, nullptr, 1, xm, 1, GradientXMajor));
      for (int v = 0; v < 2; ++v) {
        double up[4] = {x, 99, y, 99}, down[4] = {x, 99, y, 99};
        up[2 * v] += h;
        down[2 * v] -= h;
        double a = 0, b = 0;
        model->calc(up, 2, &a, 1, nullptr, 1, GradientFMajor);
        model->calc(down, 2, &b, 1, nullptr, 1, GradientFMajor);
        EXPECT_NEAR(fm[v], (a - b) / (2 * h), 1e-6);
        // Both layouts must give the same bits, not just close numbers, since they differ in where
        // a derivative is stored and not in how it is computed.
        EXPECT_TRUE(sameBits(fm[v], xm[v]));
      }
    }
}

TEST(TensorApproximatorTest, AGaussianProcessAxisInterpolatesAndDifferentiates) {
  // A spline axis (input 0) and a GP axis (input 1) over 9 x 6 nodes.
  const auto g = [](double x, double y) { return p(x) * std::cos(y); };
  // Each axis gets a factor of another kind, so evaluation has to combine a short spline window
  // with a GP factor that has a term for each of its six points.
  FNDArray t;
  t.setShape(indices({9, 6}));
  for (int64_t j = 0; j < 6; ++j)
    for (int64_t i = 0; i < 9; ++i) t.data[i + 9 * j] = g(node(2, 6, 9, i), node(-1, 1, 6, j));
  std::unique_ptr<TensorApproximator> model(
      TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {t},
                                   {{spline(2, 6, 9)}, {ta::testing::gpFactor(-1, 1, 6)}}, true, false, {}, Matrix()));
  // On the GP's nodes the model reproduces the cubic in x exactly, up to the noise.
  for (int64_t j = 0; j < 6; ++j) {
    const double point[2] = {3.7, node(-1, 1, 6, j)};
    double f = 0;
    model->calc(point, 1, &f, 1, nullptr, 1, GradientFMajor);
    // The noise on the diagonal of the GP fit keeps it from passing exactly through its nodes, so
    // this tolerance is far wider than the one for the pure spline model.
    EXPECT_NEAR(f, g(point[0], point[1]), 1e-6);
  }
  const double h = 1e-6;
  for (double y : {-0.77, 0.13, 0.5}) {
    const double point[2] = {4.2, y};
    double grad[2];
    // With one output the X-major leading dimension is 1, so the two derivatives lie next to each
    // other and can be read as grad[v].
    model->calc(point, 1, nullptr, 1, grad, 1, GradientXMajor);
    for (int v = 0; v < 2; ++v) {
      double up[2] = {4.2, y}, down[2] = {4.2, y}, a = 0, b = 0;
      up[v] += h;
      down[v] -= h;
      model->calc(up, 1, &a, 1, nullptr, 1, GradientFMajor);
      model->calc(down, 1, &b, 1, nullptr, 1, GradientFMajor);
      EXPECT_NEAR(grad[v], (a - b) / (2 * h), 1e-5);
    }
  }
  const auto back = roundTrip(*model);
  const double point[2] = {5.1, 0.3};
  double a = 0, b = 0;
  model->calc(point, 1, &a, 1, nullptr, 1, GradientFMajor);
  back->calc(point, 1, &b, 1, nullptr, 1, GradientFMajor);
  EXPECT_TRUE(sameBits(a, b));
}

TEST(TensorApproximatorTest, SinglePrecisionRoundsEveryCoefficient) {
  auto model = splineModel([](double x, double y) { return std::exp(x / 3) + y / 3; });
  // Rounding takes effect on the stored coefficients at once, and they remain doubles. A value
  // that survives a conversion to float and back unchanged has been rounded.
  model->setSinglePrecision(true);
  for (const Matrix& c : model->coefficients())
    for (int64_t i = 0; i < c.rows; ++i)
      for (int64_t j = 0; j < c.cols; ++j) EXPECT_EQ(c(i, j), static_cast<double>(static_cast<float>(c(i, j))));
  std::unique_ptr<SomeFunction> copy(model->clone());
  // The setting is not carried over to the clone, so a caller who wants it there must set it
  // again.
  EXPECT_FALSE(dynamic_cast<TensorApproximator&>(*copy).singlePrecision());
}

TEST(TensorApproximatorTest, ClonesShareFactorsPerAxisOrCopyThemPerBlock) {
  const auto shared = categoricalModel();
  std::unique_ptr<SomeFunction> a(shared->clone());
  const auto& copy = dynamic_cast<const TensorApproximator&>(*a);
  // Equal pointers for the first and last block show that the copy keeps one spline for all blocks
  // of the axis. The next line shows that this spline is a new object, so changing the clone
  // cannot reach the source.
  EXPECT_EQ(copy.sharedFactor(0, 0), copy.sharedFactor(0, 3));
  EXPECT_NE(copy.sharedFactor(0, 0), shared->sharedFactor(0, 0));
  const auto own = splineModel([](double x, double) { return x; });
  std::unique_ptr<SomeFunction> b(own->clone());
  EXPECT_NE(dynamic_cast<const TensorApproximator&>(*b).sharedFactor(1, 0), own->sharedFactor(1, 0));
}

TEST(TensorApproximatorTest, TheRegularizedFitIsTheSplineSmoothingFitAlongEveryAxis) {
  // Base regularization 1e-3 on both axes; the stored weights 0.05 (above the base) and
  // 1e-6 (below it, so the base holds).
  const auto g = [](double x, double y) { return std::sin(1.3 * x) * std::exp(y) + 0.3 * x * y; };
  const FNDArray values = gridValues(9, 7, g);
  // The argument extra0 adds smoothing to the factor of axis 0 on top of its base, while the
  // matrix gives weights stored with the model. The same total can thus be reached by two routes
  // and compared.
  const auto build = [&](double extra0, const Matrix& regularization) {
    return std::unique_ptr<TensorApproximator>(
        TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {values},
                                     {{ta::testing::splineFactor(2, 6, 9, 1, 0, extra0, 1e-3)},
                                      {ta::testing::splineFactor(-1, 1, 7, 1, 0, 0, 1e-3)}},
                                     true, false, {}, regularization));
  };
  // Along each axis the larger of weight and base counts: 0.05 on axis 0 and 1e-3 on axis 1.
  const auto regularized = build(0.0, rows({{0.05, 1e-6}}));
  // The extra term is 0.05 - 1e-3, which with the base 1e-3 makes 0.05 in total on axis 0. Axis 1
  // stays at its base in both models, so the two fits should agree.
  const auto smoothed = build(0.05 - 1e-3, Matrix());
  const auto plain = build(0.0, Matrix());
  ASSERT_TRUE(regularized && smoothed && plain);
  const Matrix& a = regularized->coefficients()[0];
  const Matrix& b = smoothed->coefficients()[0];
  const Matrix& c = plain->coefficients()[0];
  double largest = 0, apart = 0;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j) {
      // The largest coefficient gives the scale for judging how far the smoothed fit lies from the
      // plain one. Without that check the two equal fits could agree simply because neither
      // applied the weight.
      largest = std::max(largest, std::fabs(b(i, j)));
      EXPECT_NEAR(a(i, j), b(i, j), 1e-9 * (1 + std::fabs(b(i, j))));
      apart = std::max(apart, std::fabs(b(i, j) - c(i, j)));
    }
  EXPECT_GT(apart, 1e-4 * largest);  // the weight matters
  // The record with its regularization loads (the coefficients recomputed alike) and saves
  // byte for byte.
  Bytes saved;
  const auto back = roundTrip(*regularized, &saved);
  ASSERT_TRUE(back);
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { back->save(f); }), saved);
  const double point[2] = {3.3, 0.2};
  double f0 = 0, f1 = 0;
  regularized->calc(point, 1, &f0, 1, nullptr, 0, GradientFMajor);
  back->calc(point, 1, &f1, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(sameBits(f0, f1));
  // Smoothing works from the stored regularization; the splines keep their own base, and
  // the smoothed copy fits through its factors.
  std::unique_ptr<SomeFunction> smoothedCopy(regularized->createSmoothClone(rows({{0.5}}), true));
  // The clone must report smoothing while its splines still show the base of 1e-3. The source is
  // checked to have no smoothing, so the clone did not change factors that it shares.
  const auto& s = dynamic_cast<const TensorApproximator&>(*smoothedCopy);
  EXPECT_TRUE(s.isSmoothed());
  for (int64_t a = 0; a < 2; ++a)
    EXPECT_EQ(dynamic_cast<const ta::CubicSplineTensorFactor&>(s.factor(a, 0)).regressors().baseRegularization(), 1e-3);
  EXPECT_EQ(dynamic_cast<const ta::CubicSplineTensorFactor&>(regularized->factor(0, 0)).regressors().smoothing(), 0.0);
  // A regularization over other factors is refused.
  EXPECT_THROW(TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {values},
                                            {{spline(2, 6, 9)}, {mean(1)}}, true, false, {}, rows({{0.1, 0.1}})),
               ex::WrongArgumentException);
}

TEST(TensorApproximatorTest, SpectralTransformsAreTheKroneckerProductsOfTheAxisProjections) {
  // Axis 0 with 9 points (sigma for all 7 regressors), axis 1 with 5 points (sigma for 5 of
  // 7: two zero rows in its projection).
  const FNDArray values = gridValues(9, 5, [](double x, double y) { return std::cos(x) + x * y; });
  const std::unique_ptr<TensorApproximator> model(
      TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {values},
                                   {{spline(2, 6, 9)}, {spline(-1, 1, 5)}}, true, false, {}, Matrix()));
  TensorApproximator::Factorizations F;
  model->buildFactorizations(F);
  ASSERT_EQ(F.size(), 1u);
  // The outer index is the one factor set of this model, and the inner one is the axis.
  const auto& F0 = *F[0][0];
  const auto& F1 = *F[0][1];
  ASSERT_EQ(F0.alpha.size, 7);
  ASSERT_EQ(F1.alpha.size, 5);
  // The count takes all 7 regressors of both axes, 7 * 7 = 49, though just 5 directions of axis 1
  // have a sigma. The workspace of 9 * 7 values equals a grid with the points of axis 0 and the
  // coefficients of axis 1.
  EXPECT_EQ(model->spectralCoefficientCount(0, F), 49);
  EXPECT_EQ(model->spectralWorkspaceSize(0, F), 9 * 7);
  // P_a(k, i) = sigma_k U_a(i, k) for k < t_a.
  using Data = m::BSpline::CubicSplineRegressors::FactorizationData;
  // An entry of one axis projection, zero for rows without a sigma. Written this way, the missing
  // rows of axis 1 need no special case in the sums below.
  const auto P = [](const Data& e, int64_t k, int64_t i) { return k < e.alpha.size ? e.alpha[k] * e.u(i, k) : 0.0; };
  Vector y(45), z(49), work;
  // The grid is copied into a plain vector in its own order, mode 0 fastest. The work vector is
  // passed in without a size, so the transforms have to size it themselves.
  for (int64_t i = 0; i < 45; ++i) y[i] = values.data[i];
  const IndexVector shape = model->projectOnFactorizations(0, F, y, z, work);
  EXPECT_EQ(shape[0], 7);
  EXPECT_EQ(shape[1], 7);
  for (int64_t k0 = 0; k0 < 7; ++k0)
    for (int64_t k1 = 0; k1 < 7; ++k1) {
      // The expected value is the full double sum over the 45 grid points, without using the
      // product structure. The tolerance is scaled by that number of terms.
      double expected = 0;
      for (int64_t i0 = 0; i0 < 9; ++i0)
        for (int64_t i1 = 0; i1 < 5; ++i1) expected += P(F0, k0, i0) * P(F1, k1, i1) * y[i0 + 9 * i1];
      EXPECT_NEAR(z[k0 + 7 * k1], expected, 1e-12 * 45) << k0 << " " << k1;
      // Rows 5 and 6 of axis 1 must be exactly zero and not just small, as they are not computed
      // from data at all.
      if (k1 >= 5) {
        EXPECT_EQ(z[k0 + 7 * k1], 0.0);
      }
    }
  // The expansion is the transpose of the projection.
  Vector c(49), back(45);
  // The input has non-zero entries also where no sigma exists. The transpose must ignore those, as
  // P gives zero for them.
  for (int64_t k = 0; k < 49; ++k) c[k] = std::sin(0.3 * static_cast<double>(k));
  const IndexVector grid = model->expandFromFactorizations(0, F, c, back, work);
  EXPECT_EQ(grid[0], 9);
  EXPECT_EQ(grid[1], 5);
  for (int64_t i0 = 0; i0 < 9; ++i0)
    for (int64_t i1 = 0; i1 < 5; ++i1) {
      // The same products P appear as in the projection, now summed over the coefficients for a
      // fixed grid point. This makes the two routines a transpose pair, which is not the same as
      // being inverses.
      double expected = 0;
      for (int64_t k0 = 0; k0 < 7; ++k0)
        for (int64_t k1 = 0; k1 < 7; ++k1) expected += P(F0, k0, i0) * P(F1, k1, i1) * c[k0 + 7 * k1];
      EXPECT_NEAR(back[i0 + 9 * i1], expected, 1e-12 * 49);
    }
  // The squared sigma filter keeps the layout and zeroes what no sigma reaches.
  Vector x = c.clone();
  // The filter works in place, so it runs on a clone and c stays available for the expected
  // values.
  model->scaleBySquaredSigma(0, F, x, work);
  Vector temporary;
  const Vector v0 = TensorApproximator::squaredSigmaVector(0, 0, F, temporary).clone();
  const Vector v1 = TensorApproximator::squaredSigmaVector(0, 1, F, temporary).clone();
  // The sigma vectors are padded with zeros to 7 entries. They were cloned because both calls were
  // given the same temporary, which the second may overwrite.
  EXPECT_EQ(v1[5], 0.0);
  for (int64_t k0 = 0; k0 < 7; ++k0)
    for (int64_t k1 = 0; k1 < 7; ++k1)
      EXPECT_NEAR(x[k0 + 7 * k1], c[k0 + 7 * k1] * v0[k0] * v1[k1], 1e-14 * (1 + std::fabs(x[k0 + 7 * k1])));
  // One value fewer than the 45 grid points must be refused before anything is read.
  EXPECT_THROW(model->projectOnFactorizations(0, F, Vector(44), z, work), la::UnconformedDimensions);
}

TEST(TensorApproximatorTest, DecompositionKeepsOneOutputModelsOnly) {
  const auto one = splineModel([](double x, double) { return x; });
  // For one output an empty selection gives back a single part. Naming output 0 gives an empty
  // list, which callers must treat as no decomposition and not as an error.
  EXPECT_EQ(one->decomposeModelOutputs({}, false).size(), 1u);
  EXPECT_TRUE(one->decomposeModelOutputs({0}, false).empty());
  const auto two = categoricalModel();
  try {
    two->decomposeModelOutputs({}, false);
    FAIL();
  } catch (const ex::FeatureNotSupported& e) {
    EXPECT_STREQ(e.what(), "Tensor approximation does not support outputs reordering, yet.");
  }
}

TEST(TensorApproximatorTest, AssemblyRefusesBrokenInvariants) {
  using Factors = std::vector<std::vector<std::shared_ptr<ta::TensorFactor>>>;
  const FNDArray grid = gridValues(9, 2, [](double x, double) { return x; });
  // Each case departs from a valid set-up in one point, so the exception can be traced to the rule
  // in its name. The size case, for example, gives a mean over two inputs to an axis that has one.
  const struct {
    const char* name;
    int64_t inputs;
    std::vector<IndexVector> axes;
    Factors factors;
  } cases[] = {
      {"input out of range", 2, {indices({0}), indices({2})}, {{spline(2, 6, 9)}, {mean(1)}}},
      {"input repeated", 2, {indices({0}), indices({0})}, {{spline(2, 6, 9)}, {mean(1)}}},
      {"input in no axis", 3, {indices({0}), indices({1})}, {{spline(2, 6, 9)}, {mean(1)}}},
      {"factor size", 2, {indices({0}), indices({1})}, {{spline(2, 6, 9)}, {mean(2)}}},
      {"one axis for a 2-mode grid", 1, {indices({0})}, {{spline(2, 6, 9)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(TensorApproximator::assemble(c.inputs, 1, c.axes, {grid}, c.factors, true, false, {}, Matrix()),
                 ex::WrongArgumentException);
  }
  // Grid points that the spline factor was not made for.
  EXPECT_THROW(TensorApproximator::assemble(2, 1, {indices({0}), indices({1})},
                                            {gridValues(8, 2, [](double x, double) { return x; })},
                                            {{spline(2, 6, 9)}, {mean(1)}}, true, false, {}, Matrix()),
               ex::WrongArgumentException);
}

// ---- smoothing ----

// A noisy sine on the spline grid of categoricalModel, per block.
std::unique_ptr<TensorApproximator> roughModel() {
  std::vector<FNDArray> values;
  for (int64_t block = 0; block < 4; ++block) {
    FNDArray t;
    t.setShape(indices({9, 3}));
    // Index k % 9 is the position on the spline axis, since mode 0 is fastest. The added term is
    // 0.3 where (7k + block) is a multiple of 5, as at k = 5 in block 0, and -0.06 elsewhere. This
    // repeatable roughness gives smoothing something to change.
    for (int64_t k = 0; k < 27; ++k)
      t.data[k] = std::sin(node(2, 6, 9, k % 9)) + 0.3 * ((k * 7 + block) % 5 == 0 ? 1.0 : -0.2);
    values.push_back(t);
  }
  TensorApproximator::DiscreteGroup group{indices({1}), rows({{0.5}, {2.0}})};
  return std::unique_ptr<TensorApproximator>(TensorApproximator::assemble(
      4, 2, {indices({2}), indices({0, 3})}, values, {{spline(2, 6, 9)}, {mean(2)}}, false, false, {group}, Matrix()));
}

bool factorSmoothed(const TensorApproximator& model, int64_t axis, int64_t block) {
  // The cast is made on a pointer, so a factor that cannot be smoothed gives null and counts as
  // unsmoothed. A cast to a reference would throw for the mean axis.
  const auto* s = dynamic_cast<const ta::SmoothTensorFactor*>(&model.factor(axis, block));
  return s && s->isSmoothed();
}

TEST(TensorApproximatorSmoothingTest, CommonSmoothingKeepsFactorsSharedAndPerOutputSmoothingSeparatesThem) {
  const auto model = roughModel();
  // One row applies to all outputs, and its four columns are the four inputs. Since every output
  // asks for the same, the blocks can go on sharing one factor per axis.
  std::unique_ptr<SomeFunction> common(model->createSmoothClone(rows({{0.5, 0.5, 0.5, 0.5}}), true));
  const auto& c = dynamic_cast<const TensorApproximator&>(*common);
  EXPECT_FALSE(model->isSmoothed());
  EXPECT_TRUE(c.isSmoothed());
  EXPECT_FALSE(c.separateSmoothedFactors());
  EXPECT_EQ(c.sharedFactor(0, 0), c.sharedFactor(0, 3));
  EXPECT_FALSE(factorSmoothed(c, 1, 0));  // the mean factor is never smoothed
  // Output 0 smoothed, output 1 not: one factor per block.
  std::unique_ptr<SomeFunction> split(model->createSmoothClone(rows({{0.5}, {0.0}}), true));
  // Here there is one row per output and a single column for all inputs. The two outputs now need
  // different splines, so sharing has to end.
  const auto& s = dynamic_cast<const TensorApproximator&>(*split);
  EXPECT_TRUE(s.separateSmoothedFactors());
  EXPECT_NE(s.sharedFactor(0, 0), s.sharedFactor(0, 1));
  // Even blocks belong to output 0 at either level, so smoothing follows the output and not the
  // categorical class.
  for (int64_t b = 0; b < 4; ++b) EXPECT_EQ(factorSmoothed(s, 0, b), b % 2 == 0) << b;
  // The smoothed outputs differ from the original, the others keep their bits.
  const double point[4] = {0, 2.0, 3.7, 0};
  // Level 2 selects blocks 2 and 3, so the outputs compared come from the second class and not
  // from the first blocks alone.
  double original[2], smoothed[2];
  model->calc(point, 1, original, 1, nullptr, 1, GradientFMajor);
  s.calc(point, 1, smoothed, 1, nullptr, 1, GradientFMajor);
  EXPECT_NE(original[0], smoothed[0]);
  EXPECT_TRUE(sameBits(original[1], smoothed[1]));
  // Stored and loaded, the separate factors stay separate; common smoothing shares them again.
  Bytes bytes;
  const auto back = roundTrip(s, &bytes);
  const auto& loaded = dynamic_cast<const TensorApproximator&>(*back);
  EXPECT_TRUE(loaded.separateSmoothedFactors());
  EXPECT_NE(loaded.sharedFactor(0, 0), loaded.sharedFactor(0, 2));
  double again[2];
  loaded.calc(point, 1, again, 1, nullptr, 1, GradientFMajor);
  EXPECT_TRUE(sameBits(again[0], smoothed[0]));
  // Equal smoothing for all outputs makes the separate factors identical in effect, and the new
  // clone goes back to one per axis, even though its source was loaded with separate ones.
  std::unique_ptr<SomeFunction> reshared(loaded.createSmoothClone(rows({{0.2, 0.2, 0.2, 0.2}}), true));
  const auto& r = dynamic_cast<const TensorApproximator&>(*reshared);
  EXPECT_FALSE(r.separateSmoothedFactors());
  EXPECT_EQ(r.sharedFactor(0, 0), r.sharedFactor(0, 1));
}

TEST(TensorApproximatorSmoothingTest, ZeroSmoothingLeavesTheSplineUnsmoothed) {
  const auto model = splineModel([](double x, double y) { return std::sin(3 * x) * std::cos(2 * y); });
  std::unique_ptr<SomeFunction> none(model->createSmoothClone(rows({{0.0}}), true));
  EXPECT_FALSE(dynamic_cast<const TensorApproximator&>(*none).isSmoothed());
  // With false as the second argument the rows are inputs and not outputs. Input 0 gets no
  // smoothing and input 1 gets 0.7, so just the factor of axis 1 changes.
  std::unique_ptr<SomeFunction> some(model->createSmoothClone(rows({{0.0}, {0.7}}), false));
  const auto& s = dynamic_cast<const TensorApproximator&>(*some);
  EXPECT_FALSE(factorSmoothed(s, 0, 0));
  EXPECT_TRUE(factorSmoothed(s, 1, 0));
  // A smoothing value above 1 is out of range and must be refused, not clamped.
  EXPECT_THROW(model->createSmoothClone(rows({{1.5}}), true), ex::WrongArgumentException);
}

TEST(TensorApproximatorSmoothingTest, AnHDAAxisIsRefusedWithoutTheTrainingCodeNeverSkipped) {
  // The model side alone (this program) cannot compute the basis fit's variability.
  const std::shared_ptr<ta::TensorFactor> hda = ta::testing::hdaFactor(-1, 1, 9);
  // The mean axis cannot be smoothed and asks for nothing, so the refusal below comes from the HDA
  // axis.
  const std::shared_ptr<ta::TensorFactor> mean(ta::MeanTensorFactor::create(1));
  FNDArray values;
  values.setShape(indices({9, 3}));
  for (int64_t k = 0; k < 27; ++k) values.data[k] = std::sin(0.8 * static_cast<double>(k));
  std::unique_ptr<TensorApproximator> model(TensorApproximator::assemble(2, 1, {indices({0}), indices({1})}, {values},
                                                                         {{hda}, {mean}}, false, false, {}, Matrix()));
  // The failure must be an exception. A clone returned with this axis left as it was would look
  // smoothed to its user without being so.
  try {
    std::unique_ptr<SomeFunction> smoothed(model->createSmoothClone(rows({{0.5}}), true));
    ADD_FAILURE() << "an HDA axis was smoothed without the training code";
  } catch (const ex::FeatureNotSupported& e) {
    EXPECT_STREQ(e.what(), "Smoothing of an HDA tensor factor needs the model training library.");
  }
  // The refused request must leave the source as it was, so it can still be used or cloned with
  // zero smoothing.
  EXPECT_FALSE(model->isSmoothed());
  // Zero smoothing asks for nothing and is no refusal; a smoothed factor built or loaded
  // here reports its smoothing.
  std::unique_ptr<SomeFunction> none(model->createSmoothClone(rows({{0.0}}), true));
  EXPECT_FALSE(dynamic_cast<const TensorApproximator&>(*none).isSmoothed());
  EXPECT_TRUE(
      dynamic_cast<const ta::SmoothTensorFactor&>(*ta::testing::hdaFactor(-1, 1, 9, 1, 1e-6, 1e-3)).isSmoothed());
}

// ---- storage ----

// The record of a two-axis mean-factor model (inputs 0 and 1, one output), written from
// the primitives; with a group, input 2 is categorical with levels 1 and 3.
Bytes meanModelRecord(bool withGroup, int version = 4) {
  // The version number indexes this array directly, which is why the valid versions start at 1.
  const std::string guid[] = {"", sig::TA_TensorApproximator_V1, sig::TA_TensorApproximator_V2,
                              sig::TA_TensorApproximator_V3, sig::TA_TensorApproximator_V4};
  const uint32_t blocks = withGroup ? 2 : 1;
  Bytes r = cat({header(guid[version]), u32(withGroup ? 3 : 2), u32(1), u32(0)});
  // Later versions add fields and take none away: version 2 the group list, version 3 this number,
  // version 4 the closing matrix. The branches must stay in this order, as the position in the
  // record identifies a field.
  if (version >= 3) r = cat({r, u32(0)});
  r = cat({r, u32(2), indexRecord(indices({0})), indexRecord(indices({1})), u32(blocks)});
  // The shape comes first, 2 x 3, then the values as a matrix of 3 rows and 2 columns, so mode 0
  // runs along a row. Block 1 adds 1 to two of the six values.
  for (uint32_t b = 0; b < blocks; ++b)
    r = cat({r, indexRecord(indices({2, 3})), matrixRecord(rows({{1.0 + b, 2.0}, {3.0, 4.0 + b}, {5.0, 6.0}}))});
  // One factor is written per axis and not per block, as they are shared. The number after each
  // header is its count of inputs.
  r = cat({r, header(sig::TA_MeanTensorFactor_V1), u32(1), header(sig::TA_MeanTensorFactor_V1), u32(1)});
  if (version >= 2) {
    r = cat({r, i32(withGroup ? 1 : 0)});
    if (withGroup) r = cat({r, indexRecord(indices({2})), matrixRecord(rows({{1.0}, {3.0}}))});
  }
  // The regularization is empty but still written. Leaving it out would give a record that ends
  // too early for this version.
  if (version >= 4) r = cat({r, matrixRecord(Matrix())});
  return r;
}

std::unique_ptr<SomeFunction> load(const Bytes& bytes) {
  auto r = m::testing::reader(bytes);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(r.get()));
}

TEST(TensorApproximatorStorageTest, MeanModelsLoadFromHandMadeRecordsAndSaveThemByteForByte) {
  for (bool withGroup : {false, true}) {
    SCOPED_TRACE(withGroup);
    const Bytes newest = meanModelRecord(withGroup);
    const auto model = load(newest);
    EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { model->save(f); }), newest);
    // The mean of block 0's grid values 1 .. 6 (3.5), of block 1's 1 + 1 .. 6 + 1 less 2 + 1.
    const double point[3] = {100, -100, 3.0};
    double f = 0;
    ASSERT_TRUE(model->calc(point, 1, &f, 1, nullptr, 1, GradientFMajor));
    EXPECT_EQ(f, withGroup ? 23.0 / 6 : 3.5);
    // Version 1 has no field for groups, so the model with a categorical input starts at version
    // 2.
    for (int version = withGroup ? 2 : 1; version < 4; ++version) {
      SCOPED_TRACE(version);
      // The loaded model is a temporary that lives to the end of the full expression, so it is
      // still there while save runs. Each older record must come out as the newest one.
      EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { load(meanModelRecord(withGroup, version))->save(out); }), newest);
    }
  }
}

TEST(TensorApproximatorStorageTest, SplineModelsRoundTripBitForBit) {
  for (int kind = 0; kind < 2; ++kind) {
    const std::unique_ptr<TensorApproximator> model =
        kind == 0 ? splineModel([](double x, double y) { return std::sin(x) + y * y; }) : categoricalModel();
    Bytes first;
    const auto back = roundTrip(*model, &first);
    EXPECT_EQ(bytesOf([&](vex::qx::IFile* f) { back->save(f); }), first);
    const auto& loaded = dynamic_cast<const TensorApproximator&>(*back);
    // The categorical model was built with shared factors, and one object must serve all its
    // blocks again after loading. Separate copies would give the same values and go unnoticed by
    // the other checks.
    if (kind == 1) {
      EXPECT_EQ(loaded.sharedFactor(0, 0), loaded.sharedFactor(0, 3));
    }
    // A record holds grid values and factors but no coefficients, so loading fits them again.
    // Equal bits show that the fit depends on nothing outside the record.
    for (std::size_t b = 0; b < model->coefficients().size(); ++b) {
      const Matrix& c = model->coefficients()[b];
      for (int64_t i = 0; i < c.rows; ++i)
        for (int64_t j = 0; j < c.cols; ++j) EXPECT_TRUE(sameBits(c(i, j), loaded.coefficients()[b](i, j)));
    }
  }
}

TEST(TensorApproximatorStorageTest, RefusesDamagedRecordsAndStreams) {
  const Bytes good = meanModelRecord(true);
  // The model's GUID with "4ced" written "4Ced", its CRC right.
  const Bytes ownHeader = header(sig::TA_TensorApproximator_V4);
  Bytes caseChanged = header("{CA9E95A5-A7F3-4Ced-9C39-9B4DF465A2F0}");
  // The replacement header has the same length and a valid check, so the signature comparison
  // itself must refuse it. That comparison therefore respects upper and lower case.
  caseChanged.insert(caseChanged.end(), good.begin() + static_cast<std::ptrdiff_t>(ownHeader.size()), good.end());
  Bytes meanZero = good;
  // The first mean factor's size 1 -> 0 with its CRC recomputed: the size error.
  const Bytes sizeOne = cat({header(sig::TA_MeanTensorFactor_V1), u32(1)});
  const Bytes sizeZero = cat({header(sig::TA_MeanTensorFactor_V1), u32(0)});
  // The search pattern includes the factor's header, so a plain count of 1 elsewhere in the record
  // is not taken for it. Both patterns have equal length, so the copy moves nothing, and the
  // search stops at the first factor.
  for (std::size_t k = 0; k + sizeOne.size() <= meanZero.size(); ++k)
    if (std::equal(sizeOne.begin(), sizeOne.end(), meanZero.begin() + static_cast<std::ptrdiff_t>(k))) {
      std::copy(sizeZero.begin(), sizeZero.end(), meanZero.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
  Bytes flipped = good;
  // The bit is changed without renewing the check value, so the loader must report damage instead
  // of using the number.
  flipped[50] ^= 0x10;  // inside the input count
  const Bytes truncated(good.begin(), good.end() - 40);
  const struct {
    const char* name;
    Bytes bytes;
    const char* what;
  } cases[] = {
      {"mean factor of size 0", meanZero, "Invalid input size 0 (positive value expected)"},
      {"GUID case", caseChanged,
       "I/O stream error: invalid data signature (data could be created in a newer version)."},
      {"changed byte", flipped, "CRC failure detected: the input stream contains invalid or damaged data."},
      {"truncated", truncated, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      load(c.bytes);
      FAIL();
    } catch (const ex::Exception& e) {
      // A null text means that the kind of message is left open, as for the truncated record,
      // where it depends on the field at which the data runs out. It must still fail with the
      // library's exception type.
      if (c.what) {
        EXPECT_STREQ(e.what(), c.what);
      }
    }
  }
  // Text mode and null streams.
  auto r = m::testing::reader(good);
  // The wrapper presents the good record as a stream in text mode. The contents are intact, so the
  // mode alone must be the reason for refusal.
  m::testing::CountingStream text(r.get(), false);
  EXPECT_THROW(SomeFunction::load(&text), ex::BinaryModeRequired);
  EXPECT_THROW(SomeFunction::load(nullptr), ex::NullPointerException);
  // An empty model is not saved, and nothing is written.
  Bytes out;
  auto w = m::testing::writer(out);
  try {
    // The state is checked before the header goes out. Otherwise a failed save would leave a
    // started record in the stream, and the buffer below would not be empty.
    TensorApproximator().save(w.get());
    FAIL();
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_STREQ(e.what(), "Tensor approximator is in invalid state");
  }
  EXPECT_TRUE(out.empty());
}

}  // namespace
