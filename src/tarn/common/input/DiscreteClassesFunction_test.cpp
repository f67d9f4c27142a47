// The discrete-classes function: checks of create, the sorted signature table and the
// class search, values and derivatives in both modes, accuracy estimates and
// probabilities, the wrapper stacks chosen from the class models, the derived models and
// variable descriptions, and the stored versions.

#include "core/RawIO.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/input/DiscreteClassesFunction.h"
#include "tarn/common/input/FakeModelLoader.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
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
using DCF = DiscreteClassesFunction;
using testing::ivec;
using testing::mat;

// NaN compares unequal to itself, so the tests check for it with std::isnan and never with
// EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// n inputs, two outputs: f0 = c + sum (j + 1) x_j, f1 = c x_0. Counts the description
// queries; input descriptions have the given kind.
class AffineModel : public SomeFunction {
 public:
  // The constant c differs between the classes in most tests, so the values show which class model
  // has answered.
  AffineModel(int64_t inputs, double c, VariableVariability kind = VariableVariability::Constant)
      : inputs_(inputs), c_(c), kind_(kind) {}
  // Mutable because variableInfo is const; the test of the description fold reads it to see which
  // models were asked.
  mutable int infoCalls = 0;
  // A constant description carries c as its value, so models with equal c describe a variable
  // alike. A continuous one carries no values.
  VariableInfo variableInfo(VariableCausality cause, int64_t i) const override {
    ++infoCalls;
    VariableInfo info = VariableInfo::constant(cause, i, c_);
    info.variability = kind_;
    if (kind_ == VariableVariability::Continuous) info.values = linalg::Vector();
    return info;
  }
  int64_t sizeX() const override { return inputs_; }
  int64_t sizeF() const override { return 2; }
  // Values and derivatives are independent: either pointer may be null. With ld = 4, the
  // derivative of f1 by x_0 is at g[4] in F-major order and at g[1] in X-major order.
  bool calc(const double* x, int64_t incx, double* f, int64_t incf, double* g, int64_t ld,
            GradientOutputOrder order) const override {
    if (f) {
      f[0] = c_;
      for (int64_t j = 0; j < inputs_; ++j) f[0] += static_cast<double>(j + 1) * x[j * incx];
      // With no inputs x is not read and f1 is just c.
      f[incf] = inputs_ ? c_ * x[0] : c_;
    }
    if (g)
      for (int64_t j = 0; j < inputs_; ++j) {
        (order == GradientFMajor ? g[j] : g[j * ld]) = static_cast<double>(j + 1);
        (order == GradientFMajor ? g[ld + j] : g[j * ld + 1]) = j == 0 ? c_ : 0.0;
      }
    return true;
  }
  void save(vex::qx::IFile*) const override {}
  SomeFunction* clone() const override { return new AffineModel(inputs_, c_, kind_); }
  std::string writeHRF(HRFWriter&) const override { return ""; }

 private:
  int64_t inputs_;
  double c_;
  VariableVariability kind_;
};

// One model per offset, in the given order, so offset number i belongs to signature row i of the
// table passed to create.
DCF::Models affine(int64_t inputs, std::initializer_list<double> offsets) {
  DCF::Models m;
  for (const double c : offsets) m.push_back(std::make_shared<AffineModel>(inputs, c));
  return m;
}

// Gives the text of the refusal, or "accepted". The created function is freed at once, and an
// exception of another type is not caught here and fails the test.
std::string createError(DCF::ModeOfOperation mode, const linalg::IndexVector& list, const linalg::Matrix& table,
                        const DCF::Models& models) {
  try {
    std::unique_ptr<DCF>(DCF::create(mode, list, table, models));
  } catch (const ex::WrongArgumentException& e) {
    return e.what();
  }
  return "accepted";
}

