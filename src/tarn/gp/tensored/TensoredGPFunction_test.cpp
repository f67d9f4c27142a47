/*
 * Checks a function that picks a Gaussian process by a categorical input, on a small model with
 * two classes. The fixtures build a selector, one calculator per class and the normalizers, and
 * function() joins them through TensoredGPFunction::create. Expected numbers come from calling the
 * calculators directly on normalized inputs and undoing the normalization by hand, so the tests
 * cover the scaling and the layout rather than the Gaussian process itself. Other tests cover the
 * interfaces offered for each flag value, the refusals of create, the saved records and the
 * smoothing interface.
 */
#include "tarn/gp/tensored/TensoredGPFunction.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/normalization/StdDataNormalizer.h"
#include "tarn/gp/tensored/DiscreteClassSelector.h"
#include "tarn/gp/tensored/TensoredGPCalculator.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/gp/tensored/TensoredTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::IndexVector;
using la::Matrix;
using la::Vector;
using m::SomeFunction;
using m::StdDataNormalizer;
using m::GP::TensoredGPCalculator;
using m::GP::TensoredGPFunction;
using m::GP::testing::idx;
using m::GP::testing::messageOf;
using m::TA::DiscreteClassSelector;
using m::testing::Bytes;
using m::testing::bytesOf;
using m::testing::vec;

// Inputs: x0 continuous on {0, 1, 2}, x1 categorical with levels 5 and 7, x2 continuous on
// {0, 0.5}. Outputs: two in class 0; in class 1 output 1 is the constant 4.
struct Parts {
  // Looks at input 1 alone. Row s of its levels is class s, so 5 selects class 0 and 7 selects
  // class 1.
  std::shared_ptr<DiscreteClassSelector> selector;
  // One per class, in class order. Each sees only the two continuous inputs and has as many
  // outputs as vary in its class.
  TensoredGPFunction::Calculators calculators;
  // Covers all three inputs, the categorical one included, whose deviation must be 0.
  std::shared_ptr<StdDataNormalizer> input;
  // One per class, in class order. A deviation of 0 marks an output that is constant in that class
  // and equals its mean.
  TensoredGPFunction::Normalizers outputs;
};

// Builds a calculator on a 3 by 2 grid, hence 6 values per output. It works in normalized
// coordinates and numbers the inputs without the categorical one, so its input 1 is x2 of the
// function.
std::shared_ptr<TensoredGPCalculator> calculator(int64_t outputs, double shift) {
  Matrix f0(3, 1), f1(2, 1);
  // The points 0, 1, 2 with mean 1 and deviation 0.8 become -1.25, 0, 1.25. These must agree with
  // the input normalizer in parts(), as must -1 and 1 below, which are 0 and 0.5 with mean 0.25
  // and deviation 0.25.
  for (int64_t s = 0; s < 3; ++s) f0(s, 0) = (static_cast<double>(s) - 1.0) / 0.8;
  f1(0, 0) = -1.0;
  f1(1, 0) = 1.0;
  Matrix values(outputs, 6);
  // The shift gives the classes different values, so a prediction taken from the wrong class shows
  // up.
  for (int64_t i = 0; i < outputs; ++i)
    for (int64_t k = 0; k < 6; ++k) values(i, k) = std::sin(0.9 * static_cast<double>(k + i) + shift);
  std::shared_ptr<TensoredGPCalculator> c(TensoredGPCalculator::create({idx({0}), idx({1})}, {f0, f1}, values, 2.0));
  TensoredGPCalculator::ModelParameters p;
  p.covarianceVariance = vec({-0.3, 0.1});
  p.covarianceMagnitude = Vector(outputs, 0.1);
  p.regularization = vec({-2.0});
  p.lowerCovarianceVariance = Vector(2, 0.01);
  p.upperCovarianceVariance = Vector(2, 100.0);
  // Needed before the calculator can serve in a function: CreateRefusals shows that one without
  // parameters is turned down.
  c->setModelParameters(p, false);
  return c;
}

