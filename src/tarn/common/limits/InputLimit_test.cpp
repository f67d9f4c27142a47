// Boxes and ellipsoids: factories with their messages, containment against closed forms,
// equality and the hash, polynomial descriptions, and stored records read back through the
// input-limit registry.

#include "linalg/MatrixStorage.h"
#include "tarn/codegen/RecordingWriters.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/limits/InputLimit.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace model_domain {
namespace {

namespace ex = ::qv::toolbox::exception;
using testing::Bytes;
using testing::mat;
using testing::vec;

// Serves as the open side of a bound in boxes, and as the lower limit the polynomial tests expect
// where a constraint has only an upper side.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();



// With scale s on the diagonal, the ellipsoid built from this matrix about c is s * |x - c|^2 <=
// 1, a ball of radius 1/sqrt(s). A scale of 4 gives radius 0.5 and a factor with 2 on its
// diagonal.
linalg::Matrix identity(int64_t n, double scale = 1.0) {
  linalg::Matrix m(n, n, 0.0);
  for (int64_t i = 0; i < n; ++i) m(i, i) = scale;
  return m;
}

using LimitPtr = std::unique_ptr<InputLimit>;

// The factories hand ownership to the caller, so both helpers wrap the raw pointer at once and a
// failing assertion leaks nothing.
LimitPtr box(const linalg::Vector& lo, const linalg::Vector& hi) { return LimitPtr(InputLimit::createBox(lo, hi)); }
LimitPtr ellipsoid(const linalg::Vector& c, const linalg::Matrix& a) {
  return LimitPtr(InputLimit::createUnitEllipsoid(c, a));
}

// Catches only WrongArgumentException; an exception of another type leaves the function and fails
// the calling test. The text "<no error>" keeps a factory that succeeded apart from an exception
// that carries no message, which would give an empty string.
std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no error>";
}

// Input 0 arrives as (1, 0) and is stored as (0, 1). Input 2 has a NaN lower bound, so both its
// sides become infinite and its finite upper bound of 1 is dropped.
TEST(BoxInputLimit, FactoryOrdersBoundsAndFreesNaNInputs) {
  const auto b = box(vec({1, 5, kNaN, 0}), vec({0, 7, 1, kInf}));
  const auto& bx = dynamic_cast<const BoxInputLimit&>(*b);
  const double lo[] = {0, 5, -kInf, 0};
  const double hi[] = {1, 7, kInf, kInf};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lo[i], bx.lowerBounds()[i]) << i;
    EXPECT_EQ(hi[i], bx.upperBounds()[i]) << i;
  }
  EXPECT_EQ(4, b->sizeX());
  EXPECT_EQ("Unconformed bounds dimensionality: 3 != 2", messageOf([] { box(vec({0, 0, 0}), vec({1, 1})); }));
}

TEST(BoxInputLimit, ContainsWithInclusiveBoundsAndNaNComponents) {
  // Input 0 is closed on both sides, while input 1 has only an upper bound, so -1e300 is inside. A
  // NaN component passes its own test only: (NaN, 3) is still outside because 3 > 2.
  const auto b = box(vec({0, -kInf}), vec({1, 2}));
  struct Case {
    double x0, x1;
    bool inside;
  };
  const Case cases[] = {{0, 2, true},    {1, -1e300, true}, {0.5, 2.0000001, false}, {-1e-12, 0, false},
                        {kNaN, 0, true}, {kNaN, 3, false},  {5, kNaN, false},        {kNaN, kNaN, true}};
  for (const Case& c : cases) {
    // The filler 99 sits between the two components. With a stride of 2 it must be skipped; if it
    // were read as input 1 it would break the bound of 2 and turn the inside cases false.
    const double x[] = {c.x0, 99, c.x1};
    EXPECT_EQ(c.inside, b->contains(x, 2)) << c.x0 << " " << c.x1;
  }
  // With no inputs there is no component to read, so a null pointer is acceptable here and the
  // point counts as inside.
  EXPECT_TRUE(box(linalg::Vector(), linalg::Vector())->contains(nullptr, 1));
}

