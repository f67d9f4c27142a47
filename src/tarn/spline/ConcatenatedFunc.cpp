// The concatenations of splines with tension: checks, evaluation, description,
// decomposition, copies, static smoothing, code and the stored layouts.

#include "tarn/codegen/CodeStream.h"
#include "tarn/spline/ConcatenatedFunc.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/codegen/ConcatenationCode.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/StaticSmoothing.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"

#include <boost/format.hpp>

namespace qv {
namespace k4core {
namespace model {
namespace tspline {

namespace ex = ::qv::toolbox::exception;
namespace par = ::qv::toolbox::parallel;
using linalg::Vector;
using Components = std::vector<std::shared_ptr<TSplineFunc>>;

namespace {

// Builds a model of several outputs from splines that depend on the same single input, one spline
// per output. The base constructor checks that the components agree, and the other methods rely on
// it: one knot vector, one input index and one input count stand for them all. Evaluation and
// output description go to the component at the output's position. Saving writes a signature, then
// the shared payload with the class's own parameter vector; loading reverses this through a
// callback that makes each component, and ends in the same checking constructor. These loader
// objects pair each signature with its reading function, and saving takes its signature from them.
const FunctionLoader plainV1(signatures::tspline_ConcatenatedFunc_V1, &ConcatenatedFunc::loadVersion1);
const FunctionLoader smoothV1(signatures::tspline_ConcatenatedFuncSmooth_V1, &ConcatenatedFuncSmooth::loadVersion1);
const FunctionLoader smoothV2(signatures::tspline_ConcatenatedFuncSmooth_V2, &ConcatenatedFuncSmooth::loadVersion2);

// Used where a record can be read but its content is wrong, so that a caller meets the same error
// type as for a failed read.
[[noreturn]] void refuseRecord(const char* why) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(why)); }

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

std::vector<std::shared_ptr<TSplineFunc>> widen(const std::vector<std::shared_ptr<TSplineFuncSmooth>>& components) {
  return Components(components.begin(), components.end());
}

// The cast is unchecked. It holds because the lists passed here come from a smoothed
// concatenation's own components or from its loader's callback, which makes TSplineFuncSmooth
// objects.
std::vector<std::shared_ptr<TSplineFuncSmooth>> narrow(const Components& components) {
  std::vector<std::shared_ptr<TSplineFuncSmooth>> out;
  out.reserve(components.size());
  for (const auto& c : components) out.push_back(std::static_pointer_cast<TSplineFuncSmooth>(c));
  return out;
}

}  // namespace

ConcatenatedSplines::ConcatenatedSplines(const Vector& knots, Components components, int64_t inputCount)
    : knots_(knots), components_(std::move(components)), inputCount_(inputCount) {
  // At least 4 knots are needed. This test runs before the components are looked at, so a short
  // knot vector is reported even with an empty list.
  if (knots_.size <= 3) QV_THROW(ex::WrongDataException() << ex::ErrMessage("Training sample is too small!"));
  for (std::size_t i = 0; i < components_.size(); ++i) {
    const TSplineFunc* c = components_[i].get();
    // The null test has to come first: the next test reads this component and also the first one,
    // which has passed here by the time later components are compared with it.
    if (!c) refuse((model::codegen::classicFormat("Component %1% of the concatenation is null") % i).str());
    if (c->sizeX() != inputCount_ || c->inputIndex() != components_.front()->inputIndex())
      refuse((model::codegen::classicFormat("Component %1% of the concatenation depends on other inputs") % i).str());
    // Knots are compared by exact value, not by storage, so separately stored but equal knots are
    // accepted. Comparing the counts first keeps the loop inside the component's knots.
    bool same = c->knotCount() == knots_.size;
    for (int64_t k = 0; same && k < knots_.size; ++k) same = c->trainX()[k] == knots_[k];
    if (!same) refuse((model::codegen::classicFormat("Component %1% of the concatenation has other knots") % i).str());
  }
}

ConcatenatedSplines::~ConcatenatedSplines() = default;

bool ConcatenatedSplines::calc(const double* x, int64_t incX, double* f, int64_t ldf, double* dfdx, int64_t lddf,
                               GradientOutputOrder order) const {
  // Only the plain concatenation sets checkOrder_. The test comes before any output is written and
  // does not look at dfdx, so a bad order is refused even when no gradient is wanted.
  if (checkOrder_ && order != GradientFMajor && order != GradientXMajor)
    QV_THROW(ex::UnknownEnumerator() << ex::ErrName("gradient matrix order"));
  int64_t k = 0;
  for (const auto& c : components_) {
    // In X-major order component k starts k values in; otherwise it starts at row k. With lddf =
    // 5, the slope of output 2 by input 1 lands at 1 * 5 + 2 = 7 in X-major and at 2 * 5 + 1 = 11
    // in F-major. A null dfdx stays null instead of turning into an offset pointer.
    double* g = dfdx ? (order == GradientXMajor ? dfdx + k : dfdx + k * lddf) : nullptr;
    c->calc(x, incX, f ? f + k * ldf : nullptr, 1, g, lddf, order);
    k += c->sizeF();
  }
  return true;
}

bool ConcatenatedSplines::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                    int64_t incF) const {
  if (count <= 0) return true;
  // Each run writes only the rows of its own points, so the runs need no locking as long as the
  // rows of f do not overlap.
  par::parallelFor(
      count,
      [&](int64_t begin, int64_t end) {
        // Output k of point p goes to f[p * ldF + k * incF]: with ldF = 7 and incF = 2, output 2
        // of point 10 is at 74. Values between the outputs are not addressed.
        for (std::size_t k = 0; k < components_.size(); ++k)
          components_[k]->values(end - begin, x + begin * ldX, ldX, incX,
                                 f + begin * ldF + static_cast<int64_t>(k) * incF, ldF);
      },
      par::planStaticParFor(count, 0));
  return true;
}

SomeFunction::VariableInfo ConcatenatedSplines::variableInfo(VariableCausality causality, int64_t index) const {
  // Must run first, because an output index is used below to pick a component without another
  // check.
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input) {
    VariableInfo info;
    info.causality = causality;
    info.index = index;
    info.variability = VariableVariability::Neglected;
    for (const auto& c : components_)
      if (c->inputIndex() == index) info.variability = VariableVariability::Continuous;
    return info;
  }
  // The component knows only its own output 0, so the answer carries that index until it is
  // replaced by the position in this model.
  VariableInfo info = components_[static_cast<std::size_t>(index)]->variableInfo(causality, 0);
  info.index = index;
  return info;
}

