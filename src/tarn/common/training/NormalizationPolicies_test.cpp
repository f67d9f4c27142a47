// Normalization policies of training: which columns each policy drops or keeps unscaled,
// the normalized samples (shared when nothing changes, noise variances scaled by squared
// factors), the wrapped models on unscaled data, and the refusals.

#include "tarn/common/training/NormalizationPolicies.h"

#include "linalg/Exceptions.h"
#include "tarn/common/blackbox/ComponentwiseBlackboxTestModels.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
using toolbox::options::OptionsMap;
using Policy = NormalizationWrapper;
namespace ex = ::qv::toolbox::exception;

// The width comes from the first row, so r must hold at least one row and no later row may be
// longer than the first.
Matrix rows(std::vector<std::vector<double>> r) {
  Matrix m(static_cast<int64_t>(r.size()), static_cast<int64_t>(r[0].size()));
  for (std::size_t i = 0; i < r.size(); ++i)
    for (std::size_t j = 0; j < r[i].size(); ++j) m(static_cast<int64_t>(i), static_cast<int64_t>(j)) = r[i][j];
  return m;
}

// Column 1 of X is constant.
const Matrix kX = rows({{1, 5, -2}, {2, 5, 0}, {4, 5, 6}, {-1, 5, 3}});
const Matrix kY = rows({{0.5}, {1.5}, {-2.5}, {4}});

// The empty weights mean that there are none. The policy comes back as a raw pointer owned by the
// caller, so it goes straight into a unique_ptr.
std::unique_ptr<Policy> policy(Policy::NormalizationType type, const Matrix& x, const Matrix& y,
                               const OptionsMap& options = {}) {
  return std::unique_ptr<Policy>(Policy::create(type, x, y, Vector(), options));
}

Sample sampleOf(const Matrix& x, const Matrix& y) {
  Sample s;
  s.inputs = x;
  s.outputs = y;
  return s;
}

TEST(NormalizationPolicies, NoNormalizationDropsOnlyConstantColumns) {
  const auto p = policy(Policy::NoNormalization, kX, kY);
  EXPECT_EQ(Policy::NoNormalization, p->normalizationType());
  // Column 1 of X holds 5 in each row and is dropped, which leaves two of the three inputs; the
  // single output varies and stays.
  EXPECT_EQ(std::make_pair(int64_t{2}, int64_t{1}), p->normalizedSizes());
  Sample out;
  p->normalizeSample(sampleOf(kX, kY), out);
  ASSERT_EQ(2, out.inputs.cols);
  for (int64_t r = 0; r < 4; ++r) {
    EXPECT_EQ(kX(r, 0), out.inputs(r, 0));
    // Input column 2 moves up to position 1 once column 1 is gone.
    EXPECT_EQ(kX(r, 2), out.inputs(r, 1));
    EXPECT_EQ(kY(r, 0), out.outputs(r, 0));
  }
  const auto retained = p->retainedColumns();
  ASSERT_EQ(2, retained.first.size);
  EXPECT_EQ(0, retained.first[0]);
  EXPECT_EQ(2, retained.first[1]);
  // This write must not reach the policy: if retainedColumns handed out its own storage, the next
  // call would report 7 instead of 0.
  retained.first[0] = 7;
  EXPECT_EQ(0, p->retainedColumns().first[0]) << "the lists are copies";

  // The model trained on two inputs evaluates on the three unscaled ones.
  testing::ComponentSettings s;
  s.w = {2, -1};
  s.b = 0.5;
  SomeFunction* trained = new testing::TestComponent<0>(s);
  // The policy owns the trained model from this call on, so trained is not deleted here and serves
  // only for the pointer comparison.
  const std::unique_ptr<SomeFunction> wrapped(p->wrapModel(trained));
  EXPECT_NE(trained, wrapped.get());
  ASSERT_EQ(3, wrapped->sizeX());
  // Weight 2 meets x[0] and weight -1 meets x[2], while the 5 of the dropped column takes no part:
  // 3 - 4 + 0.5 = -0.5.
  const double x[3] = {1.5, 5, 4};
  double f = 0;
  ASSERT_TRUE(wrapped->calc(x, 1, &f, 1, nullptr, 0, GradientFMajor));
  EXPECT_DOUBLE_EQ(2 * 1.5 - 4 + 0.5, f);

  // Nothing constant: the trained model comes back as it is.
  const Matrix full = rows({{1, 2}, {2, 3}, {0, 7}});
  const auto q = policy(Policy::NoNormalization, full, rows({{1}, {2}, {3}}));
  SomeFunction* model = new testing::TestComponent<0>(s);
  // The pointer passes through the policy and comes back unchanged, so same is its only owner at
  // the end.
  const std::unique_ptr<SomeFunction> same(q->wrapModel(model));
  EXPECT_EQ(model, same.get());
}

