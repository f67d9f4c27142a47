/*
 * Tests the registry that maps a stored signature to the function loading a model. A small model
 * class with one stored number registers itself, is saved to memory and comes back through
 * SomeFunction::load, while other cases feed bare headers with signatures that are unknown, empty
 * or not supported. The registry is shared by the whole process and entries are never removed, so
 * tests that register something use signatures of their own.
 */
#include "tarn/model/FunctionLoader.h"

#include "tarn/model/ModelTestSupport.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace qv::k4core::model;
using namespace qv::k4core::model::testing;
using namespace qv::toolbox::exception;

// Declared ahead because save needs the registered signature, while the registration needs the
// class's loader and can only be defined after the class.
const FunctionLoader& constantRegistration();

// A model function of one input whose one output is a stored constant.
class Constant : public SomeFunction {
 public:
  explicit Constant(double value) : value_(value) {}
  VariableInfo variableInfo(VariableCausality c, int64_t index) const override {
    return c == VariableCausality::Output ? VariableInfo::constant(c, index, value_)
                                          : VariableInfo{c, VariableVariability::Neglected, index, {}};
  }
  int64_t sizeX() const override { return 1; }
  int64_t sizeF() const override { return 1; }
  bool calc(const double*, int64_t, double* f, int64_t, double*, int64_t, GradientOutputOrder) const override {
    // A caller may pass null for the value; the gradient arguments are ignored.
    if (f) *f = value_;
    return true;
  }
  void save(vex::qx::IFile* stream) const override {
    qv::k4core::beginObjectSave(stream, constantRegistration().signature);
    stream->write(&value_, 8, 1);
  }
  SomeFunction* clone() const override { return new Constant(value_); }
  std::string writeHRF(HRFWriter&) const override { return {}; }

  // SomeFunction::load has already consumed the signature when it calls this, so only the 8 bytes
  // of the value remain to be read.
  static SomeFunction* loadVersion1(vex::qx::IFile* stream) {
    qv::k4core::beginObjectLoad(stream);
    double value = 0;
    if (stream->read(&value, 8, 1) != 1) QV_THROW(IOStreamReadError());
    return new Constant(value);
  }

 private:
  double value_;
};

constexpr char kConstantSignature[] = "{C0C0C0C0-0000-4abc-8000-000000000001}";
const FunctionLoader& constantRegistration() {
  // The local static registers on the first call only; later calls return the same object, so the
  // signature is not registered twice.
  static const FunctionLoader registration(kConstantSignature, &Constant::loadVersion1);
  return registration;
}
// Makes the registration happen while the program's globals are set up, so that a test can load a
// Constant without having saved one first.
const FunctionLoader& forceRegistration = constantRegistration();

// The two loaders leave the stream alone and are told apart by their results, null and a model.
SomeFunction* loadNothing(vex::qx::IFile*) { return nullptr; }
SomeFunction* loadSeven(vex::qx::IFile*) { return new Constant(7); }

Bytes header(const std::string& signature) {
  Bytes out;
  qv::k4core::beginObjectSave(writer(out).get(), signature);
  return out;
}

// The caller of load owns the result; a null result becomes an empty pointer.
std::unique_ptr<SomeFunction> loaded(const Bytes& bytes) {
  auto r = reader(bytes);
  return std::unique_ptr<SomeFunction>(SomeFunction::load(r.get()));
}

TEST(FunctionLoader, AStoredModelFunctionRoundTripsByteForByte) {
  Bytes first;
  Constant(0.1).save(writer(first).get());
  const auto copy = loaded(first);
  ASSERT_TRUE(copy);
  double f = 0;
  const double x = 0;
  EXPECT_TRUE(copy->calc(&x, 1, &f, 1, nullptr, 0, GradientFMajor));
  EXPECT_EQ(0.1, f);
  Bytes second;
  copy->save(writer(second).get());
  // Equal bytes show that the copy kept the exact value and writes the signature it was loaded
  // under.
  EXPECT_EQ(first, second);
}

