// The validation-session driver of blackbox-based co-kriging: the session's low-fidelity
// sample, the evaluation with the stored low-fidelity values in place of the blackbox,
// its lifetime and its refusals.

#include "anvil/df/QXDFTrainDriverWrapper.h"

#include "tarn/common/blackbox/BlackboxBasedFunction.h"
#include "tarn/gp/multifidelity/training/CoKrigingTrainDriver.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qxdf {
namespace {

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
using linalg::Matrix;

// The low-fidelity dependency x^2 as a blackbox.
class Square : public model::SomeFunction {
 public:
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    return info;
  }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  // Gives the value only and leaves the gradient arguments untouched, which is enough because the
  // tests pass a null gradient.
  bool calc(const double* x, int64_t, double* f, int64_t, double*, int64_t, model::GradientOutputOrder) const override {
    if (f) f[0] = x[0] * x[0];
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Square(); }
  std::string writeHRF(model::HRFWriter&) const override { return std::string(); }
};

// Evenly spaced points with both ends included; n must be at least 2 because of the division by n
// - 1. points(6, 0.0, 1.0) gives 0, 0.2, 0.4, 0.6, 0.8 and 1.
Matrix points(int64_t n, double lo, double hi) {
  Matrix m(n, 1);
  for (int64_t i = 0; i < n; ++i) m(i, 0) = lo + (hi - lo) * static_cast<double>(i) / static_cast<double>(n - 1);
  return m;
}

// Computes x^2 + slope * x. Slope 0 gives the values of Square, the low fidelity; slope 0.1 gives
// a high fidelity that differs from it by at most 0.1 on the unit interval.
Matrix valuesOf(const Matrix& x, double slope) {
  Matrix y(x.rows, 1);
  for (int64_t i = 0; i < x.rows; ++i) y(i, 0) = x(i, 0) * x(i, 0) + slope * x(i, 0);
  return y;
}

// Compares the stored bytes, so it is stricter than a tolerance and, unlike ==, tells 0.0 from
// -0.0.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Trains the same session through the wrapper and directly with the trainer, then asks for
// bit-identical predictions. The direct model gets the real Square as its blackbox, the session
// only the stored values.
TEST(QXDFTrainDriverWrapper, SessionsEvaluateWithTheStoredLowFidelityValues) {
  const Matrix hx = points(8, 0.0, 1.0), hy = valuesOf(hx, 0.1);
  // None of these 20 points coincides with a high-fidelity point k/7, so the stored values are the
  // only low-fidelity data at the high-fidelity points.
  const Matrix lx = points(20, 0.01, 0.99), ly = valuesOf(lx, 0.0);
  const Matrix coarse = valuesOf(hx, 0.0);
  model::BlackboxBasedCoKrigingTrainDriver trainer(nullptr, nullptr);
  trainer.setOptions({{"/SGP/NumberOfBasePoints", opt::OptionValue(1000)}});
  QXDFTrainDriverWrapper wrapper(&trainer, Options::Technique::VFGP_BB, hx, coarse, lx, ly);

  // A session over the first six high-fidelity points.
  const Matrix sx = hx.subarray(0, 5, 0, 0).clone(), sy = hy.subarray(0, 5, 0, 0).clone();
  opt::OptionsMap unused;
  std::unique_ptr<model::SomeFunction> session(wrapper.train(sx, sy, unused));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->sizeX(), 1);

  // The same training by hand: the session points with their low-fidelity values first.
  Matrix stackedX(26, 1), stackedY(26, 1);
  // Rows 0 to 5 are the session points and rows 6 to 25 the low-fidelity sample, so row 6 takes lx
  // row 0. The coarse values can be indexed by i because the session starts at high-fidelity point
  // 0.
  for (int64_t i = 0; i < 26; ++i) {
    stackedX(i, 0) = i < 6 ? sx(i, 0) : lx(i - 6, 0);
    stackedY(i, 0) = i < 6 ? coarse(i, 0) : ly(i - 6, 0);
  }
  opt::OptionsMap out;
  std::unique_ptr<model::SomeFunction> reference(trainer.train(stackedX, stackedY, sx, sy, out));
  const auto* blackboxBased = dynamic_cast<const model::BlackboxBasedFunction*>(reference.get());
  ASSERT_NE(blackboxBased, nullptr);
  const Square square;
  // Rows 6 and 7 (x = 6/7 and x = 1) were held out of the session, but the table covers all eight
  // points, so the model can be evaluated there.
  for (const int64_t row : {6, 7}) {
    const double x = hx(row, 0);
    // The two results start with different values, so a call that writes nothing cannot pass the
    // comparison.
    double f = 0, g = 1;
    EXPECT_TRUE(session->calc(&x, 1, &f, 1, nullptr, 0, model::GradientFMajor));
    blackboxBased->calcWithBlackbox(&square, &x, 1, &g, 1, nullptr, 0, model::GradientFMajor);
    EXPECT_TRUE(sameBits(f, g)) << row;
    EXPECT_LT(std::fabs(f - hy(row, 0)), 1e-3);
  }
  // A point without a stored value has no low-fidelity value.
  const double between = 0.5 * (hx(6, 0) + hx(7, 0));
  // The midpoint 13/14 lies between two stored points; the expected NaN shows that the table is
  // not interpolated.
  double f = 0;
  session->calc(&between, 1, &f, 1, nullptr, 0, model::GradientFMajor);
  EXPECT_TRUE(std::isnan(f));

  // The first session's model stays usable after the next training.
  std::unique_ptr<model::SomeFunction> next(
      wrapper.train(hx.subarray(2, 7, 0, 0).clone(), hy.subarray(2, 7, 0, 0).clone(), unused));
  // Repeats the earlier comparison at x = 1, now that the wrapper has built a second table and a
  // second model.
  const double x = hx(7, 0);
  double again = 0, g = 1;
  session->calc(&x, 1, &again, 1, nullptr, 0, model::GradientFMajor);
  blackboxBased->calcWithBlackbox(&square, &x, 1, &g, 1, nullptr, 0, model::GradientFMajor);
  EXPECT_TRUE(sameBits(again, g));
}

