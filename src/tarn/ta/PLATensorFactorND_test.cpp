/*
 * Checks the triangulated factor on the unit square, where expected results can be worked out by
 * hand. Evaluation is compared with a linear function, which such terms reproduce exactly up to
 * rounding, and with central differences for the gradient. The weights are tested for copying,
 * padding and refusal, and the records for a round trip and for refusal of inconsistent headers.
 * Factors and triangulations come from shared helpers whose last argument decides whether a fifth
 * point, the centroid, is present.
 */
#include "tarn/ta/PLATensorFactorND.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/ta/TensorTestSupport.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

namespace m = qv::k4core::model;
namespace ta = qv::k4core::model::TA;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::FNDArray;
using m::testing::Bytes;
using m::testing::bytesOf;
using ta::testing::indices;

TEST(PLATensorFactorNDTest, TermsAreTheBarycentricCoordinatesOfTheSimplexOfThePoint) {
  // The square over inputs 1 and 3 of four.
  const auto f = ta::testing::plaSquareFactor(4, indices({1, 3}), false);
  ASSERT_EQ(f->regressorsCount(), 4);
  ASSERT_EQ(f->sizeX(), 4);
  const double corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int v = 0; v < 4; ++v) {
    // The unused inputs 0 and 2 get values far from the square, so reading a wrong input would
    // spoil the result.
    const double x[4] = {7.0, corners[v][0], -3.0, corners[v][1]};
    double F[4];
    f->calculateRegressors(x, 1, F, 1, nullptr, 0, 0);
    for (int u = 0; u < 4; ++u) EXPECT_NEAR(F[u], u == v ? 1.0 : 0.0, 1e-15) << v << " " << u;
  }
  // Inside: the terms reproduce a linear function from its corner values.
  const auto linear = [](double a, double b) { return 0.5 + 2.0 * a - 3.0 * b; };
  for (const auto& p : std::vector<std::vector<double>>{{0.25, 0.5}, {0.8, 0.7}, {0.1, 0.05}}) {
    const double x[4] = {0.0, p[0], 0.0, p[1]};
    double F[4], G0[16], G1[16];
    f->calculateRegressors(x, 1, F, 1, G0, 4, 0);
    // Asks for the gradient alone and in the other layout: G0 is indexed by term, then input, and
    // G1 by input, then term. Both calls must agree exactly.
    f->calculateRegressors(x, 1, nullptr, 1, G1, 4, 1);
    double sum = 0.0, value = 0.0;
    for (int v = 0; v < 4; ++v) {
      sum += F[v];
      value += F[v] * linear(corners[v][0], corners[v][1]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    // The expected value at (0.25, 0.5) is 0.5 + 0.5 - 1.5 = -0.5.
    EXPECT_NEAR(value, linear(p[0], p[1]), 1e-14);
    // Derivatives against central differences; 0 by the inputs the factor does not use.
    const double h = 1e-6;
    // None of the three points lies on a diagonal of the square, so a step of 1e-6 stays in one
    // simplex, whichever way the square is split. There the terms are linear and the difference
    // quotient is exact up to rounding.
    for (int j = 0; j < 4; ++j) {
      double up[4], down[4], xu[4], xd[4];
      for (int q = 0; q < 4; ++q) xu[q] = xd[q] = x[q];
      xu[j] += h;
      xd[j] -= h;
      f->calculateRegressors(xu, 1, up, 1, nullptr, 0, 0);
      f->calculateRegressors(xd, 1, down, 1, nullptr, 0, 0);
      for (int v = 0; v < 4; ++v) {
        EXPECT_NEAR(G0[v * 4 + j], (up[v] - down[v]) / (2 * h), 1e-8);
        EXPECT_EQ(G1[j * 4 + v], G0[v * 4 + j]);
        if (j == 0 || j == 2) {
          EXPECT_EQ(G0[v * 4 + j], 0.0);
        }
      }
    }
  }
  // Outside the hull the boundary simplex met extrapolates the linear function.
  const double x[4] = {0.0, 1.5, 0.0, 1.25};
  double F[4], value = 0.0;
  f->calculateRegressors(x, 1, F, 1, nullptr, 0, 0);
  for (int v = 0; v < 4; ++v) value += F[v] * linear(corners[v][0], corners[v][1]);
  EXPECT_NEAR(value, linear(1.5, 1.25), 1e-13);
}

TEST(PLATensorFactorNDTest, WeightsAreTheValuesPaddedWithZerosAndInputsAreDescribed) {
  // With the projections the centroid is a fifth triangulation point, no axis point.
  const auto f = ta::testing::plaSquareFactor(3, indices({0, 2}), true);
  ASSERT_EQ(f->regressorsCount(), 5);
  FNDArray values;
  // Four values for five terms lead through the padding branch; the fifth row must come out as 0.
  values.setShape(indices({4, 3}));
  for (int64_t k = 0; k < 12; ++k) values.data[k] = 1.5 * static_cast<double>(k) - 2.0;
  const FNDArray w = f->calculateWeights(values);
  ASSERT_EQ(w.shape[0], 5);
  ASSERT_EQ(w.shape[1], 3);
  for (int64_t i = 0; i < 5; ++i)
    for (int64_t c = 0; c < 3; ++c)
      EXPECT_EQ(w.data[i * w.strides[0] + c * w.strides[1]],
                i < 4 ? values.data[i * values.strides[0] + c * values.strides[1]] : 0.0);
  FNDArray full;
  // Five rows match the term count and take the branch that copies without padding.
  full.setShape(indices({5, 2}));
  for (int64_t k = 0; k < 10; ++k) full.data[k] = static_cast<double>(k);
  const FNDArray same = f->calculateWeights(full);
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(same.data[i * same.strides[0]], full.data[i * full.strides[0]]);
  // Setting the shape is enough, because the count is refused before a value is read.
  FNDArray more;
  more.setShape(indices({6}));
  EXPECT_THROW(f->calculateWeights(more), ex::WrongArgumentException);
  EXPECT_EQ(f->variableInfo(0).variability, m::SomeFunction::VariableVariability::Continuous);
  EXPECT_EQ(f->variableInfo(1).variability, m::SomeFunction::VariableVariability::Neglected);
  EXPECT_EQ(f->variableInfo(2).variability, m::SomeFunction::VariableVariability::Continuous);
  EXPECT_ANY_THROW(f->variableInfo(3));
}

// The record of the factor over the square with the given header and inputs.
Bytes record(int64_t terms, int64_t inputs, const la::IndexVector& used) {
  // Writes the same sequence of fields as PLATensorFactorND::save, but with a free choice of
  // header and inputs around a valid triangulation of four points in two dimensions. The sequence
  // must be kept in step with save.
  return bytesOf([&](vex::qx::IFile* out) {
    qv::k4core::beginObjectSave(out, m::signatures::TA_PLATensorFactorND_V1);
    const int64_t header[2] = {terms, inputs};
    vex::qx::ifile::raw_save<int64_t>(out, 2, header);
    la::saveIndexVector(out, used);
    std::unique_ptr<m::qhull::Delaunay>(ta::testing::squareTriangulation(false))->save(out);
  });
}

TEST(PLATensorFactorNDTest, RecordsRoundTripAndCraftedOnesAreRefused) {
  const auto f = ta::testing::plaSquareFactor(4, indices({1, 3}), true);
  const Bytes bytes = bytesOf([&](vex::qx::IFile* out) { f->save(out); });
  auto r = m::testing::reader(bytes);
  std::unique_ptr<ta::TensorFactor> back(m::ObjectLoader<ta::TensorFactor>::load(r.get()));
  // Comparing the bytes of a second save covers the whole stored state, including the
  // triangulation.
  EXPECT_EQ(bytesOf([&](vex::qx::IFile* out) { back->save(out); }), bytes);
  const double x[4] = {0.0, 0.3, 0.0, 0.6};
  double a[5], b[5];
  f->calculateRegressors(x, 1, a, 1, nullptr, 0, 0);
  back->calculateRegressors(x, 1, b, 1, nullptr, 0, 0);
  for (int v = 0; v < 5; ++v) EXPECT_EQ(a[v], b[v]);
  {
    // A consistent record has to load first; this shows that the refusals below stem from the
    // altered fields and not from the way the records are built.
    const Bytes ok = record(4, 2, indices({0, 1}));
    auto reader = m::testing::reader(ok);
    EXPECT_EQ(std::unique_ptr<ta::TensorFactor>(m::ObjectLoader<ta::TensorFactor>::load(reader.get()))->sizeX(), 2);
  }
  // Each row breaks one rule while keeping the others as far as possible: the last one raises the
  // input count to 3, so its inputs are in range and just the dimension disagrees.
  const struct {
    int64_t terms, inputs;
    la::IndexVector used;
  } refused[] = {
      {5, 2, indices({0, 1})},     // more terms than triangulation points
      {4, 2, indices({1, 0})},     // inputs not ascending
      {4, 2, indices({0, 2})},     // an input out of range
      {4, 3, indices({0})},        // one input
      {4, 3, indices({0, 1, 2})},  // more inputs than the triangulation's dimension
  };
  for (const auto& c : refused) {
    const Bytes crafted = record(c.terms, c.inputs, c.used);
    auto reader = m::testing::reader(crafted);
    // The constructor reports a wrong argument; the expected type proves that loadVersion1 turned
    // it into a read error.
    EXPECT_THROW(std::unique_ptr<ta::TensorFactor>(m::ObjectLoader<ta::TensorFactor>::load(reader.get())),
                 ex::IOStreamReadError);
  }
}

}  // namespace
