// The encoder of categorical inputs and its options: the groups and lists the options
// read, the automatic choice of kinds, the encoded sample against the wrapper's lookup,
// initial models, and matching and stripping an encoding.

#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/EncodingOptions.h"
#include "tarn/common/input/InputsEncoder.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/model/ModelTestSupport.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/OptionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using IEW = InputsEncodingWrapper;
namespace ex = ::qv::toolbox::exception;
namespace opt = ::qv::toolbox::options;
namespace eo = encoding_options;
using opt::testing::catchOptionFailure;

opt::OptionsMap optionsOf(std::initializer_list<std::pair<const char*, opt::OptionValue>> entries) {
  opt::OptionsMap m;
  for (const auto& e : entries) m[e.first] = e.second;
  return m;
}

opt::OptionsMap encodingOf(const char* groups) {
  return optionsOf({{"//Encoding/InputsEncoding", std::string(groups)}});
}

// Rows of (x0 in {1, 2, 3} repeating, x1 = row / 10, x2 = -row); outputs x1.
Sample sampleOf(int64_t rows, int64_t levels = 3) {
  Sample s;
  s.inputs = linalg::Matrix(rows, 3, 0.0);
  s.outputs = linalg::Matrix(rows, 1, 0.0);
  for (int64_t i = 0; i < rows; ++i) {
    s.inputs(i, 0) = static_cast<double>(1 + i % levels);
    s.inputs(i, 1) = 0.1 * static_cast<double>(i);
    s.inputs(i, 2) = -static_cast<double>(i);
    s.outputs(i, 0) = s.inputs(i, 1);
  }
  return s;
}

std::unique_ptr<InputsEncoder> encoderOf(const Sample& s, const opt::OptionsMap& options, bool native = false,
                                         const SomeFunction* initial = nullptr, vex::qx::ILog* log = nullptr) {
  return std::unique_ptr<InputsEncoder>(InputsEncoder::create(s, initial, options, log, nullptr, native));
}

TEST(EncodingOptions, GroupsListsAndTheirChecks) {
  const eo::Groups& groups = eo::inputsEncoding();
  // Kind names are read without regard to case, and a group may hold several inputs under one
  // kind.
  const auto g = groups.readAndValidate("[[0, \"AUTO\"], [1, 2, \"Target\"]]");
  ASSERT_EQ(2u, g.size());
  EXPECT_EQ(Encoding::Auto, g[0].technique);
  EXPECT_EQ(Encoding::Target, g[1].technique);
  EXPECT_EQ(Encoding::None, groups.readAndValidate("[[2, 0, \"dummy\"], [1]]")[1].technique);
  EXPECT_EQ("[[0,1,\"dummy\"],[2,\"auto\"]]", groups.toString({{{0, 1}, Encoding::Dummy}, {{2}, Encoding::Auto}}));
  // A group without indices vanishes, even if it names a kind.
  for (const char* empty : {"[]", "[[]]", "[[\"dummy\"]]"}) EXPECT_TRUE(groups.readAndValidate(empty).empty());
  EXPECT_TRUE(catchOptionFailure([&] { groups.readAndValidate("[[0, 1], [1]]"); }).raised);

  const auto lists = eo::inputsEnumerators().parse("[[1, 2], [3]]");
  ASSERT_EQ(2u, lists.size());
  EXPECT_EQ((std::vector<double>{1, 2}), lists[0]);
  // A missing comma, an unclosed bracket and trailing characters in a number must all raise
  // instead of giving a partial list.
  for (const char* bad : {"[[1, 2] [3]]", "[[1, 2]", "[[1.5x]]"})
    EXPECT_TRUE(catchOptionFailure([&] { eo::inputsEnumerators().parse(bad); }).raised) << bad;

  // The coefficient must be finite and positive; group indices must lie in the sample.
  EXPECT_EQ(10.0, eo::readMaxDimensionCoefficient(opt::OptionsMap()));
  for (const char* bad : {"0", "-1", "inf", "nan"}) {
    const auto caught = catchOptionFailure([&] {
      eo::readMaxDimensionCoefficient(optionsOf({{"//Encoding/MaxDimensionCoefficient", std::string(bad)}}));
    });
    EXPECT_TRUE(caught.raised) << bad;
    EXPECT_EQ("//Encoding/MaxDimensionCoefficient", caught.name);
  }
  // Three inputs have the indices 0 to 2, so 3 is the first one outside, and the message must name
  // it.
  const auto beyond = catchOptionFailure([&] { eo::readGroups(encodingOf("[[0], [1, 3], [2]]"), 3); });
  ASSERT_TRUE(beyond.raised);
  EXPECT_NE(std::string::npos, beyond.message.find("index 3")) << beyond.message;
  EXPECT_EQ(3u, eo::readGroups(encodingOf("[[0], [1], [2]]"), 3).size());
  // Every index of a group whose kind is not "none".
  EXPECT_EQ((std::vector<int>{0, 2}), encodedInputVariables(encodingOf("[[2, \"dummy\"], [1], [0, \"auto\"]]")));
}

