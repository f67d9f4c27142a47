/*
 * Exercises the logistic, shifting and softmax output transformers through the static factories of
 * their common base: computed values, argument errors, stored records and generated code. Two
 * helpers carry the record checks, one turning a transformer into bytes and the other reading
 * bytes back, so that a round trip can be compared byte for byte. Records in older layouts are put
 * together by hand, a signature followed by raw fields, because saving writes the current layout.
 * The tests share no objects and can run in any order.
 */
#include "tarn/gbrt/RegressionOutputTransformer.h"

#include "core/RawIO.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace qv::k4core::model::GBRT;
using qv::k4core::model::GBRT::testing::messageOf;
namespace mt = qv::k4core::model::testing;
namespace sig = qv::k4core::model::signatures;
using T = RegressionOutputTransformer;

namespace {

// A null t is allowed and yields the record that stands for no transformer.
mt::Bytes bytesOf(const T* t) {
  return mt::bytesOf([&](vex::qx::IFile* f) { T::save(f, t); });
}

std::shared_ptr<T> reload(const mt::Bytes& b) { return T::load(mt::reader(b).get()); }

}  // namespace

TEST(RegressionOutputTransformer, ValuesOfEachKind) {
  const double logit = -0.5;
  double out[8];
  // Logistic inverse in label mode: raw + bias = 0 gives p = 0.5, label 1, two classes.
  const auto labels = T::createLogInverse(0.5, 0);
  // The label is floor(0.5 + p), so p = 0.5 gives floor(1.0) = 1: a tie between the two classes
  // goes to class 1.
  labels->transform(1, &logit, 1, out, 1);
  EXPECT_EQ(out[0], 1.0);
  labels->estimateProbabilities(1, &logit, 1, out, 1);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(out[1], 0.5);
  EXPECT_EQ(labels->sizeP(1), 2);
  // In label mode the base is the logistic function of the bias, not the bias itself.
  EXPECT_EQ(labels->baseValue(), 1.0 / (std::exp(-0.5) + 1.0));
  const auto probabilities = T::createLogInverse(0.0, 1);
  const double raw2 = std::log(3.0);
  // With bias 0 the raw value ln 3 gives 1 / (1 + 1/3) = 0.75. The output is already the
  // probability here, which is why sizeP is 0 below.
  probabilities->transform(1, &raw2, 1, out, 1);
  EXPECT_NEAR(out[0], 0.75, 1e-15);
  EXPECT_EQ(probabilities->sizeP(1), 0);

  const auto shift = T::createReplicator(2.5);
  const double raws[5] = {1, 2, 3, 4, 5};
  shift->transform(5, raws, 1, out, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], raws[i] + 2.5);
  // Both zeros compare equal to 0, so the sign of a zero bias makes no difference.
  EXPECT_EQ(T::createReplicator(0.0), nullptr);
  EXPECT_EQ(T::createReplicator(-0.0), nullptr);

  // Softmax labels: equal best scores in classes 1 and 3 keep the first; the seventh raw
  // value of n = 7 and K = 3 is ignored.
  const auto softLabels = T::createSoftmaxMultiClass({0.0}, 0, 3);
  double scores[7] = {0, 2, 2, 1, 0, 0, 9};
  // The values are read in rows of K = 3: {0, 2, 2} has its first maximum at index 1 and {1, 0, 0}
  // at index 0. Seven values hold 7 / 3 = 2 whole rows, hence two outputs.
  softLabels->transform(7, scores, 1, out, 1);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(softLabels->sizeF(7), 2);
  const auto softmax = T::createSoftmaxMultiClass({0.1, 0.2, 0.6}, 1, 3);
  const double three[3] = {1.0, 0.5, -2.0};
  softmax->transform(3, three, 1, out, 1);
  double sum = 0.0, expected[3], total = 0.0;
  // The expected softmax is worked out independently: the base score is added to the raw score
  // before the exponential, and the division by the total follows in the next loop.
  for (int k = 0; k < 3; ++k) total += expected[k] = std::exp(three[k] + (k == 0 ? 0.1 : k == 1 ? 0.2 : 0.6));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out[k], expected[k] / total, 1e-15);
    sum += out[k];
  }
  EXPECT_NEAR(sum, 1.0, 1e-15);
  // In label mode the base is the mean of the scores, 0.9 / 3 = 0.3; in probability mode, checked
  // next, it is one share of four classes, 1 / 4.
  EXPECT_NEAR(T::createSoftmaxMultiClass({0.1, 0.2, 0.6}, 0, 3)->baseValue(), 0.3, 1e-15);
  EXPECT_EQ(T::createSoftmaxMultiClass({0.0}, 1, 4)->baseValue(), 0.25);
  // In place.
  double inPlace[3] = {1.0, 0.5, -2.0};
  softmax->transform(3, inPlace, 1, inPlace, 1);
  // Exact equality is meant: writing over the input must not change a single bit of the result.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(inPlace[k], out[k]);
}

