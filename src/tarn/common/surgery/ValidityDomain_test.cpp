// Validity domains narrowed by point sets: per-class models get their balls class by class,
// table models keep the classes the sets allow, and balls replace earlier ones.

#include "tarn/common/surgery/ValidityDomain.h"

#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/common/input/PuncturedBallsFunction.h"
#include "tarn/common/surgery/SurgeryTestSupport.h"

#include <gtest/gtest.h>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;

PointSet pointsOf(const std::vector<double>& rowMajor) {
  PointSet s;
  s.count = static_cast<int64_t>(rowMajor.size() / 2);
  s.data = rowMajor.data();
  s.componentStride = 1;
  s.pointStride = 2;
  return s;
}

TEST(ValidityDomain, TablesKeepTheClassesTheSetsAllow) {
  const Shared table(DiscreteClassesOnlyFunction::create(mat(3, 2, {0, 0, 1, 0, 1, 1}), mat(3, 1, {1, 2, 3}),
                                                         indices({0, 1}), linalg::IndexVector(), nullptr));
  const std::vector<double> one = {1, 0}, listed = {1, 1, 5, 5}, none;
  // Restricted points alone remove their classes and keep the others.
  const Shared withoutOne(restrictFunctionValidityDomain(table.get(), pointsOf(none), pointsOf(one)));
  ASSERT_TRUE(withoutOne);
  EXPECT_EQ(eval(*withoutOne, 0, 0)[0], 1.0);
  EXPECT_TRUE(std::isnan(eval(*withoutOne, 1, 0)[0]));
  EXPECT_EQ(eval(*withoutOne, 1, 1)[0], 3.0);
  // Valid points keep their classes only.
  const Shared onlyListed(restrictFunctionValidityDomain(table.get(), pointsOf(listed), pointsOf(one)));
  ASSERT_TRUE(onlyListed);
  EXPECT_TRUE(std::isnan(eval(*onlyListed, 0, 0)[0]));
  EXPECT_EQ(eval(*onlyListed, 1, 1)[0], 3.0);
  // A set that names no known class changes nothing.
  const std::vector<double> unknown = {7, 7};
  EXPECT_EQ(restrictFunctionValidityDomain(table.get(), pointsOf(none), pointsOf(unknown)), nullptr);
}

TEST(ValidityDomain, ClassModelsAreRestrictedClassByClass) {
  linalg::Matrix signatures(2, 1);
  signatures(0, 0) = 0.0;
  signatures(1, 0) = 1.0;
  PartSettings s;
  const Shared classes(DiscreteClassesFunction::create(DiscreteClassesFunction::AllInputs, indices({1}), signatures,
                                                       {part<0>(s), part<0>(s)}));
  const std::vector<double> valid = {0, 0, 1, 0, 2, 0, 0, 1, 2, 1}, restricted = {1.5, 0};
  const Shared once(restrictFunctionValidityDomain(classes.get(), pointsOf(valid), pointsOf(restricted)));
  const auto* restrictedClasses = as<DiscreteClassesFunction>(once);
  ASSERT_TRUE(restrictedClasses);
  for (const Shared& m : restrictedClasses->classModels()) EXPECT_TRUE(as<PuncturedBallsFunction>(m));
  // The ball around (1.5, 0) holds only points of its centre's class: class 1 keeps 1.5.
  EXPECT_TRUE(allNaN(eval(*once, 1.5, 0)));
  EXPECT_TRUE(allNaN(eval(*once, 1.6, 0)));
  EXPECT_EQ(eval(*once, 1.5, 1)[0], partValue(0, 1.5, 1));
  EXPECT_EQ(eval(*once, 0, 1)[0], partValue(0, 0, 1));
  EXPECT_EQ(eval(*once, 0.5, 0)[0], partValue(0, 0.5, 0));
  // Restricting again replaces the balls; valid points alone remove them.
  const std::vector<double> elsewhere = {0.1, 0};
  const Shared twice(restrictFunctionValidityDomain(once.get(), pointsOf(valid), pointsOf(elsewhere)));
  EXPECT_EQ(eval(*twice, 1.5, 0)[0], partValue(0, 1.5, 0));
  EXPECT_TRUE(allNaN(eval(*twice, 0.1, 0)));
  const Shared cleared(restrictFunctionValidityDomain(twice.get(), pointsOf(valid), pointsOf({})));
  for (const Shared& m : as<DiscreteClassesFunction>(cleared)->classModels())
    EXPECT_FALSE(as<PuncturedBallsFunction>(m));
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
