// Constrained linear designs split into models of chosen outputs, and the parameters they
// publish.

#include "linalg/TestSupport.h"
#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/hda/ConstantFunction.h"
#include "tarn/model/FunctionInterfaces.h"
#include "tarn/model/ParametersTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace {

using linalg::Matrix;
using linalg::Vector;
using linalg::testing::messageOf;
using testing::kInf;
using testing::mat;
using testing::vec;
using Shared = std::shared_ptr<SomeFunction>;
using Model = std::unique_ptr<SomeFunction>;

// z = c + A x; splits into the models of chosen rows.
class Splittable : public SomeFunction, public DissolvableFunction {
 public:
  Splittable(Vector c, Matrix a) : c_(c), a_(a) {}
  VariableInfo variableInfo(VariableCausality causality, int64_t index) const override {
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability = VariableVariability::Continuous;
    return info;
  }
  int64_t sizeX() const override { return a_.cols; }
  int64_t sizeF() const override { return a_.rows; }
  bool calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t ld,
            GradientOutputOrder order) const override {
    for (int64_t i = 0; i < a_.rows; ++i) {
      double s = c_[i];
      for (int64_t j = 0; j < a_.cols; ++j) s += a_(i, j) * x[j * incX];
      if (f) f[i * incF] = s;
      for (int64_t j = 0; dfdx && j < a_.cols; ++j)
        (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = a_(i, j);
    }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new Splittable(*this); }
  std::string writeHRF(HRFWriter&) const override { return {}; }
  std::vector<Shared> decomposeModelOutputs(const std::vector<int64_t>& outputs, bool grouped) const override {
    ++splits;
    std::vector<Shared> parts;
    const std::size_t chunk = grouped ? outputs.size() : 1;
    for (std::size_t s = 0; s < outputs.size(); s += chunk) {
      Matrix a(static_cast<int64_t>(chunk), a_.cols);
      Vector c(static_cast<int64_t>(chunk));
      for (std::size_t k = 0; k < chunk; ++k) {
        const int64_t o = outputs[s + k];
        c[static_cast<int64_t>(k)] = c_[o];
        for (int64_t j = 0; j < a_.cols; ++j) a(static_cast<int64_t>(k), j) = a_(o, j);
      }
      parts.push_back(std::make_shared<Splittable>(c, a));
    }
    return parts;
  }
  mutable int splits = 0;

 private:
  Vector c_;
  Matrix a_;
};

// Four explanatory variables over two inputs.
std::shared_ptr<Splittable> four() {
  return std::make_shared<Splittable>(vec({0.1, 0.4, 0.2, -0.1}),
                                      mat({{1.0, 0.5}, {-0.4, 1.2}, {0.3, -0.8}, {0.6, 0.2}}));
}

Model create(Shared model, const Matrix& outputs, const Matrix& clip = Matrix(), const Matrix& left = Matrix(),
             const Vector& right = Vector(), const Matrix& update = Matrix(), const Vector& thresholds = Vector()) {
  return Model(ConstrainedLinearDesign::create(model, outputs, clip, left, right, update, thresholds));
}

const DissolvableFunction& dissolvable(const Model& m) { return dynamic_cast<const DissolvableFunction&>(*m); }

std::vector<double> values(const SomeFunction& m, std::vector<double> x) {
  std::vector<double> f(static_cast<std::size_t>(m.sizeF()));
  EXPECT_TRUE(m.calc(x.data(), 1, f.data(), 1, nullptr, 0, GradientFMajor));
  return f;
}

TEST(ConstrainedLinearDesignParts, OutputIndicesAreChecked) {
  const Model m = create(four(), mat({{2, 0, 0, 0, 0}, {0, 3, 0, 0, 1}}));
  EXPECT_TRUE(dissolvable(m).decomposeModelOutputs({}, true).empty());
  EXPECT_EQ("Output index 2 is out of [0, 2) bounds", messageOf([&] {
              dissolvable(m).decomposeModelOutputs({0, 2}, true);
            }));
  EXPECT_EQ("Output index -1 is out of [0, 2) bounds",
            messageOf([&] { dissolvable(m).decomposeModelOutputs({-1}, false); }));
}

