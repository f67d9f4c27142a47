/*
 * Checks the sparse factor's weights against a dense solve of the same equations and, without
 * remaining points, bit for bit against the ordinary Gaussian-process factor. It also saves and
 * reloads factors, plain and smoothed, and feeds hand-made records with unfit parts to the loader.
 * The helpers supply fixed values for two fibres, read results through their strides, and write a
 * record field by field in the order the loader expects.
 */
#include "tarn/ta/SGPTensorFactor.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/CovarianceExpARDCalculator.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/ta/CholeskySolve.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::FNDArray;
using la::Matrix;
using m::testing::Bytes;
using m::testing::bytesOf;

// Compares representations, not numbers: 0.0 and -0.0 differ here, while a NaN equals a NaN with
// the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values of N points (given order) and two fibres.
FNDArray sampleValues(int64_t n) {
  FNDArray values;
  values.setShape(ta::testing::indices({n, 2}));
  // Fills the storage in sequence, whatever the layout; the tests read elements through at, which
  // follows the strides. The sine keeps the values from being a plain linear ramp.
  for (int64_t k = 0; k < 2 * n; ++k) values.data[k] = std::sin(0.7 * static_cast<double>(k)) + 0.1 * k;
  return values;
}

double at(const FNDArray& a, int64_t i, int64_t fibre) { return a.data[i * a.strides[0] + fibre * a.strides[1]]; }

// The projected-process weights W = (Kmn Knm + s2 (Kmm + q I))^-1 Kmn Y from the factor's
// regressors at the N given points, solved densely.
Matrix denseWeights(const ta::SGPTensorFactor& f, const FNDArray& values, double lo, double hi) {
  // Needs n of at least 2, because the grid step divides by n - 1. With lo = 2, hi = 6 and n = 9
  // the points are 2, 2.5, .. 6, in the given order and before normalization.
  const int64_t n = values.shape[0], m = f.regressorsCount();
  Matrix Knm(n, m), Kmm(m, m);
  for (int64_t i = 0; i < n; ++i) {
    const double x = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(n - 1);
    f.calculateRegressors(&x, 1, Knm.rowPtr(i), 1, nullptr, 0, 0);
  }
  // The base points are given points: their regressors are rows of Knm.
  const la::IndexVector& order = f.pointOrder();
  // Row t of Kmm belongs to the base point at trained position t, so a shuffled factor finds it at
  // given row order[t], while an empty order means row t itself.
  for (int64_t t = 0; t < m; ++t)
    for (int64_t j = 0; j < m; ++j) Kmm(t, j) = Knm(order.size ? order[t] : t, j);
  Matrix A(m, m), B(m, 2);
  for (int64_t i = 0; i < m; ++i) {
    for (int64_t j = 0; j < m; ++j) {
      double s = 0.0;
      for (int64_t p = 0; p < n; ++p) s += Knm(p, i) * Knm(p, j);
      // The smoothing nugget has no term here, so this reference holds only for a factor that has
      // not been smoothed.
      A(i, j) = s + f.noiseVariance() * (Kmm(i, j) + (i == j ? f.basePointsNugget() : 0.0));
    }
    for (int64_t c = 0; c < 2; ++c) {
      double s = 0.0;
      for (int64_t p = 0; p < n; ++p) s += Knm(p, i) * at(values, p, c);
      B(i, c) = s;
    }
  }
  // The solve leaves the weights in B. The local integer m does not hide the namespace alias here,
  // since a name before :: is looked up only among namespaces and types.
  m::inplaceSolveCholesky(false, A, B);
  return B;
}

TEST(SGPTensorFactorTest, WeightsAreTheProjectedProcessSolutionInEitherPointOrder) {
  for (bool shuffled : {true, false}) {
    SCOPED_TRACE(shuffled);
    const auto f = ta::testing::sgpFactor(2, 6, 9, 5, shuffled);
    const auto& sgp = dynamic_cast<const ta::SGPTensorFactor&>(*f);
    ASSERT_EQ(f->regressorsCount(), 5);
    // The order is stored for all nine points, not just for the five base points; an empty one
    // stands for the identity.
    EXPECT_EQ(sgp.pointOrder().size, shuffled ? 9 : 0);
    const FNDArray values = sampleValues(9);
    const FNDArray w = f->calculateWeights(values);
    ASSERT_EQ(w.dimensions(), 2);
    ASSERT_EQ(w.shape[0], 5);
    ASSERT_EQ(w.shape[1], 2);
    const Matrix expected = denseWeights(sgp, values, 2, 6);
    for (int64_t i = 0; i < 5; ++i)
      for (int64_t c = 0; c < 2; ++c) EXPECT_NEAR(at(w, i, c), expected(i, c), 1e-7 * (1 + std::fabs(expected(i, c))));
  }
}

