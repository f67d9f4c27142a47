// Accuracy estimates of splines with tension: evaluation, the stored layouts of the
// estimates of earlier versions, the smoothed estimate and the concatenations, with their
// C99 and C# code.

#include "tarn/codegen/CodeStream.h"
#include "tarn/spline/SplineAE.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/ConcatenationCode.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/spline/SplineOptions.h"
#include "tarn/spline/TSplineAETrainer.h"
#include "tarn/spline/TSplineFuncSmooth.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <iomanip>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
namespace io = ::vex::qx::ifile;
using linalg::Vector;

namespace {

// Turns per-interval coefficients into a non-negative error value and its gradient at a point. For
// one output, locate finds the interval, calc evaluates a parabola or a line there, and deliver
// clamps the result; the concatenations repeat this for each output with shifted pointers. The C99
// and C# bodies spell out the same steps as text, so a change to the formula, the clamping or the
// interval rule must be made in both calc methods and both generators. Stored estimates enter
// through the loaders tied to signatures here, while smoothed ones get their coefficients from
// TSplineAETrainer during construction.
const ObjectLoader<SomeErrorPredictor> funcV1(signatures::tspline_SplineAEFunc_V1, &SplineAEFunc::loadVersion1);
// SplineAEFunc::save takes its signature from this object, so the layout written and the loader
// that reads it back must change together.
const ObjectLoader<SomeErrorPredictor> funcV2(signatures::tspline_SplineAEFunc_V2, &SplineAEFunc::loadVersion2);
const ObjectLoader<SomeErrorPredictor> joinedV1(signatures::tspline_ConcatenatedAE_V1, &ConcatenatedAE::loadVersion1);
const ObjectLoader<SomeErrorPredictor> joinedV2(signatures::tspline_ConcatenatedAE_V2, &ConcatenatedAE::loadVersion2);

// The function-local static is built on first use and lives until program exit, so the reference
// that info() hands out stays valid.
const SplineAEInfo& singleInfo() {
  static const SplineAEInfo info(true, "Parabolic error estimation");
  return info;
}

// Differs from singleInfo only in the flag, which makes flags() return 5 instead of 4.
const SplineAEInfo& joinedInfo() {
  static const SplineAEInfo info(false, "Parabolic error estimation");
  return info;
}

// Bad stored data ends here as a stream read error, bad arguments in refuse as
// WrongArgumentException. Both are noreturn, so the checks below need no code path after a failed
// test.
[[noreturn]] void refuseRecord(const char* why) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(why)); }

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

// The count is tested before the index so that the range in the last message is meaningful: index
// 3 of 3 inputs is refused as outside [0, 3). Two knots are the minimum because an interval needs
// both its ends.
void checkInputs(int64_t knots, int64_t index, int64_t count) {
  if (knots < 2) refuse("The accuracy estimate needs at least two knots");
  if (count < 1) refuse((model::codegen::classicFormat("Invalid number of inputs: %1%") % count).str());
  if (index < 0 || index >= count)
    refuse((model::codegen::classicFormat("Input index %1% is out of valid [0, %2%) range.") % index % count).str());
}

// Evaluation reads a[i] and b[i] for i up to knots.size - 1, so shorter vectors would be read past
// their end. Longer ones are accepted and their tail is not used.
void checkCoefficients(const Vector& knots, const Vector& a, const Vector& b) {
  if (a.size < knots.size || b.size < knots.size)
    refuseRecord("Spline accuracy estimate load error: fewer coefficients than knots");
}

// The checks and the evaluation both concatenations of estimates share.
template <class Component>
void checkJoined(const std::vector<std::shared_ptr<Component>>& components, int64_t inputCount) {
  // After this test components_.front() can be used without a check, as save and the export of the
  // smoothed concatenation do.
  if (components.empty()) refuse("The accuracy estimate has no component");
  // A null entry is caught before sizeX is called on it. Equal input counts matter because all
  // components read the same x and write gradient rows of the same length.
  for (const auto& c : components)
    if (!c || c->sizeX() != inputCount) refuse("A component of the accuracy estimate has other inputs");
}