Parts parts() {
  Parts p;
  Matrix levels(2, 1);
  levels(0, 0) = 5;
  levels(1, 0) = 7;
  p.selector.reset(DiscreteClassSelector::create({idx({1})}, {levels}));
  // The 0.0 is the deviation of x1. Any other value there makes create refuse the parts.
  p.input.reset(StdDataNormalizer::fromStatistics(vec({1.0, 6.0, 0.25}), vec({0.8, 0.0, 0.25})));
  p.outputs.emplace_back(StdDataNormalizer::fromStatistics(vec({1.0, 2.0}), vec({2.0, 3.0})));
  p.outputs.emplace_back(StdDataNormalizer::fromStatistics(vec({0.0, 4.0}), vec({1.0, 0.0})));
  // Class 1 gets a single output because its output 1 is constant and needs no model.
  p.calculators = {calculator(2, 0.0), calculator(1, 0.4)};
  return p;
}

// The same parts with output 1 of class 1 varying too: every output has an estimate.
Parts varyingParts() {
  Parts p = parts();
  // A deviation of 0.5 instead of 0 makes the output vary, so the calculator has to be replaced by
  // one with two outputs as well.
  p.outputs[1].reset(StdDataNormalizer::fromStatistics(vec({0.0, 4.0}), vec({1.0, 0.5})));
  p.calculators[1] = calculator(2, 0.4);
  return p;
}

// Takes ownership of the raw pointer that create returns. The parts stay shared with the caller,
// which lets tests look at them afterwards.
std::unique_ptr<SomeFunction> function(const Parts& p, int flags) {
  return std::unique_ptr<SomeFunction>(
      TensoredGPFunction::create(p.selector, p.calculators, p.input, p.outputs, flags));
}

TEST(TensoredGPFunction, ValuesGradientsAndEstimatesByClass) {
  const Parts p = parts();
  const std::unique_ptr<SomeFunction> f = function(p, 0);
  const double x[] = {0.7, 7.0, 0.3};
  // What the calculator sees: x0 and x2 normalized, with x1 left out.
  const double z[] = {(0.7 - 1.0) / 0.8, (0.3 - 0.25) / 0.25};
  double F[2], G[6];
  // In this order each output has a row of three derivatives, so G[1] and G[4] belong to the
  // categorical input and are NaN. The constant output has derivative 0 for the continuous inputs.
  ASSERT_TRUE(f->calc(x, 1, F, 1, G, 3, m::GradientFMajor));
  double cf = 0, cg[2];
  p.calculators[1]->valuePrediction(z, 1, &cf, 1, cg, 1, 1);
  EXPECT_DOUBLE_EQ(0.0 + 1.0 * cf, F[0]);
  EXPECT_EQ(4.0, F[1]);
  // Chain rule: output deviation 1 over input deviation 0.8.
  EXPECT_DOUBLE_EQ(cg[0] / 0.8, G[0]);
  EXPECT_TRUE(std::isnan(G[1]));
  EXPECT_DOUBLE_EQ(cg[1] / 0.25, G[2]);
  EXPECT_EQ(0.0, G[3]);
  EXPECT_TRUE(std::isnan(G[4]));
  EXPECT_EQ(0.0, G[5]);
  // The estimate of class 0, output 1: deviation times the root of the variance, and its
  // gradient 0.5 / estimate times the variance gradient.
  // The model offers no estimates (the constant output of class 1 has none); the
  // function's own estimates by class:
  EXPECT_EQ(nullptr, dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(f.get()));
  const double x0[] = {0.7, 5.0, 0.3};
  double E[2], dE[6];
  const auto& withErrors = dynamic_cast<const TensoredGPFunction&>(*f);
  // Now each input has a row of two outputs: dE[1] is output 1 by x0 and dE[3] is output 1 by the
  // categorical x1.
  withErrors.errorPrediction(x0, 1, E, 1, dE, 2, m::GradientXMajor);
  double v[2], dv[4];
  p.calculators[0]->errorVariancePrediction(z, 1, v, 1, dv, 2, 1);
  EXPECT_DOUBLE_EQ(3.0 * std::sqrt(v[1]), E[1]);
  // The 9 is the output deviation 3 squared, because a variance scales with the square. dv[2] is
  // output 1 by the first continuous input.
  EXPECT_DOUBLE_EQ(9.0 * dv[2] / 0.8 * 0.5 / E[1], dE[1]);
  EXPECT_TRUE(std::isnan(dE[3]));
  // The constant output of class 1 has no estimate.
  withErrors.errorPrediction(x, 1, E, 1, nullptr, 0, m::GradientFMajor);
  EXPECT_TRUE(std::isnan(E[1]));
  EXPECT_FALSE(std::isnan(E[0]));
}