TEST(SGPTensorFactorTest, AllBasePointsGiveTheOrdinaryProcessWeights) {
  // No remaining points: the regularized solve over the base points, the same bits as the
  // Gaussian-process factor of the same parts.
  const auto f = ta::testing::sgpFactor(2, 6, 5, 5, false);
  const auto& sgp = dynamic_cast<const ta::SGPTensorFactor&>(*f);
  const double theta = std::log(2.0);
  Matrix nodes(5, 1);
  // These are the axis points 2, 3, 4, 5, 6 after normalization with the statistics 4 and 2: (2 -
  // 4) / 2 = -1 up to (6 - 4) / 2 = 1. They must match the base points of the factor exactly for
  // the bits to agree.
  for (int64_t i = 0; i < 5; ++i) nodes(i, 0) = -1.0 + 0.5 * static_cast<double>(i);
  const ta::GPTensorFactor gp(std::make_shared<m::GP::CovarianceExpARDCalculator>(2.0, 1, &theta, 1),
                              std::shared_ptr<const m::StdDataNormalizer>(
                                  m::StdDataNormalizer::fromStatistics(la::Vector(1, 4.0), la::Vector(1, 2.0))),
                              sgp.noiseVariance(), nodes);
  const FNDArray values = sampleValues(5);
  const FNDArray a = f->calculateWeights(values), b = gp.calculateWeights(values);
  for (int64_t i = 0; i < 5; ++i)
    for (int64_t c = 0; c < 2; ++c) EXPECT_TRUE(sameBits(at(a, i, c), at(b, i, c)));
  // The number of values must be the factor's point count.
  EXPECT_THROW(ta::testing::sgpFactor(2, 6, 9, 5, true)->calculateWeights(values), ex::WrongArgumentException);
}

// The record of the sparse factor with the given points and order.
Bytes record(const Matrix& remaining, const la::IndexVector& order) {
  return bytesOf([&](vex::qx::IFile* out) {
    qv::k4core::beginObjectSave(out, m::signatures::TA_SGPTensorFactor_V1);
    const double theta = std::log(2.0);
    m::GP::CovarianceExpARDCalculator(2.0, 1, &theta, 1).save(out);
    std::unique_ptr<m::StdDataNormalizer>(m::StdDataNormalizer::fromStatistics(la::Vector(1, 4.0), la::Vector(1, 2.0)))
        ->save(out);
    // The last of the five numbers is the base-point nugget, which loadVersion1 reads just before
    // the first matrix; the four before it belong to the parts shared with the base class.
    for (double v : {1e-6, 0.0, 0.0, 0.0, 1e-8}) vex::qx::ifile::raw_save<double>(out, 1, &v);
    la::saveMatrix(out, ta::testing::rows({{-1.0}, {0.0}, {1.0}}));
    la::saveMatrix(out, remaining);
    la::saveIndexVector(out, order);
  });
}

TEST(SGPTensorFactorTest, RecordsRoundTripAndCraftedOnesAreRefused) {
  for (bool shuffled : {true, false}) {
    const auto f = ta::testing::sgpFactor(2, 6, 9, 5, shuffled);
    std::unique_ptr<ta::TensorFactor> smoothed(f->clone());
    Matrix unused;
    // Smoothing a clone leaves the first factor as it was, so the loop below covers records both
    // with and without smoothing to restore.
    dynamic_cast<ta::SmoothTensorFactor&>(*smoothed).smooth(m::testing::vec({0.3}), unused, true);
    for (const ta::TensorFactor* factor : std::vector<const ta::TensorFactor*>{f.get(), smoothed.get()}) {
      const Bytes bytes = bytesOf([&](vex::qx::IFile* out) { factor->save(out); });
      auto r = m::testing::reader(bytes);
      std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
      ASSERT_NE(dynamic_cast<const ta::SGPTensorFactor*>(back.get()), nullptr);
      // Saving the reloaded factor again and comparing the bytes covers every stored field at
      // once, including those with no accessor.
      EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), bytes);
      const FNDArray a = factor->calculateWeights(sampleValues(9)), b = back->calculateWeights(sampleValues(9));
      for (int64_t i = 0; i < 5; ++i) EXPECT_TRUE(sameBits(at(a, i, 1), at(b, i, 1)));
    }
  }
  // A hand-made record loads; orders that are no permutation of the five points and
  // remaining points of another width are refused with the read error.
  {
    // The base points -1, 0, 1 are the given points 0, 2, 4 and the remaining -0.5, 0.5 are 1 and
    // 3, so the given order is simply ascending.
    const Bytes bytes = record(ta::testing::rows({{-0.5}, {0.5}}), ta::testing::indices({0, 2, 4, 1, 3}));
    auto r = m::testing::reader(bytes);
    std::unique_ptr<ta::TensorFactor> ok(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
    EXPECT_EQ(ok->regressorsCount(), 3);
  }
  // In turn: an order one entry short, a repeated 1, the index 5 with five points, a negative
  // index, and remaining points with two columns against one. The last case has an empty order, so
  // only the width can cause its refusal.
  const struct {
    Matrix remaining;
    la::IndexVector order;
  } refused[] = {
      {ta::testing::rows({{-0.5}, {0.5}}), ta::testing::indices({0, 2, 4, 1})},
      {ta::testing::rows({{-0.5}, {0.5}}), ta::testing::indices({0, 2, 4, 1, 1})},
      {ta::testing::rows({{-0.5}, {0.5}}), ta::testing::indices({0, 2, 5, 1, 3})},
      {ta::testing::rows({{-0.5}, {0.5}}), ta::testing::indices({0, 2, -1, 1, 3})},
      {ta::testing::rows({{-0.5, 0.0}, {0.5, 0.0}}), la::IndexVector()},
  };
  for (const auto& c : refused) {
    const Bytes bytes = record(c.remaining, c.order);
    auto r = m::testing::reader(bytes);
    EXPECT_THROW(std::unique_ptr<ta::TensorFactor>(m::ObjectLoader<ta::TensorFactor>::load(r.get())),
                 ex::IOStreamReadError);
  }
}

}  // namespace