TEST(RegressionOutputTransformer, ArgumentChecks) {
  const auto t = T::createLogInverse(0.0, 0);
  // A length of 0 must return before the pointers are looked at; an exception here would fail the
  // test.
  t->transform(0, nullptr, 1, nullptr, 1);
  // Both pointers are null as well, so the message also shows that the length is checked before
  // them.
  EXPECT_EQ(messageOf([&] { t->transform(-1, nullptr, 1, nullptr, 1); }), "Negative vector length given: -1");
  double x = 0;
  EXPECT_EQ(messageOf([&] { t->estimateProbabilities(1, nullptr, 1, &x, 1); }),
            "NULL pointer to the input vector given");
  EXPECT_EQ(messageOf([&] { t->transform(1, &x, 1, nullptr, 1); }), "NULL pointer to the output vector given");
  EXPECT_EQ(messageOf([] { T::createSoftmaxMultiClass({0.0}, 0, 0); }),
            "Invalid number of classes given: 0 (positive value expected)");
  // Two scores fit neither accepted form for four classes, which are one shared score or four
  // separate ones.
  EXPECT_EQ(messageOf([] {
              T::createSoftmaxMultiClass({0.0, 1.0}, 0, 4);
            }),
            "Invalid size of bias vector given: 2 (expected: 4)");
}

TEST(RegressionOutputTransformer, StoredRecordsOfEveryVersion) {
  const auto shift = T::createReplicator(2.5);
  // Pins the stored size, so a change of the layout shows up here even if saving and loading still
  // agree with each other.
  EXPECT_EQ(bytesOf(shift.get()).size(), 54u);
  EXPECT_EQ(reload(bytesOf(shift.get()))->baseValue(), 2.5);
  EXPECT_EQ(reload(bytesOf(nullptr)), nullptr);
  // A replicator stored with bias 0 is no transformer.
  const mt::Bytes zero = mt::bytesOf([](vex::qx::IFile* f) {
    qv::k4core::beginObjectSave(f, sig::GBRT_RegressionOutputReplicator_V1);
    const double b = 0.0;
    vex::qx::ifile::raw_save<double>(f, 1, &b);
  });
  EXPECT_EQ(reload(zero), nullptr);
  // The older softmax layout: one score for all classes; saved back in the current one.
  const mt::Bytes older = mt::bytesOf([](vex::qx::IFile* f) {
    // This layout holds the score, then the flag, then the class count; the order of the three
    // writes is the format.
    qv::k4core::beginObjectSave(f, sig::GBRT_RegressionOutputSoftmaxMultiClass_V1);
    const double score = 0.3;
    const int32_t flag = 0, count = 3;
    vex::qx::ifile::raw_save<double>(f, 1, &score);
    vex::qx::ifile::raw_save<int32_t>(f, 1, &flag);
    vex::qx::ifile::raw_save<int32_t>(f, 1, &count);
  });
  const auto soft = reload(older);
  EXPECT_NEAR(soft->baseValue(), 0.3, 1e-15);
  const mt::Bytes current = bytesOf(soft.get());
  // The current layout holds one score per class. The 28 bytes beyond the replicator's 54 fit two
  // more doubles (16) and two int32 blocks of 4 + 2 bytes.
  EXPECT_EQ(current.size(), 82u);
  EXPECT_EQ(current, bytesOf(T::createSoftmaxMultiClass({0.3, 0.3, 0.3}, 0, 3).get()));
  // The older logistic layout gives probabilities.
  const mt::Bytes logistic = mt::bytesOf([](vex::qx::IFile* f) {
    qv::k4core::beginObjectSave(f, sig::GBRT_RegressionOutputLogInverse_V1);
    const double b = 0.25;
    vex::qx::ifile::raw_save<double>(f, 1, &b);
  });
  EXPECT_EQ(reload(logistic)->sizeP(1), 0);
  EXPECT_EQ(bytesOf(reload(logistic).get()), bytesOf(T::createLogInverse(0.25, 1).get()));
  // Class counts that no record can back are damaged data.
  for (const int32_t count : {0, -3, 0x7FFFFFFF}) {
    // The record stops after the class count, with no scores behind it. A count of 0x7FFFFFFF
    // would call for almost 16 GiB of doubles, so it has to be refused as a read error.
    const mt::Bytes bad = mt::bytesOf([&](vex::qx::IFile* f) {
      qv::k4core::beginObjectSave(f, sig::GBRT_RegressionOutputSoftmaxMultiClass_V2);
      const int32_t flag = 1;
      vex::qx::ifile::raw_save<int32_t>(f, 1, &flag);
      vex::qx::ifile::raw_save<int32_t>(f, 1, &count);
    });
    EXPECT_THROW(reload(bad), qv::toolbox::exception::IOStreamReadError) << count;
  }
}

