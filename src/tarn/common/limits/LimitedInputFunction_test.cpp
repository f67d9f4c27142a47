// The limited-input function: the domain test by formula, NaN outside the domain, the
// checks of create and the joining of domains, clones, and stored records (with the checks
// the loader repeats on stored data).

#include "core/RawIO.h"
#include "tarn/common/layers/TestVectors.h"
#include "tarn/common/layers/FakeModels.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/limits/LimitedInputFunction.h"
#include "tarn/common/storage/SmartFileStream.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace {

using namespace testing;
using LIF = LimitedInputFunction;
using model_domain::InputLimit;
namespace ex = ::qv::toolbox::exception;

// Fake inner models are read back by their own loader.
const FunctionLoader fakeModelRegistration(kFakeModelSignature, &loadFakeModel);

// Infinite bounds leave an input of a box free; NaN serves below as a vector entry and as an input
// value.
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();



// Copies the indices so that assertions compare contents. Tests that want to show a shared buffer
// compare the data members instead.
std::vector<int64_t> values(const linalg::IndexVector& v) {
  std::vector<int64_t> r;
  for (int64_t i = 0; i < v.size; ++i) r.push_back(v[i]);
  return r;
}

// x0 in [lo, hi], the other inputs free.
std::shared_ptr<InputLimit> slab(double lo, double hi) {
  // Three bounds, because the fake models here take three inputs unless their settings say
  // otherwise.
  return std::shared_ptr<InputLimit>(InputLimit::createBox(vec({lo, -kInf, -kInf}), vec({hi, kInf, kInf})));
}

// A limit that counts how often it is asked.
class CountingLimit : public model_domain::BoxInputLimit {
 public:
  // Same domain as slab(0, 1). The counter is mutable because contains is const.
  CountingLimit() : BoxInputLimit(vec({0, -kInf, -kInf}), vec({1, kInf, kInf})) {}
  mutable int calls = 0;
  bool contains(const double* x, int64_t incx) const override {
    ++calls;
    return BoxInputLimit::contains(x, incx);
  }
};

// Hands the raw pointer from create to a unique_ptr, since the caller owns it. The defaults give
// no categorical inputs and joining by and.
std::unique_ptr<SomeFunction> make(const std::shared_ptr<SomeFunction>& inner, const LIF::Limits& limits,
                                   const linalg::IndexVector& formula,
                                   const linalg::IndexVector& categorical = linalg::IndexVector(),
                                   LIF::LogicalOperation op = LIF::And) {
  return std::unique_ptr<SomeFunction>(LIF::create(inner, op, limits, formula, categorical));
}

// The reference cast throws when the function is not a limited one, so a wrong type fails the test
// instead of giving a null pointer.
const LIF& asLimited(const std::unique_ptr<SomeFunction>& f) { return dynamic_cast<const LIF&>(*f); }

// Returns the message of a WrongArgumentException. Exceptions of unrelated types pass through and
// fail the test, and a call that throws nothing gives a text that matches no expected message.
std::string argumentMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const ex::WrongArgumentException& e) {
    return ex::attachedOrEmpty<ex::TagMessage>(e);
  }
  return "<no error>";
}

TEST(LimitedInputFunction, FormulaDecidesTheDomain) {
  // Limit 0: x0 in [0, 2]; limit 1: x0 in [1, 3].
  const LIF::Limits limits = {slab(0, 2), slab(1, 3)};
  struct Case {
    std::initializer_list<int64_t> formula;
    bool inside[4];  // x0 = -1, 0.5, 1.5, 2.5
  };
  // The four points fall in neither limit, in limit 0, in both, and in limit 1. For {0, 1, -3,
  // -1}, limit 0 and not limit 1, this leaves just x0 = 0.5: at 1.5 the negated limit 1 is false,
  // at 2.5 limit 0 is false.
  const Case cases[] = {
      {{0, 1, -2}, {false, true, true, true}},       {{0, 1, -1}, {false, false, true, false}},
      {{0, -3}, {true, false, false, true}},         {{0, 1, -1, -3}, {true, true, false, true}},
      {{0, 1, -3, -1}, {false, true, false, false}},
  };
  const double x0[] = {-1, 0.5, 1.5, 2.5};
  for (const Case& c : cases) {
    const auto f = make(std::make_shared<FakeModel<0>>(), limits, ivec(c.formula));
    for (int k = 0; k < 4; ++k) {
      const double x[] = {x0[k], 2, 3};
      EXPECT_EQ(c.inside[k], asLimited(f).isInsideDomain(x, 1)) << values(ivec(c.formula)).size() << " " << x0[k];
      double v[2];
      EXPECT_EQ(c.inside[k], f->calc(x, 1, v, 1, nullptr, 0, GradientFMajor));
      // Both outputs must be NaN exactly when the point is outside, in step with the result of
      // calc.
      EXPECT_EQ(!c.inside[k], std::isnan(v[0]) && std::isnan(v[1]));
    }
  }
}