TEST(TensoredGPFunction, NoMatchingClassGivesNaNOnlyWhereAsked) {
  const std::unique_ptr<SomeFunction> f = function(parts(), 0);
  // The level 6 lies between 5 and 7 and matches neither: the class is not rounded to the nearest
  // one.
  const double x[] = {0.7, 6.0, 0.3};
  for (m::GradientOutputOrder order : {m::GradientFMajor, m::GradientXMajor}) {
    // Filled with ones so that the gaps left by the strides can be told from written cells. With
    // output stride 2, F[1] must stay 1.
    double F[3] = {1, 1, 1}, G[12];
    for (double& g : G) g = 1.0;
    EXPECT_FALSE(f->calc(x, 1, F, 2, G, 4, order));
    EXPECT_TRUE(std::isnan(F[0]));
    EXPECT_EQ(1.0, F[1]);
    EXPECT_TRUE(std::isnan(F[2]));
    // Two outputs by three inputs, or the reverse. With row stride 4, the cells from cols onwards
    // are padding and must not become NaN.
    const int64_t rows = order == m::GradientFMajor ? 2 : 3, cols = order == m::GradientFMajor ? 3 : 2;
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < 4; ++c) EXPECT_EQ(c < cols, std::isnan(G[r * 4 + c])) << r << " " << c;
  }
  double F[2];
  EXPECT_FALSE(f->calc(x, 1, F, 1, nullptr, 0, m::GradientFMajor));
  // Even with nothing to write, the result still reports that no class matched.
  EXPECT_FALSE(f->calc(x, 1, nullptr, 1, nullptr, 0, m::GradientFMajor));
  EXPECT_EQ("NULL pointer to the input vector given",
            messageOf([&] { f->calc(nullptr, 1, F, 1, nullptr, 0, m::GradientFMajor); }));
  // F serves as a non-null gradient pointer here, so that a gradient is requested along with the
  // unknown order.
  EXPECT_EQ("Invalid or unknown gradient matrix order given",
            messageOf([&] { f->calc(x, 1, F, 1, F, 1, static_cast<m::GradientOutputOrder>(3)); }));
}

