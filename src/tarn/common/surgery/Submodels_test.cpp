// The parts of composed models found again: concatenation components and class models, each
// inside the layers of the whole that apply to it and with the whole's outputs it computes;
// and copies without output clipping that keep every other layer.

#include "tarn/common/surgery/Submodels.h"

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/output/ClippedOutputFunction.h"
#include "tarn/common/output/ConcatenatedFunction.h"
#include "tarn/common/surgery/ModelSurgery.h"
#include "tarn/common/surgery/SurgeryTestSupport.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
using Concat = HDA2::ConcatenatedFunction;

// The factor a distinguishes the parts by value, while the output count decides which of the
// whole's outputs each one covers.
PartSettings settings(int64_t outputs, double a) {
  PartSettings s;
  s.outputs = outputs;
  s.a = a;
  return s;
}

Shared clipped(const Shared& inner, const linalg::Vector& lower, const linalg::Vector& upper) {
  return Shared(ClippedOutputFunction::create(inner, lower, upper));
}

// Limits x0 to [-1, 1] and leaves x1 free; outside the box the outputs are NaN.
Shared boxed(const Shared& inner) {
  const std::shared_ptr<model_domain::InputLimit> box(
      model_domain::InputLimit::createBox(vec({-1.0, -kInf}), vec({1.0, kInf})));
  return Shared(LIF::create(inner, LIF::And, {box}, indices({0}), linalg::IndexVector()));
}

std::vector<int64_t> outputsOf(const SubmodelEntry& e) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < e.outputs.size; ++i) r.push_back(e.outputs[i]);
  return r;
}

TEST(Submodels, ConcatenationPartsCarryTheLayersAndOutputsOfTheWhole) {
  // Outputs 0, 1 from the first part, 2 from the second; output 2 clipped above at 0.5;
  // the whole limited to |x0| <= 1.
  const ModelList parts = {part<0>(settings(2, 1)), part<0>(settings(1, 4))};
  // The clipping lies outside the limit, so the walk has to carry two layers down to each part.
  const Shared whole =
      clipped(boxed(Shared(Concat::create(parts))), vec({-kInf, -kInf, -kInf}), vec({kInf, kInf, 0.5}));
  // No owner is passed, as whole outlives the list.
  const std::vector<SubmodelEntry> walk = collectSubmodels(whole.get(), 0, nullptr);
  ASSERT_EQ(walk.size(), 2u);
  EXPECT_EQ(outputsOf(walk[0]), std::vector<int64_t>({0, 1}));
  EXPECT_EQ(outputsOf(walk[1]), std::vector<int64_t>({2}));
  // The bounds for outputs 0 and 1 are all infinite, so the first part must come back without a
  // clipping; only the second has a finite one, 0.5.
  EXPECT_FALSE(as<ClippedOutputFunction>(walk[0].function));
  EXPECT_TRUE(as<ClippedOutputFunction>(walk[1].function));
  // The first two points lie inside the box, and x0 = 3.0 lies outside, where the parts must
  // answer NaN just as the whole does.
  for (const auto& p : std::vector<std::pair<double, double>>{{0.5, 0.25}, {-0.9, 2.0}, {3.0, 0.0}}) {
    const std::vector<double> f = eval(*whole, p.first, p.second);
    const std::vector<double> f0 = eval(*walk[0].function, p.first, p.second);
    const std::vector<double> f1 = eval(*walk[1].function, p.first, p.second);
    EXPECT_TRUE(std::isnan(f[0]) == (p.first > 1.0));
    if (std::isnan(f[0])) {
      EXPECT_TRUE(allNaN(f0) && allNaN(f1));
      // Leaves before the equality checks, which NaN can never pass.
      continue;
    }
    EXPECT_EQ(f0[0], f[0]);
    EXPECT_EQ(f0[1], f[1]);
    EXPECT_EQ(f1[0], f[2]);
  }
  // An empty vector of class values fits here because these parts come from no class model and
  // carry an empty signature.
  EXPECT_TRUE(walk[1].matches(indices({2}), linalg::Vector()));
  EXPECT_FALSE(walk[1].matches(indices({1}), linalg::Vector()));
  // The part computes outputs 0 and 1, so asking for 0 alone is no match: the lists must agree in
  // full.
  EXPECT_FALSE(walk[0].matches(indices({0}), linalg::Vector()));
}

