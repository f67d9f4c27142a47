// The table model over categorical inputs: building and updating the table, lookups,
// variable descriptions, decomposition and the three stored versions.

#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/DiscreteClassesOnlyFunction.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "linalg/Exceptions.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace {

namespace ex = ::qv::toolbox::exception;
using DCO = DiscreteClassesOnlyFunction;
using testing::ivec;
using testing::mat;

// NaN compares unequal to itself, so the tests check for it with isnan and not with EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes ownership of the raw pointer that create returns, so a failed assertion does not leak the
// model.
std::unique_ptr<DCO> table(const linalg::Matrix& x, const linalg::Matrix& f, const DCO* initial = nullptr,
                           std::vector<int64_t> inputs = {}, std::vector<int64_t> outputs = {}) {
  return std::unique_ptr<DCO>(DCO::create(x, f, ivec(inputs), ivec(outputs), initial));
}

// The outputs at a point, NaN when it matches nothing; the flag calc returned.
std::pair<bool, std::vector<double>> at(const SomeFunction& f, std::vector<double> x) {
  // Uses unit strides and passes no gradient, so the tests that need derivatives call calc
  // directly.
  std::vector<double> out(static_cast<std::size_t>(f.sizeF()));
  const bool ok = f.calc(x.data(), 1, out.data(), 1, nullptr, 0, GradientFMajor);
  return {ok, out};
}