// No option, an empty list and an explicit none for all inputs must behave alike: no mapping, the
// sample as given and the model handed back as it is.
TEST(InputsEncoder, NothingToEncode) {
  const Sample s = sampleOf(6);
  for (const opt::OptionsMap& options : {opt::OptionsMap(), encodingOf("[]"), encodingOf("[[0, 1, 2, \"none\"]]")}) {
    RecordingLog log;
    const auto encoder = encoderOf(s, options, false, nullptr, &log);
    EXPECT_FALSE(encoder->isEncoded());
    EXPECT_EQ(s.inputs.data, encoder->encodedSample().inputs.data);
    // The model lives on the stack, so wrapModel must return this very pointer and not take
    // ownership when nothing is encoded.
    FakeModel<0> model;
    EXPECT_EQ(&model, encoder->wrapModel(&model));
    // Without a model: the identity of the (unencoded) inputs.
    const std::unique_ptr<SomeFunction> identity(encoder->wrapModel(nullptr));
    ASSERT_NE(nullptr, dynamic_cast<const HDA2::DesignMatrix*>(identity.get()));
    ASSERT_EQ(3, identity->sizeX());
    ASSERT_EQ(3, identity->sizeF());
    const double x[3] = {2.0, -0.5, 7.0};
    double f[3] = {0.0, 0.0, 0.0};
    ASSERT_TRUE(identity->calc(x, 1, f, 1, nullptr, 0, GradientFMajor));
    EXPECT_EQ((std::vector<double>{2.0, -0.5, 7.0}), std::vector<double>(f, f + 3));
  }
  RecordingLog log;
  encoderOf(s, encodingOf("[[0, 1, 2, \"none\"]]"), false, nullptr, &log);
  ASSERT_FALSE(log.lines.empty());
  // The message appears although no mapping follows, because apply logs before it looks at the
  // kind.
  EXPECT_EQ("Applying none encoding to variable(s) [0, 1, 2] ...", log.lines[0]);
  EXPECT_EQ(vex::qx::ILog::Debug, log.levels[0]);
}