// Equal boxes must hash alike, but unequal ones may collide. The text hashed for the last box is
// lower {1, 6} less 1, giving 0 and 5, then upper {3, 7} less 3, giving 0 and 4. As each side's
// minimum is taken off, a box moved by a constant gives the same text, so isEqual has to decide.
TEST(BoxInputLimit, EqualityAndHash) {
  const auto a = box(vec({0, -kInf}), vec({1, 2}));
  // The same box with its bounds handed over in reverse; the factory's ordering makes it equal to
  // the first in value and in hash.
  const auto same = box(vec({1, 2}), vec({0, -kInf}));
  const auto other = box(vec({0, -kInf}), vec({1, 3}));
  EXPECT_TRUE(a->isEqual(*same));
  EXPECT_EQ(a->hash(), same->hash());
  EXPECT_FALSE(a->isEqual(*other));
  EXPECT_FALSE(a->isEqual(*box(vec({0}), vec({1}))));
  EXPECT_FALSE(a->isEqual(*ellipsoid(vec({0, 0}), identity(2))));
  // Stored boxes may hold NaN bounds: two NaN are the same bound.
  const BoxInputLimit n1(vec({kNaN}), vec({1})), n2(vec({kNaN}), vec({1})), n3(vec({0}), vec({1}));
  EXPECT_TRUE(n1.isEqual(n2));
  EXPECT_FALSE(n1.isEqual(n3));
  // The two zeros compare equal as numbers, so a bound of -0.0 is the same bound as 0.0.
  EXPECT_TRUE(BoxInputLimit(vec({-0.0}), vec({1})).isEqual(BoxInputLimit(vec({0.0}), vec({1}))));

  // 64-bit FNV-1a: its published values for the empty text and "a".
  EXPECT_EQ(0xcbf29ce484222325ULL, limitHash(""));
  EXPECT_EQ(0xaf63dc4c8601ec8cULL, limitHash("a"));
  // The text of a box: each bound less the minimum of its side, scientific, 6 digits.
  EXPECT_EQ(limitHash("0.000000e+005.000000e+000.000000e+004.000000e+00"), box(vec({1, 6}), vec({3, 7}))->hash());
}

TEST(BoxInputLimit, PolynomialDescriptionSkipsFreeInputs) {
  linalg::Matrix e, c;
  linalg::Vector lo, hi;
  linalg::IndexVector f;
  // Input 1 has no finite bound and yields no monomial, but it keeps its column in the exponents.
  // The three others each give one row with a single exponent 1, and the identity coefficients tie
  // constraint k to monomial k.
  box(vec({0, -kInf, 2, -kInf}), vec({1, kInf, 3, 4}))->polynomialConstraints(e, c, lo, hi, f);
  ASSERT_EQ(3, e.rows);
  ASSERT_EQ(4, e.cols);
  const int64_t constrained[] = {0, 2, 3};
  for (int64_t k = 0; k < 3; ++k)
    for (int64_t j = 0; j < 4; ++j) EXPECT_EQ(j == constrained[k] ? 1.0 : 0.0, e(k, j));
  ASSERT_EQ(3, c.rows);
  for (int64_t k = 0; k < 3; ++k)
    for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(k == j ? 1.0 : 0.0, c(k, j));
  EXPECT_EQ(-kInf, lo[2]);
  EXPECT_EQ(4, hi[2]);
  ASSERT_EQ(5, f.size);
  // Postfix order, where a number from 0 up names a constraint and -1 joins the two results before
  // it: 0 and 1 are joined first, then that result is joined with 2. Three constraints therefore
  // need two joins and five entries.
  const int64_t formula[] = {0, 1, -1, 2, -1};
  for (int64_t k = 0; k < 5; ++k) EXPECT_EQ(formula[k], f[k]);

  // The outputs still hold the previous description, so this also checks that a box without
  // constrained inputs empties them instead of leaving old values behind.
  box(vec({kNaN, -kInf}), vec({1, kInf}))->polynomialConstraints(e, c, lo, hi, f);
  EXPECT_EQ(0, e.rows);
  EXPECT_EQ(0, c.rows);
  EXPECT_EQ(0, lo.size);
  EXPECT_EQ(0, f.size);
}