// Each case breaks one precondition of create and compares the whole message, so the wording is
// part of what is tested.
TEST(DiscreteClassesOnlyFunction, CreateRefusesBadSamples) {
  struct Case {
    linalg::Matrix x, f;
    std::vector<int64_t> inputs, outputs;
    const char* message;
  };
  // The third case mixes valid and invalid indices: of 2, 0 and -1 for two inputs, the message
  // lists 2 and -1 in the order given and leaves out the valid 0.
  const Case cases[] = {
      {linalg::Matrix(0, 2), linalg::Matrix(0, 1), {}, {}, "No categories given!"},
      {mat(2, 1, {0, 1}),
       mat(3, 1, {0, 1, 2}),
       {},
       {},
       "The number of categories signatures does not conform the number of categories output values: 2 != 3"},
      {mat(2, 2, {0, 1, 2, 3}),
       mat(2, 1, {0, 1}),
       {2, 0, -1},
       {},
       "Invalid values encountered in the list of categorical inputs: [ 2 -1 ]. Indices of categorical inputs must be "
       "greater than or equal to 0 and less than 2"},
      {mat(2, 2, {0, 1, 2, 3}),
       mat(2, 1, {0, 1}),
       {},
       {1},
       "Invalid values encountered in the list of categorical outputs: [ 1 ]. Indices of categorical outputs must be "
       "greater than or equal to 0 and less than 1"},
  };
  for (const Case& c : cases) {
    try {
      table(c.x, c.f, nullptr, c.inputs, c.outputs);
      ADD_FAILURE() << c.message;
    } catch (const ex::WrongArgumentException& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
  // The stored table has two inputs and the new sample three, so the two cannot be merged.
  const auto base = table(mat(1, 2, {0, 1}), mat(1, 1, {5}));
  try {
    table(mat(1, 3, {0, 1, 2}), mat(1, 1, {5}), base.get());
    ADD_FAILURE();
  } catch (const ex::WrongArgumentException& e) {
    EXPECT_STREQ("The initial model given is incompatible with training dataset given.", e.what());
  }
  // The point 0 appears twice, first with output 1. A second output of 2 contradicts it, and so
  // does NaN, which is not accepted as a missing value.
  for (const double second : {2.0, kNaN}) {
    try {
      table(mat(3, 1, {0, 1, 0}), mat(3, 1, {1, 2, second}));
      ADD_FAILURE() << second;
    } catch (const ex::InvalidProblem& e) {
      EXPECT_STREQ("Ambiguous points are prohibited if approximation is based on categorical variables only.",
                   e.what());
    }
  }
}

TEST(DiscreteClassesOnlyFunction, EveryDistinctRowIsKeptSortedAndFound) {
  // Rows 0, 1, 0 with equal outputs for the zeros: two categories.
  const auto f = table(mat(3, 1, {0, 1, 0}), mat(3, 2, {5, 6, 7, 8, 5, 6}));
  ASSERT_EQ(2, f->signatures().rows);
  EXPECT_EQ(0, f->signatures()(0, 0));
  EXPECT_EQ(1, f->signatures()(1, 0));
  EXPECT_EQ((std::vector<double>{5, 6}), at(*f, {0}).second);
  EXPECT_EQ((std::vector<double>{7, 8}), at(*f, {1}).second);
  // 0.5 lies between the two stored keys, so the search ends beside it and the final equality
  // check has to fail. Both the returned flag and the NaN outputs are checked.
  const auto [found, none] = at(*f, {0.5});
  EXPECT_FALSE(found);
  EXPECT_TRUE(std::isnan(none[0]) && std::isnan(none[1]));
  EXPECT_FALSE(at(*f, {kNaN}).first);

  // Rows with NaN are signatures of their own: none is merged into another or dropped,
  // and the search over the others stays intact.
  const auto g = table(mat(4, 2, {kNaN, 1, 0, 1, kNaN, 2, 0, kNaN}), mat(4, 1, {1, 2, 3, 4}));
  ASSERT_EQ(4, g->signatures().rows);
  EXPECT_EQ((std::vector<double>{2}), at(*g, {0, 1}).second);
  EXPECT_FALSE(at(*g, {kNaN, 1}).first) << "a NaN input matches nothing";
  EXPECT_FALSE(at(*g, {0, 2}).first);

  // A sorted distinct sample is kept as given; the gradient is NaN even on a match.
  const linalg::Matrix x = mat(3, 2, {0, 0, 0, 1, 2, -1}), y = mat(3, 1, {1, 2, 3});
  const auto h = table(x, y);
  // Comparing data pointers shows that the model shares storage with the caller's matrices when
  // nothing had to be sorted or dropped. Changing x or y afterwards would therefore change the
  // model.
  EXPECT_EQ(x.data, h->signatures().data);
  EXPECT_EQ(y.data, h->values().data);
  // The gradient starts as zeros, so the NaN values checked below must have been written by calc.
  double point[2] = {0, 1}, value, gradient[2] = {0, 0};
  EXPECT_TRUE(h->calc(point, 1, &value, 1, gradient, 1, GradientXMajor));
  EXPECT_EQ(2, value);
  EXPECT_TRUE(std::isnan(gradient[0]) && std::isnan(gradient[1]));
  EXPECT_THROW(h->calc(nullptr, 1, &value, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

// Covers the three outcomes of a merge: keys 1 and 5 exist only in the old table and keep their
// outputs, 4 and 0 are new, and 3 is in both and takes the new output -3 in place of 30.
TEST(DiscreteClassesOnlyFunction, UpdateMergesTheNewSampleIntoTheTable) {
  const auto old = table(mat(3, 1, {1, 3, 5}), mat(3, 1, {10, 30, 50}), nullptr, {0}, {0});
  const auto updated = table(mat(3, 1, {4, 3, 0}), mat(3, 1, {-4, -3, 0}), old.get(), {}, {});
  const std::vector<double> keys = {0, 1, 3, 4, 5}, values = {0, 10, -3, -4, 50};
  ASSERT_EQ(5, updated->signatures().rows);
  for (int64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(keys[static_cast<std::size_t>(i)], updated->signatures()(i, 0));
    EXPECT_EQ(values[static_cast<std::size_t>(i)], updated->values()(i, 0));
  }
  EXPECT_EQ(0, updated->categoricalInputs().size) << "the new call's lists replace the stored ones";
}

TEST(DiscreteClassesOnlyFunction, VariablesAndDecomposition) {
  // The points are given out of order, and their outputs must move with them: after sorting on the
  // first input, output 2 reads 2, 5, 8. The output list {1, 0} checks the sorting of indices, and
  // the input list names 0 twice.
  const auto f = table(mat(3, 2, {1, 7, 3, 7, 2, 7}), mat(3, 3, {0, 1, 2, 6, 7, 8, 3, 4, 5}), nullptr, {0, 0}, {1, 0});
  EXPECT_EQ((std::vector<int64_t>{0, 1}),
            (std::vector<int64_t>{f->categoricalOutputs()[0], f->categoricalOutputs()[1]}));
  using C = SomeFunction::VariableCausality;
  using V = SomeFunction::VariableVariability;
  // Input 0 is listed as categorical and becomes an enumeration of its sorted levels. Input 1 is
  // not listed and has the single value 7, so it is a constant. Output 2 is not listed but takes
  // several values, which makes it a set.
  const auto in0 = f->variableInfo(C::Input, 0);
  EXPECT_EQ(V::Enumeration, in0.variability);
  EXPECT_EQ((std::vector<double>{1, 2, 3}), testing::values(in0.values));
  const auto in1 = f->variableInfo(C::Input, 1);
  EXPECT_EQ(V::Constant, in1.variability);
  EXPECT_EQ(7, in1.values[0]);
  const auto out2 = f->variableInfo(C::Output, 2);
  EXPECT_EQ(V::Set, out2.variability);
  EXPECT_EQ(2, out2.index);
  EXPECT_EQ((std::vector<double>{2, 5, 8}), testing::values(out2.values));
  EXPECT_THROW(f->variableInfo(C::Output, 3), ex::WrongArgumentException);

  // A grouped request gives one model with the chosen outputs renumbered. Output 1 is categorical
  // and comes first in {1, 2}, so the part lists index 0, while output 2 was never categorical and
  // adds nothing.
  const auto joint = f->decomposeModelOutputs({1, 2}, true);
  ASSERT_EQ(1u, joint.size());
  const auto& j = dynamic_cast<const DCO&>(*joint[0]);
  EXPECT_EQ(f->signatures().data, j.signatures().data) << "the signature table is shared";
  EXPECT_EQ(2, j.sizeF());
  EXPECT_EQ((std::vector<double>{7, 8}), at(j, {3, 7}).second);
  ASSERT_EQ(1, j.categoricalOutputs().size);
  EXPECT_EQ(0, j.categoricalOutputs()[0]);
  const auto single = f->decomposeModelOutputs({2}, true);
  ASSERT_EQ(1u, single.size());
  EXPECT_EQ(0, dynamic_cast<const DCO&>(*single[0]).categoricalOutputs().size);
  // Without grouping each requested output becomes a model of its own, in the order of the
  // request.
  const auto apart = f->decomposeModelOutputs({0, 1}, false);
  ASSERT_EQ(2u, apart.size());
  EXPECT_EQ(1, dynamic_cast<const DCO&>(*apart[1]).categoricalOutputs().size);
  // Index 0 is valid and 3 is not, so one bad index fails the whole request.
  try {
    f->decomposeModelOutputs({0, 3}, false);
    ADD_FAILURE();
  } catch (const linalg::IndexOutOfBounds& e) {
    EXPECT_STREQ("The output index requested (3) is out of valid bounds [0, 3).", e.what());
  }
}

TEST(DiscreteClassesOnlyFunction, PublishesTheLevelsOfEveryInput) {
  // No input is declared categorical here, yet the levels of both are published, sorted and
  // without repeats: the second column 7, 7, 8 gives {7, 8}.
  const auto f = table(mat(3, 2, {1, 7, 3, 7, 2, 8}), mat(3, 1, {0, 6, 3}));
  const GeneralModelParameters* p = f->parametersCollection();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->categoricalVariables);
  EXPECT_EQ((std::vector<double>{1, 2, 3}), testing::values(p->categoricalVariables->at(0)));
  EXPECT_EQ((std::vector<double>{7, 8}), testing::values(p->categoricalVariables->at(1)));
}

// A stored record of version 1 (with the unused vector) or 2.
testing::Bytes olderRecord(int version, const linalg::Matrix& x, const linalg::Matrix& f) {
  testing::Bytes bytes;
  const auto out = testing::writer(bytes);
  // The object header goes to the raw stream first, and the matrices then follow through a smart
  // stream opened on it. A loader has to meet the parts in this same order.
  beginObjectSave(out.get(), version == 1 ? signatures::DiscreteClassesOnlyFunction_V1
                                          : signatures::DiscreteClassesOnlyFunction_V2);
  vex::qx::PortableComPtr<vex::qx::IFile> smart;
  smart.attach(SmartFileStream::create(out.get()));
  smartSaveMatrix(smart.get(), x, true);
  smartSaveMatrix(smart.get(), f, true);
  if (version == 1) smartSaveVector(smart.get(), testing::vec({1, 2, 3}), true);
  return bytes;
}

TEST(DiscreteClassesOnlyFunction, EveryStoredVersionLoads) {
  const auto f = table(mat(3, 2, {1, 7, 3, 7, 2, 7}), mat(3, 1, {0, 6, 3}), nullptr, {1}, {0});
  testing::Bytes bytes;
  f->save(testing::writer(bytes).get());
  // Loading goes through the base class, so the stored header alone must lead to the right type,
  // which the cast then confirms.
  const std::unique_ptr<SomeFunction> back(SomeFunction::load(testing::reader(bytes).get()));
  const auto& g = dynamic_cast<const DCO&>(*back);
  EXPECT_EQ(1, g.categoricalInputs()[0]);
  EXPECT_EQ(0, g.categoricalOutputs()[0]);
  EXPECT_EQ((std::vector<double>{6}), at(g, {3, 7}).second);
  EXPECT_TRUE(dynamic_cast<const AlienableFunction*>(back.get()));
  EXPECT_TRUE(dynamic_cast<const DissolvableFunction*>(back.get()));

  // Version 1 differs from version 2 by one trailing vector, and both must give the same model.
  // The record stores 4 before 2, so finding 2 in row 0 shows the sort, and the lookup of 4 shows
  // that its output 40 moved with it.
  for (const int version : {1, 2}) {
    // An unsorted table is sorted on loading; the lists are empty.
    const testing::Bytes old = olderRecord(version, mat(2, 1, {4, 2}), mat(2, 1, {40, 20}));
    const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(testing::reader(old).get()));
    const auto& h = dynamic_cast<const DCO&>(*loaded);
    EXPECT_EQ(2, h.signatures()(0, 0)) << version;
    EXPECT_EQ((std::vector<double>{40}), at(h, {4}).second);
    EXPECT_EQ(0, h.categoricalInputs().size);
    EXPECT_EQ(SomeFunction::VariableVariability::Set,
              h.variableInfo(SomeFunction::VariableCausality::Input, 0).variability);
  }
  // A stored table that repeats a signature with other outputs is refused as a read error.
  const testing::Bytes ambiguous = olderRecord(2, mat(2, 1, {4, 4}), mat(2, 1, {1, 2}));
  EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(testing::reader(ambiguous).get())),
               ex::IOStreamReadError);
  // Cuts the record at every third length, from the empty stream up to below the full size. Each
  // cut must end in an exception and not in a partly filled model.
  for (std::size_t n = 0; n < bytes.size(); n += 3) {
    const testing::Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(testing::reader(cut).get())), ex::Exception) << n;
  }
  // Different data pointers show that a clone owns its own signature table, unlike the parts made
  // by decomposition.
  const std::unique_ptr<SomeFunction> copy(f->clone());
  EXPECT_NE(f->signatures().data, dynamic_cast<const DCO&>(*copy).signatures().data);
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