// Component k fills output k. The component sees itself as a single-output model, so the position
// of its output is expressed only through the shifted f and dfdx pointers; a null pointer stays
// null and skips that result.
template <class Component>
void calcJoined(const std::vector<std::shared_ptr<Component>>& components, const double* x, int64_t incX, double* f,
                int64_t incF, double* dfdx, int64_t lddfdx, GradientOutputOrder order) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    const int64_t k = static_cast<int64_t>(i);
    // With GradientXMajor the outputs are adjacent and the inputs lie lddfdx apart, otherwise the
    // reverse. For output 1, input 2 and lddfdx 4 the derivative lands at 1 + 2 * 4 = 9 in the
    // first case and at 1 * 4 + 2 = 6 in the second.
    double* g = dfdx ? (order == GradientXMajor ? dfdx + k : dfdx + k * lddfdx) : nullptr;
    components[i]->calc(x, incX, f ? f + k * incF : nullptr, 1, g, lddfdx, order);
  }
}

// Scientific format with 17 digits after the point gives 18 significant digits, enough to read a
// finite double back unchanged: 0.5 becomes 5.00000000000000000e-01.
std::string literal(double v) {
  model::codegen::CodeStream s;
  s << std::scientific << std::setprecision(17) << v;
  return s.str();
}

}  // namespace

SplineAEInfo::SplineAEInfo(bool single, const char* description)
    : single_(single), name_("Spline AE"), description_(description) {}

// The estimate with stored coefficients.

SplineAEFunc::SplineAEFunc(const Vector& knots, const Vector& sampleValues, const Vector& a, const Vector& b,
                           double offset, int64_t inputIndex, int64_t inputCount)
    : SplineAEFunc(knots, sampleValues, offset, inputIndex, inputCount) {
  // The delegated constructor has already set knotCount_ and checked knots and input index, so
  // those errors come before this one. Entry 0 of a and b must exist but is not read by calc,
  // whose interval index starts at 1.
  if (a.size < knotCount_ || b.size < knotCount_) refuse("Fewer accuracy coefficients than knots");
  a_ = a;
  b_ = b;
  hasCoefficients_ = true;
}

// Leaves hasCoefficients_ false, which makes the base calc throw until a constructor has supplied
// coefficients and set the flag.
SplineAEFunc::SplineAEFunc(const Vector& knots, const Vector& sampleValues, double offset, int64_t inputIndex,
                           int64_t inputCount)
    : knots_(knots),
      sampleValues_(sampleValues),
      knotCount_(knots.size),
      offset_(offset),
      inputCount_(inputCount),
      inputIndex_(inputIndex),
      hasCoefficients_(false) {
  checkInputs(knotCount_, inputIndex_, inputCount_);
}

SplineAEFunc::~SplineAEFunc() = default;

const ErrorPredictorInfo& SplineAEFunc::info() const { return singleInfo(); }

// Binary search for the first knot not less than t, so the knots must be in ascending order. A
// point exactly on a knot belongs to the interval that ends there, except at the first knot, which
// falls into interval 1.
void SplineAEFunc::locate(double t, int64_t& i, double& u, bool& inner) const {
  const int64_t n = knotCount_;
  int64_t lo = 0, hi = n;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    // For a NaN point this comparison is false each time, so the search ends at 0, i becomes 1 and
    // u is NaN. The NaN then reaches the estimate through u.
    if (knots_[mid] < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The clamp sends points outside the knots to the nearest end interval. With knots 0, 1, 2, 3
  // the point 1.5 gives i = 2 and u = 0.5, the point 5 gives i = 3 and u = 3, and the point -1
  // gives i = 1 and u = -1.
  i = std::max<int64_t>(std::min(lo, n - 1), 1);
  u = t - knots_[i - 1];
  // With four knots only i = 2 is inner; with two or three knots there is no inner interval and
  // the linear form is used everywhere.
  inner = i != 1 && i != n - 1;
}

void SplineAEFunc::deliver(double value, double slope, double* f, double* dfdx, int64_t lddfdx,
                           GradientOutputOrder order) const {
  // Never negative; a NaN stays NaN. The gradient is that of the piece where the estimate
  // is positive and 0 where it is clamped.
  if (f) f[0] = value < 0.0 ? 0.0 : value;
  if (dfdx) {
    // Distance between the derivatives of neighbouring inputs, matching the pointer shift made in
    // calcJoined.
    const int64_t step = order == GradientXMajor ? lddfdx : 1;
    // The estimate depends on one input only, so the whole row is cleared first and at most one
    // entry is then set. A NaN value fails the test below and leaves the row at 0.
    for (int64_t j = 0; j < inputCount_; ++j) dfdx[j * step] = 0.0;
    if (value > 0.0) dfdx[inputIndex_ * step] = slope;
  }
}

// The output stride is unnamed because a single output is written to f[0]. A null x or missing
// coefficients throw even when neither result is requested, since those tests come before the
// early return.
void SplineAEFunc::calc(const double* x, int64_t incX, double* f, int64_t, double* dfdx, int64_t lddfdx,
                        GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("X pointer must not be null!"));
  if (!hasCoefficients_)
    QV_THROW(
        ex::GeneralAlgorithmError() << ex::ErrMessage("Accuracy Evaluation is not supported by this TSpline model."));
  if (!f && !dfdx) return;
  int64_t i = 0;
  double u = 0.0;
  bool inner = false;
  // Only the coordinate the spline depends on is read: with incX 2 and input index 3 that is x[6].
  locate(x[incX * inputIndex_], i, u, inner);
  // For a = 2, b = 1, u = 0.5 and offset 0.1 the inner form gives (2 * 0.5 + 1) * 0.5 + 0.1 = 1.1
  // with slope 3, and the end form gives 2 * 0.5 + 1 + 0.1 = 2.1 with slope 2. The offset shifts
  // the value before clamping and does not enter the slope.
  if (inner)
    deliver((a_[i] * u + b_[i]) * u + offset_, 2.0 * a_[i] * u + b_[i], f, dfdx, lddfdx, order);
  else
    deliver(a_[i] * u + b_[i] + offset_, a_[i], f, dfdx, lddfdx, order);
}