TEST(FunctionLoader, ASecondRegistrationKeepsTheFirstLoader) {
  // With asserts on, the call dies in a child process and the parent's registry is untouched. With
  // NDEBUG it runs here and the existing entry stays.
  EXPECT_DEBUG_DEATH(SomeFunction::registerLoader(kConstantSignature, &loadNothing), "registered twice");
  Bytes bytes;
  Constant(3).save(writer(bytes).get());
  // Had loadNothing replaced the first loader, the result would be null.
  EXPECT_NE(nullptr, loaded(bytes));
}

TEST(FunctionLoader, NullArgumentsRegisterNothingAndTheEmptyTextIsASignature) {
  const std::string s = "{D0D0D0D0-0000-0000-0000-000000000001}";
  SomeFunction::registerLoader(nullptr, &loadSeven);
  SomeFunction::registerLoader(s.c_str(), nullptr);
  EXPECT_THROW(loaded(header(s)), InvalidSignature);
  // The library's own start-up object passes the empty text with a null loader, which adds no
  // entry. This has to be checked before the next line, whose registration lasts until the process
  // exits.
  EXPECT_THROW(loaded(header("")), InvalidSignature);
  SomeFunction::registerLoader("", &loadSeven);
  EXPECT_NE(nullptr, loaded(header("")));
}

TEST(FunctionLoader, RegistrationsOutliveTheirObjectsAndNullResultsPassOn) {
  const std::string s = "{D0D0D0D0-0000-0000-0000-000000000002}";
  { const FunctionLoader registration(s.c_str(), &loadNothing); }
  // Null can only come from loadNothing, as a missing entry would throw. So the entry has outlived
  // the object destroyed above.
  EXPECT_EQ(nullptr, loaded(header(s)));
}

TEST(FunctionLoader, RefusesUnknownSignaturesAfterConsumingTheHeader) {
  std::string caseChanged = kConstantSignature;
  caseChanged[15] = 'A';  // "4abc" -> "4Abc"
  for (const std::string& s : {std::string(signatures::GP_CovarianceExpARDCalculator_V1), caseChanged,
                               std::string("{D0D0D0D0-0000-0000-0000-00000000000F}")}) {
    // The 8 bytes behind the header would move the position past 44 if anything after the
    // signature were read.
    const Bytes bytes = cat({header(s), Bytes(8, 0)});
    auto r = reader(bytes);
    EXPECT_THROW(SomeFunction::load(r.get()), InvalidSignature) << s;
    EXPECT_EQ(44u, position(r.get())) << s;
  }
}

TEST(FunctionLoader, AKnownSignatureOfAClassNotBuiltIsNotSupported) {
  try {
    // This signature is recognized although it has no loader, so the error is a different one from
    // that for an unknown signature.
    loaded(header(signatures::GP_GPFunction_WithErrorPredictionV1));
    ADD_FAILURE();
  } catch (const FeatureNotSupported& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("not supported")) << e.what();
  }
  // The data-fusion model function is the full library's own: without it the signature is
  // as foreign as an unknown one.
  const Bytes bytes = cat({header(signatures::DataFusionModel_V1), Bytes(8, 0)});
  auto r = reader(bytes);
  EXPECT_THROW(SomeFunction::load(r.get()), InvalidSignature);
  EXPECT_EQ(44u, position(r.get()));
}

TEST(FunctionLoader, RefusesNullAndTextModeStreamsBeforeReading) {
  EXPECT_THROW(SomeFunction::load(nullptr), NullPointerException);
  const Bytes bytes = header(kConstantSignature);
  auto inner = reader(bytes);
  CountingStream text(inner.get(), false);
  EXPECT_THROW(SomeFunction::load(&text), BinaryModeRequired);
  // Text mode is refused without a single counted call on the stream.
  EXPECT_EQ(0, text.calls);
}

}  // namespace
