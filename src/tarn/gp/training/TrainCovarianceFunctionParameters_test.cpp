// The trained hyper-parameters: the serialized order, single-element access, the length
// checks, deep copies and the reset shape of derivatives.

#include "tarn/gp/training/TrainCovarianceFunctionParameters.h"

#include "linalg/Exceptions.h"
#include "tarn/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
using linalg::Vector;

Vector vec(std::vector<double> v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// The values rise in serialized order, so a misplaced piece shows up as a number out of sequence.
// Key 3 is inserted before key 1 to show that the key decides the order, not the insertion.
TrainCovarianceFunctionParameters sample() {
  TrainCovarianceFunctionParameters p;
  p.inputwiseParameters = vec({1, 2});
  p.logCovarianceMagnitude = vec({3});
  p.logTrendMagnitude = vec({4});
  p.logNoiseStd = 5;
  p.logUnknownNoiseStd = 6;
  p.logInteractionMagnitudes = vec({7});
  p.frequencies = vec({8});
  Matrix b(2, 2);
  b(0, 0) = 11;
  b(0, 1) = 12;
  b(1, 0) = 13;
  b(1, 1) = 14;
  p.auxiliaryParameters[3] = b;
  p.auxiliaryParameters[1] = Matrix(1, 1, 10.0);
  return p;
}

TEST(TrainCovarianceFunctionParameters, SerializedOrderAndSingleElements) {
  TrainCovarianceFunctionParameters p = sample();
  // Eight elements come from the fields (two inputwise, six single ones), one from block 1 and
  // four from block 3.
  EXPECT_EQ(p.size(), 13);
  // The wrong length is deliberate: serialize has to replace the vector with one of 13 elements.
  Vector all(3);
  p.serialize(all, -1);
  // The two scalars count one each; the blocks follow in key order, row by row.
  EXPECT_EQ(testing::values(all), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}));
  Vector one;
  // Positions 0 to 7 are the fields and 8 is block 1, so 9 is the first element of block 3.
  p.serialize(one, 9);
  EXPECT_EQ(testing::values(one), std::vector<double>{11});
  p.deserialize(vec({-1}), 4);
  EXPECT_EQ(p.logNoiseStd, -1);
  // Block 3 starts at 9 and has two columns, so 11 is row 1, column 0. This passes only if the row
  // views write through to the matrix.
  p.deserialize(vec({-2}), 11);
  EXPECT_EQ(p.auxiliaryParameters[3](1, 0), -2);
  EXPECT_EQ(p.auxiliaryValue(3), 11);

  // all predates the two single-element writes, and adding 100 makes each value differ from what p
  // holds now, so an element deserialize skipped would be noticed.
  Vector shifted = all.clone();
  for (int64_t i = 0; i < shifted.size; ++i) shifted[i] += 100;
  p.deserialize(shifted, -1);
  Vector back;
  p.serialize(back, -1);
  EXPECT_EQ(testing::values(back), testing::values(shifted));

  // One short of the 13 needed for the whole form; the next line passes two values where a single
  // position takes one.
  EXPECT_THROW(p.deserialize(Vector(12), -1), linalg::UnconformedDimensions);
  EXPECT_THROW(p.deserialize(Vector(2), 0), linalg::UnconformedDimensions);
}

TEST(TrainCovarianceFunctionParameters, CopiesAreDeep) {
  TrainCovarianceFunctionParameters p = sample();
  // This goes through the copy constructor and r = p through the assignment, so both paths are
  // covered.
  TrainCovarianceFunctionParameters q = p;
  TrainCovarianceFunctionParameters r;
  r = p;
  // Changes the original after copying; a copy that shared storage with it would show -9 below.
  p.inputwiseParameters[0] = -9;
  p.auxiliaryParameters[3](0, 0) = -9;
  p.frequencies[0] = -9;
  for (const auto* c : {&q, &r}) {
    EXPECT_EQ(c->inputwiseParameters[0], 1);
    EXPECT_EQ(c->auxiliaryParameters.at(3)(0, 0), 11);
    EXPECT_EQ(c->frequencies[0], 8);
  }
}

TEST(TrainCovarianceFunctionParameters, ResetDerivativesTakesTheShape) {
  const TrainCovarianceFunctionParameters p = sample();
  TrainCovarianceFunctionDerivatives d;
  // Leftovers from an earlier use: the 3 has to become 0, and block 7, which p lacks, has to go,
  // or d would count 14 elements instead of 13.
  d.logNoiseStd = 3;
  d.auxiliaryParameters[7] = Matrix(1, 1, 1.0);
  resetDerivatives(d, p);
  EXPECT_EQ(d.size(), p.size());
  Vector all;
  d.serialize(all, -1);
  for (int64_t i = 0; i < all.size; ++i) EXPECT_EQ(all[i], 0.0) << i;
  EXPECT_EQ(d.auxiliaryParameters.count(7), 0u);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

TEST(TrainCovarianceFunctionParameters, Report) {
  TrainCovarianceFunctionParameters p = sample();
  // Without a cardinality both interaction lines would be left out of the report.
  p.interactionCardinalities = linalg::IndexVector(1);
  p.interactionCardinalities[0] = 2;
  // Key 12 lies past the named keys. With blocks 0, 1 and 3 the report now shows each layout: a
  // row, a single value, a full matrix and a column.
  p.auxiliaryParameters[12] = Matrix(2, 1, 0.5);
  p.auxiliaryParameters[0] = Matrix(1, 2, 1.5);
  std::ostringstream os;
  p.print(os, "  ");
  EXPECT_EQ(os.str(),
            "  covarianceVariance: [1, 2, ]\n"
            "  magnitudeCovariance: [3, ]\n"
            "  magnitudeTrend: [4, ]\n"
            "  regularizationCovariance: [5]\n"
            "  interactionCardinality: [2, ]\n"
            "  interactionMagnitude: [7, ]\n"
            "  frequency: [8, ]\n"
            "  unknownOutputNoiseLevel: [6]\n"
            "  shape: [1.5, 1.5, ]\n"
            "  scale: 10\n"
            "  coefficientScale: [[11, 12, ]\n[13, 14, ]]\n"
            "  unknown_12: [0.5; 0.5; ]\n");
  // Without a trend the magnitudes are left out.
  TrainCovarianceFunctionParameters q;
  q.inputwiseParameters = vec({0.25});
  // Set although there is no trend, to show that the trend alone decides whether this line is
  // printed.
  q.logCovarianceMagnitude = vec({3});
  q.logNoiseStd = -1;
  q.logUnknownNoiseStd = -2;
  std::ostringstream plain;
  q.print(plain, "");
  EXPECT_EQ(plain.str(),
            "covarianceVariance: [0.25, ]\nregularizationCovariance: [-1]\nunknownOutputNoiseLevel: [-2]\n");
  EXPECT_EQ(formatCovarianceVariance(p, "theta"), "theta=[1, 2]");
  // No elements still gives the brackets, and an empty name leaves nothing before the equals sign.
  EXPECT_EQ(formatCovarianceVariance(TrainCovarianceFunctionParameters(), ""), "=[]");
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