// Writes the second layout whatever the offset is, so a model read from a first-layout record is
// saved in the newer one. The order of the fields must match loadVersion2 exactly.
void SplineAEFunc::save(vex::qx::IFile* file) const {
  beginObjectSave(file, funcV2.signature);
  const int32_t count = static_cast<int32_t>(inputCount_), index = static_cast<int32_t>(inputIndex_);
  io::raw_save<double>(file, 1, &offset_);
  io::raw_save<int32_t>(file, 1, &count);
  io::raw_save<int32_t>(file, 1, &index);
  linalg::saveVector(file, knots_);
  linalg::saveVector(file, sampleValues_);
  linalg::saveVector(file, a_);
  linalg::saveVector(file, b_);
}

SomeErrorPredictor* SplineAEFunc::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int32_t stored = 0;
  io::raw_load<int32_t>(file, 1, &stored);
  // The one number of the first layout names the one input of a one-input model.
  if (stored != 0 && stored != 1)
    refuseRecord("Spline accuracy estimate load error: a one-input record of more inputs");
  Vector knots, values, a, b;
  linalg::loadVector(file, knots);
  linalg::loadVector(file, values);
  linalg::loadVector(file, a);
  linalg::loadVector(file, b);
  // Checked before construction so that short vectors are reported as a read error; the
  // constructor would raise WrongArgumentException for the same data.
  checkCoefficients(knots, a, b);
  return new SplineAEFunc(knots, values, a, b, 0.0, 0, 1);
}

// Reads the fields in the order save writes them. Fewer than two knots, or a count and index that
// do not fit together, are refused by the constructor and so surface as WrongArgumentException.
SomeErrorPredictor* SplineAEFunc::loadVersion2(vex::qx::IFile* file) {
  beginObjectLoad(file);
  double offset = 0.0;
  int32_t count = 0, index = 0;
  io::raw_load<double>(file, 1, &offset);
  io::raw_load<int32_t>(file, 1, &count);
  io::raw_load<int32_t>(file, 1, &index);
  Vector knots, values, a, b;
  linalg::loadVector(file, knots);
  linalg::loadVector(file, values);
  linalg::loadVector(file, a);
  linalg::loadVector(file, b);
  checkCoefficients(knots, a, b);
  return new SplineAEFunc(knots, values, a, b, offset, index, count);
}