TEST(Submodels, ClassModelsCarryTheirSignatures) {
  linalg::Matrix signatures(2, 1);
  signatures(0, 0) = 0.0;
  signatures(1, 0) = 1.0;
  const Shared a = part<0>(settings(1, 1));
  const Shared b = part<0>(settings(1, 3));
  const Shared classes(
      DiscreteClassesFunction::create(DiscreteClassesFunction::AllInputs, indices({1}), signatures, {a, b}));
  const std::vector<SubmodelEntry> walk = collectSubmodels(classes.get(), 0, nullptr);
  ASSERT_EQ(walk.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    // With no layer around the class models, the entries point at the very models given, not at
    // copies.
    EXPECT_EQ(walk[k].function, (k == 0 ? a : b).get());
    ASSERT_EQ(walk[k].signature.size, 1);
    EXPECT_EQ(walk[k].signature[0], static_cast<double>(k));
    EXPECT_EQ(walk[k].categoricalInputs[0], 1);
    // Both classes answer for output 0 and differ only in the class value, which is therefore
    // needed to pick one.
    EXPECT_TRUE(walk[k].matches(indices({0}), vec({static_cast<double>(k)})));
  }
  EXPECT_FALSE(walk[0].matches(indices({0}), vec({kNaN})));
  // A part with a signature is not found when the class values are left out, since the lengths
  // differ.
  EXPECT_FALSE(walk[0].matches(indices({0}), linalg::Vector()));
  // A plain model is one part of all its outputs.
  const std::vector<SubmodelEntry> plain = collectSubmodels(a.get(), 3, a);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(outputsOf(plain[0]), std::vector<int64_t>({3}));
  EXPECT_EQ(plain[0].owner, a);
}

TEST(Submodels, StrippedCopiesLoseTheClippingOnly) {
  // Clippings sit at two depths, inside the first component and around the whole, so removing just
  // the outermost layer would not be enough.
  const ModelList parts = {clipped(part<0>(settings(1, 1)), vec({0.0}), vec({kInf})), part<0>(settings(1, 2))};
  const Shared inner(Concat::create(parts));
  const Shared whole = clipped(boxed(inner), vec({-kInf, 1.0}), vec({0.5, kInf}));
  const Shared stripped(stripOutputConstraints(whole.get()));
  // The limit is now the outermost layer, which shows that the outer clipping is gone and the box
  // is kept.
  ASSERT_TRUE(as<LIF>(stripped));
  const auto* concat = dynamic_cast<const Concat*>(as<LIF>(stripped)->innerModel().get());
  ASSERT_TRUE(concat);
  EXPECT_FALSE(as<ClippedOutputFunction>(concat->components()[0]));
  for (const auto& p : std::vector<std::pair<double, double>>{{0.5, 0.25}, {-0.9, 2.0}, {3.0, 0.0}}) {
    const std::vector<double> f = eval(*stripped, p.first, p.second);
    if (p.first > 1.0) {
      EXPECT_TRUE(allNaN(f));
      continue;
    }
    // These are the bare values of the parts; with the outer clipping still there, output 0 could
    // not exceed 0.5 and output 1 could not fall below 1.
    EXPECT_EQ(f[0], partValue(0, p.first, p.second, 1));
    EXPECT_EQ(f[1], partValue(0, p.first, p.second, 2));
  }
  // Null in gives null out, without an exception.
  EXPECT_EQ(stripOutputConstraints(nullptr), nullptr);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