TEST(LimitedInputFunction, EachLimitIsTestedOncePerPoint) {
  auto counting = std::make_shared<CountingLimit>();
  // The formula names the limit three times, yet one calc may ask it once. The outputs are null,
  // so the call does nothing but the domain test.
  const auto f = make(std::make_shared<FakeModel<0>>(), {counting}, ivec({0, 0, -1, 0, -2}));
  const double x[] = {0.5, 0, 0};
  EXPECT_TRUE(f->calc(x, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(1, counting->calls);
}

TEST(LimitedInputFunction, EarlyExitsAndAnEmptyProgram) {
  // Direct construction with a compiled program that stops early.
  const LIF::Limits limits = {slab(0, 1), slab(5, 6)};
  auto inner = std::make_shared<FakeModel<0>>();
  struct Case {
    std::initializer_list<int64_t> program;
    bool inside;  // for x0 = 0.5: limit 0 true, limit 1 false
  };
  // Limit 0 is true and limit 1 false here. {0, -4, 1, -1} stops inside before the and, which
  // would have given false; {1, -7, 0} stops outside before limit 0 could push true. In {1, -4, 0,
  // -3} the exit does not fire, since the top is false, and the negated limit 0 gives outside. An
  // empty program accepts the point.
  const Case cases[] = {{{0, -4, 1, -1}, true}, {{1, -5, 0, -2}, true},  {{0, -6, 0}, false},
                        {{1, -7, 0}, false},    {{1, -4, 0, -3}, false}, {{}, true}};
  const double x[] = {0.5, 0, 0};
  for (const Case& c : cases) {
    // Built directly because create drops early exits. The constructor checks nothing, so the
    // formula {0} may differ from the program, and the expected results follow the program.
    const LIF f(inner, limits, ivec({0}), ivec(c.program), linalg::IndexVector());
    EXPECT_EQ(c.inside, f.isInsideDomain(x, 1)) << values(ivec(c.program)).size();
  }
}

TEST(LimitedInputFunction, InsideTheInnerModelOutsideNaN) {
  auto log = std::make_shared<FakeLog>();
  const auto f = make(std::make_shared<FakeModel<kErrors>>(log, FakeSettings{1, 0}), {slab(0, 1)}, ivec({0}));
  const double in[] = {0.5, 2, 3};
  const double out[] = {1.5, 2, 3};
  // Written with a stride of 2, so the outputs land in v[0] and v[2], and the -1 entries show that
  // the gap is left alone.
  double v[4] = {0, -1, 0, -1};
  double g[8];
  EXPECT_TRUE(f->calc(in, 1, v, 2, g, 3, GradientFMajor));
  // The two outputs are 3 and 7 for this point. In the F-major gradient with ld 3, output 1 by
  // input 2 sits at 1 * 3 + 2 = 5.
  EXPECT_EQ(2 * 0.5 + 2, v[0]);
  EXPECT_EQ(0.5 * 2 + 3 + 3, v[2]);
  EXPECT_EQ(-1, v[1]);
  EXPECT_EQ(1.0, g[3 + 2]);

  // Outside: the gradient block by layout, rows ld apart; what lies between rows stays.
  struct Case {
    GradientOutputOrder order;
    int64_t ld, rows, cols;
  };
  // With ld 4 and 2 rows of 3, entries 0 to 2 and 4 to 6 become NaN while 3 and 7 stay. X-major
  // with ld 2 fills 0 to 5; with ld 3 it skips 2 and 5.
  for (const Case& c : {Case{GradientFMajor, 4, 2, 3}, Case{GradientXMajor, 2, 3, 2}, Case{GradientXMajor, 3, 3, 2}}) {
    std::fill(g, g + 8, -1.0);
    std::fill(v, v + 4, -1.0);
    EXPECT_FALSE(f->calc(out, 1, v, 2, g, c.ld, c.order));
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[2]));
    EXPECT_EQ(-1, v[1]);
    for (int64_t k = 0; k < 8; ++k) {
      const bool inBlock = k / c.ld < c.rows && k % c.ld < c.cols;
      EXPECT_EQ(inBlock, std::isnan(g[k])) << c.order << " " << c.ld << " " << k;
    }
  }
  EXPECT_FALSE(f->calc(out, 1, nullptr, 1, nullptr, 0, GradientFMajor)) << "the domain is tested without outputs";
  // The single count comes from the first call, inside the domain; the four calls outside added
  // none.
  EXPECT_EQ(1, log->calcCalls) << "the inner model is not asked outside";

  // One estimate when the inner predictor gives one for all outputs.
  double e[2] = {-1, -1};
  // Only e[0] may be written; the -1 in e[1] shows that the fill follows the number of estimates,
  // not the two outputs.
  asLimited(f).errorPrediction(out, 1, e, 1, nullptr, 0, GradientFMajor);
  EXPECT_TRUE(std::isnan(e[0]));
  EXPECT_EQ(-1, e[1]);

  try {
    // The null check must come before the domain test, which would read the point.
    f->calc(nullptr, 1, v, 1, nullptr, 0, GradientFMajor);
    ADD_FAILURE();
  } catch (const ex::NullPointerException& err) {
    EXPECT_EQ("NULL pointer to the input vector given.", ex::attachedOrEmpty<ex::TagMessage>(err));
  }
}