// Emits the search, the clamp of i, the piece formula and the gradient in the same order as
// locate, calc and deliver. X, A, B and C are the names under which the caller declared the
// arrays, and the knot count, offset and input index are written in as constants.
std::string SplineAEFunc::c99Body(HRFWriter& writer, const std::string& X, const std::string& A, const std::string& B,
                                  const std::string& C) const {
  const int64_t n = knotCount_;
  const std::string last = std::to_string(n - 1), base = literal(offset_);
  // An empty C drops the term from both formulas, so one generator serves the stored estimate and
  // the smoothed one, which has a third coefficient vector.
  const std::string constant = C.empty() ? "" : " + " + C + "[i]";
  model::codegen::CodeStream b;
  b << "  " << CCodeTemplates::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n";
  b << "  int i;\n  int internalPoint;\n  double u, ae;\n";
  b << "  const double x = X[" << inputIndex_ + writer.indexBase() << " * incX];\n  \n";
  b << CCodeTemplates::lowerBoundSearch(n, "x", X, "i", "  ");
  // For four knots last is 3, so a search result of 4 becomes 3 and a result of 0 becomes 1, as in
  // locate.
  b << "  i = (i < 1)? 1 : ((i > " << last << ")? " << last << " : i); /* i = max(1, min(" << last << ", i)) */ \n";
  b << "  internalPoint = (" << last << " != i && 1 != i);\n  \n";
  b << "  u = x - " << X << "[i - 1];\n";
  b << "  if(internalPoint) {\n    /* internal point */\n    ae = (" << A << "[i] * u + " << B << "[i] ) * u"
    << constant << " + " << base << ";\n";
  b << "  } else {\n    /* extrapolation */\n    ae = " << A << "[i] * u + " << B << "[i]" << constant << " + " << base
    << ";\n  }\n  \n";
  b << "  if(0 != F) {\n    F[0] = (ae < 0.)? 0. : ae;\n  }\n  \n";
  b << "  if(0 != gradF) {\n";
  // The loop runs at generation time and writes one assignment per input, so the routine itself
  // has no loop over inputs. All but the entry of inputIndex_ are the constant 0.
  for (int64_t j = 0; j < inputCount_; ++j) {
    if (j != inputIndex_) {
      b << "    gradF[" << j << " * nextDX] = 0.;\n";
      continue;
    }
    // Written as !(ae > 0.) rather than ae <= 0. so that a NaN estimate also takes the zero
    // branch, as it does in deliver.
    b << "    if(!(ae > 0.)) {\n      /* the estimate is clamped at 0 */\n      gradF[" << j << " * nextDX] = 0.;\n";
    b << "    } else if(internalPoint) {\n      /* internal point */\n      gradF[" << j << " * nextDX] = 2. * " << A
      << "[i] * u + " << B << "[i];\n";
    b << "    } else {\n      /* extrapolation */\n      gradF[" << j << " * nextDX] = " << A << "[i];\n    }\n";
  }
  b << "  }\n";
  return b.str();
}

// The C# counterpart of c99Body. The array xExt is named directly in the text, so callers must
// declare the knots under that name.
std::string SplineAEFunc::csharpBody(AlienCodeGenerator& generator, const std::string& A, const std::string& B,
                                     const std::string& C) const {
  const int64_t n = knotCount_;
  const std::string constant = C.empty() ? "" : " + " + C + "[i]";
  model::codegen::CodeStream b;
  b << "double x = X[" << inputIndex_ << "];\n";
  b << "int i = Math.Max(1, Math.Min(" << n - 1 << ", BLASX.LowerBound(x, xExt)));\n\n";
  b << "bool internalPoint = (" << n - 1 << " != i && 1 != i);\n";
  b << "double u = x - xExt[i - 1];\n";
  // One expression covers both forms: multiplying by u gives the parabola, and multiplying by 1.0
  // leaves A u + B for the end intervals. C and the offset are added outside the product in either
  // case.
  b << "double ae = (" << A << "[i] * u + " << B << "[i]) * (internalPoint ? u : 1.0)" << constant << " + "
    << generator.formatDouble(offset_) << ";\n\n";
  // Math.Max returns NaN when an argument is NaN, so the clamp keeps a NaN estimate just as
  // deliver does.
  b << "if (F != null) {\n  F[0] = Math.Max(0.0, ae);\n}\n\n";
  // The row is zeroed first and one entry is set only for a positive estimate, so clamped and NaN
  // estimates keep a zero gradient.
  b << "if (dFdX != null) {\n  BLASX.initialize(" << inputCount_ << ", dFdX, 0.0);\n  if (ae > 0.0) {\n";
  b << "    dFdX[0][" << inputIndex_ << "] = internalPoint ? (2.0 * " << A << "[i] * u + " << B << "[i]) : " << A
    << "[i];\n  }\n}\n\nreturn true;\n";
  return b.str();
}