TEST(DiscreteClassesFunction, CreateRefusesInconsistentArguments) {
  const auto two = affine(2, {1, 2});
  DCF::Models withNull = two;
  withNull[1] = nullptr;
  DCF::Models sizes = two;
  sizes[1] = std::make_shared<AffineModel>(3, 0);
  struct Case {
    // An int rather than the enumeration, so that the table can hold the invalid mode 2.
    int mode;
    std::vector<int64_t> list;
    linalg::Matrix table;
    DCF::Models models;
    const char* message;
  };
  // The class models take two inputs. In mode 0 one categorical input adds to them, so index 3
  // lies outside [0, 3); in mode 1 the models already see everything and the bound is 2. The last
  // case shows that the basic arguments are accepted when nothing is wrong with them.
  const Case cases[] = {
      {2, {1}, mat(2, 1, {0, 1}), two, "Invalid or unknown 'mode of operation' indicator is given!"},
      {0, {}, mat(2, 1, {0, 1}), two, "No categories given!"},
      {0, {1}, linalg::Matrix(0, 1), {}, "No categories given!"},
      {0, {1, 1}, mat(2, 2, {0, 1, 2, 3}), two, "The categorical variables vector given contains duplicated values."},
      {0,
       {1, 2},
       mat(2, 1, {0, 1}),
       two,
       "The number of categorical variables does not conform length of the categories signatures: 2 != 1"},
      {0, {1}, mat(3, 1, {0, 1, 2}), two, "The number of categories does not conform the number of models: 3 != 2"},
      {0, {1}, mat(2, 1, {0, 1.5}), withNull, "NULL pointer to the categoria [x_1=1.5] model given."},
      {0, {3}, mat(2, 1, {0, 1}), two, "Invalid categorical variable index: 3 is out of valid [0, 3) range."},
      {1, {2}, mat(2, 1, {0, 1}), two, "Invalid categorical variable index: 2 is out of valid [0, 2) range."},
      {0, {1}, mat(2, 1, {0, 1}), sizes, "Models for categoria [x_1=0] and [x_1=1] have different input size: 2 != 3"},
      {0, {1}, mat(2, 1, {0, 1}), two, "accepted"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, createError(static_cast<DCF::ModeOfOperation>(c.mode), ivec(c.list), c.table, c.models));
  EXPECT_EQ("[x_1=2, x_4=0.5]", DCF::signatureToString(ivec({1, 4}), std::vector<double>{2, 0.5}.data()));
}

TEST(DiscreteClassesFunction, SignaturesAreSortedAndSearchedInOneOrder) {
  // Inputs (5, 2) with rows (50, 20) and (10, 30): stored as (2, 5), rows (20, 50), (30, 10).
  const auto models = affine(4, {1, 2});
  // Four variable and two categorical inputs make the six elements of x below. Sorting the columns
  // turns the rows into (20, 50) and (30, 10), which are in order already, so the models keep
  // their places.
  const std::unique_ptr<DCF> f(DCF::create(DCF::VariableInputsOnly, ivec({5, 2}), mat(2, 2, {50, 20, 10, 30}), models));
  EXPECT_EQ((std::vector<int64_t>{2, 5}), (std::vector<int64_t>{f->categoricalInputs()[0], f->categoricalInputs()[1]}));
  EXPECT_EQ(20, f->signatures()(0, 0));
  EXPECT_EQ(50, f->signatures()(0, 1));
  EXPECT_EQ(30, f->signatures()(1, 0));
  EXPECT_EQ(models[1], f->classModels()[1]);
  double x[6] = {0, 0, 30, 0, 0, 10};
  EXPECT_EQ(1, f->findClass(x, 1));
  EXPECT_EQ(models[1].get(), f->findClassModel(x, 1));
  // Input 2 still equals 30 but input 5 no longer equals 10. A partial match is no match, and the
  // result is the number of classes, 2.
  x[5] = 11;
  EXPECT_EQ(2, f->findClass(x, 1));
  EXPECT_EQ(nullptr, f->findClassModel(x, 1));

  // Equal rows stay in their order; the later one takes the point. NaN rows sort last and
  // leave the search over the others intact.
  const auto five = affine(1, {0, 1, 2, 3, 4});
  // The sorted values are 1, 2, 2, NaN, NaN, taken from the given rows 2, 1, 3, 0, 4. The checks
  // on classModels confirm that the models moved with their rows.
  const std::unique_ptr<DCF> g(DCF::create(DCF::VariableInputsOnly, ivec({0}), mat(5, 1, {kNaN, 2, 1, 2, kNaN}), five));
  EXPECT_EQ(1, g->signatures()(0, 0));
  EXPECT_EQ(2, g->signatures()(1, 0));
  EXPECT_TRUE(std::isnan(g->signatures()(3, 0)));
  EXPECT_EQ(five[2], g->classModels()[0]);
  EXPECT_EQ(five[1], g->classModels()[1]);
  EXPECT_EQ(five[3], g->classModels()[2]);
  EXPECT_EQ(five[0], g->classModels()[3]);
  for (const double v : {1.0, 2.0, 3.0, kNaN}) {
    double p[2] = {v, 0.5};
    // Value 2 gives the later equal row, index 2. Value 3 falls between the numbers and the NaN
    // rows, and NaN equals no row, so both give 5, the number of classes.
    const int64_t expected = v == 1.0 ? 0 : v == 2.0 ? 2 : 5;
    EXPECT_EQ(expected, g->findClass(p, 1)) << v;
  }
  // One class: every point is compared with that row only.
  const std::unique_ptr<DCF> one(DCF::create(DCF::AllInputs, ivec({1}), mat(1, 1, {7}), affine(2, {1})));
  // In mode 1 the models take both inputs, so the point has two elements although one of them is
  // categorical.
  double a[2] = {0.5, 7}, b[2] = {0.5, 8}, out[2];
  EXPECT_TRUE(one->calc(a, 1, out, 1, nullptr, 0, GradientFMajor));
  EXPECT_FALSE(one->calc(b, 1, out, 1, nullptr, 0, GradientFMajor));
  EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
}

TEST(DiscreteClassesFunction, VariableInputsReachTheClassModelsAndGradientsSpread) {
  // Inputs 0..3, categorical (1, 2): class models see (x0, x3).
  const std::unique_ptr<DCF> f(
      DCF::create(DCF::VariableInputsOnly, ivec({2, 1}), mat(2, 2, {0, 1, 1, 1}), affine(2, {10, 20})));
  // Two variable inputs of the class models plus two categorical ones.
  EXPECT_EQ(4, f->sizeX());
  EXPECT_EQ((std::vector<int64_t>{0, 3}), (std::vector<int64_t>{f->variableInputs()[0], f->variableInputs()[1]}));
  const double x[8] = {0.5, 0, 1, 0, 1, 0, -2, 0};  // stride 2: (0.5, 1, 1, -2)
  for (const GradientOutputOrder order : {GradientFMajor, GradientXMajor}) {
    double v[2], g[4 * 4];
    // The filler 99 would show up in the checks below if a derivative were left unset. Sixteen
    // elements cover both orders: two rows of four are used in F-major order, four rows of four in
    // X-major order.
    std::fill(g, g + 16, 99.0);
    ASSERT_TRUE(f->calc(x, 2, v, 1, g, 4, order));
    // Signature (x1, x2) = (1, 1): the second class, c = 20.
    EXPECT_EQ(20 + 0.5 + 2 * -2.0, v[0]);
    // The second class has c = 20 and its first input is x0 = 0.5. With stride 2 the zeros between
    // the elements must not be read as inputs.
    EXPECT_EQ(20 * 0.5, v[1]);
    // Reads the derivative of output i by input j in either order, so that one set of expectations
    // covers both.
    const auto at = [&](int i, int j) { return order == GradientFMajor ? g[i * 4 + j] : g[j * 4 + i]; };
    EXPECT_EQ(1, at(0, 0));
    EXPECT_EQ(2, at(0, 3));
    EXPECT_EQ(20, at(1, 0));
    EXPECT_EQ(0, at(1, 3));
    for (int i = 0; i < 2; ++i)
      for (int j = 1; j <= 2; ++j) EXPECT_TRUE(std::isnan(at(i, j))) << i << "," << j;
  }
  // In mode 1 the class models see every input; derivatives by categorical inputs are NaN.
  const std::unique_ptr<DCF> all(DCF::create(DCF::AllInputs, ivec({1}), mat(1, 1, {1}), affine(4, {3})));
  double v[2], g[2 * 4];
  ASSERT_TRUE(all->calc(x, 2, v, 1, g, 4, GradientFMajor));
  EXPECT_EQ(3 + 0.5 + 2 * 1 + 3 * 1 + 4 * -2.0, v[0]);
  EXPECT_EQ(1, g[0]);
  EXPECT_TRUE(std::isnan(g[1]));
  EXPECT_EQ(3, g[2]);
  // The class model itself gives 0 for this derivative, so the NaN shows that it was overwritten
  // after the call.
  EXPECT_TRUE(std::isnan(g[4 + 1]));
  // A point of no class: NaN everywhere and false.
  const double outside[4] = {0, 5, 5, 0};
  std::fill(g, g + 8, 1.0);
  // Neither signature, (1, 0) or (1, 1), equals (5, 5). All eight derivatives become NaN,
  // including those by variable inputs.
  EXPECT_FALSE(f->calc(outside, 1, v, 1, g, 4, GradientFMajor));
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isnan(g[k]));
  EXPECT_THROW(f->calc(nullptr, 1, v, 1, nullptr, 0, GradientFMajor), ex::NullPointerException);
}