TEST(LimitedInputFunctionCreate, ChecksItsArgumentsInOrder) {
  auto inner = std::make_shared<FakeModel<0>>();
  const LIF::Limits one = {slab(0, 1)};
  // Two bounds against the three inputs of the model.
  const auto wrongSize = std::shared_ptr<InputLimit>(InputLimit::createBox(vec({0, 0}), vec({1, 1})));
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // The bad categorical list comes with no limits, so that check runs before the shortcut for an
  // empty list, and its message shows the indices as given, unsorted. Among the formulas, {0, 1}
  // leaves two values on the stack, {-1} lacks operands, {} leaves no value, {1} names a limit
  // that is not there and -8 is no known code. The value -3 is Not, which cannot join two domains.
  const Case cases[] = {
      {[&] { make(nullptr, one, ivec({0})); }, "NULL pointer to the wrapped model or input limit is given."},
      {[&] {
         make(inner, {}, ivec({}), ivec({3, 1, 3}));
       },
       "Invalid categorical variables indices are given: [ 3 1 3 ] contains value(s) out of valid range [0 ... 3)."},
      {[&] { make(inner, {nullptr}, ivec({0})); }, "Invalid predicate is given."},
      {[&] { make(inner, {wrongSize}, ivec({0})); }, "Invalid predicate is given."},
      {[&] {
         make(inner, {slab(0, 1), slab(2, 3)}, ivec({0, 1}));
       },
       "Invalid formula for input domain is given."},
      {[&] { make(inner, one, ivec({-1})); }, "Invalid formula for input domain is given."},
      {[&] { make(inner, one, ivec({})); }, "Invalid formula for input domain is given."},
      {[&] { make(inner, one, ivec({1})); }, "Invalid formula for input domain is given."},
      {[&] {
         make(inner, one, ivec({0, -8}));
       },
       "Invalid formula for input domain is given."},
      {[&] { make(inner, one, ivec({0}), {}, static_cast<LIF::LogicalOperation>(-3)); },
       "Invalid logical operation for joining input domains is given."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, argumentMessage(c.call));

  // An empty limit list gives the model's own clone, whatever formula and operation.
  const auto copy = make(inner, {}, ivec({-8, 7}), {}, static_cast<LIF::LogicalOperation>(9));
  EXPECT_EQ(typeid(FakeModel<0>), typeid(*copy));
  EXPECT_NE(inner.get(), copy.get());

  // Early exits are dropped; categorical indices sorted and made unique.
  const auto f = make(inner, one, ivec({0, -4}), ivec({2, 0, 2}));
  EXPECT_EQ((std::vector<int64_t>{0}), values(asLimited(f).formula()));
  EXPECT_EQ((std::vector<int64_t>{0, 2}), values(asLimited(f).categoricalInputs()));
  // The given model itself is wrapped, not a clone of it.
  EXPECT_EQ(inner, asLimited(f).innerModel());
}

TEST(LimitedInputFunctionCreate, JoinsANewDomainWithTheExistingOne) {
  auto inner = std::make_shared<FakeModel<kHessian>>();
  const auto A = slab(0, 2);
  const auto B = slab(1, 3);
  const std::shared_ptr<SomeFunction> limited(make(inner, {A}, ivec({0}), ivec({1})));
  for (const auto op : {LIF::And, LIF::Or}) {
    const auto joined = make(limited, {B}, ivec({0}), {}, op);
    // The stack type follows the inner model, which offers just the Hessian.
    EXPECT_EQ(typeid(SomeFunctionHessianWrapper<LIF>), typeid(*joined));
    EXPECT_EQ(inner, asLimited(joined).innerModel()) << "one layer around the inner model";
    ASSERT_EQ(2u, asLimited(joined).limits().size());
    EXPECT_EQ(A, asLimited(joined).limits()[0]);
    EXPECT_EQ(B, asLimited(joined).limits()[1]);
    // The new formula {0} counts from its own limit list, so its index moves up to 1 behind the
    // existing limit; the joining operator comes last.
    EXPECT_EQ((std::vector<int64_t>{0, 1, op}), values(asLimited(joined).formula()));
    EXPECT_EQ((std::vector<int64_t>{1}), values(asLimited(joined).categoricalInputs()));
    const double x[] = {2.5, 0, 0};
    // x0 = 2.5 lies outside A and inside B, so only the or accepts it.
    EXPECT_EQ(op == LIF::Or, joined->calc(x, 1, nullptr, 1, nullptr, 0, GradientFMajor));
  }
  // A limit equal by value to one already there shares its index.
  const auto again = slab(0, 2);
  const auto joined = make(limited, {again, B}, ivec({0, 1, -2}));
  ASSERT_EQ(2u, asLimited(joined).limits().size());
  EXPECT_EQ(A, asLimited(joined).limits()[0]);
  // In the new list, index 0 is the equal slab and maps to A at 0, and index 1 is B and stays 1.
  // The existing {0}, the mapped {0, 1, -2} and the joining -1 follow each other.
  EXPECT_EQ((std::vector<int64_t>{0, 0, 1, -2, -1}), values(asLimited(joined).formula()));

  // The limited model has {1}. An empty list takes that over, as above, but a different one is
  // refused.
  EXPECT_EQ("Categorical variables must be the same for different input domains.",
            argumentMessage([&] { make(limited, {B}, ivec({0}), ivec({0})); }));
}

TEST(LimitedInputFunctionCreate, FromATemplate) {
  const auto templ = make(std::make_shared<FakeModel<0>>(), {slab(0, 1), slab(2, 3)}, ivec({0, 1, -2}), ivec({2}));
  const LIF& t = asLimited(templ);
  auto other = std::make_shared<FakeModel<kProbabilities>>();
  const std::unique_ptr<SomeFunction> f(LIF::create(other, &t));
  // The interfaces come from the new inner model; the template gives only its domain.
  EXPECT_EQ(typeid(ProbabilisticFunctionWrapper<LIF>), typeid(*f));
  EXPECT_EQ(t.limits(), asLimited(f).limits());
  // Equal data members show that the index vectors are shared with the template, not copied.
  EXPECT_EQ(t.formula().data, asLimited(f).formula().data);
  EXPECT_EQ(t.categoricalInputs().data, asLimited(f).categoricalInputs().data);

  EXPECT_EQ("NULL pointer to the template model is given.", argumentMessage([&] { LIF::create(other, nullptr); }));
  EXPECT_EQ("NULL pointer to the wrapped model is given.", argumentMessage([&] { LIF::create(nullptr, &t); }));
  FakeSettings two;
  two.inputs = 2;
  auto narrow = std::make_shared<FakeModel<0>>(std::make_shared<FakeLog>(), two);
  EXPECT_EQ("Input dimensionality of the inner model given (2) does not conform template model (3)",
            argumentMessage([&] { LIF::create(narrow, &t); }));
}

TEST(LimitedInputFunction, CloneCopiesOnlyTheInnerModel) {
  auto log = std::make_shared<FakeLog>();
  auto inner = std::make_shared<FakeModel<kTunable | kErrors>>(log);
  const auto f = make(inner, {slab(0, 1)}, ivec({0}));
  const std::unique_ptr<SomeFunction> copy(f->clone());
  EXPECT_EQ(typeid(*f), typeid(*copy));
  // Two fake models live on this log: the original and its clone.
  EXPECT_EQ(2, log->alive);
  EXPECT_NE(inner, asLimited(copy).innerModel());
  EXPECT_EQ(asLimited(f).limits()[0], asLimited(copy).limits()[0]);
  // The copy holds its own parameters.
  const double p[2] = {10, 10};
  // Writes through the copy, then asks the original: its first output must still be 2 * 0.5 + 0 =
  // 1.
  dynamic_cast<SomeFunctionTunableParameters&>(*copy).writeAllParameters(p, 1);
  double v[2];
  const double x[] = {0.5, 0, 0};
  f->calc(x, 1, v, 1, nullptr, 0, GradientFMajor);
  EXPECT_EQ(1.0, v[0]);
}

Bytes saved(const SomeFunction& f) {
  Bytes bytes;
  // The writer is a temporary and is gone at the end of this statement, before bytes is returned.
  f.save(testing::writer(bytes).get());
  return bytes;
}

std::unique_ptr<SomeFunction> loaded(const Bytes& bytes) {
  auto in = testing::reader(bytes);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(in.get()));
}