// Follows one encoding from the encoded sample through the index and value maps, the wrapper's
// lookup and the log to stripping it off again, all with input 0 as dummy codes and inputs 1 and 2
// plain.
TEST(InputsEncoder, CodeBlocksFirstThenPlainInputs) {
  const Sample s = sampleOf(9);
  RecordingLog log;
  const auto encoder = encoderOf(s, encodingOf("[[0, \"dummy\"], [1, 2]]"), false, nullptr, &log);
  ASSERT_TRUE(encoder->isEncoded());
  const linalg::Matrix& e = encoder->encodedSample().inputs;
  ASSERT_EQ(9, e.rows);
  // The two plain inputs take the last columns, so k is both the number of code columns and the
  // column of input 1.
  const int64_t k = e.cols - 2;
  EXPECT_EQ(2, k) << "three levels, the last without a column";
  for (int64_t i = 0; i < 9; ++i) {
    EXPECT_EQ(s.inputs(i, 1), e(i, k));
    EXPECT_EQ(s.inputs(i, 2), e(i, k + 1));
  }
  EXPECT_EQ((std::vector<int>{2, 3}), encoder->mapVariableIndices({0, 1, 2}));
  // The lists for inputs 0, 1 and 2 become {}, {}, {0.5}, {}: the levels of input 0 have no place
  // among code columns.
  const auto values = encoder->mapVariableValues({{1, 2, 3}, {0.5}, {}});
  ASSERT_EQ(4u, values.size());
  EXPECT_TRUE(values[0].empty());
  EXPECT_EQ((std::vector<double>{0.5}), values[2]);

  // The wrapped model looks raw points up to exactly the codes of the encoded sample.
  auto log2 = std::make_shared<FakeLog>();
  const std::unique_ptr<SomeFunction> wrapped(
      encoder->wrapModel(new FakeModel<0>(log2, FakeSettings{1, 1, false, false, 4})));
  const IEW& w = dynamic_cast<const IEW&>(*wrapped);
  ASSERT_EQ(2u, w.parameters().size());
  EXPECT_EQ(Encoding::None, w.parameters()[1].type);
  EXPECT_TRUE(w.parameters()[0].prepared());
  for (int64_t i = 0; i < 9; ++i) {
    double code[4];
    // The comparison is exact on purpose: a model trained on the encoded sample must see the same
    // numbers when it is given raw points.
    ASSERT_TRUE(w.encode(s.inputs.rowPtr(i), 1, code, 1, true));
    for (int64_t c = 0; c < 4; ++c) EXPECT_EQ(e(i, c), code[c]) << i << " " << c;
  }
  // Without a model the wrapper maps raw points to their codes.
  const std::unique_ptr<SomeFunction> codes(encoder->wrapModel(nullptr));
  ASSERT_NE(nullptr, dynamic_cast<const IEW*>(codes.get()));
  ASSERT_EQ(3, codes->sizeX());
  ASSERT_EQ(4, codes->sizeF());
  for (int64_t i = 0; i < 9; ++i) {
    double code[4];
    ASSERT_TRUE(codes->calc(s.inputs.rowPtr(i), 1, code, 1, nullptr, 0, GradientFMajor));
    for (int64_t c = 0; c < 4; ++c) EXPECT_EQ(e(i, c), code[c]) << i << " " << c;
  }
  bool generated = false;
  for (const std::string& line : log.lines)
    generated |= line.find("Generated mapping for variable(s) [0] with dummy") == 0;
  EXPECT_TRUE(generated);

  // The wrapper's own encoding strips off again; another does not.
  const std::unique_ptr<SomeFunction> inner(encoder->unwrapModel(*wrapped));
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(nullptr, dynamic_cast<const IEW*>(inner.get()));
  EXPECT_EQ(nullptr, encoder->unwrapModel(FakeModel<0>()));
}

TEST(InputsEncoder, AutomaticChoiceOfKinds) {
  // 10 inputs, coefficient 10: the threshold is 10 categories.
  struct Case {
    int64_t levels;
    bool native;
    Encoding::Type kind;
  };
  // With a limit of 10, 9 categories lie below it and 10 do not. Binary then needs log2(10 k) <
  // 10: 102 gives log2 1020 = 9.99 and 103 gives log2 1030 = 10.01. With native handling the 9
  // categories stay plain.
  const Case cases[] = {
      {9, false, Encoding::Dummy},    {9, true, Encoding::None},      {10, false, Encoding::Binary},
      {102, false, Encoding::Binary}, {103, false, Encoding::Target},
  };
  for (const Case& c : cases) {
    Sample s;
    s.inputs = linalg::Matrix(206, 10, 0.0);
    s.outputs = linalg::Matrix(206, 1, 1.0);
    for (int64_t i = 0; i < 206; ++i) {
      // Odd rows are scaled by 1 + 1e-10. With an odd number of levels a level falls on odd and
      // even rows alike, so its two slightly different values must count as one category. Counted
      // exactly, 9 levels would be 17 values (0 stays 0) and the first case would choose Binary.
      s.inputs(i, 0) = static_cast<double>(i % c.levels) * (1.0 + 1e-10 * (i % 2));
      for (int64_t j = 1; j < 10; ++j) s.inputs(i, j) = static_cast<double>(i * j);
    }
    const auto encoder = encoderOf(s, encodingOf("[[0, \"auto\"], [1, 2, 3, 4, 5, 6, 7, 8, 9]]"), c.native);
    // Nothing is encoded in the native case, so there is no wrapper to look into and the kind is
    // taken as None.
    const std::unique_ptr<SomeFunction> wrapped(
        encoder->isEncoded()
            ? encoder->wrapModel(new FakeModel<0>(
                  std::make_shared<FakeLog>(), FakeSettings{1, 1, false, false, encoder->encodedSample().inputs.cols}))
            : nullptr);
    const Encoding::Type kind = wrapped ? dynamic_cast<const IEW&>(*wrapped).parameters()[0].type : Encoding::None;
    EXPECT_EQ(c.kind, kind) << c.levels;
  }
  // Two inputs: the threshold is int(2 ln 10 / ln 2) = 6: five levels take four dummy
  // columns, six levels three binary digits, then input 1.
  for (const int64_t levels : {5, 6}) {
    Sample s = sampleOf(30, levels);
    s.inputs = s.inputs.subarray(0, 29, 0, 1).clone();
    const auto encoder = encoderOf(s, encodingOf("[[0, \"auto\"], [1]]"));
    // For six levels the limit of 6 exceeds log2(6 * 6) = 5.17, hence binary codes.
    EXPECT_EQ(levels == 5 ? 5 : 4, encoder->encodedSample().inputs.cols) << levels;
  }
}