// Caps is a set of capability bits that selects the interfaces of the fake. Each call makes a log
// of its own, so calls to one class model can be counted apart from the others.
template <unsigned Caps>
std::shared_ptr<SomeFunction> fake(testing::FakeSettings s = {}, std::vector<double> params = {2.0, 3.0}) {
  return std::make_shared<testing::FakeModel<Caps>>(std::make_shared<testing::FakeLog>(), s, params);
}

// Input 1 is the categorical one and its value i selects class model i. The rows are ascending as
// built, so the models stay in the given order.
std::unique_ptr<DCF> overModels(const DCF::Models& models, DCF::ModeOfOperation mode = DCF::VariableInputsOnly) {
  linalg::Matrix table(static_cast<int64_t>(models.size()), 1);
  for (int64_t i = 0; i < table.rows; ++i) table(i, 0) = static_cast<double>(i);
  return std::unique_ptr<DCF>(DCF::create(mode, ivec({1}), table, models));
}

// Collects as bits the interfaces that can be reached by dynamic_cast. The bit 128 stands for an
// interface that none of the expectations below contains, so offering it would fail each case.
unsigned offered(const SomeFunction& f) {
  using namespace testing;
  return (dynamic_cast<const StaticallySmoothableFunction*>(&f) ? unsigned(kSmooth) : 0u) |
         (dynamic_cast<const SomeFunctionHessian*>(&f) ? unsigned(kHessian) : 0u) |
         (dynamic_cast<const SomeFunctionWithErrorPrediction*>(&f) ? unsigned(kErrors) : 0u) |
         (dynamic_cast<const SomeFunctionTunableParameters*>(&f) ? unsigned(kTunable) : 0u) |
         (dynamic_cast<const AlienableFunction*>(&f) ? unsigned(kAlien) : 0u) |
         (dynamic_cast<const DissolvableFunction*>(&f) ? unsigned(kDissolve) : 0u) |
         (dynamic_cast<const ProbabilisticFunction*>(&f) ? unsigned(kProbabilities) : 0u) |
         (dynamic_cast<const TrainingSampleExtractor*>(&f) ? 128u : 0u);
}