TEST(BoxInputLimit, CodeConditions) {
  testing::RecordingHRFWriter writer;
  const auto b = box(vec({0, -kInf, 2, -kInf}), vec({1, kInf, kInf, 4}));
  // Input 1 is free and gives no term. Input 0 has two finite sides, input 2 only a lower and
  // input 3 only an upper, so each of the three term formats appears once.
  EXPECT_EQ(
      "((isnan(X[incX*0]) || (X[incX*0] >= 0. && X[incX*0] <= 1.)) && (isnan(X[incX*2]) || X[incX*2] >= 2.) && "
      "(isnan(X[incX*3]) || X[incX*3] <= 4.))",
      b->writeCCondition(writer, "X", "incX", "D0"));
  const auto one = box(vec({-kInf, -kInf, 2}), vec({kInf, kInf, 3}));
  // An empty stride text drops the multiplication from the index, and a single term is returned
  // without a second pair of parentheses.
  EXPECT_EQ("(isnan(X[2]) || (X[2] >= 2. && X[2] <= 3.))", one->writeCCondition(writer, "X", "", "D0"));
  std::ostringstream statements;
  // Octave counts from 1, so input 2 becomes row 3. Each bound column is repeated over the columns
  // of the matrix, one per tested point.
  EXPECT_EQ(
      "all((isnan(input([3,], :)) | ((input([3,], :) >= repmat([2.;], 1, size(input, 2))) & (input([3,], :) "
      "<= repmat([3.;], 1, size(input, 2))))), 1)",
      one->writeOctaveCondition(writer, "input", "D0", statements));
  // The box test is a single expression and leaves the stream for preparing statements untouched.
  EXPECT_EQ("", statements.str());
  const auto free = box(vec({kNaN}), vec({0}));
  EXPECT_EQ("1", free->writeCCondition(writer, "X", "incX", ""));
  EXPECT_EQ("true", free->writeOctaveCondition(writer, "X", "", statements));
}

