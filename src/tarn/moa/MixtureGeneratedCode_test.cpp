// Generated code of mixtures of approximators compiled and run by the outside tools: the
// C99 routine (values, gradients in both layouts, accuracy estimates), the Octave
// function (values) and the C# class (Calc and CalcAE) give the library's answers for mixtures of one, two and five
// clusters of both weight kinds, for every use of a low-fidelity model, near the clusters and far from all of them,
// out to inputs of 1e20, where the distances themselves no longer hold the clusters' centres.

#include "tarn/common/input/InputsEncodingWrapper.h"
#include "tarn/hda/BasicApproximator.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/hda/HdaCodeChecks.h"
#include "tarn/hda/LinearFunctionsCollection.h"
#include "tarn/moa/MixtureOfApproximatorsImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using HDA2::testing::CodeCase;
using HDA2::testing::Values;
using linalg::Matrix;
using linalg::Vector;
using Moa = MixtureOfApproximators;
using Shared = std::shared_ptr<SomeFunction>;

Vector vector(const Values& v) {
  Vector r(static_cast<int64_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) r[static_cast<int64_t>(i)] = v[i];
  return r;
}

// f = b + W x over n inputs (W has rows of n entries, filled from seed).
Shared linear(int64_t n, int64_t outputs, double seed) {
  Matrix W(outputs, n);
  Vector b(outputs);
  for (int64_t i = 0; i < outputs; ++i) {
    b[i] = seed + 0.3 * static_cast<double>(i);
    for (int64_t j = 0; j < n; ++j) W(i, j) = seed * 0.7 - 0.4 * static_cast<double>(i) + 0.25 * static_cast<double>(j);
  }
  return Shared(HDA2::BasicApproximator::create(Shared(HDA2::LinearFunctionsCollection::create(n)), W, b, {}));
}

Shared constant(int64_t n, const Values& c, const Values& deviations) {
  return Shared(HDA2::ConstantFunction::create(n, vector(c), HDA2::ConstantFunction::NotSmoothable, vector(deviations),
                                               Sample()));
}

struct Layout {
  Moa::ModelType type = Moa::Probability;
  // The test point's dimension and its normalization.
  Values mean, deviation;
  std::vector<Shared> locals;
  Shared lowFidelity;
  unsigned usage = 0;
  Shared encoder;
  // Every cluster with the lower factor of the first, so that far out their shares stay
  // those of their centres.
  bool oneFactor = false;
};

// Cluster k at a centre and with a lower factor that move with k (or one factor for all).
Shared assemble(const Layout& l) {
  std::unique_ptr<Moa> f(Moa::create(l.type));
  if (l.lowFidelity) f->setLowFidelityApproximator(l.lowFidelity.get(), l.usage);
  if (l.encoder) f->setInputsEncodingModel(l.encoder.get());
  f->setInputNormalization(vector(l.mean), vector(l.deviation));
  // The normalized coordinates: those of non-zero deviation.
  int64_t d = 0;
  for (double v : l.deviation) d += v != 0.0 ? 1 : 0;
  for (std::size_t k = 0; k < l.locals.size(); ++k) {
    const double s = static_cast<double>(k);
    Vector centre(d);
    Matrix L(d, d, 0.0);
    for (int64_t i = 0; i < d; ++i) {
      centre[i] = -0.6 + 0.45 * s + 0.2 * static_cast<double>(i);
      const double f = l.oneFactor ? 0.0 : s;
      for (int64_t j = 0; j <= i; ++j) L(i, j) = i == j ? 0.7 + 0.1 * f : 0.15 * (f - 1.0);
    }
    Moa::ModelBasedParameters p;
    if (l.type == Moa::Probability) {
      p.weight = 1.0 + 0.5 * s;
    } else {
      p.confidence[0] = 0.3;
      p.confidence[1] = 0.9;
    }
    f->appendCluster(l.locals[k].get(), centre, L, Moa::LowerFactor, p);
  }
  return Shared(f->createModel());
}