TEST(DiscreteClassesFunction, StackOffersWhatTheClassModelsOfferTogether) {
  using namespace testing;
  // Error prediction is offered only for class models that agree. These settings break the
  // agreement in two ways: by the number of predictors and by their flags.
  FakeSettings two;
  two.predictors = 2;
  FakeSettings single;
  single.predictorFlags = 0;
  // Hessians and tunable parameters are missing here: the stack does not offer them even when
  // every class model does.
  const unsigned five = kSmooth | kErrors | kAlien | kDissolve | kProbabilities;
  struct Case {
    DCF::Models models;
    unsigned expected;
  };
  // Smoothing needs just one class model that has it, while export, decomposition and
  // probabilities need all of them. Models without error prediction do not disturb the agreement
  // of those that have it.
  const Case cases[] = {
      {{fake<0>(), fake<0>()}, 0},
      {{fake<kAll>(), fake<kAll>()}, five},
      {{fake<kSmooth>(), fake<0>(), fake<0>()}, kSmooth},
      {{fake<kAlien | kDissolve | kProbabilities>(), fake<kDissolve | kProbabilities>()}, kDissolve | kProbabilities},
      {{fake<kAlien | kDissolve>(), fake<kAlien>()}, kAlien},
      {{fake<0>(), fake<kErrors>(), fake<0>(), fake<kErrors>()}, kErrors},
      {{fake<kErrors>(), fake<kErrors>(single)}, 0},
      {{fake<kErrors>(two), fake<kErrors>()}, 0},
      {{fake<kHessian | kTunable>(), fake<kHessian | kTunable>()}, 0},
  };
  for (std::size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    const auto f = overModels(cases[k].models);
    EXPECT_EQ(cases[k].expected, offered(*f)) << k;
    // A clone must come back inside the same wrapper stack, not as the bare function.
    const auto copy = std::unique_ptr<SomeFunction>(f->clone());
    EXPECT_EQ(cases[k].expected, offered(*copy)) << k;
  }
  const auto f = overModels({fake<kErrors>(), fake<kErrors>()});
  const auto& errors = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f);
  EXPECT_EQ(1u, errors.size());
  // There is a single predictor, and the index does not change which object is returned.
  EXPECT_EQ(&errors.getErrorPredictor(0), &errors.getErrorPredictor(7));
  EXPECT_EQ(2, errors.getErrorPredictor(0).sizeF());
  // The three inputs of the class models and the categorical one.
  EXPECT_EQ(4, errors.getErrorPredictor(0).sizeX());
}