TEST(EllipsoidInputLimit, ContainsAgainstTheQuadraticForm) {
  struct Case {
    linalg::Vector center;
    linalg::Matrix A;
    std::vector<double> x;
    bool inside;
  };
  // The expected flags follow from (x - c)^T A (x - c) compared with 1. For center 1 and A = 4, x
  // = 1.5 gives 4 * 0.25 = 1, still inside, and x = 1.6 gives 1.44. A NaN component adds no
  // distance, so (NaN, 0.9) gives 0.81. For the zero matrix, 1e-15 * 2e12 = 0.002 is inside and
  // 1e-15 * 1e16 = 10 is outside.
  const std::vector<Case> cases = {
      {vec({0, 0}), identity(2), {0.6, 0.8}, true},  // norm exactly 1
      {vec({0, 0}), identity(2), {0.6, 0.81}, false},
      {vec({0, 0}), identity(2), {kNaN, 0.9}, true},
      {vec({1, kNaN}), identity(2, 4), {1.5, 1000}, true},
      {vec({1, kNaN}), identity(2, 4), {1.6, 0}, false},
      {vec({0, 0}), mat(2, 2, {2, 1, 1, 2}), {0.5, 0.5}, false},                         // x^T A x = 1.5
      {vec({0, 0}), mat(2, 2, {2, 1, 1, 2}), {0.5, -0.5}, true},                         // 0.5
      {vec({0, 0, 0}), mat(3, 3, {1, 0, 0, 0, 4, 0, 0, 0, 9}), {0.5, 0.3, 0.2}, true},   // 0.97
      {vec({0, 0, 0}), mat(3, 3, {1, 0, 0, 0, 4, 0, 0, 0, 9}), {0.6, 0.3, 0.2}, false},  // 1.08
      {vec({1, 1, 1}), mat(3, 3, {2, 1, 0, 1, 2, 0, 0, 0, 1}), {1.5, 0.5, 1.5}, true},   // 0.75
      {vec({1, 1, 1}), mat(3, 3, {2, 1, 0, 1, 2, 0, 0, 0, 1}), {1.5, 1.5, 1.5}, false},  // 1.75
      // The zero matrix, regularised by 1e-15: extremely wide.
      {vec({0, 0}), linalg::Matrix(2, 2, 0.0), {1e6, 1e6}, true},
      {vec({0, 0}), linalg::Matrix(2, 2, 0.0), {1e8, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.inside, ellipsoid(c.center, c.A)->contains(c.x.data(), 1)) << c.x[0];

  // More than 64 inputs: 70 components of 0.1 give 0.7, of 0.13 give 1.183.
  const auto wide = ellipsoid(linalg::Vector(70, 0.0), identity(70));
  EXPECT_TRUE(wide->contains(std::vector<double>(70, 0.1).data(), 1));
  EXPECT_FALSE(wide->contains(std::vector<double>(70, 0.13).data(), 1));
  // Neither a NaN nor an infinite center component is finite, so no input takes part and even huge
  // components are inside.
  EXPECT_TRUE(ellipsoid(vec({kNaN, kInf}), identity(2))->contains(std::vector<double>{1e300, -1e300}.data(), 1));
}

TEST(EllipsoidInputLimit, FactoryChecksTheMatrix) {
  const std::string notPsd =
      "Invalid quadric limits specification: tha A matrix must be symmetric, positive semi-definite.";
  EXPECT_EQ("Invalid quadric limits specification: center point is 3 dimensional, the A matrix is 3-by-2 dimensional",
            messageOf([] {
              ellipsoid(vec({0, 0, 0}), linalg::Matrix(3, 2, 0.0));
            }));
  // Symmetry is checked with a tolerance: a difference of 1e-10 between the mirrored elements
  // passes, while the 0.1 of the next case is refused.
  EXPECT_EQ("<no error>", messageOf([] { ellipsoid(vec({0, 0}), mat(2, 2, {2, 1, 1 + 1e-10, 2})); }));
  EXPECT_EQ(notPsd, messageOf([] { ellipsoid(vec({0, 0}), mat(2, 2, {2, 1, 1.1, 2})); }));
  EXPECT_EQ(notPsd, messageOf([] { ellipsoid(vec({0, 0}), mat(2, 2, {-1, 0, 0, 1})); }));
  EXPECT_EQ(notPsd, messageOf([] { ellipsoid(vec({0, 0}), mat(2, 2, {1, kNaN, 0, 1})); }));
  // Symmetric with a positive diagonal, yet its eigenvalues are 4 and -2, so looking at the
  // diagonal alone would not reveal it.
  EXPECT_EQ(notPsd, messageOf([] { ellipsoid(vec({0, 0}), mat(2, 2, {1, 3, 3, 1})); }));  // indefinite
  // A NaN in the row and column of an input that takes no part is not read.
  EXPECT_EQ("<no error>", messageOf([] { ellipsoid(vec({0, kNaN}), mat(2, 2, {1, kNaN, kNaN, kNaN})); }));

  // The factor is upper triangular with U^T U = A on the constrained inputs.
  const auto e = ellipsoid(vec({0, kNaN, 0}), mat(3, 3, {4, 9, 2, 9, 9, 9, 2, 9, 5}));
  // Input 1 has no finite center, so its row and column of nines must not enter the factor. Over
  // inputs 0 and 2 the matrix is {4, 2; 2, 5}: 2 * 2 = 4, 2 * 1 = 2 and 1 * 1 + 2 * 2 = 5. The
  // factor keeps its full 3 x 3 size, with zeros for input 1.
  const linalg::Matrix& U = dynamic_cast<const EllipsoidInputLimit&>(*e).sqrtQ();
  EXPECT_DOUBLE_EQ(2.0, U(0, 0));
  EXPECT_DOUBLE_EQ(1.0, U(0, 2));
  EXPECT_DOUBLE_EQ(2.0, U(2, 2));
  EXPECT_EQ(0.0, U(2, 0));
  for (int64_t j = 0; j < 3; ++j) EXPECT_EQ(0.0, U(1, j));
}

// The hashed text starts with n = 2. The center {1, 2} less 1 gives 0 and 1, the first row's upper
// part {1, 0} less 0 gives 1 and 0, and the second row's {1} less 1 gives 0.
TEST(EllipsoidInputLimit, EqualityHashAndPolynomialDescription) {
  const auto a = ellipsoid(vec({1, 2}), identity(2));
  const auto b = ellipsoid(vec({1, 2}), identity(2));
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(*ellipsoid(vec({1, 2}), identity(2, 2))));
  EXPECT_FALSE(a->isEqual(*box(vec({1, 2}), vec({3, 4}))));
  // n, then the center less its minimum, then each row's upper part less its minimum.
  EXPECT_EQ(limitHash("20.000000e+001.000000e+001.000000e+000.000000e+000.000000e+00"), a->hash());

  linalg::Matrix e, c;
  linalg::Vector lo, hi;
  linalg::IndexVector f;
  a->polynomialConstraints(e, c, lo, hi, f);
  // x0, x1, the constant, x0^2, x1^2.
  const double exponents[5][2] = {{1, 0}, {0, 1}, {0, 0}, {2, 0}, {0, 2}};
  // Expands (x0 - 1)^2 + (x1 - 2)^2 to x0^2 - 2 x0 + x1^2 - 4 x1 + 5. The constant 5 stays among
  // the monomials, so the upper limit remains 1.
  const double coefficients[5] = {-2, -4, 5, 1, 1};
  ASSERT_EQ(5, e.rows);
  ASSERT_EQ(5, c.cols);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(exponents[k][0], e(k, 0));
    EXPECT_EQ(exponents[k][1], e(k, 1));
    EXPECT_DOUBLE_EQ(coefficients[k], c(0, k)) << k;
  }
  // The quadratic form cannot be negative, so its one constraint is left open below, and the
  // formula is just that constraint's number.
  EXPECT_EQ(-kInf, lo[0]);
  EXPECT_EQ(1.0, hi[0]);
  EXPECT_EQ(0, f[0]);

  // 2 x0^2 + 2 x0 x2 + 2 x2^2 about the origin; input 1 takes no part (NaN column).
  ellipsoid(vec({0, kNaN, 0}), mat(3, 3, {2, 0, 1, 0, 0, 0, 1, 0, 2}))->polynomialConstraints(e, c, lo, hi, f);
  // A center at the origin leaves no linear or constant monomials, only the two squares and the
  // product x0 x2.
  ASSERT_EQ(3, e.rows);
  const double quadratic[3][3] = {{2, kNaN, 0}, {0, kNaN, 2}, {1, kNaN, 1}};
  for (int k = 0; k < 3; ++k) {
    // The product's coefficient is 2 because the matrix holds 1 on either side of the diagonal.
    // The tolerance allows for rounding, since only the factor, with irrational elements here, is
    // kept.
    EXPECT_NEAR(2.0, c(0, k), 1e-14);
    for (int j = 0; j < 3; ++j) {
      if (j == 1)
        EXPECT_TRUE(std::isnan(e(k, j)));
      else
        EXPECT_EQ(quadratic[k][j], e(k, j));
    }
  }
  ellipsoid(vec({kNaN}), identity(1))->polynomialConstraints(e, c, lo, hi, f);
  EXPECT_EQ(0, e.rows);
  EXPECT_EQ(0, f.size);
}