std::vector<std::shared_ptr<SomeFunction>> ConcatenatedSplines::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool joined) const {
  std::vector<std::shared_ptr<SomeFunction>> result;
  // Without this return a joined request for no outputs would produce a model with no components
  // instead of an empty list.
  if (outputs.empty()) return result;
  Components selected;
  // Every index is checked before a model is made. The order of the request is kept and repeats
  // are allowed: {1, 1, 0} gives three outputs, the first two from the same component.
  for (int64_t i : outputs) {
    if (i < 0 || i >= sizeF())
      QV_THROW(
          linalg::IndexOutOfBounds() << ex::ErrMessage(
              (model::codegen::classicFormat("Model output index %1% is out of valid bounds [0, %2%).") % i % sizeF())
                  .str()));
    selected.push_back(components_[static_cast<std::size_t>(i)]);
  }
  if (joined) {
    result.emplace_back(sibling(knots_, selected));
  } else {
    for (const auto& c : selected) result.emplace_back(sibling(knots_, Components{c}));
  }
  return result;
}

std::string ConcatenatedSplines::writeHRF(HRFWriter& writer) const {
  // The pointers are borrowed; components_ keeps the splines alive during the call.
  std::vector<const SomeFunction*> parts;
  for (const auto& c : components_) parts.push_back(c.get());
  return codegen::writeConcatenationHRF(writer, inputCount_, parts, false);
}

void ConcatenatedSplines::exportModel(AlienCodeGenerator& generator) const {
  std::vector<const SomeFunction*> parts;
  for (const auto& c : components_) parts.push_back(c.get());
  codegen::exportConcatenation(generator, description(), inputCount_, parts, false);
}