TEST(DiscreteClassesFunction, AccuracyEstimatesAndProbabilitiesComeFromTheClassModel) {
  using namespace testing;
  // Kept in a variable so that the log of this class model can be read after the calls through the
  // function.
  auto withErrors = fake<kErrors | kProbabilities>();
  const auto f = overModels({withErrors, fake<kProbabilities>()});
  FakeLog& log = dynamic_cast<FakeModel<kErrors | kProbabilities>&>(*withErrors).log();
  const auto& predictor = dynamic_cast<const SomeFunctionWithErrorPrediction&>(*f).getErrorPredictor(0);
  EXPECT_EQ("fake predictor", predictor.info().name());
  EXPECT_EQ(ErrorPredictorInfo::kPerOutputEstimates, predictor.info().flags());
  // Input 1 is categorical: class 0 at x1 = 0, class 1 (no predictor) at x1 = 1.
  double x[4] = {1, 0, 2, 3};
  double e[2], g[2 * 4];
  // At x1 = 0 the estimate comes from the predictor of class 0, and its derivatives are spread
  // like those of the function, with NaN at the categorical input 1.
  predictor.calc(x, 1, e, 1, g, 4, GradientFMajor);
  EXPECT_EQ(0.5, e[0]);
  EXPECT_EQ(1.0, e[1]);
  EXPECT_EQ(7, g[0]);
  EXPECT_TRUE(std::isnan(g[1]));
  EXPECT_EQ(7, g[2]);
  EXPECT_EQ(7, g[4 + 3]);
  x[1] = 1;
  // Class 1 has no predictor, so the result is NaN. In X-major order with ld = 2, g[7] is the last
  // of the eight derivatives.
  predictor.calc(x, 1, e, 1, g, 2, GradientXMajor);
  EXPECT_TRUE(std::isnan(e[0]) && std::isnan(e[1]) && std::isnan(g[0]) && std::isnan(g[7]));
  // Only the first call has reached the predictor of class 0.
  EXPECT_EQ(1, log.predictorCalls);

  const auto& p = dynamic_cast<const ProbabilisticFunction&>(*f);
  EXPECT_EQ(5, p.totalSizeP());
  EXPECT_EQ(3, p.sizeP(1));
  // Back to class 0, the one whose log is watched.
  x[1] = 0;
  double prob[5];
  p.estimateProbabilities(1, x, 1, prob, 1, nullptr, 0, GradientFMajor);
  // The form with an output index and the form for all outputs must each be passed on to the
  // matching form of the class model; the log tells them apart by slot 3 and slot 4.
  EXPECT_EQ(3, log.lastProbabilitySlot);
  EXPECT_EQ(1, log.lastProbabilityOutput);
  p.estimateProbabilities(x, 1, prob, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(4, log.lastProbabilitySlot);
  EXPECT_DOUBLE_EQ(0.5, prob[4]);
  // No signature equals 5, so the probabilities are NaN from the first to the last.
  x[1] = 5;
  p.estimateProbabilities(x, 1, prob, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(prob[0]) && std::isnan(prob[4]));

  // Flags are those all predicting class models share.
  const auto mixed = overModels({fake<kErrors>(), fake<0>()});
  EXPECT_EQ(1, mixed->errorPredictorFlags());
  // The members are called on the class itself here. The wrapper stack does not offer these
  // interfaces for such class models, and the plain members refuse the call.
  EXPECT_THROW(overModels({fake<0>()})->errorPredictorFlags(), ex::WrongUsageException);
  const double inClass0[4] = {1, 0, 2, 3};
  EXPECT_THROW(overModels({fake<0>()})->estimateProbabilities(inClass0, 1, prob, 1, nullptr, 0, GradientFMajor),
               ex::WrongUsageException);
}

// Records the smoothing factors it is handed.
class SmoothRecorder : public testing::FakeModel<testing::kSmooth> {
 public:
  // The list belongs to the test and is shared by every recorder made from this one, so factors
  // given to any of them end up in one place.
  explicit SmoothRecorder(std::shared_ptr<std::vector<linalg::Matrix>> seen) : seen_(std::move(seen)) {}
  SomeFunction* createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const override {
    // Factors in input-major order are expected here only as a single row or column.
    EXPECT_TRUE(outputMajor || factors.rows == 1 || factors.cols == 1);
    // A copy of its own, so the record does not depend on what happens to the caller's matrix
    // afterwards.
    seen_->push_back(factors.clone());
    return new SmoothRecorder(seen_);
  }
  // Overridden because the base class would not carry the list into the copy.
  SomeFunction* clone() const override { return new SmoothRecorder(seen_); }

 private:
  std::shared_ptr<std::vector<linalg::Matrix>> seen_;
};

TEST(DiscreteClassesFunction, DerivedModelsApplyTheClassModelsOwnOperations) {
  using namespace testing;
  const auto seen = std::make_shared<std::vector<linalg::Matrix>>();
  auto plain = fake<0>();
  const auto f = overModels({std::make_shared<SmoothRecorder>(seen), plain});
  const auto& smooth = dynamic_cast<const StaticallySmoothableFunction&>(*f);
  // Input-major, one row per input of four (input 1 categorical), two outputs.
  const linalg::Matrix factors = mat(4, 2, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8});
  const std::unique_ptr<SomeFunction> s(smooth.createSmoothClone(factors, false));
  ASSERT_TRUE(s);
  // Of the two class models only the recorder can be smoothed; the other one is taken over as it
  // is.
  ASSERT_EQ(1u, seen->size());
  const linalg::Matrix& passed = seen->back();
  ASSERT_EQ(2, passed.rows);
  ASSERT_EQ(3, passed.cols);
  EXPECT_EQ(0.1, passed(0, 0));
  EXPECT_EQ(0.5, passed(0, 1));
  EXPECT_EQ(0.7, passed(0, 2));
  EXPECT_EQ(0.8, passed(1, 2));
  EXPECT_EQ(plain, dynamic_cast<const DCF&>(*s).classModels()[1]) << "shared, not copied";
  // One factor for every input passes unchanged.
  std::unique_ptr<SomeFunction>(smooth.createSmoothClone(mat(1, 2, {0.25, 0.5}), false));
  EXPECT_EQ(1, seen->back().rows);
  EXPECT_EQ(0.5, seen->back()(0, 1));
  // Three rows fit neither form: one row for all inputs, or one for each of the four.
  EXPECT_THROW(smooth.createSmoothClone(mat(3, 2, {}), false), ex::WrongArgumentException);
  // Mode 1: the class models take every input and get the factors of every input.
  const auto seen1 = std::make_shared<std::vector<linalg::Matrix>>();
  DCF::Models full = {std::make_shared<SmoothRecorder>(seen1)};
  const std::unique_ptr<DCF> g(DCF::create(DCF::AllInputs, ivec({1}), mat(1, 1, {0}), full));
  const linalg::Matrix perInput = mat(2, 3, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  EXPECT_TRUE(std::unique_ptr<SomeFunction>(
      dynamic_cast<const StaticallySmoothableFunction&>(*g).createSmoothClone(perInput, true)));
  // All three columns arrive. In mode 0 the column of the categorical input would be gone.
  EXPECT_EQ(3, seen1->back().cols);

  // Unlike a smooth clone, the function without smoothing shares no class model with its source,
  // not even one that had nothing to strip.
  const std::unique_ptr<SomeFunction> stripped(smooth.stripSmoothingInterface());
  EXPECT_NE(plain, dynamic_cast<const DCF&>(*stripped).classModels()[1]) << "copied";
  EXPECT_EQ(0u, offered(*stripped));
  EXPECT_FALSE(smooth.isSmoothed());

  const auto e = overModels({fake<kErrors | kAlien>(), fake<kAlien>()});
  const std::unique_ptr<SomeFunction> removed(
      dynamic_cast<const SomeFunctionWithErrorPrediction&>(*e).removeErrorPrediction());
  // Export remains because both class models still offer it after the removal.
  EXPECT_EQ(kAlien, offered(*removed));

  const auto d = overModels({fake<kDissolve>(), fake<kDissolve>()});
  // Output 1 is asked for twice, and each request gives a part of its own, so three parts come
  // back.
  const auto parts = dynamic_cast<const DissolvableFunction&>(*d).decomposeModelOutputs({1, 0, 1}, false);
  ASSERT_EQ(3u, parts.size());
  for (const auto& part : parts) {
    const auto& dcf = dynamic_cast<const DCF&>(*part);
    // Compares the handles of the data, not the elements: parts must not hold copies of the
    // signatures.
    EXPECT_EQ(d->signatures().data, dcf.signatures().data) << "the table is shared";
    EXPECT_EQ(0u, offered(*part));
  }
  EXPECT_THROW(overModels({fake<kDissolve>(), fake<0>()})->decomposeModelOutputs({0}, false), ex::FeatureNotSupported);

  // A clone does not share its class models with the source, in contrast to the derived functions
  // that take over unchanged ones.
  const std::unique_ptr<SomeFunction> copy(d->clone());
  EXPECT_NE(d->classModels()[0], dynamic_cast<const DCF&>(*copy).classModels()[0]);
}

TEST(DiscreteClassesFunction, VariablesAreDescribedFromTheTableAndTheClassModels) {
  // The rows 2, 1, 2 contain a repeated level, which must appear only once, and in ascending
  // order, in the description.
  const std::unique_ptr<DCF> f(
      DCF::create(DCF::VariableInputsOnly, ivec({1}), mat(3, 1, {2, 1, 2}), affine(2, {4, 4, 4})));
  const auto cat = f->variableInfo(SomeFunction::VariableCausality::Input, 1);
  EXPECT_EQ(SomeFunction::VariableVariability::Enumeration, cat.variability);
  EXPECT_EQ((std::vector<double>{1, 2}), testing::values(cat.values));
  // Input 2 is input 1 of the class models, because input 1 of the function is categorical. The
  // description must carry the outer index, 2. All three models describe the variable by the same
  // constant 4, so it stays constant.
  const auto var = f->variableInfo(SomeFunction::VariableCausality::Input, 2);
  EXPECT_EQ(2, var.index);
  EXPECT_EQ(SomeFunction::VariableVariability::Constant, var.variability);
  EXPECT_EQ(4, var.values[0]);
  // The fold stops at the first continuous description.
  DCF::Models models;
  for (int k = 0; k < 3; ++k)
    models.push_back(std::make_shared<AffineModel>(2, 1, SomeFunction::VariableVariability::Continuous));
  const std::unique_ptr<DCF> g(DCF::create(DCF::VariableInputsOnly, ivec({0}), mat(3, 1, {0, 1, 2}), models));
  EXPECT_EQ(SomeFunction::VariableVariability::Continuous,
            g->variableInfo(SomeFunction::VariableCausality::Output, 1).variability);
  // The first description settles the result, so the last model is not asked at all.
  EXPECT_EQ(1, dynamic_cast<const AffineModel&>(*models[0]).infoCalls);
  EXPECT_EQ(0, dynamic_cast<const AffineModel&>(*models[2]).infoCalls);
  // Two variable inputs and one categorical make three, so index 3 is the first one out of range.
  EXPECT_THROW(g->variableInfo(SomeFunction::VariableCausality::Input, 3), ex::WrongArgumentException);
}

TEST(DiscreteClassesFunction, PublishesTheCategoricalInputsAndTheirClasses) {
  // Column 0 belongs to input 3 and column 1 to input 1. The levels are therefore {0, 1} for input
  // 3 and {4, 5} for input 1.
  const std::unique_ptr<DCF> f(
      DCF::create(DCF::VariableInputsOnly, ivec({3, 1}), mat(3, 2, {1, 5, 1, 4, 0, 4}), affine(2, {1, 2, 3})));
  const GeneralModelParameters* p = f->parametersCollection();
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->categoricalVariables);
  ASSERT_EQ(2u, p->categoricalVariables->size());
  EXPECT_EQ((std::vector<double>{4, 5}), testing::values(p->categoricalVariables->at(1)));
  EXPECT_EQ((std::vector<double>{0, 1}), testing::values(p->categoricalVariables->at(3)));
  // Two levels for each of two inputs allow four combinations, but the table has three: x1 = 5
  // with x3 = 0 is not a class.
  EXPECT_TRUE(p->inputConstraints) << "the classes of the table restrict the categorical inputs";
}

