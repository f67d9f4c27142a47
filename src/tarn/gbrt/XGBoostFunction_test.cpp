/*
 * Exercises the tree-ensemble function from creation through evaluation to storage. The helpers
 * build a model from forests, levels, labels and parameters, turn it into bytes and load it again
 * through the general SomeFunction entry, so the signature in the record selects the loader. The
 * tests then compare values worked out by hand, the text of refusals, and records written by hand
 * or altered byte by byte. Many expected values rest on a stump that gives 1 for a small feature
 * value and 5 for a large one.
 */
#include "tarn/gbrt/XGBoostFunction.h"

#include "core/RawIO.h"
#include "tarn/gbrt/GbrtTestSupport.h"
#include "tarn/model/FloatMatrix.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using namespace qv::k4core::model::GBRT;
using namespace qv::k4core::model::GBRT::testing;
using qv::k4core::linalg::Matrix;
using qv::k4core::linalg::Vector;
using qv::k4core::model::ProbabilisticFunction;
using qv::k4core::model::Sample;
using qv::k4core::model::SomeFunction;
namespace mt = qv::k4core::model::testing;
namespace ex = qv::toolbox::exception;
namespace sig = qv::k4core::model::signatures;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

Vector vec(std::initializer_list<double> v) {
  Vector out(static_cast<int64_t>(v.size()));
  int64_t k = 0;
  for (const double x : v) out[k++] = x;
  return out;
}

using Model = std::unique_ptr<SomeFunction>;

// The argument order differs from that of create: levels and labels come first here because more
// tests need them than need parameters, a sample or stages. The returned pointer is owned by the
// Model.
Model make(int64_t inputs, std::shared_ptr<RegressionOutputTransformer> t, XGBoostFunction::Forests forests,
           const CategoricalLevels& levels = {}, OutputLabels labels = {}, BoosterParameters parameters = {},
           const Sample& sample = Sample(), XGBoostFunction::Stages stages = {}) {
  return Model(XGBoostFunction::create(inputs, std::move(t), std::move(forests), std::move(parameters), sample,
                                       std::move(stages), levels, std::move(labels)));
}

// The cast is to a reference, so a model of another class throws std::bad_cast instead of giving
// null. The result refers into the model and must not outlive it; a temporary model lasts only to
// the end of the full expression.
const XGBoostFunction& gbrt(const Model& m) { return dynamic_cast<const XGBoostFunction&>(*m); }

mt::Bytes saved(const SomeFunction& m) {
  return mt::bytesOf([&](vex::qx::IFile* f) { m.save(f); });
}

// The temporary reader lives until the end of the full expression, which keeps the raw stream
// pointer valid during the load.
Model reload(const mt::Bytes& b) { return Model(SomeFunction::load(mt::reader(b).get())); }

}  // namespace