TEST(RegressionOutputTransformer, CodeTexts) {
  const auto text = [](const std::function<void(std::ostream&)>& write) {
    std::ostringstream s;
    write(s);
    return s.str();
  };
  const auto labels = T::createLogInverse(0.5, 0);
  // Input and output are the same array with the same stride, which the one-statement form
  // permits. The stride is written even for element 0.
  EXPECT_EQ(text([&](std::ostream& s) { labels->writeCTransform(1, "F", "incF", "F", "incF", s); }),
            "F[0*incF] = floor(0.5 + 1. / (1. + exp(-F[0*incF]-0.5)));\n");
  const std::string five = text([&](std::ostream& s) { labels->writeCTransform(5, "R", "1", "F", "incF", s); });
  // For more than one value the statement moves into a loop inside its own block; the checks look
  // at pieces of the text, not at its full layout.
  EXPECT_EQ(five.substr(0, 16), "{\n  int i;  for(");
  EXPECT_EQ(five.find("*1"), std::string::npos);
  EXPECT_NE(five.find("F[i*incF] = floor(0.5 + 1. / (1. + exp(-R[i]-0.5)));"), std::string::npos);
  const auto shift = T::createReplicator(-2.0);
  // A negative bias is written as a leading constant in C but as a subtraction in C#, and each
  // language has its own form of the literal.
  EXPECT_EQ(text([&](std::ostream& s) { shift->writeCTransform(1, "R", "1", "F", "incF", s); }),
            "F[0*incF] = -2. + R[0];\n");
  EXPECT_EQ(text([&](std::ostream& s) { shift->writeCSharpTransform(1, "R", "F", s); }), "F[0] = R[0] - 2.0;\n");
  const auto octave = T::createLogInverse(-0.25, 1);
  EXPECT_EQ(text([&](std::ostream& s) { octave->writeOctaveTransform(1, "output", "output", s); }),
            "output = 1 ./ (1 + exp(-output-repmat(-0.25,size(output))));\n");
  const auto soft = T::createSoftmaxMultiClass({0.0}, 0, 3);
  // Octave's max returns 1-based positions, so the text subtracts 1 to agree with the 0-based
  // labels of transform.
  EXPECT_EQ(text([&](std::ostream& s) { soft->writeOctaveTransform(3, "output", "output", s); }),
            "[output_maxval,output] = max(output);\noutput = output - 1; % the original code returns 0-based class "
            "index\n");
  // The strict comparison keeps the earlier class on a tie, as transform does.
  EXPECT_EQ(text([&](std::ostream& s) { soft->writeCTransform(3, "R", "1", "F", "incF", s); }),
            "{\n  int wmax_R;\n  wmax_R = 0;\n  if (R[(0*3+wmax_R)] < R[(0*3+1)]) wmax_R = 1;\n"
            "  if (R[(0*3+wmax_R)] < R[(0*3+2)]) wmax_R = 2;\n  F[0*incF] = wmax_R;\n}\n");
}