void ConcatenatedSplines::savePayload(vex::qx::IFile* file) const {
  // A concatenation always has a component: the loaders refuse a record of none.
  if (components_.empty()) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Nothing to save"));
  const uint32_t count = static_cast<uint32_t>(components_.size());
  // One index serves the whole record, since the constructor admits only components with the same
  // input index.
  const int32_t index = static_cast<int32_t>(components_.front()->inputIndex());
  const int32_t inputs = static_cast<int32_t>(inputCount_);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &count);
  vex::qx::ifile::raw_save<int32_t>(file, 1, &index);
  vex::qx::ifile::raw_save<int32_t>(file, 1, &inputs);
  linalg::saveVector(file, knots_);
  for (const auto& c : components_) {
    // The order of these four vectors is the stored layout and must match the reads in
    // loadPayload.
    linalg::saveVector(file, parameters(*c));
    linalg::saveVector(file, c->trainY());
    linalg::saveVector(file, c->trainDY());
    linalg::saveVector(file, c->tension());
  }
}

void ConcatenatedSplines::loadPayload(
    vex::qx::IFile* file, int64_t parameterCount,
    const std::function<std::shared_ptr<TSplineFunc>(const Vector&, const Vector&, const Vector&, const Vector&,
                                                     const Vector&, int64_t, int64_t)>& make,
    Vector& knots, Components& components, int64_t& inputCount) {
  // The object header is consumed here, so the loaders must not read it themselves, whereas on
  // saving the header is written by save before savePayload.
  beginObjectLoad(file);
  uint32_t count = 0;
  int32_t index = 0, inputs = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &count);
  vex::qx::ifile::raw_load<int32_t>(file, 1, &index);
  vex::qx::ifile::raw_load<int32_t>(file, 1, &inputs);
  if (count == 0) refuseRecord("Tension spline concatenation load error: no components");
  linalg::loadVector(file, knots);
  // Each component reads at least its four vector headers: a count beyond what the stream
  // holds fails on reading, before the list has grown far.
  for (uint32_t i = 0; i < count; ++i) {
    Vector p, y, dy, t;
    linalg::loadVector(file, p);
    // The callbacks index p without checks of their own, so the length has to be settled before
    // make is called.
    if (p.size != parameterCount) refuseRecord("Tension spline concatenation load error: wrong number of parameters");
    linalg::loadVector(file, y);
    linalg::loadVector(file, dy);
    linalg::loadVector(file, t);
    // Each component is given the same knots vector, whose storage it shares with the finished
    // model.
    components.push_back(make(knots, p, y, dy, t, index, inputs));
  }
  inputCount = inputs;
}

// The plain concatenation.

ConcatenatedFunc::ConcatenatedFunc(const Vector& knots, Components components, int64_t inputCount)
    : ConcatenatedSplines(knots, std::move(components), inputCount) {
  checkOrder_ = true;
}

SomeFunction* ConcatenatedFunc::sibling(const Vector& knots, Components components) const {
  return new ConcatenatedFunc(knots, std::move(components), sizeX());
}

// The positions are part of the stored record: loadVersion1 passes p[0], p[1] and p[2] to the
// spline in this same order.
Vector ConcatenatedFunc::parameters(const TSplineFunc& c) const {
  Vector p(3);
  p[0] = c.tensionZero();
  p[1] = c.tensionThreshold();
  p[2] = c.tensionSmall();
  return p;
}

void ConcatenatedFunc::save(vex::qx::IFile* file) const {
  beginObjectSave(file, plainV1.signature);
  savePayload(file);
}

SomeFunction* ConcatenatedFunc::loadVersion1(vex::qx::IFile* file) {
  Vector knots;
  Components components;
  int64_t inputs = 0;
  loadPayload(
      file, 3,
      [](const Vector& x, const Vector& p, const Vector& y, const Vector& dy, const Vector& t, int64_t index,
         int64_t count) { return std::make_shared<TSplineFunc>(x, y, dy, t, p[0], p[1], p[2], index, count); },
      knots, components, inputs);
  return new ConcatenatedFunc(knots, std::move(components), inputs);
}

SomeFunction* ConcatenatedFunc::clone() const {
  // One copy of the knots serves the new model and all its components, while values, derivatives
  // and tensions are copied for each component.
  const Vector x = knots().clone();
  Components copies;
  for (const auto& c : components())
    copies.push_back(std::make_shared<TSplineFunc>(x, c->trainY().clone(), c->trainDY().clone(), c->tension().clone(),
                                                   c->tensionZero(), c->tensionThreshold(), c->tensionSmall(),
                                                   c->inputIndex(), c->sizeX()));
  return new ConcatenatedFunc(x, std::move(copies), sizeX());
}