// An initial model must win over the automatic rule, and must be refused when it contradicts an
// explicit kind.
TEST(InputsEncoder, InitialModelsAndTheirEncoding) {
  const Sample s = sampleOf(9);
  const auto first = encoderOf(s, encodingOf("[[0, \"dummy\"], [1, 2]]"));
  const std::unique_ptr<SomeFunction> initial(first->wrapModel(new FakeModel<0>(
      std::make_shared<FakeLog>(), FakeSettings{1, 1, false, false, first->encodedSample().inputs.cols})));
  RecordingLog log;
  // Input 0 is requested as auto, which leaves its kind open, so the dummy set of the initial
  // model is accepted and used.
  const auto again = encoderOf(s, encodingOf("[[0, \"auto\"], [1, 2]]"), false, initial.get(), &log);
  ASSERT_TRUE(again->isEncoded());
  bool updated = false;
  for (const std::string& line : log.lines)
    updated |= line == "Updated encoding w.r.t. initial model encoding: [[0,\"dummy\"],[1,2,\"none\"]].";
  EXPECT_TRUE(updated);
  // unwrapModel needs matching sets, so a result here shows that again carries the initial model's
  // kinds, variables and categories.
  const std::unique_ptr<SomeFunction> inner(again->unwrapModel(*initial));
  EXPECT_NE(nullptr, inner) << "the initial model's encoding is applied again";

  // A model without encoding against a requested dummy code.
  FakeModel<0> plain;
  // Returning a marker text when nothing is thrown makes a missing exception show up as a readable
  // mismatch.
  const auto caught = [&] {
    try {
      encoderOf(s, encodingOf("[[0, \"dummy\"], [1, 2]]"), false, &plain);
    } catch (const ex::WrongOptionException& e) {
      return ex::attachedOrEmpty<ex::TagMessage>(e);
    }
    return std::string("<no error>");
  }();
  EXPECT_EQ("The initial model is not compatible with the selected categorical input encoding.", caught);
  // On its own the automatic rule would give input 0 dummy codes, as 3 levels lie below the limit
  // of 6 for three inputs. The unencoded initial model prevents it, because its empty list of sets
  // replaces the groups.
  EXPECT_FALSE(encoderOf(s, encodingOf("[[0, \"auto\"], [1, 2]]"), false, &plain)->isEncoded());
  EXPECT_TRUE(checkInputsEncodingCompatibility(initial.get(), encodingOf("[[0, \"dummy\"], [1, 2]]"), false));
  EXPECT_FALSE(checkInputsEncodingCompatibility(initial.get(), encodingOf("[[0, \"binary\"], [1, 2]]"), false));
  EXPECT_TRUE(isInputsEncodingModel(initial.get()));
  EXPECT_FALSE(isInputsEncodingModel(&plain));
}