TEST(XGBoostFunction, CategoricalInputsBecomeLevelIndicators) {
  // Trees on feature 1 (input 0 = 20) and feature 2 (input 1).
  const auto f = forest({stump(1), stump(2)});
  // Three levels need two indicators: feature 0 is set for 10 and feature 1 for 20. Input 1
  // therefore moves to feature 2, which makes 3 features from 2 inputs.
  const CategoricalLevels levels{{0, vec({10, 20, 30})}};
  const Model m = make(2, nullptr, {f}, levels);
  const XGBoostFunction& g = gbrt(m);
  EXPECT_EQ(g.featuresCount(), 3);
  double z[3];
  // 30 is the last level and has no indicator of its own, so it shows as zeros in both places.
  const double p[2] = {30, 7};
  g.encodeFeatures(p, 1, z);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(z[1], 0.0);
  EXPECT_EQ(z[2], 7.0);
  double out = 0, grad[2] = {0, 0};
  EXPECT_TRUE(m->calc(p, 1, &out, 1, grad, 1, qv::k4core::model::GradientFMajor));
  // The stump on feature 1 sees 0 and gives 1, the stump on feature 2 sees 7 and gives 5.
  EXPECT_EQ(out, 1.0 + 5.0);
  // The gradient is NaN even though the call succeeds and the value is valid.
  EXPECT_TRUE(std::isnan(grad[0]) && std::isnan(grad[1]));
  // 25 is not among the levels: calc reports failure and the output becomes NaN.
  const double rejected[2] = {25, 7};
  EXPECT_FALSE(m->calc(rejected, 1, &out, 1, nullptr, 1, qv::k4core::model::GradientFMajor));
  EXPECT_TRUE(std::isnan(out));
  // A missing category is accepted, unlike an unknown one. Both stumps then give 1, the second
  // because 0.1 is small, and the sum is 2.
  const double missing[2] = {kNaN, 0.1};
  EXPECT_TRUE(m->calc(missing, 1, &out, 1, nullptr, 1, qv::k4core::model::GradientFMajor));
  EXPECT_EQ(out, 2.0);
  // Levels given by their own order come back; two- and one-level inputs keep theirs.
  const auto restored = g.restoreCategoricalLevels();
  ASSERT_EQ(restored.at(0).size, 3);
  EXPECT_EQ(restored.at(0)[2], 30.0);
  // The levels 4 and 2 are deliberately not ascending, so a restore that sorted them would fail
  // here.
  const Model small = make(3, nullptr, {forest({stump(0)})}, {{1, vec({4, 2})}, {2, vec({6})}});
  const auto two = gbrt(small).restoreCategoricalLevels();
  EXPECT_EQ(two.at(1)[0], 4.0);
  EXPECT_EQ(two.at(1)[1], 2.0);
  EXPECT_EQ(two.at(2).size, 1);
  // Levels of 0.1 are matched in single precision.
  const Model tenth = make(1, nullptr, {forest({stump(0)})}, {{0, vec({0.1, 0.2})}});
  const double point = 0.1;
  EXPECT_TRUE(tenth->calc(&point, 1, &out, 1, nullptr, 1, qv::k4core::model::GradientFMajor));
  // The upper leaf, 5, shows that 0.1 was recognised and its indicator set.
  EXPECT_EQ(out, 5.0);
}

TEST(XGBoostFunction, ClassifiersGiveProbabilities) {
  const auto t = RegressionOutputTransformer::createSoftmaxMultiClass({0.5}, 0, 3);
  // At x = 0.7 the three forests score 5, 2 and 0, one forest for each class.
  const Model m = make(1, t, {forest({stump()}), forest({tree({leaf(2.0f, 1)})}), forest({tree({leaf(0.0f, 1)})})});
  const auto* p = dynamic_cast<const ProbabilisticFunction*>(m.get());
  ASSERT_NE(p, nullptr);
  // The model has a single output, the class label, while the probabilities number one per class.
  EXPECT_EQ(m->sizeF(), 1);
  EXPECT_EQ(p->totalSizeP(), 3);
  const double x = 0.7;
  double label = 0, probs[3];
  m->calc(&x, 1, &label, 1, nullptr, 1, qv::k4core::model::GradientFMajor);
  EXPECT_EQ(label, 0.0);
  p->estimateProbabilities(0, &x, 1, probs, 1, nullptr, 1, qv::k4core::model::GradientFMajor);
  EXPECT_NEAR(probs[0] + probs[1] + probs[2], 1.0, 1e-15);
  // An offset common to all classes cancels in the ratio, which leaves exp(5 - 2).
  EXPECT_NEAR(probs[0] / probs[1], std::exp(3.0), 1e-12);
  // The index counts outputs, not classes, so 1 is already out of range although there are three
  // probabilities.
  EXPECT_EQ(
      messageOf([&] { p->estimateProbabilities(1, &x, 1, probs, 1, nullptr, 1, qv::k4core::model::GradientFMajor); }),
      "Model output index 1 is out of valid bounds [0, 1).");
  const auto info = m->variableInfo(SomeFunction::VariableCausality::Output, 0);
  EXPECT_EQ(info.variability, SomeFunction::VariableVariability::Enumeration);
  EXPECT_EQ(info.values.size, 3);
  // A copy is again a classifier over the same forests.
  const Model copy(m->clone());
  ASSERT_NE(dynamic_cast<const ProbabilisticFunction*>(copy.get()), nullptr);
  // This compares the pointers, so the clone shares its forests with the source and does not
  // duplicate them.
  EXPECT_EQ(gbrt(copy).forests()[0], gbrt(m).forests()[0]);
  // A regression model leaves p untouched.
  const Model plain = make(1, nullptr, {forest({stump()})});
  EXPECT_EQ(dynamic_cast<const ProbabilisticFunction*>(plain.get()), nullptr);
}

