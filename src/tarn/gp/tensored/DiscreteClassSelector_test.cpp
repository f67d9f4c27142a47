/*
 * Exercises the class selector from both ends, built by create and loaded from a stored record.
 * The record is written field by field without the selector's own save, so loading and saving are
 * both held against a layout fixed here. Lookups then go from points to classes and back to level
 * values, with unmatched values, NaN, strides and the case of no factors among them. Bad arguments
 * are checked by message, and the generated search by fragments of the text caught by a recording
 * writer.
 */
#include "tarn/gp/tensored/DiscreteClassSelector.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/gp/tensored/TensoredTestSupport.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace m = qv::k4core::model;
namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
using la::IndexVector;
using la::Matrix;
using m::GP::testing::idx;
using m::GP::testing::messageOf;
using m::TA::DiscreteClassSelector;
using m::testing::Bytes;
using m::testing::bytesOf;

// Fills the matrix row by row from a flat list: with d = 2, the fourth value (k = 3) lands in row
// 1, column 1. The list may hold at most n * d values.
Matrix rows(int64_t n, int64_t d, std::initializer_list<double> v) {
  Matrix r(n, d);
  int64_t k = 0;
  for (double x : v) {
    r(k / d, k % d) = x;
    ++k;
  }
  return r;
}

// Input 0 with levels 0, 1, 2 and input 1 with levels 10, 20: six classes.
Bytes sixClassRecord() {
  // The fields must stay in the order of DiscreteClassSelector::save, because the first test
  // expects the loaded selector to write these same bytes again.
  return bytesOf([](vex::qx::IFile* f) {
    qv::k4core::beginObjectSave(f, m::signatures::TA_DiscreteClassSelector_V1);
    const unsigned int F = 2;
    vex::qx::ifile::raw_save<unsigned int>(f, 1, &F);
    la::saveIndexVector(f, idx({0}));
    la::saveMatrix(f, rows(3, 1, {0, 1, 2}));
    la::saveIndexVector(f, idx({1}));
    la::saveMatrix(f, rows(2, 1, {10, 20}));
  });
}

TEST(DiscreteClassSelector, StoredRecordOfSixClasses) {
  const Bytes record = sixClassRecord();
  // Fixes the length of the record, so a change in how the count, the index vectors or the
  // matrices are stored shows up here first.
  ASSERT_EQ(148u, record.size());
  auto in = m::testing::reader(record);
  std::unique_ptr<DiscreteClassSelector> s(m::ObjectLoader<DiscreteClassSelector>::load(in.get()));
  EXPECT_EQ(6u, s->discreteClassesCount());
  // The point a has levels 2 and 1, hence class 2 + 3 * 1 = 5. The 3 in b is no level of input 0,
  // and the NaN in c matches nothing, so both give the count 6.
  const double a[] = {2, 20}, b[] = {3, 20}, c[] = {std::nan(""), 10};
  EXPECT_EQ(5u, s->discreteClassIndex(a, 1));
  EXPECT_EQ(6u, s->discreteClassIndex(b, 1));
  EXPECT_EQ(6u, s->discreteClassIndex(c, 1));
  const la::Vector v = s->discreteClassValues(5);
  ASSERT_EQ(2, v.size);
  EXPECT_EQ(2.0, v[0]);
  EXPECT_EQ(20.0, v[1]);
  // 6 is the first index past the end, so it tests the exact edge of the range.
  EXPECT_EQ("The categoria index given is out of valid range", messageOf([&] { s->discreteClassValues(6); }));
  EXPECT_EQ(record, bytesOf([&](vex::qx::IFile* f) { s->save(f); }));
  const IndexVector all = s->discreteInputIndices();
  ASSERT_EQ(2, all.size);
  EXPECT_EQ(0, all[0]);
  EXPECT_EQ(1, all[1]);
  // Strided input: input i at x[2 i].
  const double strided[] = {1, -7, 10, -7};
  // Stride 2 reads 1 and 10, levels 1 and 0, hence class 1. The fillers of -7 match no level, so a
  // lookup that ignored the stride would return 6.
  EXPECT_EQ(1u, s->discreteClassIndex(strided, 2));
}