// Both groups of techniques must be refused, each with its own exception type and text. The
// samples only serve to construct the wrapper.
TEST(QXDFTrainDriverWrapper, RetrainsTheBlackboxTechniqueOnly) {
  const Matrix hx = points(6, 0.0, 1.0), hy = valuesOf(hx, 0.1);
  model::BlackboxBasedCoKrigingTrainDriver trainer(nullptr, nullptr);
  opt::OptionsMap unused;
  using T = Options::Technique;
  for (const T t : {T::DA, T::HFA, T::DA_BB}) {
    QXDFTrainDriverWrapper wrapper(&trainer, t, hx, hy, hx, hy);
    try {
      wrapper.train(hx, hy, unused);
      // Reached only if train returns; without it a missing exception would go unnoticed.
      ADD_FAILURE() << "trained";
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_STREQ(e.what(), "QXDFTrainDriverWrapper is deprecated for DA and DA_BB techniques");
    }
  }
  // These techniques pass the first test in train and are stopped by the second one.
  for (const T t : {T::VFGP, T::SVFGP, T::MFGP}) {
    QXDFTrainDriverWrapper wrapper(&trainer, t, hx, hy, hx, hy);
    try {
      wrapper.train(hx, hy, unused);
      ADD_FAILURE() << "trained";
    } catch (const ex::InapplicableTechniqueException& e) {
      EXPECT_STREQ(e.what(), "Unexpected technique for QXDFTrainDriverWrapper train");
    }
  }
}

// A trainer that records the samples it is given and answers as told: with the real
// training, with nothing, or with a model that takes no blackbox.
class RecordingTrainer : public model::BlackboxBasedCoKrigingTrainDriver {
 public:
  enum class Answer { Train, Nothing, PlainModel };
  RecordingTrainer() : BlackboxBasedCoKrigingTrainDriver(nullptr, nullptr) {
    setOptions({{"/SGP/NumberOfBasePoints", opt::OptionValue(1000)}});
  }
  using BlackboxBasedCoKrigingTrainDriver::train;
  // Records the sample before answering, so it can be inspected whatever the answer is. The clones
  // keep the record apart from the wrapper's local matrices, which are gone once its train
  // returns.
  model::SomeFunction* train(const Matrix& lowInputs, const Matrix& lowOutputs, const Matrix& highInputs,
                             const Matrix& highOutputs, opt::OptionsMap& options) override {
    low = lowInputs.clone();
    lowValues = lowOutputs.clone();
    switch (answer) {
      case Answer::Nothing:
        return nullptr;
      case Answer::PlainModel:
        return new Square();
      default:
        // The qualified name calls the base training; an unqualified call would come back to this
        // override.
        return BlackboxBasedCoKrigingTrainDriver::train(lowInputs, lowOutputs, highInputs, highOutputs, options);
    }
  }
  // Public so that a test can change the answer between two trainings of the same wrapper.
  Answer answer = Answer::Train;
  Matrix low, lowValues;
};