// The constants are declared before the body is built because declareConstant returns the names
// that the body text must use.
std::string SplineAEFunc::writeHRF(HRFWriter& writer) const {
  writer.declareStandardArguments(inputCount_, 1);
  writer.setFunctionDescription("T-splines error predictor");
  const std::string X = writer.declareConstant("xExt", knots_.clone(), 0, nullptr);
  const std::string A = writer.declareConstant("a", a_.clone(), 0, nullptr);
  const std::string B = writer.declareConstant("b", b_.clone(), 0, nullptr);
  if (!writer.isC99()) QV_THROW(ex::NotImplementedException());
  writer.setFunctionBody(c99Body(writer, X, A, B, ""));
  return writer.finishFunction();
}

std::string SplineAEFunc::exportModel(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  using G = AlienCodeGenerator;
  // The declaration text goes in front of the statements that use the arrays, and the names passed
  // to csharpBody must equal the declared ones.
  const std::string body = generator.declare("xExt", knots_.clone(), G::Member, "", "") +
                           generator.declare("a", a_.clone(), G::Member, "", "") +
                           generator.declare("b", b_.clone(), G::Member, "", "") + csharpBody(generator, "a", "b", "");
  return generator.defineMethod({"bool", name, "", ""}, codegen::standardMethodArguments(), body,
                                "T-splines error predictor", false);
}

// The stored concatenation.

ConcatenatedAE::ConcatenatedAE(const Vector& knots, std::vector<std::shared_ptr<SplineAEFunc>> components,
                               int64_t inputCount)
    : knots_(knots), components_(std::move(components)), inputCount_(inputCount) {
  // Tests the member, not the parameter, whose contents have been moved out by now.
  checkJoined(components_, inputCount_);
}

const ErrorPredictorInfo& ConcatenatedAE::info() const { return joinedInfo(); }

void ConcatenatedAE::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                          GradientOutputOrder order) const {
  calcJoined(components_, x, incX, f, incF, dfdx, lddfdx, order);
}

// One nonzero offset is enough to select the second layout for the whole record, because the
// offset field is present either for each component or for none. The knots are written once, ahead
// of the components.
void ConcatenatedAE::save(vex::qx::IFile* file) const {
  bool offsets = false;
  for (const auto& c : components_) offsets = offsets || c->offset() != 0.0;
  beginObjectSave(file, offsets ? joinedV2.signature : joinedV1.signature);
  const uint32_t count = static_cast<uint32_t>(components_.size());
  // The record has room for one input index, taken from the first component. Loading gives this
  // index and the shared knots to each component, so a record restores the model only if the
  // components agree in both.
  const int32_t index = static_cast<int32_t>(components_.front()->inputIndex()),
                inputs = static_cast<int32_t>(inputCount_);
  io::raw_save<uint32_t>(file, 1, &count);
  io::raw_save<int32_t>(file, 1, &index);
  io::raw_save<int32_t>(file, 1, &inputs);
  linalg::saveVector(file, knots_);
  for (const auto& c : components_) {
    linalg::saveVector(file, c->sampleValues());
    linalg::saveVector(file, c->a());
    linalg::saveVector(file, c->b());
    // The accessor returns a reference, which is why its address can be passed here. The field
    // follows b, where load expects it.
    if (offsets) io::raw_save<double>(file, 1, &c->offset());
  }
}

// Shared reader of both layouts, which differ only in the offset after each component's vectors.
// Without that field the offset stays 0, which is the case in which save chooses the first layout.
SomeErrorPredictor* ConcatenatedAE::load(vex::qx::IFile* file, bool withOffsets) {
  beginObjectLoad(file);
  uint32_t count = 0;
  int32_t index = 0, inputs = 0;
  io::raw_load<uint32_t>(file, 1, &count);
  io::raw_load<int32_t>(file, 1, &index);
  io::raw_load<int32_t>(file, 1, &inputs);
  if (count == 0) refuseRecord("Spline accuracy estimate load error: no components");
  Vector knots;
  linalg::loadVector(file, knots);
  std::vector<std::shared_ptr<SplineAEFunc>> components;
  for (uint32_t i = 0; i < count; ++i) {
    Vector values, a, b;
    linalg::loadVector(file, values);
    linalg::loadVector(file, a);
    linalg::loadVector(file, b);
    checkCoefficients(knots, a, b);
    double offset = 0.0;
    if (withOffsets) io::raw_load<double>(file, 1, &offset);
    // Components are built over the same knots and with the same input index and count, so the
    // size check in the ConcatenatedAE constructor holds for them.
    components.push_back(std::make_shared<SplineAEFunc>(knots, values, a, b, offset, index, inputs));
  }
  return new ConcatenatedAE(knots, std::move(components), inputs);
}