TEST(TensoredGPFunction, WrapperStackByFlags) {
  // With a constant output (class 1) no flags give estimates.
  for (int flags : {0, 4})
    EXPECT_EQ(nullptr, dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(function(parts(), flags).get()))
        << flags;
  const Parts p = varyingParts();
  struct Case {
    int flags;
    bool errors, smoothing;
  };
  // Bit 2 takes away the error estimates and bit 4 the smoothing, independently of each other, so
  // 6 takes away both.
  for (const Case c : {Case{0, true, true}, Case{2, false, true}, Case{4, true, false}, Case{6, false, false}}) {
    const std::unique_ptr<SomeFunction> f = function(p, c.flags);
    const auto* e = dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(f.get());
    EXPECT_EQ(c.errors, e != nullptr) << c.flags;
    EXPECT_EQ(c.smoothing, dynamic_cast<const m::StaticallySmoothableFunction*>(f.get()) != nullptr) << c.flags;
    if (e) {
      EXPECT_EQ("STD", e->getErrorPredictor(0).info().name());
      EXPECT_EQ(5, e->getErrorPredictor(0).info().flags());
    }
  }
  // The function's flags live in copies: the given calculators keep theirs.
  const std::unique_ptr<SomeFunction> f = function(p, 6);
  EXPECT_EQ(0u, p.calculators[0]->flags);
  const auto& g = dynamic_cast<const TensoredGPFunction&>(*f);
  EXPECT_EQ(6u, g.calculators()[0]->flags);
  std::unique_ptr<SomeFunction> copy(g.clone());
  // A clone has calculators of its own: setting 7 on it must leave the 6 in the function it came
  // from.
  dynamic_cast<TensoredGPFunction&>(*copy).setExportedCodeReductionFlags(7);
  EXPECT_EQ(6u, g.calculators()[0]->flags);
  EXPECT_EQ(7u, dynamic_cast<TensoredGPFunction&>(*copy).calculators()[1]->flags);
}

TEST(TensoredGPFunction, CreateRefusals) {
  const Parts p = parts();
  // These copies share their objects with p. Each variant below therefore replaces a pointer or
  // shortens a list and never alters the object pointed to, which would spoil the other cases.
  Parts oneCalc = p, nullOut = p, categoricalUsed = p, wideOut = p;
  oneCalc.calculators.pop_back();
  nullOut.outputs[1] = nullptr;
  // Deviation 1 instead of 0 for x1 means the normalizer no longer treats the categorical input as
  // constant.
  categoricalUsed.input.reset(StdDataNormalizer::fromStatistics(vec({1.0, 6.0, 0.25}), vec({0.8, 1.0, 0.25})));
  wideOut.outputs[1].reset(StdDataNormalizer::fromStatistics(vec({0.0, 4.0, 1.0}), vec({1.0, 0.0, 0.0})));
  Parts uninitialized = p;
  // Same grid and values as class 0, but setModelParameters is not called.
  uninitialized.calculators[0].reset(TensoredGPCalculator::create(
      p.calculators[0]->cartesianFactorInputs, p.calculators[0]->cartesianFactors, p.calculators[0]->values, 2.0));
  struct Case {
    const Parts* parts;
    const char* text;
  };
  const Case cases[] = {
      {&oneCalc, "The number of categories does not conform to the number of tensored GP models: 2 != 1"},
      {&nullOut, "NULL pointer is given."},
      {&categoricalUsed, "The categorical input 1 is not a distinct constant input of the input normalizer"},
      {&wideOut, "The output size of the categoria #1 does not conform to output size of the fist categoria: 3 != 2"},
      {&uninitialized, "The tensored GP model given is not valid!"},
  };
  // The texts are compared in full, so rewording a message means changing it here too. Accepted
  // parts would give "no exception" and fail.
  for (const Case& c : cases) EXPECT_EQ(c.text, messageOf([&] { function(*c.parts, 0); }));
}