TEST(EllipsoidInputLimit, CodeConditions) {
  testing::RecordingHRFWriter writer;
  EXPECT_EQ("1", ellipsoid(vec({kNaN, kNaN}), identity(2))->writeCCondition(writer, "X", "incX", "D0"));
  // One constrained input needs no distance function: the factor is sqrt(4) = 2, and the center 3
  // is written as a subtraction.
  EXPECT_EQ("(fabs(2. * (isnan(X[1*incX]) ? 0. : (X[1*incX]-3.))) <= 1.)",
            ellipsoid(vec({kNaN, 3}), identity(2, 4))->writeCCondition(writer, "X", "incX", "D0"));
  EXPECT_TRUE(writer.nested.empty());

  // Two inputs: a distance function ending with the hypot line; a zero center component
  // is the bare element.
  ellipsoid(vec({0, 1}), mat(2, 2, {4, 2, 2, 5}))->writeCCondition(writer, "X", "incX", "D1");
  // Stops the test before writer.nested[0] is read if no function was generated.
  ASSERT_EQ(1u, writer.nested.size());
  const std::string& two = writer.nested[0]->body;
  EXPECT_NE(std::string::npos, two.find("    (isnan(X[0*incX]) ? 0. : X[0*incX]),\n")) << two;
  // The matrix {4, 2; 2, 5} has the factor {2, 1; 0, 2}; each argument of hypot is one row of the
  // factor times Z.
  EXPECT_NE(std::string::npos, two.find("  return hypot(2.*Z[0]+1.*Z[1], 2.*Z[1]);\n")) << two;

  // Three inputs: the factor as the constant Q and a loop over its upper triangle.
  ellipsoid(vec({0, 0, 0}), identity(3))->writeCCondition(writer, "X", "incX", "D2");
  ASSERT_EQ(2u, writer.nested.size());
  EXPECT_NE(std::string::npos, writer.nested[1]->transcript().find("matrix Q 3x3"));
  EXPECT_NE(std::string::npos, writer.nested[1]->body.find("absxi += Q[i][j] * Z[j];"));

  std::ostringstream statements;
  // Must run before the statements are compared, as this call fills the stream. Input 1 has a NaN
  // center, so the rows taken are 1 and 3 in Octave's counting.
  EXPECT_EQ("(sum((D0_sqrtQ * D0_delta).^2, 1) <= 1.)",
            ellipsoid(vec({0, kNaN, 2}), identity(3))->writeOctaveCondition(writer, "input", "D0", statements));
  EXPECT_EQ(
      "D0_delta = input([1,3,], :) - repmat(D0_Mu, 1, size(input([1,3,], :), 2));\n"
      "D0_delta(isnan(D0_delta)) = 0.;\n",
      statements.str());
}