TEST(NormalizationPolicies, NoNormalizationWithoutRemovalSharesTheSample) {
  OptionsMap o;
  o["/Normalization/RemoveConstColumnsX"] = false;
  o["/Normalization/RemoveConstColumnsY"] = false;
  const auto p = policy(Policy::NoNormalization, kX, kY, o);
  EXPECT_EQ(std::make_pair(int64_t{3}, int64_t{1}), p->normalizedSizes());
  Sample in = sampleOf(kX, kY);
  in.supplementary.weights = Vector(4, 2.0);
  Sample out;
  p->normalizeSample(in, out);
  // Equal data pointers prove the sharing; equal values alone would pass for a copy too.
  EXPECT_EQ(in.inputs.data, out.inputs.data) << "no data is copied";
  EXPECT_EQ(in.outputs.data, out.outputs.data);
  EXPECT_EQ(in.supplementary.weights.data, out.supplementary.weights.data);
  testing::ComponentSettings s;
  SomeFunction* model = new testing::TestComponent<0>(s);
  const std::unique_ptr<SomeFunction> same(p->wrapModel(model));
  EXPECT_EQ(model, same.get());
}

TEST(NormalizationPolicies, MinmaxMapsOntoTheUnitIntervalExceptKeptColumns) {
  OptionsMap o;
  o["/Normalization/XColumnsToKeep"] = std::string("[0]");
  o["/Normalization/RemoveConstColumnsX"] = false;
  const Matrix x = rows({{1, 10, -2}, {2, 30, 0}, {4, 20, 6}});
  const Matrix y = rows({{1}, {3}, {2}});
  const auto p = policy(Policy::MapMinmax, x, y, o);
  EXPECT_EQ(Policy::MapMinmax, p->normalizationType());
  Sample out;
  p->normalizeSample(sampleOf(x, y), out);
  ASSERT_EQ(3, out.inputs.cols);
  // Column 0 is kept as it is. Column 1 spans 10 to 30, so 20 lands on 0; column 2 spans -2 to 6,
  // so 0 gives 2 * 2 / 8 - 1 = -0.5.
  const double expected[3][3] = {{1, -1, -1}, {2, 1, -0.5}, {4, 0, 1}};
  const double expectedY[3] = {-1, 1, 0};
  for (int64_t r = 0; r < 3; ++r) {
    for (int64_t c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(expected[r][c], out.inputs(r, c)) << r << c;
    EXPECT_DOUBLE_EQ(expectedY[r], out.outputs(r, 0));
  }
}

TEST(NormalizationPolicies, CategoricalPositionsLeaveTheInputKeepList) {
  // Keep list [3, 5] without its element at position 0: only column 5 passes unscaled.
  OptionsMap o;
  o["/Normalization/XColumnsToKeep"] = std::string("[3, 5]");
  o["//CategoriaModelTraining/CategoricalVariables"] = std::string("[0]");
  const Matrix x = rows({{0, 1, 2, 3, 4, 5}, {1, 0, 3, 1, 2, 8}, {2, 3, 1, 5, 0, -1}});
  const Matrix y = rows({{1}, {2}, {4}});
  const auto p = policy(Policy::MapStd, x, y, o);
  Sample out;
  p->normalizeSample(sampleOf(x, y), out);
  ASSERT_EQ(6, out.inputs.cols);
  // A kept column passes without any arithmetic, hence the exact comparison.
  for (int64_t r = 0; r < 3; ++r) EXPECT_EQ(x(r, 5), out.inputs(r, 5));
  // Column 3 (mean 3) is standardized: its mean goes to 0.
  EXPECT_NEAR(0.0, out.inputs(0, 3), 1e-15);
  EXPECT_NE(x(1, 3), out.inputs(1, 3));

  // The keep list has two entries, so only the positions 0 and 1 exist in it.
  o["//CategoriaModelTraining/CategoricalVariables"] = std::string("[2]");
  EXPECT_THROW(policy(Policy::MapStd, x, y, o), ex::WrongArgumentException) << "a position beyond the list";
}

TEST(NormalizationPolicies, NoiseVariancesScaleWithTheSquaredOutputFactor) {
  const Matrix x = rows({{0, 1}, {1, 0}, {2, 2}, {3, 1}});
  const Matrix y = rows({{1, 10}, {2, 30}, {4, 20}, {3, 0}});
  Sample in = sampleOf(x, y);
  in.supplementary.outputNoiseVariance = rows({{1, 2}, {0.5, 1}, {2, 4}, {1, 1}});
  for (const auto type : {Policy::MapStd, Policy::MapMinmax}) {
    const auto p = policy(type, x, y);
    Sample out;
    p->normalizeSample(in, out);
    ASSERT_EQ(4, out.supplementary.outputNoiseVariance.rows);
    // For min-max, column 0 of y spans 1 to 4, so its factor is 2 / 3 and the variance 2 in row 2
    // becomes 4 / 9 * 2 = 8 / 9. Reading the factor off a difference of two rows cancels the
    // shift, and rows 0 and 1 differ in both columns of y, so the divisor is not 0.
    for (int64_t c = 0; c < 2; ++c) {
      // The factor of the column, read off two normalized values.
      const double g = (out.outputs(1, c) - out.outputs(0, c)) / (y(1, c) - y(0, c));
      for (int64_t r = 0; r < 4; ++r)
        EXPECT_NEAR(g * g * in.supplementary.outputNoiseVariance(r, c), out.supplementary.outputNoiseVariance(r, c),
                    1e-14)
            << type << " " << r << " " << c;
    }
  }
}

TEST(NormalizationPolicies, Refusals) {
  // ADD_FAILURE reports the case in which nothing is thrown; when the exception comes, its exact
  // message is compared.
  try {
    policy(Policy::MapStd, kX, rows({{1}, {2}}));
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("The number of vectors in the input and output datasets are different: 4 != 2",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  try {
    // The enumeration has int as its fixed underlying type, so 7 is a representable value and
    // arrives in create unchanged.
    policy(static_cast<Policy::NormalizationType>(7), kX, kY);
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_EQ("Unknown enumerator 7", ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  OptionsMap o;
  o["/Normalization/XColumnsToKeep"] = std::string("[5]");
  try {
    // kX has the columns 0, 1 and 2. The keep entry is checked even by the policy that scales
    // nothing.
    policy(Policy::NoNormalization, kX, kY, o);
    ADD_FAILURE();
  } catch (const linalg::IndexOutOfBounds& e) {
    EXPECT_EQ("Invalid index 5 of 'keep denormalized' indicies. Valid range is [0, 3)",
              ex::attachedOrEmpty<ex::TagMessage>(e));
  }
  for (const auto type : {Policy::MapStd, Policy::MapMinmax})
    EXPECT_THROW(policy(type, kX, kY, o), linalg::IndexOutOfBounds);
  // An entry that is no number is refused as well; just the general exception type is asked for
  // here.
  o["/Normalization/XColumnsToKeep"] = std::string("[a]");
  EXPECT_THROW(policy(Policy::NoNormalization, kX, kY, o), ex::Exception);

  // A sample of another shape than the policy's.
  const auto p = policy(Policy::MapStd, kX, kY);
  Sample out;
  // Two rows of two inputs are offered to a policy built for three inputs.
  EXPECT_THROW(p->normalizeSample(sampleOf(rows({{1, 2}, {3, 4}}), rows({{1}, {2}})), out), ex::WrongArgumentException);
  Sample badWeights = sampleOf(kX, kY);
  // Four weights match the four rows, so it is their negative value that is refused, as wrong data
  // rather than as a wrong argument.
  badWeights.supplementary.weights = Vector(4, -1.0);
  EXPECT_THROW(p->normalizeSample(badWeights, out), ex::WrongDataException);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