SomeErrorPredictor* ConcatenatedAE::loadVersion1(vex::qx::IFile* file) { return load(file, false); }

SomeErrorPredictor* ConcatenatedAE::loadVersion2(vex::qx::IFile* file) { return load(file, true); }

// The smoothed estimate.

namespace {

const SplineAEInfo& smoothInfo() {
  static const SplineAEInfo info(true, "Parabolic error estimation for smoothing splines");
  return info;
}

}  // namespace

// The base constructor runs first, so wrong knots or a wrong input index are reported before a
// null function. Any exception from the trainer leaves no object behind, hence a constructed one
// has its coefficients.
SplineAEFuncSmooth::SplineAEFuncSmooth(const TSplineFuncSmooth* function, const Vector& knots,
                                       const Vector& sampleValues, double offset, int64_t inputIndex,
                                       int64_t inputCount, uint64_t aePoints, bool useCV, double cvWeight)
    : SplineAEFunc(knots, sampleValues, offset, inputIndex, inputCount),
      aePoints_(aePoints),
      useCV_(useCV),
      cvWeight_(cvWeight) {
  if (!function) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Function pointer can't be null!"));
  // Sized to one entry per knot before the trainer receives them, so index i means the same
  // interval as in locate.
  aC_ = Vector(knotCount_, 0.0);
  bC_ = Vector(knotCount_, 0.0);
  cC_ = Vector(knotCount_, 0.0);
  namespace so = ::qv::k4core::model::spline_options;
  // The three settings reach the trainer under the option names it shares with spline_options, and
  // must be set before computeCoefficients runs.
  toolbox::options::OptionsMap settings;
  settings[so::AEPoints.name()] = toolbox::options::OptionValue(static_cast<int>(aePoints));
  settings[so::AEUseCV.name()] = toolbox::options::OptionValue(useCV);
  settings[so::AECVWeight.name()] = toolbox::options::OptionValue(cvWeight);
  TSplineAETrainer trainer(knots_, sampleValues_, nullptr, nullptr);
  trainer.setOptions(settings);
  trainer.computeCoefficients(*function, aC_, bC_, cC_);
  // The inherited a_ and b_ are not filled here. That is why calc and both code writers are
  // overridden to use aC_, bC_ and cC_.
  hasCoefficients_ = true;
}

const ErrorPredictorInfo& SplineAEFuncSmooth::info() const { return smoothInfo(); }

void SplineAEFuncSmooth::calc(const double* x, int64_t incX, double* f, int64_t, double* dfdx, int64_t lddfdx,
                              GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("X pointer can't be null!"));
  if (!f && !dfdx) return;
  int64_t i = 0;
  double u = 0.0;
  bool inner = false;
  locate(x[incX * inputIndex_], i, u, inner);
  // Same forms as in the base class plus cC_[i]. With aC = 2, bC = 1, cC = 0.25, offset 0.1 and u
  // = 0.5 the inner value is 1 + 0.25 + 0.1 = 1.35 and the end value 2 + 0.25 + 0.1 = 2.35; the
  // slopes are 3 and 2, as cC does not affect them.
  if (inner)
    deliver((aC_[i] * u + bC_[i]) * u + cC_[i] + offset_, 2.0 * aC_[i] * u + bC_[i], f, dfdx, lddfdx, order);
  else
    deliver(aC_[i] * u + bC_[i] + cC_[i] + offset_, aC_[i], f, dfdx, lddfdx, order);
}

void SplineAEFuncSmooth::save(vex::qx::IFile*) const { QV_THROW(ex::NotImplementedException()); }