// Each limit is saved, then loaded through the base class, so the signature alone selects the
// concrete type. The set includes infinite bounds, a NaN center component and a box without
// inputs.
TEST(InputLimitStorage, RecordsReadBackThroughTheRegistry) {
  const std::vector<std::shared_ptr<InputLimit>> limits = {
      std::shared_ptr<InputLimit>(InputLimit::createBox(vec({0, -kInf, 2}), vec({1, kInf, 3}))),
      std::shared_ptr<InputLimit>(InputLimit::createUnitEllipsoid(vec({1, kNaN, 0}), identity(3, 2))),
      std::shared_ptr<InputLimit>(InputLimit::createBox(linalg::Vector(), linalg::Vector())),
  };
  const char* signatures[] = {signatures::model_domain_BoxInputLimit_V1,
                              signatures::model_domain_EllipsoidInputLimit_V1,
                              signatures::model_domain_BoxInputLimit_V1};
  for (std::size_t k = 0; k < limits.size(); ++k) {
    Bytes bytes;
    limits[k]->save(testing::writer(bytes).get());
    // The record opens with the class signature.
    Bytes header;
    beginObjectSave(testing::writer(header).get(), signatures[k]);
    // Guards the comparison below, which reads header.size() bytes from the record without
    // checking its length.
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));

    auto in = testing::reader(bytes);
    const std::unique_ptr<InputLimit> loaded(ObjectLoader<InputLimit>::load(in.get()));
    EXPECT_EQ(typeid(*limits[k]), typeid(*loaded));
    EXPECT_TRUE(limits[k]->isEqual(*loaded)) << k;
    EXPECT_EQ(limits[k]->hash(), loaded->hash());
    // The reader must stop exactly at the end of the record; otherwise whatever is stored after a
    // limit would be read from the wrong place.
    EXPECT_EQ(bytes.size(), testing::position(in.get()));
  }
}

TEST(InputLimitStorage, InconsistentRecordsAreRefused) {
  // Builds a record by hand so that it can break the rules the constructors expect. A null matrix
  // or second vector is left out, which shortens the record.
  const auto record = [](const char* signature, const linalg::Vector& v, const linalg::Matrix* m,
                         const linalg::Vector* w) {
    Bytes bytes;
    auto out = testing::writer(bytes);
    beginObjectSave(out.get(), signature);
    linalg::saveVector(out.get(), v);
    if (m) linalg::saveMatrix(out.get(), *m);
    if (w) linalg::saveVector(out.get(), *w);
    return bytes;
  };
  const linalg::Vector three = vec({1, 2, 3});
  const linalg::Vector two = vec({1, 2});
  const linalg::Matrix square = identity(3);
  // Bounds of sizes 3 and 2, a center of size 2 with a 3 x 3 factor, and a box without its upper
  // bounds. The first two are readable piece by piece and only fail when the sizes are compared.
  const std::vector<Bytes> damaged = {
      record(signatures::model_domain_BoxInputLimit_V1, three, nullptr, &two),
      record(signatures::model_domain_EllipsoidInputLimit_V1, two, &square, nullptr),
      record(signatures::model_domain_BoxInputLimit_V1, three, nullptr, nullptr),  // ends early
  };
  for (const Bytes& bytes : damaged) {
    auto in = testing::reader(bytes);
    EXPECT_THROW(ObjectLoader<InputLimit>::load(in.get()), ex::IOStreamReadError);
  }
  Bytes unknown;
  beginObjectSave(testing::writer(unknown).get(), "{00000000-0000-0000-0000-000000000000}");
  // A signature unknown to the registry gives InvalidSignature, distinct from the
  // IOStreamReadError of a known class with a damaged body.
  EXPECT_THROW(ObjectLoader<InputLimit>::load(testing::reader(unknown).get()), ex::InvalidSignature);
}

}  // namespace
}  // namespace model_domain
}  // namespace model
}  // namespace k4core
}  // namespace qv