std::vector<CodeCase> codeCases() {
  // Near the clusters, then where the raw weights fall below the precision, where they
  // underflow, and where the distances themselves no longer hold the clusters' means.
  const std::vector<Values> points = {{0.1, -0.2}, {-0.5, 0.3},   {0.4, 0.45}, {0.9, -0.7},   {2.5, -1.5},
                                      {4.0, -2.5}, {6.0, -3.5},   {8.0, -5.0}, {40.0, -35.0}, {0.3, 1e4},
                                      {1e8, -2e8}, {-3e15, 1e16}, {0.1, 1e20}, {-1e20, 0.2}};
  // The first input from 1 to 1e20 either way, beside the clusters' centres.
  std::vector<Values> walk;
  for (int p = 0; p <= 20; ++p)
    for (double sign : {1.0, -1.0}) walk.push_back({sign * std::pow(10.0, p), 0.3});
  const Values two = {0.1, -0.2}, unit = {1.5, 0.8};
  const auto locals = [](std::size_t n, int64_t inputs) {
    std::vector<Shared> v;
    for (std::size_t k = 0; k < n; ++k) v.push_back(linear(inputs, 2, 0.5 + 0.4 * static_cast<double>(k)));
    return v;
  };
  const Shared lf = linear(2, 2, -0.9);
  const Values four = {0.1, -0.2, 0.3, 0.0}, fourDeviation = {1.5, 0.8, 2.0, 0.0};
  Layout twoClusters{Moa::Probability, two, unit, locals(2, 2), nullptr, 0, nullptr};
  Layout fiveSigmoids{Moa::Sigmoid, two, unit, locals(5, 2), nullptr, 0, nullptr};
  Layout fiveProbabilities{Moa::Probability, two, unit, locals(5, 2), nullptr, 0, nullptr};
  Layout forwardOne{Moa::Probability, two, unit, locals(1, 4), lf, Moa::Forward | Moa::IgnoreClustering, nullptr};
  Layout forwardTwo{Moa::Probability, four, fourDeviation, locals(2, 4), lf, Moa::Forward, nullptr};
  Layout boostTwo{Moa::Probability, two, unit, locals(2, 2), lf, Moa::Boost | Moa::IgnoreClustering, nullptr};
  Layout boostMeasured{Moa::Sigmoid, four, fourDeviation, locals(2, 2), lf, Moa::Boost, nullptr};
  Layout measured{Moa::Probability, four, fourDeviation, locals(2, 2), lf, Moa::Auto, nullptr};
  Layout forwardBoost{Moa::Probability, four, fourDeviation, locals(2, 4), lf, Moa::Forward | Moa::Boost, nullptr};
  Layout estimating{
      Moa::Probability, two, unit,   {constant(2, {1.0, -2.0}, {0.5, 0.25}), constant(2, {3.0, 0.5}, {1.0, 2.0})},
      nullptr,          0,   nullptr};
  Layout estimatingBoost = estimating;
  estimatingBoost.lowFidelity = constant(2, {0.25, 0.75}, {0.1, 0.3});
  estimatingBoost.usage = Moa::Boost | Moa::IgnoreClustering;
  Layout single{Moa::Probability, two, unit, locals(1, 2), nullptr, 0, nullptr};
  Layout twoOfOneFactor = twoClusters, fiveSigmoidsOfOneFactor = fiveSigmoids, boostOfOneFactor = boostTwo,
         fiveOfOneFactor = fiveProbabilities;
  for (Layout* l : {&twoOfOneFactor, &fiveSigmoidsOfOneFactor, &boostOfOneFactor, &fiveOfOneFactor})
    l->oneFactor = true;
  // Input 0 categorical with the levels 5 and 7 (codes 0 and 1), input 1 continuous: the
  // clusters live in the encoded space.
  InputsEncodingWrapper::InputsEncodingParameters ordinal, rest;
  ordinal.variables = HDA2::testing::indices({0});
  ordinal.type = Encoding::Ordinal;
  ordinal.mapping = Matrix(2, 2);
  ordinal.mapping(0, 0) = 5.0;
  ordinal.mapping(0, 1) = 0.0;
  ordinal.mapping(1, 0) = 7.0;
  ordinal.mapping(1, 1) = 1.0;
  rest.variables = HDA2::testing::indices({1});
  const Shared encoder(
      InputsEncodingWrapper::create(Shared(HDA2::LinearFunctionsCollection::create(2)), {ordinal, rest}, true));
  Layout encoded{Moa::Probability, {0.5, 0.1}, {0.5, 1.2}, locals(2, 2), nullptr, 0, encoder};
  Layout encodedBoost{Moa::Probability, four, fourDeviation, locals(3, 2), lf, Moa::Boost, encoder};
  const std::vector<Values> categorical = {{5.0, -0.2}, {7.0, 0.3}, {5.0, 0.9}, {7.0, 40.0}};
  return {
      {"two clusters", assemble(twoClusters), points},
      {"five sigmoid clusters", assemble(fiveSigmoids), points},
      {"five clusters", assemble(fiveProbabilities), points},
      {"one cluster over the low-fidelity outputs", assemble(forwardOne), points},
      {"two clusters over the low-fidelity outputs that they measure", assemble(forwardTwo), points},
      {"two clusters boosting a low-fidelity model", assemble(boostTwo), points},
      {"two sigmoid clusters measuring and boosting", assemble(boostMeasured), points},
      {"two clusters measuring the low-fidelity outputs", assemble(measured), points},
      {"two clusters forwarding and boosting", assemble(forwardBoost), points},
      {"two clusters with estimates", assemble(estimating), points},
      {"two clusters with estimates boosting", assemble(estimatingBoost), points},
      {"one cluster", assemble(single), points},
      {"two clusters of one factor", assemble(twoOfOneFactor), points},
      {"five sigmoid clusters of one factor", assemble(fiveSigmoidsOfOneFactor), points},
      {"five clusters of one factor", assemble(fiveOfOneFactor), points},
      {"two clusters of one factor boosting a low-fidelity model", assemble(boostOfOneFactor), points},
      {"two clusters of one factor walked out to 1e20", assemble(twoOfOneFactor), walk},
      {"five sigmoid clusters of one factor walked out to 1e20", assemble(fiveSigmoidsOfOneFactor), walk},
      {"two clusters of one factor boosting, walked out to 1e20", assemble(boostOfOneFactor), walk},
      {"two clusters over encoded inputs", assemble(encoded), categorical},
      {"three clusters over encoded inputs boosting", assemble(encodedBoost), categorical},
  };
}

TEST(MixtureGeneratedCode, C99ComputesTheLibrarysValuesGradientsAndEstimates) {
  HDA2::testing::expectC99Reproduces(codeCases());
}

TEST(MixtureGeneratedCode, OctaveComputesTheLibrarysValues) { HDA2::testing::expectOctaveReproduces(codeCases()); }

TEST(MixtureGeneratedCode, CSharpComputesTheLibrarysValuesGradientsAndEstimates) {
  HDA2::testing::expectCSharpReproduces(codeCases());
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