TEST(XGBoostFunction, VariableInformationAndLabels) {
  // The first forest is a lone leaf of 3, so with the offset 0.5 output 0 is 3.5 everywhere and is
  // reported as constant. The second forest tests feature 2 and makes output 1 vary.
  const Model m =
      make(3, RegressionOutputTransformer::createReplicator(0.5), {forest({tree({leaf(3.0f, 1)})}), forest({stump(2)})},
           {{0, vec({1, 2, 3})}}, {{0, {"A", "B"}}, {1, {"1", "2.5"}}});
  const auto out0 = m->variableInfo(SomeFunction::VariableCausality::Output, 0);
  EXPECT_EQ(out0.variability, SomeFunction::VariableVariability::Constant);
  EXPECT_EQ(out0.values[0], 3.5);
  EXPECT_EQ(m->variableInfo(SomeFunction::VariableCausality::Output, 1).variability,
            SomeFunction::VariableVariability::Continuous);
  EXPECT_EQ(m->variableInfo(SomeFunction::VariableCausality::Input, 0).variability,
            SomeFunction::VariableVariability::Enumeration);
  // Feature 2 reads input 1 (input 0 has two indicators); nothing tests input 2.
  EXPECT_EQ(m->variableInfo(SomeFunction::VariableCausality::Input, 1).variability,
            SomeFunction::VariableVariability::Continuous);
  EXPECT_EQ(m->variableInfo(SomeFunction::VariableCausality::Input, 2).variability,
            SomeFunction::VariableVariability::Neglected);
  const XGBoostFunction& g = gbrt(m);
  // Labels that are not numbers are encoded by their position. Labels that all read as numbers,
  // such as 1 and 2.5, need no encoding and are returned as values instead.
  EXPECT_EQ(g.getOutputEncoding(0), (std::map<int64_t, std::string>{{0, "A"}, {1, "B"}}));
  EXPECT_TRUE(g.getOutputEncoding(1).empty());
  EXPECT_EQ(g.describeOutputLabels(1).first, "1, 2.5");
  EXPECT_EQ(g.describeOutputLabels(1).second[1], 2.5);
  EXPECT_EQ(g.describeOutputLabels(0).second.size, 0);
}

TEST(XGBoostFunction, ObjectivesAndRefusedParts) {
  // The name is matched without regard to case, and this spelling is taken as the linear
  // regression objective.
  EXPECT_EQ(gbrt(make(1, nullptr, {forest({stump()})}, {}, {}, {{"objective", "REG:SquaredError"}})).objective(),
            Objective::RegLinear);
  EXPECT_EQ(gbrt(make(1, nullptr, {forest({stump()})}, {}, {}, {{"objective", "multi:softprob"}})).objective(),
            Objective::MultiSoftprob);
  // An objective outside the list is refused while the model is being made, not when it is first
  // evaluated.
  EXPECT_EQ(messageOf([] {
              make(1, nullptr, {forest({stump()})}, {}, {}, {{"objective", "rank:pairwise"}});
            }),
            "Unknown enum option value: '/GBRT/Objective'='rank:pairwise'. Expected values are: 'reg:linear', "
            "'reg:logistic', 'binary:logistic', 'binary:logitraw', 'multi:softmax', 'multi:softprob'");
  // A tree testing a feature the model does not have, and a level outside the inputs.
  EXPECT_THROW(make(1, nullptr, {forest({stump(1)})}), ex::WrongArgumentException);
  EXPECT_THROW(make(1, nullptr, {forest({stump()})}, {{1, vec({1})}}), ex::WrongArgumentException);
}