TEST(LimitedInputFunctionStorage, RoundTripRebuildsTheStack) {
  // The matrix has 1 at the first two diagonal places and 0 elsewhere, so x2 has no weight; its
  // vector entry is NaN, and it is the categorical input of the function below.
  const std::shared_ptr<InputLimit> ellipsoid(InputLimit::createUnitEllipsoid(vec({0, 0, kNaN}), [] {
    linalg::Matrix a(3, 3, 0.0);
    a(0, 0) = a(1, 1) = 1;
    return a;
  }()));
  const auto f = make(std::make_shared<FakeModel<kAll>>(), {slab(2, 3), ellipsoid}, ivec({0, 1, -2}), ivec({2}));
  const Bytes bytes = saved(*f);
  const auto back = loaded(bytes);
  EXPECT_EQ(typeid(*f), typeid(*back));
  const LIF& a = asLimited(f);
  const LIF& b = asLimited(back);
  ASSERT_EQ(2u, b.limits().size());
  for (std::size_t k = 0; k < 2; ++k) EXPECT_TRUE(a.limits()[k]->isEqual(*b.limits()[k]));
  EXPECT_EQ(values(a.formula()), values(b.formula()));
  EXPECT_EQ(values(a.formula()), values(b.program()));
  EXPECT_EQ((std::vector<int64_t>{2}), values(b.categoricalInputs()));
  // In turn: inside the slab, on the edge of the ellipsoid (0.36 + 0.64 = 1), just beyond it (0.36
  // + 0.6561), a NaN input, and a point far from both. The test expects no fixed answer, only that
  // both functions agree, so rounding at the edge does no harm.
  const double points[][3] = {{2.5, 9, 0}, {0.6, 0.8, 0}, {0.6, 0.81, 5}, {kNaN, 0.5, 0}, {5, 5, 5}};
  for (const auto& x : points) {
    double u[2], w[2];
    EXPECT_EQ(f->calc(x, 1, u, 1, nullptr, 0, GradientFMajor), back->calc(x, 1, w, 1, nullptr, 0, GradientFMajor));
    // NaN is unequal to itself, so two NaN outputs need their own test.
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(u[i] == w[i] || (std::isnan(u[i]) && std::isnan(w[i])));
  }
  // Saving the loaded function again must give the same bytes.
  EXPECT_EQ(bytes, saved(*back));
}