TEST(InputsEncoder, StrippingMatchesMappingsAndRebuildsLayers) {
  IEW::InputsEncodingParameters dummy, rest;
  dummy.variables = ivec({0});
  dummy.type = Encoding::Dummy;
  // A row holds a category and its two codes: 0.1 gives (1, 0), 0.2 gives (0, 1) and 0.3 gives (0,
  // 0).
  dummy.mapping = mat(3, 3, {0.1, 1, 0, 0.2, 0, 1, 0.3, 0, 0});
  rest.variables = ivec({1});
  const std::shared_ptr<SomeFunction> encoded(IEW::create(std::make_shared<FakeModel<0>>(), {dummy, rest}, true));

  // More categories in the given mapping, after the model's; single-precision equality.
  IEW::InputsEncodingParameters wider = dummy;
  // 0.1 + 1e-12 rounds to the same float as 0.1, and 0.4 comes after the model's three categories,
  // so this still matches.
  wider.mapping = mat(4, 3, {0.1 + 1e-12, 1, 0, 0.2, 0, 1, 0.3, 0, 0, 0.4, 0, 0});
  IEW::InputsEncodingParameters other = dummy;
  // Near 0.1 neighbouring floats are about 7.5e-9 apart, so a shift of 1e-6 gives a different
  // category.
  other.mapping = mat(3, 3, {0.1 + 1e-6, 1, 0, 0.2, 0, 1, 0.3, 0, 0});
  struct Case {
    IEW::InputsEncodingWrapper::Parameters sets;
    bool match;
  };
  const Case cases[] = {
      {{dummy, rest}, true}, {{wider, rest}, true}, {{other, rest}, false}, {{dummy}, false}, {{}, false}};
  for (const Case& c : cases) {
    const std::unique_ptr<SomeFunction> inner(stripInputsEncoding(encoded.get(), c.sets));
    EXPECT_EQ(c.match, inner != nullptr);
  }
  FakeModel<0> plain;
  // A model without an encoding agrees with an empty list of sets, so a new model comes back,
  // which the unique_ptr frees.
  EXPECT_NE(nullptr, std::unique_ptr<SomeFunction>(stripInputsEncoding(&plain, {})));
  EXPECT_EQ(nullptr, stripInputsEncoding(&plain, {dummy, rest}));

  // Clipped and punctured layers around an encoded model of as many inputs come back
  // around its inner model.
  IEW::InputsEncodingParameters ordinal;
  ordinal.variables = ivec({0});
  ordinal.type = Encoding::Ordinal;
  // Category 5 has code 0 and category 7 has code 1. One input becomes one column, so raw and
  // encoded points both have two coordinates and the outer layers fit before and after stripping.
  ordinal.mapping = mat(2, 2, {5, 0, 7, 1});
  FakeSettings two;
  two.inputs = 2;
  const std::shared_ptr<SomeFunction> coded(
      IEW::create(std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), two), {ordinal, rest}, true));
  const std::shared_ptr<SomeFunction> clipped(ClippedOutputFunction::create(coded, vec({0, 0}), vec({5, 5})));
  const std::shared_ptr<SomeFunction> balls(PuncturedBallsFunction::create(
      PuncturedBallsFunction::Punctured, clipped, mat(1, 2, {5, 0}), vec({0.5}), vec({1, 1}), linalg::IndexVector()));
  // From the outside in, the stack is balls, clipping, encoding and fake model; stripping takes
  // out the encoding and keeps the order of the rest.
  const std::unique_ptr<SomeFunction> stripped(stripInputsEncoding(balls.get(), {ordinal, rest}));
  const auto* outer = dynamic_cast<const PuncturedBallsFunction*>(stripped.get());
  ASSERT_NE(nullptr, outer);
  const auto* middle = dynamic_cast<const ClippedOutputFunction*>(outer->innerModel().get());
  ASSERT_NE(nullptr, middle);
  EXPECT_NE(nullptr, dynamic_cast<const FakeModel<0>*>(middle->innerModel().get()));
  // The kinds differ, Ordinal against Dummy, and the layers around the encoding do not change that
  // result.
  EXPECT_EQ(nullptr, stripInputsEncoding(balls.get(), {dummy, rest}));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