TEST(TensoredGPFunction, RecordsOfBothVersions) {
  const Parts p = varyingParts();
  const std::unique_ptr<SomeFunction> f = function(p, 0);
  const Bytes bytes = bytesOf([&](vex::qx::IFile* out) { f->save(out); });
  auto in = m::testing::reader(bytes);
  std::unique_ptr<SomeFunction> back(SomeFunction::load(in.get()));
  // Saving the loaded function must reproduce the record byte for byte.
  EXPECT_EQ(bytes, bytesOf([&](vex::qx::IFile* out) { back->save(out); }));
  const double x[] = {1.3, 5.0, 0.1};
  double a[2], b[2], ga[6], gb[6];
  f->calc(x, 1, a, 1, ga, 3, m::GradientFMajor);
  back->calc(x, 1, b, 1, gb, 3, m::GradientFMajor);
  for (int k = 0; k < 2; ++k) EXPECT_EQ(a[k], b[k]);
  // NaN differs from itself, so the derivatives by the categorical input need the second test.
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(ga[k] == gb[k] || (std::isnan(ga[k]) && std::isnan(gb[k])));
  // Version 1: the same body without the flags.
  const std::string v2 = m::signatures::GP_TensoredGPFunction_V2, v1 = m::signatures::GP_TensoredGPFunction_V1;
  Bytes old = bytesOf([&](vex::qx::IFile* out) { qv::k4core::beginObjectSave(out, v1); });
  const std::size_t header = old.size();
  // The length of the old header also serves as the offset past the new one, so this relies on
  // both headers being equally long. The last 6 bytes, which start with the 4 bytes of flags, are
  // dropped.
  old.insert(old.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end() - 6);
  auto oldIn = m::testing::reader(old);
  std::unique_ptr<SomeFunction> fromOld(SomeFunction::load(oldIn.get()));
  EXPECT_NE(nullptr, dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(fromOld.get()));
  // Without error prediction: flags 2 are stored and the loaded function has no estimates.
  std::unique_ptr<SomeFunction> reduced(
      dynamic_cast<const m::SomeFunctionWithErrorPrediction&>(*f).removeErrorPrediction());
  const Bytes reducedBytes = bytesOf([&](vex::qx::IFile* out) { reduced->save(out); });
  int flags = 0;
  // Copied out because the position inside the byte buffer need not be aligned for an int.
  std::memcpy(&flags, reducedBytes.data() + reducedBytes.size() - 6, 4);
  EXPECT_EQ(2, flags);
  auto reducedIn = m::testing::reader(reducedBytes);
  std::unique_ptr<SomeFunction> reducedBack(SomeFunction::load(reducedIn.get()));
  EXPECT_EQ(nullptr, dynamic_cast<const m::SomeFunctionWithErrorPrediction*>(reducedBack.get()));
  EXPECT_EQ(0u, p.calculators[0]->flags);
}

TEST(TensoredGPFunction, VariableInfoAndSmoothing) {
  const Parts p = parts();
  const std::unique_ptr<SomeFunction> f = function(p, 0);
  const SomeFunction::VariableInfo categorical = f->variableInfo(SomeFunction::VariableCausality::Input, 1);
  EXPECT_EQ(SomeFunction::VariableVariability::Enumeration, categorical.variability);
  EXPECT_EQ((std::vector<double>{5.0, 7.0}), m::testing::values(categorical.values));
  EXPECT_EQ(SomeFunction::VariableVariability::Continuous,
            f->variableInfo(SomeFunction::VariableCausality::Input, 0).variability);
  // Output 1 counts as continuous although it is constant in class 1.
  EXPECT_EQ(SomeFunction::VariableVariability::Continuous,
            f->variableInfo(SomeFunction::VariableCausality::Output, 1).variability);
  const auto& smoothable = dynamic_cast<const m::StaticallySmoothableFunction&>(*f);
  EXPECT_FALSE(smoothable.isSmoothed());
  // Smoothing yields a new function, and parts() offers it even though its constant output rules
  // out the error interface.
  std::unique_ptr<SomeFunction> smooth(smoothable.createSmoothClone(Matrix(1, 1, 0.5), true));
  ASSERT_TRUE(smooth);
  EXPECT_TRUE(dynamic_cast<const m::StaticallySmoothableFunction&>(*smooth).isSmoothed());
  std::unique_ptr<SomeFunction> stripped(smoothable.stripSmoothingInterface());
  EXPECT_EQ(nullptr, dynamic_cast<const m::StaticallySmoothableFunction*>(stripped.get()));
  // Stripping is recorded as flag 4, the same bit that suppresses smoothing when given to create.
  EXPECT_EQ(4, dynamic_cast<const TensoredGPFunction&>(*stripped).exportedCodeReductionFlags());
}

}  // namespace