// Checks which rows reach the trainer and in what order, then that the two kinds of failed
// training raise and do not disturb a session trained before.
TEST(QXDFTrainDriverWrapper, SessionSamplesAndFailedTrainings) {
  const Matrix hx = points(6, 0.0, 1.0), hy = valuesOf(hx, 0.1);
  const Matrix lx = points(12, 0.05, 0.95), ly = valuesOf(lx, 0.0);
  // The coarse point 0.4 is listed twice: the later value counts.
  Matrix coarseX(7, 1), coarseY(7, 1);
  // Rows 0 to 5 get the true squares; row 6 then repeats the point 0.4, whose square is 0.16, with
  // the unmistakable value 42.
  for (int64_t i = 0; i < 6; ++i) coarseX(i, 0) = hx(i, 0), coarseY(i, 0) = hx(i, 0) * hx(i, 0);
  coarseX(6, 0) = hx(2, 0);
  coarseY(6, 0) = 42.0;
  RecordingTrainer trainer;
  QXDFTrainDriverWrapper wrapper(&trainer, Options::Technique::VFGP_BB, coarseX, coarseY, lx, ly);
  opt::OptionsMap unused;

  // Training points with stored values come first, in their order, then the low-fidelity
  // sample.
  const Matrix sx = hx.subarray(1, 3, 0, 0).clone(), sy = hy.subarray(1, 3, 0, 0).clone();
  std::unique_ptr<model::SomeFunction> session(wrapper.train(sx, sy, unused));
  ASSERT_TRUE(session);
  // The session has 3 points, all with stored values, so 3 + 12 = 15 rows are expected.
  ASSERT_EQ(3 + lx.rows, trainer.low.rows);
  for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(sx(i, 0), trainer.low(i, 0)) << i;
  // The session starts at high-fidelity row 1, so the first recorded value is the square of 0.2.
  EXPECT_EQ(hx(1, 0) * hx(1, 0), trainer.lowValues(0, 0));
  // The second session point is 0.4, where the later 42 must have replaced 0.16.
  EXPECT_EQ(42.0, trainer.lowValues(1, 0));
  for (int64_t i = 0; i < lx.rows; ++i) {
    EXPECT_EQ(lx(i, 0), trainer.low(3 + i, 0)) << i;
    EXPECT_EQ(ly(i, 0), trainer.lowValues(3 + i, 0)) << i;
  }
  // The point 0.8 is outside the session (rows 1 to 3) but has a stored value, so calc must
  // succeed.
  const double x = hx(4, 0);
  double before = 0;
  ASSERT_TRUE(session->calc(&x, 1, &before, 1, nullptr, 0, model::GradientFMajor));

  // Training points none of which has a stored value: the low-fidelity sample alone.
  const Matrix elsewhere = points(3, 0.11, 0.17);
  std::unique_ptr<model::SomeFunction> apart(wrapper.train(elsewhere, valuesOf(elsewhere, 0.1), unused));
  // The points 0.11, 0.14 and 0.17 are not in the table, so only the 12 low-fidelity rows are
  // passed on.
  EXPECT_EQ(lx.rows, trainer.low.rows);

  // Failed trainings raise and leave the earlier sessions' models usable.
  trainer.answer = RecordingTrainer::Answer::Nothing;
  try {
    wrapper.train(sx, sy, unused);
    ADD_FAILURE() << "trained";
  } catch (const ex::InterruptedException& e) {
    EXPECT_STREQ(e.what(), "Interrupted by user!");
  }
  trainer.answer = RecordingTrainer::Answer::PlainModel;
  try {
    wrapper.train(sx, sy, unused);
    ADD_FAILURE() << "trained";
  } catch (const ex::GeneralAlgorithmError& e) {
    EXPECT_STREQ(e.what(), "Trained the model without blackbox for blackbox technique!");
  }
  // Starts at 1 while before started at 0, so the comparison cannot succeed by both being left
  // unwritten.
  double after = 1;
  ASSERT_TRUE(session->calc(&x, 1, &after, 1, nullptr, 0, model::GradientFMajor));
  EXPECT_TRUE(sameBits(before, after));
}

}  // namespace
}  // namespace qxdf
}  // namespace k4core
}  // namespace qv