TEST(ConstrainedLinearDesignParts, CopiedOutputsComeFromTheExplanatoryModel) {
  const auto z = four();
  // Every output copies a variable; z3 is bounded, so output 3 is more than a copy, and in
  // the second design z3 takes part in a constraint.
  const Model m = create(z, mat({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}),
                         mat({{-kInf, -kInf, -kInf, 0.0}, {kInf, kInf, kInf, kInf}}));
  const Model constrained = create(z, mat({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}}), Matrix(),
                                   mat({{0, 0, 1, 1}}), vec({1.0}), mat({{0, 0, 1, 0}}), vec({0.0}));
  const std::vector<Shared> whole = dissolvable(m).decomposeModelOutputs({0, 1, 2}, true);
  ASSERT_EQ(1u, whole.size());
  // Outputs 0 to 2 copy free variables but not all of the model's: the model's own part.
  EXPECT_NE(z, whole[0]);
  const Model plain = create(z, mat({{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}}),
                             mat({{-kInf, -kInf, -kInf, -kInf}, {kInf, kInf, kInf, kInf}}));
  const std::vector<Shared> itself = dissolvable(plain).decomposeModelOutputs({0, 1, 2, 3}, true);
  ASSERT_EQ(1u, itself.size());
  EXPECT_EQ(z, itself[0]);
  const int before = z->splits;
  const std::vector<Shared> swapped = dissolvable(constrained).decomposeModelOutputs({1, 0}, false);
  EXPECT_EQ(before + 1, z->splits);
  ASSERT_EQ(2u, swapped.size());
  EXPECT_EQ(values(*constrained, {0.3, -0.2})[1], values(*swapped[0], {0.3, -0.2})[0]);
  EXPECT_EQ(values(*constrained, {0.3, -0.2})[0], values(*swapped[1], {0.3, -0.2})[0]);
}

TEST(ConstrainedLinearDesignParts, EachPartCarriesTheVariablesAndConstraintsItNeeds) {
  const auto z = four();
  // y0 = 2 z0, y1 = 3 z1 + 1, y2 = z3 tied to the bounded z2 by z2 + z3 = 1, y3 = 0.5 (no
  // variable); z0 and z1 are tied by z0 - z1 = 0.2.
  const Model m =
      create(z, mat({{2, 0, 0, 0, 0}, {0, 3, 0, 0, 1}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 0.5}}),
             mat({{-kInf, -kInf, -1.0, -kInf}, {kInf, kInf, 0.8, kInf}}), mat({{1, -1, 0, 0}, {0, 0, 1, 1}}),
             vec({0.2, 1.0}), mat({{0.5, -0.5, 0, 0}, {0, 0, 0.5, 0.5}}), vec({1e-14, 1e-14}));
  const std::vector<Shared> parts = dissolvable(m).decomposeModelOutputs({0, 1, 2, 3}, false);
  ASSERT_EQ(4u, parts.size());
  for (const std::vector<double>& x : std::vector<std::vector<double>>{{0.3, -0.2}, {-1.0, 2.0}, {2.5, 0.7}}) {
    const std::vector<double> whole = values(*m, x);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(whole[k], values(*parts[k], x)[0], 1e-13) << k;
  }
  // y0 and y1 read z0 and z1 through their constraint; y2 reads z2 and z3 with the bound of z2.
  const auto* first = dynamic_cast<const ConstrainedLinearDesign*>(parts[0].get());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(2, first->explanatoryModel()->sizeF());
  EXPECT_EQ(1, first->constraints().leftSide.rows);
  EXPECT_EQ(0, first->explanatoryBounds().rows);  // both bounds infinite: dropped
  const auto* third = dynamic_cast<const ConstrainedLinearDesign*>(parts[2].get());
  ASSERT_NE(nullptr, third);
  EXPECT_EQ(2, third->explanatoryModel()->sizeF());
  EXPECT_EQ(2, third->explanatoryBounds().rows);
  EXPECT_DOUBLE_EQ(0.8, third->explanatoryBounds()(1, 0));
  EXPECT_EQ(nullptr, dynamic_cast<const ConstrainedLinearDesign*>(parts[3].get()));
  EXPECT_EQ((std::vector<double>{0.5}), values(*parts[3], {9.0, -9.0}));
  // Two outputs in one model.
  const std::vector<Shared> joint = dissolvable(m).decomposeModelOutputs({3, 0}, true);
  ASSERT_EQ(1u, joint.size());
  EXPECT_EQ((std::vector<double>{0.5, values(*m, {0.3, -0.2})[0]}), values(*joint[0], {0.3, -0.2}));
}

