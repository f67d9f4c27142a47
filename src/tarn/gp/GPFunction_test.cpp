// The Gaussian-process model function: the interfaces it offers by the calculator's state,
// storage under its signatures, forwarding to the calculator, and its derived functions.

#include "tarn/gp/GPFunction.h"

#include "core/IFileUtils.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/GPCalculator.h"
#include "tarn/gp/GPCalculatorTestSupport.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
namespace GP {
namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using model::testing::Bytes;
using model::testing::reader;
using model::testing::writer;
using testing::makeCalculator;
using testing::ModelRecipe;

// Exercises GPFunction on small calculators built from recipes, checking which interfaces a result
// offers and that its numbers agree with the calculator or function it came from. The helpers
// write a function to bytes, exchange the signature in front and load it again, while smoothable
// and predictor ask for an interface by dynamic_cast. Each test builds its own calculators,
// because creating a function with error prediction changes the calculator it shares. The recipe
// here has three outputs with nonzero deviations, so all of them can be estimated.
ModelRecipe threeOutputs() {
  ModelRecipe recipe;
  recipe.outputMean = {1.0, -2.0, 0.5};
  recipe.outputDeviation = {3.0, 0.5, 2.0};
  return recipe;
}

Bytes saved(const SomeFunction& f) {
  Bytes b;
  auto w = writer(b);
  f.save(w.get());
  return b;
}

// Reads just the string at the front of the record, leaving the calculator data after it alone.
std::string signatureOf(const Bytes& b) {
  auto r = reader(b);
  std::string s;
  vex::qx::ifile::load(r.get(), s);
  return s;
}

// The signature in the bytes picks the registered loader, so this takes the same path as a stored
// model.
std::unique_ptr<SomeFunction> loaded(const Bytes& b) {
  auto r = reader(b);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(r.get()));
}

// Writes the new signature, then appends everything after the old one unchanged. The old signature
// takes up its text plus 4 bytes before and 2 after, so with 10 characters the copy starts at byte
// 16. This must match the layout in which ifile::save stores a string.
Bytes withSignature(const Bytes& b, const char* signature) {
  Bytes out;
  auto w = writer(out);
  vex::qx::ifile::save(w.get(), signature);
  const std::string current = signatureOf(b);
  out.insert(out.end(), b.begin() + 4 + static_cast<std::ptrdiff_t>(current.size()) + 2, b.end());
  return out;
}

bool smoothable(const SomeFunction& f) { return dynamic_cast<const StaticallySmoothableFunction*>(&f) != nullptr; }
// Null means that the function does not offer estimates. The pointer belongs to f and must not
// outlive it.
const SomeFunctionWithErrorPrediction* predictor(const SomeFunction& f) {
  return dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f);
}

TEST(GPFunction, InterfacesFollowTheCalculatorAndTheRequest) {
  const auto c = makeCalculator(threeOutputs());
  ASSERT_FALSE(c->isErrorPredictionReady());
  // The plain function has to be made first: the later call with true prepares the shared
  // calculator, after which this check of an untouched one could not hold.
  std::unique_ptr<GPFunction> plain(GPFunction::create(c, false));
  EXPECT_FALSE(c->isErrorPredictionReady()) << "the calculator is not touched";
  EXPECT_EQ(predictor(*plain), nullptr);
  EXPECT_TRUE(smoothable(*plain));
  EXPECT_EQ(signatureOf(saved(*plain)), signatures::GP_GPFunction_V1);

  std::unique_ptr<GPFunction> withErrors(GPFunction::create(c, true));
  EXPECT_TRUE(c->isErrorPredictionReady());
  ASSERT_NE(predictor(*withErrors), nullptr);
  // One predictor covers all three outputs, rather than one predictor per output.
  EXPECT_EQ(predictor(*withErrors)->size(), 1u);
  EXPECT_EQ(signatureOf(saved(*withErrors)), signatures::GP_GPFunction_WithErrorPredictionV1);

  GPCalculator bare(*c);
  // Emptying the training outputs of the copy takes away smoothing alone; the estimates must
  // remain, which shows that the two capabilities are chosen independently.
  bare.trainValues = Matrix();
  std::unique_ptr<GPFunction> noOutputs(GPFunction::create(std::make_shared<GPCalculator>(bare), true));
  EXPECT_FALSE(smoothable(*noOutputs));
  EXPECT_NE(predictor(*noOutputs), nullptr);
  EXPECT_THROW(GPFunction::create(nullptr, false), ex::NullPointerException);

  // A calculator that cannot predict errors gives a function without them, not an error.
  GPCalculator broken(*makeCalculator(threeOutputs()));
  // The parameters are cloned before the NaN is written, so the change stays within this
  // calculator whatever storage the copy shares with its source.
  broken.covarianceParameters.inputwiseParameters = broken.covarianceParameters.inputwiseParameters.clone();
  broken.covarianceParameters.inputwiseParameters[0] = testing::kNaN;
  std::unique_ptr<GPFunction> none(GPFunction::create(std::make_shared<GPCalculator>(broken), true));
  EXPECT_EQ(predictor(*none), nullptr);
}