// Follows the base version but declares a third vector and passes its name as C, which switches on
// the extra term in c99Body.
std::string SplineAEFuncSmooth::writeHRF(HRFWriter& writer) const {
  writer.declareStandardArguments(inputCount_, 1);
  writer.setFunctionDescription("T-splines error predictor");
  const std::string X = writer.declareConstant("xExt", knots_.clone(), 0, nullptr);
  const std::string A = writer.declareConstant("aC", aC_.clone(), 0, nullptr);
  const std::string B = writer.declareConstant("bC", bC_.clone(), 0, nullptr);
  const std::string C = writer.declareConstant("cC", cC_.clone(), 0, nullptr);
  if (!writer.isC99()) QV_THROW(ex::NotImplementedException());
  writer.setFunctionBody(c99Body(writer, X, A, B, C));
  return writer.finishFunction();
}

std::string SplineAEFuncSmooth::exportModel(AlienCodeGenerator& generator, const std::string& name) const {
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  using G = AlienCodeGenerator;
  // The knots keep the name xExt because csharpBody refers to it literally; only the coefficient
  // names are passed in.
  const std::string body = generator.declare("xExt", knots_.clone(), G::Member, "", "") +
                           generator.declare("aC", aC_.clone(), G::Member, "", "") +
                           generator.declare("bC", bC_.clone(), G::Member, "", "") +
                           generator.declare("cC", cC_.clone(), G::Member, "", "") +
                           csharpBody(generator, "aC", "bC", "cC");
  return generator.defineMethod({"bool", name, "", ""}, codegen::standardMethodArguments(), body,
                                "T-splines error predictor", false);
}

// The smoothed concatenation.

ConcatenatedAESmooth::ConcatenatedAESmooth(const Vector& knots,
                                           std::vector<std::shared_ptr<SplineAEFuncSmooth>> components,
                                           int64_t inputCount)
    : knots_(knots), components_(std::move(components)), inputCount_(inputCount) {
  checkJoined(components_, inputCount_);
}

const ErrorPredictorInfo& ConcatenatedAESmooth::info() const { return joinedInfo(); }

void ConcatenatedAESmooth::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                GradientOutputOrder order) const {
  calcJoined(components_, x, incX, f, incF, dfdx, lddfdx, order);
}

// Hands the concatenation writer one callback per component, with the output sizes in the same
// order, so entry k of both lists describes output k.
std::string ConcatenatedAESmooth::writeHRF(HRFWriter& writer) const {
  std::vector<std::function<std::string(HRFWriter&)>> writers;
  std::vector<int64_t> sizes;
  for (const auto& c : components_) {
    // The captured reference denotes an element of components_, not a loop-local copy, so it
    // remains valid after the iteration ends and for the whole call below.
    writers.push_back([&c](HRFWriter& w) { return c->writeHRF(w); });
    sizes.push_back(c->sizeF());
  }
  return codegen::writeConcatenationHRF(writer, inputCount_, writers, sizes, true,
                                        "componentwise AE concatenating function");
}

std::string ConcatenatedAESmooth::exportModel(AlienCodeGenerator& generator, const std::string& name) const {
  // A single component needs no joining method and is exported directly under the requested name;
  // its own exportModel then makes the language check.
  if (components_.size() == 1) return components_.front()->exportModel(generator, name);
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  generator.declare("ExtendedNodesList", knots_.clone(), AlienCodeGenerator::Member, "", "");
  std::vector<int64_t> sizes;
  std::vector<std::string> methods;
  for (std::size_t k = 0; k < components_.size(); ++k) {
    // The name is the class name, F and the component number, so a class Model requests ModelF0,
    // ModelF1 and so on.
    const std::string requested = (model::codegen::classicFormat("%1%F%2%") % generator.className() % k).str();
    // The returned name is stored instead of the requested one, because the joining method must
    // call the method under the name actually written.
    methods.push_back(components_[k]->exportModel(generator, requested));
    sizes.push_back(components_[k]->sizeF());
  }
  return generator.defineMethod({"bool", name, "", ""}, codegen::standardMethodArguments(),
                                generateConcatenatedModelExport(inputCount_, sizes, methods), "", false);
}

std::string generateConcatenatedModelExport(int64_t inputCount, const std::vector<int64_t>& outputSizes,
                                            const std::vector<std::string>& methodNames) {
  // Sizes and names are paired by position, so lists of different lengths would leave a method
  // without a size or a size without a method.
  if (outputSizes.size() != methodNames.size())
    refuse((model::codegen::classicFormat("Unconformed submodels info: %1% != %2%") % outputSizes.size() %
            methodNames.size())
               .str());
  return codegen::concatenationMethodBody(inputCount, outputSizes, methodNames);
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
