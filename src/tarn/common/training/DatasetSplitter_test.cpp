// Merging samples: one sample passes as it is, compatible samples stack in list order with
// their weights and noise variances, empty samples are skipped, malformed and incompatible
// ones are refused; the conformance check of a sample to split.

#include "tarn/common/training/DatasetSplitter.h"

#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

// n points of inputs base + i, base + i + 0.5 and output -(base + i); optional weights
// and noise variances.
Sample sample(int64_t n, double base, bool weights, bool noise) {
  // Inputs and outputs run with base + i, and the weights and variances depend on base alone, so a
  // merged row shows which sample and which row it came from.
  Sample s;
  s.inputs = Matrix(n, 2);
  s.outputs = Matrix(n, 1);
  for (int64_t i = 0; i < n; ++i) {
    s.inputs(i, 0) = base + i;
    s.inputs(i, 1) = base + i + 0.5;
    s.outputs(i, 0) = -(base + i);
  }
  if (weights) s.supplementary.weights = Vector(n, base);
  // A base of 10 gives weights of 10 and variances of 1, a base of 20 gives 20 and 2.
  if (noise) s.supplementary.outputNoiseVariance = Matrix(n, 1, base / 10);
  return s;
}

TEST(DatasetMerge, SamplesStackInListOrder) {
  const Sample a = sample(3, 10, true, true);
  // The checks compare the data members, not the values: one sample must come back on its own
  // storage in all three parts, without a copy.
  SplittedDataset one = mergeDatasets({a});
  EXPECT_EQ(a.inputs.data, one.wholeSample.inputs.data);
  EXPECT_EQ(a.inputs.data, one.trainSample.inputs.data);
  EXPECT_EQ(a.outputs.data, one.testSample.outputs.data);

  // The sample without rows sits between two weighted ones and has neither weights nor variances.
  // It must be skipped before shapes and supplementary data are compared, or the merge would be
  // refused.
  const SplittedDataset m = mergeDatasets({a, sample(0, 0, false, false), sample(2, 20, true, true)});
  const Sample& w = m.wholeSample;
  ASSERT_EQ(5, w.inputs.rows);
  ASSERT_EQ(2, w.inputs.cols);
  // Rows 0 to 2 come from the sample of base 10 and rows 3 and 4 from the one of base 20, hence
  // the switch at i < 3 below.
  const double bases[5] = {10, 11, 12, 20, 21};
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bases[i], w.inputs(i, 0));
    EXPECT_EQ(bases[i] + 0.5, w.inputs(i, 1));
    EXPECT_EQ(-bases[i], w.outputs(i, 0));
    EXPECT_EQ(i < 3 ? 10 : 20, w.supplementary.weights[i]);
    EXPECT_EQ(i < 3 ? 1 : 2, w.supplementary.outputNoiseVariance(i, 0));
  }
  // The parts of a merged sample also share the storage of the whole one.
  EXPECT_EQ(w.inputs.data, m.trainSample.inputs.data);
  EXPECT_EQ(w.outputs.data, m.testSample.outputs.data);

  // An empty list, like a list of nothing but empty samples, gives a result without rows and no
  // exception.
  EXPECT_EQ(0, mergeDatasets({}).wholeSample.inputs.rows);
  const SplittedDataset empty = mergeDatasets({sample(0, 0, false, false), sample(0, 1, true, false)});
  EXPECT_EQ(0, empty.wholeSample.inputs.rows);
  EXPECT_EQ(0, empty.testSample.outputs.rows);
}

TEST(DatasetMerge, MalformedAndIncompatibleSamplesAreRefused) {
  // The first three samples are malformed in themselves: two output rows for three input rows, two
  // weights for three rows, two variance columns for one output.
  Sample shortOutputs = sample(3, 1, false, false);
  shortOutputs.outputs = Matrix(2, 1, 0.0);
  Sample badWeights = sample(3, 1, true, false);
  badWeights.supplementary.weights = Vector(2, 1.0);
  Sample badNoise = sample(3, 1, false, true);
  badNoise.supplementary.outputNoiseVariance = Matrix(3, 2, 0.0);
  // Well formed alone, but its three input columns do not fit the two of its neighbour.
  Sample wider = sample(2, 1, false, false);
  wider.inputs = Matrix(2, 3, 0.0);
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    const char* message;
  } cases[] = {
      {"outputs", {sample(2, 1, false, false), shortOutputs}, "Invalid sample is given."},
      {"weights", {badWeights, sample(2, 1, true, false)}, "Invalid sample is given."},
      {"noise", {sample(2, 1, false, true), badNoise}, "Invalid sample is given."},
      {"columns", {sample(2, 1, false, false), wider}, "Incompatible samples are given."},
      {"weights in one", {sample(2, 1, true, false), sample(2, 1, false, false)}, "Incompatible samples are given."},
      {"noise in one", {sample(2, 1, false, false), sample(2, 1, false, true)}, "Incompatible samples are given."},
  };
  // The case name is attached to each check, since all cases share the same lines. An exception of
  // another type leaves the loop and fails the test.
  for (const Case& c : cases) {
    try {
      mergeDatasets(c.samples);
      ADD_FAILURE() << c.name;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_EQ(c.message, ex::attachedOrEmpty<ex::TagMessage>(e)) << c.name;
    }
  }
  // Having rows, this sample is not skipped as empty, and it is refused with a different exception
  // type than the cases above.
  Sample noInputs;
  noInputs.inputs = Matrix(2, 0);
  noInputs.outputs = Matrix(2, 1, 0.0);
  EXPECT_THROW(mergeDatasets({sample(2, 1, false, false), noInputs}), linalg::UnconformedDimensions);
}

TEST(DatasetMerge, ConformanceOfASampleToSplit) {
  try {
    assertDatasetConformance(Matrix(10, 2), Matrix(9, 1));
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("The number of vectors in the input dataset 10 doesn't match number of vectors in the output dataset 9",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  try {
    // The row counts agree here, so only the minimum of two rows can refuse the sample.
    assertDatasetConformance(Matrix(1, 2), Matrix(1, 1));
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Invalid training set length", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  // Two rows are just enough, and the check does not ask for input columns.
  EXPECT_NO_THROW(assertDatasetConformance(Matrix(2, 0), Matrix(2, 1)));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