TEST(ConstrainedLinearDesignParts, ChainedConstraintsAreFollowed) {
  const auto z = four();
  // y reads z0 only; z0 is tied to z1, and z1 to z2.
  const Model m = create(z, mat({{1, 0, 0, 0, 0.5}, {0, 0, 0, 1, 0}}), Matrix(), mat({{1, 1, 0, 0}, {0, 1, -1, 0}}),
                         vec({1.0, 0.0}), mat({{0.5, 0.5, 0, 0}, {0, 0.5, -0.5, 0}}), vec({1e-14, 1e-14}));
  const std::vector<Shared> parts = dissolvable(m).decomposeModelOutputs({0}, false);
  ASSERT_EQ(1u, parts.size());
  const auto* part = dynamic_cast<const ConstrainedLinearDesign*>(parts[0].get());
  ASSERT_NE(nullptr, part);
  EXPECT_EQ(3, part->explanatoryModel()->sizeF());
  EXPECT_EQ(2, part->constraints().leftSide.rows);
  EXPECT_NEAR(values(*m, {0.4, 0.1})[0], values(*part, {0.4, 0.1})[0], 1e-13);
}

TEST(ConstrainedLinearDesignParts, ParametersCarryTheConstraintsBoundsAndOutputMap) {
  // Outputs z0, z1 and z0 + z1 + 5 over two variables: the third output depends on the
  // others; z0 + z1 = 1 and z1 <= 2 hold for the explanatory variables.
  const auto z = std::make_shared<Splittable>(vec({0.0, 0.0}), mat({{1.0, 0.0}, {0.0, 1.0}}));
  const Model m = create(z, mat({{1, 0, 0}, {0, 1, 0}, {1, 1, 5}}), mat({{-kInf, -kInf}, {kInf, 2.0}}), mat({{1, 1}}),
                         vec({1.0}), mat({{0.5, 0.5}}), vec({0.0}));
  const auto& d = dynamic_cast<const ConstrainedLinearDesign&>(*m);
  const std::unique_ptr<GeneralModelParameters> record = d.createParametersCollection();
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(2, record->sizeX);
  EXPECT_EQ(3, record->sizeF);
  ASSERT_NE(nullptr, record->outputConstraints);
  const std::optional<Matrix> bounds = record->value("/OutputConstraints.Bounds");
  ASSERT_TRUE(bounds.has_value());
  // The equality, the box of both variables and the dependent output, in this order.
  EXPECT_EQ((testing::Rows{{1.0, -kInf, -kInf, 5.0}, {1.0, kInf, 2.0, 5.0}}), testing::rowsOf(*bounds));
  // Without constraints and bounds only the dependent output is constrained.
  const Model free = create(z, mat({{1, 0, 0}, {0, 1, 0}, {1, 1, 5}}));
  const std::unique_ptr<GeneralModelParameters> plain =
      dynamic_cast<const ConstrainedLinearDesign&>(*free).createParametersCollection();
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ((testing::Rows{{5.0}, {5.0}}), testing::rowsOf(*plain->value("/OutputConstraints.Bounds")));
  std::set<std::string> names;
  dynamic_cast<const SomeFunctionParameters&>(*free).listParameters(names);
  EXPECT_EQ(1u, names.count("/OutputConstraints.Weights"));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
