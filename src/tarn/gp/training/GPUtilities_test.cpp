// The sample utilities of the trainers: ambiguous points, the pivoted copy, the diagonal
// regularization and the dataset checks with their texts.

#include "tarn/gp/training/GPUtilities.h"

#include "linalg/Exceptions.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/train/framework/TrainingOptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

using linalg::Matrix;
namespace ex = ::qv::toolbox::exception;

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "no exception";
}

Matrix column(std::initializer_list<double> v) {
  Matrix m(static_cast<int64_t>(v.size()), 1);
  int64_t i = 0;
  for (double x : v) m(i++, 0) = x;
  return m;
}

TEST(GPUtilities, AmbiguousPoints) {
  const Matrix x = column({0.0, 1.0, 0.0}), y = column({0.0, 5.0, 1.0});
  struct Case {
    double xTolerance, yTolerance;
    bool want;
  };
  const Case cases[] = {{1e-12, 0.5, true}, {1e-12, 1.0, false}, {0.0, 0.5, false}, {2.0, 4.0, true}};
  for (const auto& c : cases) EXPECT_EQ(hasAmbiguousPoints(x, false, c.xTolerance, y, false, c.yTolerance), c.want);
  // Points in columns.
  Matrix xt(1, 3), yt(1, 3);
  for (int64_t i = 0; i < 3; ++i) {
    xt(0, i) = x(i, 0);
    yt(0, i) = y(i, 0);
  }
  EXPECT_TRUE(hasAmbiguousPoints(xt, true, 1e-12, yt, true, 0.5));
  EXPECT_EQ(messageOf([&] { hasAmbiguousPoints(x, false, -1, y, false, 1); }), "Invalid distance value: -1");
  EXPECT_EQ(messageOf([&] { hasAmbiguousPoints(x, false, 1, y, false, std::nan("")); }), "Invalid distance value: nan");
  EXPECT_EQ(messageOf([&] {
              hasAmbiguousPoints(x, false, 1, column({1, 2}), false, 1);
            }),
            "The number of vectors in the input dataset 3 doesn't match number of vectors in the output dataset 2");
}

TEST(GPUtilities, PivotedCopyAndRegularization) {
  Matrix source(3, 2);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 2; ++j) source(i, j) = static_cast<double>(10 * i + j);
  linalg::IndexVector pivot(2);
  pivot[0] = 2;
  pivot[1] = 0;
  Matrix target(2, 2), targetT(2, 2);
  copyPivotedSample(source, false, target, false, pivot);
  EXPECT_EQ(target(0, 1), 21);
  EXPECT_EQ(target(1, 0), 0);
  copyPivotedSample(source, false, targetT, true, pivot);
  EXPECT_EQ(targetT(1, 0), 21);
  Matrix empty;
  copyPivotedSample(source, false, empty, false, linalg::IndexVector());
  Matrix tooMany(3, 2);
  EXPECT_THROW(copyPivotedSample(source, false, tooMany, false, pivot), linalg::UnconformedDimensions);
  // Every pivot entry is checked against the source, not only their count.
  pivot[1] = 3;
  EXPECT_THROW(copyPivotedSample(source, false, target, false, pivot), linalg::IndexOutOfBounds);
  pivot[1] = -1;
  EXPECT_THROW(copyPivotedSample(source, false, target, false, pivot), linalg::IndexOutOfBounds);

  Matrix m(2, 2, 1.0);
  regularizeMatrix(m, -1.0);
  EXPECT_EQ(m(0, 0), 0.0);
  EXPECT_EQ(m(0, 1), 1.0);
  Matrix wide(2, 3);
  EXPECT_THROW(regularizeMatrix(wide, 1.0), linalg::UnconformedDimensions);
  EXPECT_EQ(messageOf([&] { regularizeMatrix(m, std::nan("")); }), "Invalid regularization factor: nan");
}

TEST(GPUtilities, DatasetChecks) {
  toolbox::options::OptionsMap options;
  const Matrix x = column({0.0, 0.0, 1.0}), y = column({0.0, 1.0, 2.0});
  checkDataset(x, y, options);  // coincident inputs pass without exact fit
  EXPECT_EQ(messageOf([&] {
              checkDataset(x, column({1, 2}), options);
            }),
            "The number of vectors in the input dataset 3 doesn't match number of vectors in the output dataset 2");
  EXPECT_EQ(messageOf([&] { checkDataset(column({1}), column({2}), options); }),
            "The number of vectors (1) in the dataset given is too small");
  checkDataset(column({1, 2}), column({2, 3}), options);
  options[training_options::ExactFitMode.name()] = std::string("true");
  EXPECT_EQ(messageOf([&] { checkDataset(x, y, options); }), "Train dataset contains ambiguous points");
  checkDataset(column({0.0, 1.0}), column({0.0, 1.0}), options);
}

TEST(GPUtilities, NormalizerAndConstantOutputs) {
  Matrix data(3, 2);
  for (int64_t i = 0; i < 3; ++i) {
    data(i, 0) = static_cast<double>(i);
    data(i, 1) = 5.0;
  }
  auto N = createDataNormalizer(nullptr, data, false, linalg::Vector());
  ASSERT_EQ(N->size(), 2);
  EXPECT_EQ(N->usedSize(), 1);
  EXPECT_DOUBLE_EQ(N->mean()[0], 1.0);
  EXPECT_DOUBLE_EQ(N->deviation()[0], 1.0);  // divisor n - 1
  Matrix transposed(2, 3);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t j = 0; j < 2; ++j) transposed(j, i) = data(i, j);
  EXPECT_DOUBLE_EQ(createDataNormalizer(nullptr, transposed, true, linalg::Vector())->mean()[1], 5.0);
  EXPECT_EQ(createDataNormalizer(N, transposed, true, linalg::Vector()), N);

  testing::RecordingLog log;
  toolbox::options::OptionsMap options;
  warnConstantOutputs(options, *N, &log);
  EXPECT_TRUE(log.lines.empty());
  options[training_options::ErrorPredictors.name()] = std::string("true");
  warnConstantOutputs(options, *N, &log);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "Some output columns are constant. Approximation accuracy wouldn't be evaluated for these columns");
  EXPECT_EQ(log.levels[0], vex::qx::ILog::Warn);
  warnConstantOutputs(options, *createDataNormalizer(nullptr, data.subarray(0, 2, 0, 0), false, linalg::Vector()),
                      &log);
  EXPECT_EQ(log.lines.size(), 1u);
  warnConstantOutputs(options, *N, nullptr);
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