TEST(GPFunction, StoredFunctionsLoadUnderEverySignature) {
  const auto c = makeCalculator(threeOutputs());
  std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
  // One record serves all four rows. Only its signature is exchanged, so a difference in the
  // interfaces offered can come from the signature alone.
  const Bytes current = saved(*f);
  struct Row {
    const char* signature;
    bool errors;
  };
  for (const Row& row : {Row{signatures::GP_GPFunction_V1, false}, Row{signatures::GP_GPFunction_V1Older, false},
                         Row{signatures::GP_GPFunction_WithErrorPredictionV1, true},
                         Row{signatures::GP_GPFunction_WithErrorPredictionV1Older, true}}) {
    SCOPED_TRACE(row.signature);
    const auto back = loaded(withSignature(current, row.signature));
    EXPECT_EQ(predictor(*back) != nullptr, row.errors);
    // Only the loaded function holds its calculator: the calculator is sealed.
    const auto* function = dynamic_cast<const GPFunction*>(back.get());
    ASSERT_NE(function, nullptr);
    EXPECT_TRUE(function->calculator()->isSealed());
    // Sealing belongs to loading: the calculator built by hand, which the test still holds, must
    // stay unsealed.
    EXPECT_FALSE(c->isSealed());
    EXPECT_TRUE(smoothable(*back));
    const double x[2] = {0.3, -0.8};
    double a[3], b[3];
    f->calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
    back->calc(x, 1, b, 1, nullptr, 0, GradientFMajor);
    // The equality is exact because the record is binary, so the loaded calculator must give the
    // very same doubles.
    for (int o = 0; o < 3; ++o) EXPECT_EQ(a[o], b[o]);
    // The two plain signatures give a null predictor, which must not be dereferenced.
    if (row.errors) {
      double ea[3], eb[3];
      predictor(*f)->getErrorPredictor(0).calc(x, 1, ea, 1, nullptr, 0, GradientFMajor);
      predictor(*back)->getErrorPredictor(0).calc(x, 1, eb, 1, nullptr, 0, GradientFMajor);
      for (int o = 0; o < 3; ++o) EXPECT_EQ(ea[o], eb[o]);
    }
  }
  Bytes text;
  auto w = writer(text);
  // This stream wraps a valid writer but reports itself as not binary, so save must refuse it for
  // its mode alone.
  model::testing::CountingStream textMode(w.get(), false);
  EXPECT_THROW(f->save(&textMode), ex::BinaryModeRequired);
  EXPECT_THROW(f->save(nullptr), ex::NullPointerException);
}

TEST(GPFunction, ForwardsToTheCalculator) {
  ModelRecipe recipe;
  recipe.inputMean = {0.5, 7.0, -1.0};
  // Input 1 has deviation 0 and must come out as Neglected; output 1, with deviation 0 and mean 4,
  // must come out as Constant with the value 4.
  recipe.inputDeviation = {2.0, 0.0, 0.5};
  recipe.outputMean = {1.0, 4.0};
  recipe.outputDeviation = {3.0, 0.0};
  const auto c = makeCalculator(recipe);
  std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
  EXPECT_EQ(f->sizeX(), 3);
  EXPECT_EQ(f->sizeF(), 2);
  EXPECT_EQ(f->variableInfo(SomeFunction::VariableCausality::Input, 1).variability,
            SomeFunction::VariableVariability::Neglected);
  EXPECT_EQ(f->variableInfo(SomeFunction::VariableCausality::Input, 0).variability,
            SomeFunction::VariableVariability::Continuous);
  const auto constant = f->variableInfo(SomeFunction::VariableCausality::Output, 1);
  EXPECT_EQ(constant.variability, SomeFunction::VariableVariability::Constant);
  EXPECT_EQ(constant.values[0], 4.0);
  // With two outputs the valid indices are 0 and 1, so 2 is the first one out of range.
  EXPECT_THROW(f->variableInfo(SomeFunction::VariableCausality::Output, 2), ex::WrongArgumentException);
  const double x[3] = {0.1, 7.0, -0.5};
  // Two outputs by three inputs give six gradient entries, stored F-major in rows of 3.
  double a[2], b[2], ga[6], gb[6];
  EXPECT_TRUE(f->calc(x, 1, a, 1, ga, 3, GradientFMajor));
  c->calcValue(x, 1, b, 1, gb, 3, GradientFMajor);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a[i], b[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ga[i], gb[i]);
  // Output 1 is constant and has no estimate: the function offers none (nor its clone).
  EXPECT_EQ(predictor(*f), nullptr);
  auto* samples = dynamic_cast<TrainingSampleExtractor*>(f.get());
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(samples->trainingSamplesCount(), 1u);
  // The index 5 is beyond the single sample on purpose: the function ignores it and still returns
  // the training data.
  EXPECT_EQ(samples->trainingSampleData(5).inputs.rows, c->trainPoints.rows);
  std::unique_ptr<SomeFunction> copy(f->clone());
  // The clone must hold the same calculator object, not an equal copy.
  EXPECT_EQ(dynamic_cast<GPFunction&>(*copy).calculator(), c);
  EXPECT_EQ(predictor(*copy), nullptr);
  // Both outputs varying: the estimates are the calculator's.
  recipe.outputDeviation = {3.0, 2.0};
  const auto v = makeCalculator(recipe);
  std::unique_ptr<GPFunction> g(GPFunction::create(v, true));
  ASSERT_NE(predictor(*g), nullptr);
  predictor(*g)->getErrorPredictor(0).calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
  v->calcError(x, 1, b, 1, nullptr, 0, GradientFMajor);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a[i], b[i]);
  std::unique_ptr<SomeFunction> varyingCopy(g->clone());
  EXPECT_NE(predictor(*varyingCopy), nullptr);
}