TEST(DiscreteClassSelector, MultiInputFactorOrderAndNoFactors) {
  // Levels sorted with the last input most significant.
  std::unique_ptr<DiscreteClassSelector> s(
      DiscreteClassSelector::create({idx({0, 2})}, {rows(3, 2, {0, 1, 1, 1, 0, 2})}));
  // Input 1 belongs to no factor, so its 99 must have no effect on the lookups.
  const double k11[] = {1, 99, 1}, k12[] = {1, 99, 2}, k02[] = {0, 99, 2}, k01[] = {0, 0, 1};
  EXPECT_EQ(1u, s->discreteClassIndex(k11, 1));
  // (1, 2) is greater than the last row (0, 2), so the bisection runs off the end and the answer
  // is the count of 3.
  EXPECT_EQ(3u, s->discreteClassIndex(k12, 1));
  // (0, 2) comes after (1, 1) because the last input decides first; a search that put the first
  // input first would miss this order.
  EXPECT_EQ(2u, s->discreteClassIndex(k02, 1));
  EXPECT_EQ(0u, s->discreteClassIndex(k01, 1));
  std::unique_ptr<DiscreteClassSelector> none(DiscreteClassSelector::create({}, {}));
  EXPECT_EQ(1u, none->discreteClassesCount());
  EXPECT_EQ(0u, none->discreteClassIndex(k01, 1));
  // No range error is expected here, although 17 is past the single class: without factors there
  // are no values to give.
  EXPECT_EQ(0, none->discreteClassValues(17).size);
}

TEST(DiscreteClassSelector, CreateRefusals) {
  struct Case {
    std::function<void()> run;
    const char* text;
  };
  // A case passes the checks that come before the one it aims at. The factor without inputs, for
  // example, comes with a matrix of no columns, so that the dimensions agree and the test for
  // emptiness is reached.
  const Case cases[] = {
      {[] {
         DiscreteClassSelector::create({idx({0}), idx({1})}, {rows(2, 1, {0, 1})});
       },
       "Unconformed number of the categorical cartesian factors: 2 != 1"},
      {[] {
         DiscreteClassSelector::create({idx({0, 1})}, {Matrix(2, 3, 0.0)});
       },
       "Unconformed dimensionality of the categorical cartesian factor #0: 2 != 3"},
      {[] { DiscreteClassSelector::create({IndexVector()}, {Matrix(2, 0)}); },
       "The categorical cartesian factor #0 has no inputs or no levels"},
      {[] { DiscreteClassSelector::create({idx({0})}, {Matrix(0, 1)}); },
       "The categorical cartesian factor #0 has no inputs or no levels"},
      {[] { DiscreteClassSelector::create({idx({-1})}, {rows(1, 1, {0})}); },
       "Invalid input index -1 of the categorical cartesian factor #0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, messageOf(c.run));
  // A record that create refuses fails to load with the stream read error.
  const Bytes record = bytesOf([](vex::qx::IFile* f) {
    qv::k4core::beginObjectSave(f, m::signatures::TA_DiscreteClassSelector_V1);
    const unsigned int F = 1;
    vex::qx::ifile::raw_save<unsigned int>(f, 1, &F);
    la::saveIndexVector(f, idx({0}));
    // One input against a matrix of no columns: the loader's overflow test lets it through, and
    // create refuses the dimensions.
    la::saveMatrix(f, Matrix(0, 0));
  });
  auto in = m::testing::reader(record);
  EXPECT_THROW(m::ObjectLoader<DiscreteClassSelector>::load(in.get()), ex::IOStreamReadError);
}

// The C99 class search: a binary search over a factor of several levels, none over a factor
// of one level (whose test reads row 0), the class count for a point of no class; another
// writer is refused.
TEST(DiscreteClassSelector, GeneratedClassSearch) {
  // Three levels times one level make three classes, and the highest input used is 3. Both numbers
  // reappear in the text expected below.
  std::unique_ptr<DiscreteClassSelector> s(
      DiscreteClassSelector::create({idx({0, 2}), idx({3})}, {rows(3, 2, {0, 1, 1, 1, 0, 2}), rows(1, 1, {4})}));
  m::testing::RecordingHRFWriter w;
  s->writeHRF(w);
  EXPECT_EQ("selects categoria index for the vector given", w.description);
  ASSERT_EQ(2u, w.arguments.size());
  EXPECT_EQ("discreteClassIndex", w.arguments[1].name);
  EXPECT_NE(std::string::npos, w.body.find("  for(left = 0, right = 3; (middle = (left + right) / 2) > left;) {"))
      << w.body;
  EXPECT_NE(std::string::npos, w.body.find("X[3 * incX] != pooled_discreteClass_1[0]")) << w.body;
  EXPECT_NE(std::string::npos, w.body.find("*discreteClassIndex = 3; /* invalid categoria signature */")) << w.body;
  // This bound would appear if a search were generated for the second factor as well; its single
  // row is compared directly instead.
  EXPECT_EQ(std::string::npos, w.body.find("right = 1;")) << w.body;
  m::testing::RecordingHRFWriter other("model", 5);
  EXPECT_THROW(s->writeHRF(other), ex::NotImplementedException);
}

}  // namespace