// The bytes of a stored function in the layout of version 1 (no mode).
testing::Bytes versionOneRecord(const linalg::IndexVector& list, const linalg::Matrix& table,
                                const DCF::Models& models) {
  // The list and the table are written just as given, without the sorting done by create. One
  // model follows for each row, and no separate count is written.
  testing::Bytes bytes;
  const auto out = testing::writer(bytes);
  beginObjectSave(out.get(), signatures::DiscreteClassesFunction_V1);
  vex::qx::PortableComPtr<vex::qx::IFile> smart;
  smart.attach(SmartFileStream::create(out.get()));
  smartSaveIndexVector(smart.get(), list, true);
  smartSaveMatrix(smart.get(), table, true);
  for (const auto& m : models) m->save(smart.get());
  return bytes;
}

TEST(DiscreteClassesFunction, EveryStoredVersionLoadsAndRoundTrips) {
  using namespace testing;
  // Each class model has different parameters, so a mix-up of classes in storage would change the
  // values compared below.
  const DCF::Models models = {fake<kAlien>({}, {1, 2}), fake<kAlien>({}, {3, 4}), fake<kAlien>({}, {5, 6})};
  // With the columns ordered as inputs (1, 2), the rows become (9, 1), (9, 0), (8, 1) and are
  // sorted to (8, 1), (9, 0), (9, 1).
  const std::unique_ptr<DCF> f(DCF::create(DCF::AllInputs, ivec({2, 1}), mat(3, 2, {1, 9, 0, 9, 1, 8}), models));
  Bytes bytes;
  f->save(writer(bytes).get());
  const std::unique_ptr<SomeFunction> loaded(SomeFunction::load(reader(bytes).get()));
  const auto& back = dynamic_cast<const DCF&>(*loaded);
  EXPECT_EQ(DCF::AllInputs, back.mode());
  EXPECT_EQ(kAlien, offered(back));
  ASSERT_EQ(3, back.signatures().rows);
  for (int64_t i = 0; i < 3; ++i)
    for (int64_t k = 0; k < 2; ++k) EXPECT_EQ(f->signatures()(i, k), back.signatures()(i, k));
  // Inputs 1 and 2 are 9 and 0, the middle one of the sorted signatures.
  const double x[3] = {0.5, 9, 0};
  double a[2], b[2];
  f->calc(x, 1, a, 1, nullptr, 0, GradientFMajor);
  back.calc(x, 1, b, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);

  // The rows are stored as 1, 0. The first signature being 0 after loading shows that reading
  // sorts the table too. A record without a mode is read as mode 0, which gives three variable
  // inputs and one categorical.
  const Bytes v1 = versionOneRecord(ivec({1}), mat(2, 1, {1, 0}), {fake<0>(), fake<kErrors>()});
  const std::unique_ptr<SomeFunction> old(SomeFunction::load(reader(v1).get()));
  const auto& first = dynamic_cast<const DCF&>(*old);
  EXPECT_EQ(DCF::VariableInputsOnly, first.mode());
  EXPECT_EQ(4, first.sizeX());
  EXPECT_EQ(0, first.signatures()(0, 0));
  EXPECT_EQ(kErrors, offered(first));

  // A record whose table names an input beyond the class models fails as a read error;
  // every cut record fails without allocating what it announces.
  const Bytes bad = versionOneRecord(ivec({7}), mat(1, 1, {1}), {fake<0>()});
  EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(reader(bad).get())), ex::IOStreamReadError);
  // Tries every fifth prefix, beginning with the empty one. The cut may fall into any part of the
  // record, so only the common base of the exceptions is expected.
  for (std::size_t n = 0; n < bytes.size(); n += 5) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(std::unique_ptr<SomeFunction>(SomeFunction::load(reader(cut).get())), ex::Exception) << n;
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