// The smoothed concatenation.

ConcatenatedFuncSmooth::ConcatenatedFuncSmooth(const Vector& knots,
                                               const std::vector<std::shared_ptr<TSplineFuncSmooth>>& components,
                                               int64_t inputCount)
    : ConcatenatedSplines(knots, widen(components), inputCount) {}

SomeFunction* ConcatenatedFuncSmooth::sibling(const Vector& knots, Components components) const {
  return new ConcatenatedFuncSmooth(knots, narrow(components), sizeX());
}

Vector ConcatenatedFuncSmooth::parameters(const TSplineFunc& component) const {
  // The downcast relies on the constructor, which takes only smoothed components.
  const auto& c = static_cast<const TSplineFuncSmooth&>(component);
  Vector p(5);
  p[0] = c.tensionZero();
  p[1] = c.tensionThreshold();
  p[2] = c.tensionSmall();
  p[3] = c.bandwidth();
  p[4] = c.smoothingFactor();
  return p;
}

// The newest layout is the only one written, so a model loaded from the first layout is saved with
// five parameters per component.
void ConcatenatedFuncSmooth::save(vex::qx::IFile* file) const {
  beginObjectSave(file, smoothV2.signature);
  savePayload(file);
}

SomeFunction* ConcatenatedFuncSmooth::load(vex::qx::IFile* file, int64_t parameterCount) {
  Vector knots;
  Components components;
  int64_t inputs = 0;
  loadPayload(
      file, parameterCount,
      [](const Vector& x, const Vector& p, const Vector& y, const Vector& dy, const Vector& t, int64_t index,
         int64_t count) {
        // Four parameters come from the first layout and give a factor of 0; with five, the last
        // is the factor. loadPayload has already compared the length with parameterCount, so p[3]
        // exists.
        return std::make_shared<TSplineFuncSmooth>(x, y, dy, t, p[0], p[1], p[2], index, count, p[3],
                                                   p.size > 4 ? p[4] : 0.0);
      },
      knots, components, inputs);
  return new ConcatenatedFuncSmooth(knots, narrow(components), inputs);
}

SomeFunction* ConcatenatedFuncSmooth::loadVersion1(vex::qx::IFile* file) { return load(file, 4); }

SomeFunction* ConcatenatedFuncSmooth::loadVersion2(vex::qx::IFile* file) { return load(file, 5); }

SomeFunction* ConcatenatedFuncSmooth::rebuilt(const std::function<double(int64_t)>& factorOf) const {
  // The components have to be built over this same copy, which keeps the knots shared within the
  // new model and separate from this one.
  const Vector x = knots().clone();
  std::vector<std::shared_ptr<TSplineFuncSmooth>> copies;
  for (int64_t i = 0; i < sizeF(); ++i) copies.emplace_back(component(i).withKnots(x, factorOf(i)));
  return new ConcatenatedFuncSmooth(x, copies, sizeX());
}

SomeFunction* ConcatenatedFuncSmooth::clone() const {
  // Passing each component's present factor back makes the rebuilt model an equal copy.
  return rebuilt([this](int64_t i) { return component(i).smoothingFactor(); });
}

SomeFunction* ConcatenatedFuncSmooth::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  // The modulo indexing below would wrap a matrix of the wrong size silently, so its dimensions
  // are checked first.
  validateStaticSmoothingParameter(factors, outputMajor, sizeX(), sizeF(), true);
  // The remainder makes a dimension of 1 apply everywhere, since i % 1 is 0, and leaves a full
  // dimension unchanged. For 2 outputs by 3 inputs, component 1 on input 1 reads factors(1, 1);
  // from a 1 by 1 matrix it reads factors(0, 0).
  return rebuilt([&](int64_t i) {
    const int64_t input = component(i).inputIndex();
    return outputMajor ? factors(i % factors.rows, input % factors.cols)
                       : factors(input % factors.rows, i % factors.cols);
  });
}

bool ConcatenatedFuncSmooth::isSmoothed() const {
  for (int64_t i = 0; i < sizeF(); ++i)
    if (component(i).isSmoothed()) return true;
  return false;
}

}  // namespace tspline
}  // namespace model
}  // namespace k4core
}  // namespace qv