TEST(GPFunction, DerivedFunctions) {
  const auto c = makeCalculator(threeOutputs());
  std::unique_ptr<GPFunction> f(GPFunction::create(c, true));
  const double x[2] = {0.4, -1.3};
  double all[3];
  f->calc(x, 1, all, 1, nullptr, 0, GradientFMajor);

  // The parts follow the order of the request: parts[0] computes output 2 and parts[1] computes
  // output 0.
  const auto parts = f->decomposeModelOutputs({2, 0}, false);
  ASSERT_EQ(parts.size(), 2u);
  double v = 0;
  parts[0]->calc(x, 1, &v, 1, nullptr, 0, GradientFMajor);
  // This comparison allows a few units in the last place, since the value comes from a split
  // calculator and not from the one behind f.
  EXPECT_DOUBLE_EQ(v, all[2]);
  parts[1]->calc(x, 1, &v, 1, nullptr, 0, GradientFMajor);
  EXPECT_DOUBLE_EQ(v, all[0]);
  EXPECT_NE(predictor(*parts[0]), nullptr);
  const auto joint = f->decomposeModelOutputs({2, 0}, true);
  ASSERT_EQ(joint.size(), 1u);
  EXPECT_EQ(joint[0]->sizeF(), 2);
  EXPECT_TRUE(f->decomposeModelOutputs({}, false).empty());

  // Input-major factors are the transpose of output-major ones.
  Matrix outputMajor(3, 2, 0.2), inputMajor(2, 3, 0.2);
  // Output 1 and input 0 get a factor unlike all the others, at (1, 0) in one layout and (0, 1) in
  // the other. With equal factors throughout, a transpose that put entries in the wrong place
  // would go unnoticed.
  outputMajor(1, 0) = inputMajor(0, 1) = 0.7;
  auto* s = dynamic_cast<StaticallySmoothableFunction*>(f.get());
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->isSmoothed());
  std::unique_ptr<SomeFunction> a(s->createSmoothClone(outputMajor, true)), b(s->createSmoothClone(inputMajor, false));
  double fa[3], fb[3];
  a->calc(x, 1, fa, 1, nullptr, 0, GradientFMajor);
  b->calc(x, 1, fb, 1, nullptr, 0, GradientFMajor);
  for (int o = 0; o < 3; ++o) EXPECT_EQ(fa[o], fb[o]);
  EXPECT_TRUE(dynamic_cast<StaticallySmoothableFunction&>(*a).isSmoothed());
  // Without this check the two clones could agree simply because smoothing had no effect.
  EXPECT_NE(fa[1], all[1]);
  // The matrix has 2 rows for 3 outputs, so it must be rejected. The unique_ptr frees the result
  // should the call return one instead of throwing.
  EXPECT_THROW(std::unique_ptr<SomeFunction>(s->createSmoothClone(Matrix(2, 2, 0.1), true)),
               ex::WrongArgumentException);

  std::unique_ptr<SomeFunction> stripped(s->stripSmoothingInterface());
  ASSERT_TRUE(stripped);
  EXPECT_FALSE(smoothable(*stripped));
  std::unique_ptr<SomeFunction> quiet(predictor(*f)->removeErrorPrediction());
  EXPECT_EQ(predictor(*quiet), nullptr);
  const auto strippedCalculator = dynamic_cast<GPFunction&>(*quiet).calculator();
  EXPECT_TRUE(strippedCalculator->hasFlags(GPCalculator::kFlagErrorPredictionStripped));
  EXPECT_TRUE(strippedCalculator->posteriorL.empty());
  // Asking again for estimates must not bring them back: create sees the stripped flag and skips
  // the preparation, and the still empty posteriorL below confirms that nothing was recomputed.
  std::unique_ptr<GPFunction> again(GPFunction::create(strippedCalculator, true));
  EXPECT_EQ(predictor(*again), nullptr);
  EXPECT_TRUE(strippedCalculator->posteriorL.empty());
}

}  // namespace
}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