TEST(LimitedInputFunctionStorage, LimitsSharingABufferAreStoredOnce) {
  // Both boxes are built from this one vector and so hold the same buffer; the upper bounds are
  // separate. After loading, the same sharing must be found again.
  const linalg::Vector lower = vec({0, -kInf, -kInf});
  const std::shared_ptr<InputLimit> a(new model_domain::BoxInputLimit(lower, vec({1, kInf, kInf})));
  const std::shared_ptr<InputLimit> b(new model_domain::BoxInputLimit(lower, vec({2, kInf, kInf})));
  const auto f = make(std::make_shared<FakeModel<0>>(), {a, b}, ivec({0, 1, -1}));
  const auto back = loaded(saved(*f));
  const auto& la = dynamic_cast<const model_domain::BoxInputLimit&>(*asLimited(back).limits()[0]);
  const auto& lb = dynamic_cast<const model_domain::BoxInputLimit&>(*asLimited(back).limits()[1]);
  EXPECT_EQ(la.lowerBounds().data, lb.lowerBounds().data);
  EXPECT_NE(la.upperBounds().data, lb.upperBounds().data);
}

// A stored limited-input function written field by field.
struct Record {
  std::shared_ptr<SomeFunction> inner = std::make_shared<FakeModel<0>>();
  uint32_t count = 1;
  LIF::Limits limits = {slab(0, 1)};
  linalg::IndexVector formula = ivec({0});
  linalg::IndexVector categorical;