// Labels belong to an output the model has: a classifier of one output labelled at 1 or
// 100000 (whose numeric labels calc would write there) is refused when it is made and,
// stored, when it is loaded; labelled at 0 it loads and writes its one output alone.
TEST(XGBoostFunction, LabelsOfAnOutputBeyondTheOutputsAreRefused) {
  const auto classifier = [](OutputLabels labels) {
    return make(1, RegressionOutputTransformer::createLogInverse(0.0, 0), {forest({stump()})}, {}, std::move(labels),
                {{"objective", "binary:logistic"}});
  };
  const Model valid = classifier({{0, {"7", "9"}}});
  const mt::Bytes b = saved(*valid);
  // The record ends in the labels: index, count, then "7" and "9" (4 + 1 + 2 bytes each).
  const size_t index = b.size() - 2 * 7 - 6 - 6;
  // 0x80000000 is included because it would turn negative in a signed 32-bit index; the message
  // must show 2147483648.
  for (const uint32_t output : {1u, 100000u, 0x80000000u}) {
    EXPECT_EQ(messageOf([&] {
                classifier({{output, {"7", "9"}}});
              }),
              "Invalid labelled output index: " + std::to_string(int64_t(output)) + " (valid range is [0, 1))")
        << output;
    mt::Bytes stored = b;
    std::memcpy(&stored[index], &output, 4);
    // The checksum is renewed, low byte first, so that the load fails on the index itself and not
    // on a damaged number.
    const uint16_t crc = vex::qx::ifile::updateCrc16(&stored[index], 4, 0xFFFF);
    stored[index + 4] = static_cast<uint8_t>(crc);
    stored[index + 5] = static_cast<uint8_t>(crc >> 8);
    EXPECT_THROW(reload(stored), ex::IOStreamReadError) << output;
  }
  const Model back = reload(b);
  // The second element is a guard: it must keep its -1, which proves that calc wrote one output
  // only.
  double f[2] = {0, -1};
  const double x = 0.7;
  ASSERT_TRUE(back->calc(&x, 1, f, 1, nullptr, 1, qv::k4core::model::GradientFMajor));
  // The stump gives 5, which the logistic function puts well above one half, so class 1 is chosen
  // and its label "9" is written as a number.
  EXPECT_EQ(f[0], 9.0);
  EXPECT_EQ(f[1], -1.0);
}