  Bytes bytes() const {
    Bytes b;
    auto out = testing::writer(b);
    // The signature goes to the plain stream and the rest through the smart stream on top of it.
    // The order is the one the loader reads: inner model, count, limits, formula, categorical
    // inputs.
    beginObjectSave(out.get(), signatures::LimitedInputFunction_V1);
    vex::qx::PortableComPtr<vex::qx::IFile> s;
    s.attach(SmartFileStream::create(out.get()));
    inner->save(s.get());
    vex::qx::ifile::raw_save<uint32_t>(s.get(), 1, &count);
    for (const auto& l : limits) l->save(s.get());
    smartSaveIndexVector(s.get(), formula, true);
    smartSaveIndexVector(s.get(), categorical, true);
    return b;
  }
};

TEST(LimitedInputFunctionStorage, StoredDataIsCheckedLikeCreate) {
  // The undamaged record must load first; otherwise the throws below could come from the record
  // itself.
  EXPECT_NO_THROW(loaded(Record().bytes()));
  // The first four damage the formula: a value left over, a missing limit, no value, an unknown
  // code. Then come a box of one input and categorical lists that are unsorted, out of range or
  // repeated. Where create sorts a list and drops duplicates, the loader refuses it.
  std::vector<std::function<void(Record&)>> damage = {
      [](Record& r) {
        r.formula = ivec({0, 0});
      },
      [](Record& r) { r.formula = ivec({1}); },
      [](Record& r) { r.formula = ivec({}); },
      [](Record& r) {
        r.formula = ivec({0, -9});
      },
      [](Record& r) { r.limits = {std::shared_ptr<InputLimit>(InputLimit::createBox(vec({0}), vec({1})))}; },
      [](Record& r) {
        r.categorical = ivec({2, 1});
      },
      [](Record& r) { r.categorical = ivec({3}); },
      [](Record& r) {
        r.categorical = ivec({1, 1});
      },
      // More limits announced than stored: the stream ends.
      [](Record& r) { r.count = 4000000000u; },
  };
  for (std::size_t k = 0; k < damage.size(); ++k) {
    // A fresh record for each case, so that damages do not add up. Stored faults appear as a read
    // error, not as the argument error of create.
    Record r;
    damage[k](r);
    EXPECT_THROW(loaded(r.bytes()), ex::IOStreamReadError) << k;
  }
}

}  // namespace
}  // namespace model
}  // namespace k4core
}  // namespace qv