TEST(XGBoostFunction, StoredRecordsOfEveryVersion) {
  Sample s;
  s.inputs = Matrix(3, 2);
  s.outputs = Matrix(3, 1);
  for (int r = 0; r < 3; ++r) {
    s.inputs(r, 0) = r * 10 + 10;
    s.inputs(r, 1) = 0.25 * r;
    s.outputs(r, 0) = r;
  }
  // Each part of the record has content here except the weights, so that a part lost or read out
  // of order shows up.
  const Model m = make(2, RegressionOutputTransformer::createLogInverse(0.1, 0), {forest({stump(1), stump(2)})},
                       {{0, vec({10, 20, 30})}}, {{0, {"no", "yes"}}},
                       {{"eta", "0.3"}, {"objective", "binary:logistic"}}, s, {{3, 2}});
  const mt::Bytes b = saved(*m);
  const Model back = reload(b);
  // Saving the loaded model must give identical bytes, which covers parts that have no check of
  // their own below.
  EXPECT_EQ(saved(*back), b);
  ASSERT_NE(dynamic_cast<const ProbabilisticFunction*>(back.get()), nullptr);
  EXPECT_EQ(gbrt(back).trainingStages()[0].sampleSize, 3u);
  EXPECT_EQ(gbrt(back).boosterParameters()[1].second, "binary:logistic");
  // Absent weights travel as a 0 x 1 matrix and must come back empty.
  EXPECT_EQ(gbrt(back).trainingSample().supplementary.weights.size, 0);
  EXPECT_EQ(gbrt(back).getOutputEncoding(0).at(1), "yes");
  for (const double x0 : {10.0, 20.0, 30.0})
    for (const double x1 : {0.2, 0.7, kNaN}) {
      const double x[2] = {x0, x1};
      double a = 0, c = 0;
      m->calc(x, 1, &a, 1, nullptr, 1, qv::k4core::model::GradientFMajor);
      back->calc(x, 1, &c, 1, nullptr, 1, qv::k4core::model::GradientFMajor);
      EXPECT_EQ(a, c);
    }

  // The same record in the older layouts: version 4 ends after the levels, version 3
  // after the stages.
  const auto write = [&](const char* signature, int version) {
    return mt::bytesOf([&](vex::qx::IFile* f) {
      const XGBoostFunction& g = gbrt(m);
      qv::k4core::beginObjectSave(f, signature);
      const int32_t inputs = 2;
      vex::qx::ifile::raw_save<int32_t>(f, 1, &inputs);
      const uint32_t forests = 1, none = 0, one = 1, index = 0;
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &forests);
      g.forests()[0]->save(f);
      RegressionOutputTransformer::save(f, nullptr);
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &none);
      qv::k4core::linalg::saveMatrixAsFloats(f, Matrix());
      qv::k4core::linalg::saveMatrixAsFloats(f, Matrix());
      // The same shape that save writes for empty weights.
      qv::k4core::linalg::saveMatrixAsFloats(f, Matrix(0, 1));
      vex::qx::ifile::raw_save<uint32_t>(f, 1, &none);
      // One entry for input 0 with the levels 10, 20 and 30, which gives the two indicators that
      // the trees' feature numbers rely on.
      if (version == 4) {
        vex::qx::ifile::raw_save<uint32_t>(f, 1, &one);
        vex::qx::ifile::raw_save<uint32_t>(f, 1, &index);
        Matrix levels(3, 1);
        for (int k = 0; k < 3; ++k) levels(k, 0) = 10.0 * (k + 1);
        qv::k4core::linalg::saveMatrixAsFloats(f, levels);
      }
    });
  };
  const Model v4 = reload(write(sig::GBRT_XGBoostFunction_V4, 4));
  EXPECT_EQ(gbrt(v4).acceptedLevels().at(0).size(), 3u);
  EXPECT_TRUE(gbrt(v4).outputLabels().empty());
  // Version 3 has no levels, so the trees' feature 2 lies beyond its two inputs.
  EXPECT_THROW(reload(write(sig::GBRT_XGBoostFunction_V3, 3)), ex::IOStreamReadError);
  for (const char* old : {sig::GBRT_XGBoostFunction_V1, sig::GBRT_XGBoostFunction_V2}) {
    // The body has the version 3 layout, which does not matter: the refusal comes before the
    // loader gets to it.
    const mt::Bytes record = write(old, 3);
    auto f = mt::reader(record);
    std::string text;
    EXPECT_EQ(messageOf([&] { SomeFunction::load(f.get()); }),
              "This model version is deprecated and no longer supported. To continue using this model, please "
              "resave it with Lumen Core v2026.2.11 or earlier.");
    // The stream stops right behind the input count: 4 bytes of length, the signature and a 2-byte
    // checksum, then 6 bytes for the count.
    EXPECT_EQ(mt::position(f.get()), 4 + std::string(old).size() + 2 + 6);
    EXPECT_THROW(reload(record), ex::FeatureNotSupported);
  }
}
