/*
 * Joins single-output models into one function by giving component k slot k of the caller's output
 * and gradient arrays. Objects come from create or loadVersion1, which check the components, or
 * from clone, which copies them; all three finish in makeComponentwiseStack, where the optional
 * interfaces are chosen. Both evaluation paths run through evaluateComponents, so strides and
 * failure marking are decided in one place. Parameter and Jacobian methods walk the components in
 * the same order with running offsets, and the constructor fixes the parameter total they rely on.
 * Training samples are gathered per level, with gaps filled by predictions.
 */
#include "tarn/common/blackbox/ComponentwiseBlackboxBasedFunction.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/SparseCallbackView.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/blackbox/UnsafeBlackboxComponentFunction.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Relative tolerance within which the training points of the components are one point.
constexpr double kSampleMergeTolerance = 2.220446049250313e-16;
// Bit of the training-sample flags: the samples are listed from the last to the first.
constexpr uint32_t kReversedSamples = 2;

// The loader is registered while statics are initialised. save writes the signature held by this
// same object, so the stored and the registered signature cannot drift apart.
const FunctionLoader registration(signatures::ComponentwiseBlackboxBasedFunction_V1,
                                  &ComponentwiseBlackboxBasedFunction::loadVersion1);

// A null result means the component has no tunable parameters; callers use it both as a test and
// as the pointer to work with.
const SomeFunctionTunableParameters* tunable(const SomeFunction* f) {
  return dynamic_cast<const SomeFunctionTunableParameters*>(f);
}

const TrainingSampleExtractor* extractor(const SomeFunction* f) {
  return dynamic_cast<const TrainingSampleExtractor*>(f);
}

// A default-constructed Sample has to count as empty here, since trainingSampleData leaves such
// entries for components without a sample at the requested level.
bool emptySample(const Sample& s) { return s.inputs.rows == 0 || s.inputs.cols == 0; }

}  // namespace

// The two flags are matched by position to the two wrapper types, so both lists must keep the same
// order. The interfaces of the components are read once, here, which is why code that builds a new
// component list has to come through this function again.
ComponentwiseBlackboxBasedFunction* makeComponentwiseStack(const ComponentwiseBlackboxBasedFunction::Components& c) {
  using C = ComponentwiseBlackboxBasedFunction;
  const bool anyTunable = std::any_of(c.begin(), c.end(), [](const auto& f) { return tunable(f.get()) != nullptr; });
  // Sample extraction needs all components, because a joined sample has an output column for each
  // of them, while a single tunable component is enough for the parameter interface.
  const bool allSamples = std::all_of(c.begin(), c.end(), [](const auto& f) { return extractor(f.get()) != nullptr; });
  return details::makeLayerStack<C, SomeFunctionTunableParametersWrapper, TrainingSampleExtractorWrapper>(
      {anyTunable, allSamples}, c);
}

ComponentwiseBlackboxBasedFunction::ComponentwiseBlackboxBasedFunction(const Components& components)
    : components_(components) {
  // The total is computed once and kept. tunableParametersCount and the null checks in
  // readAllParameters and writeAllParameters use it, so a component's parameter count must not
  // change after this point.
  for (const auto& c : components_)
    if (const SomeFunctionTunableParameters* t = tunable(c.get()))
      tunableParametersTotal_ += t->tunableParametersCount();
}

ComponentwiseBlackboxBasedFunction::~ComponentwiseBlackboxBasedFunction() = default;

ComponentwiseBlackboxBasedFunction* ComponentwiseBlackboxBasedFunction::create(const Components& components) {
  for (std::size_t i = 0; i < components.size(); ++i) {
    // The null test precedes the sizes, and at i = 0 it also covers components[0], which later
    // iterations dereference for the expected input count.
    if (!components[i]) QV_THROW(ex::NullPointerException());
    const int64_t inputs = components[i]->sizeX(), expected = components[0]->sizeX();
    if (inputs != expected)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Function #%d has invald input size %d (%d expected)") % i %
                    inputs % expected)
                       .str()));
    const int64_t outputs = components[i]->sizeF();
    if (outputs != 1)
      QV_THROW(
          ex::WrongArgumentException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Function #%d has invald output size %d (1 expected)") % i % outputs)
                  .str()));
  }
  return makeComponentwiseStack(components);
}

// Reads what save writes, in the same order: object header, 32-bit count, components. The final
// create repeats the size checks, so stored components that do not fit together are rejected with
// the same exceptions as in direct construction.
SomeFunction* ComponentwiseBlackboxBasedFunction::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &count);
  // Every stored component begins with at least an empty checked signature.
  vex::qx::ifile::requireStored(stream, count, 6);
  Components components;
  // The count is tested against the stream before memory is set aside for it. Reserving first also
  // means that emplace_back never has to reallocate while a freshly loaded raw pointer has no
  // owner.
  components.reserve(count);
  for (uint32_t i = 0; i < count; ++i) components.emplace_back(SomeFunction::load(stream));
  return create(components);
}

void ComponentwiseBlackboxBasedFunction::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, registration.signature);
  const uint32_t count = static_cast<uint32_t>(components_.size());
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &count);
  for (const auto& c : components_) c->save(stream);
}

SomeFunction::VariableInfo ComponentwiseBlackboxBasedFunction::variableInfo(VariableCausality causality,
                                                                            int64_t index) const {
  // The index is used unchecked to pick a component below, so this validation has to come first.
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Output) {
    // The component knows its output as number 0, so the index is replaced with the position in
    // the joined function.
    VariableInfo info = components_[static_cast<std::size_t>(index)]->variableInfo(VariableCausality::Output, 0);
    info.index = index;
    return info;
  }
  if (causality != VariableCausality::Input) QV_THROW(ex::NotImplementedException());
  // The union starts from Neglected and takes in one component after another. Once it has become
  // Continuous, the remaining components are no longer asked.
  VariableInfo info;
  info.causality = VariableCausality::Input;
  info.variability = VariableVariability::Neglected;
  info.index = index;
  for (const auto& c : components_) {
    if (info.variability == VariableVariability::Continuous) break;
    info = unionVariableInfo(info, c->variableInfo(VariableCausality::Input, index));
  }
  return info;
}

// The first component speaks for all of them; create enforces equal input counts, whereas the
// constructor takes the list unchecked.
int64_t ComponentwiseBlackboxBasedFunction::sizeX() const {
  return components_.empty() ? 0 : components_.front()->sizeX();
}

int64_t ComponentwiseBlackboxBasedFunction::sizeF() const { return static_cast<int64_t>(components_.size()); }

template <class Evaluate>
bool ComponentwiseBlackboxBasedFunction::evaluateComponents(double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                                            GradientOutputOrder order, const Evaluate& evaluate) const {
  const int64_t n = sizeX();
  // The first stride leads from one component's gradient to the next, the second from one input to
  // the next within it. With lddfdx = 4 and 3 inputs, component 2 fills dfdx[8], [9], [10] in
  // F-major order and dfdx[2], [6], [10] in X-major order.
  const int64_t gradientStride = order == GradientFMajor ? lddfdx : 1;
  const int64_t elementStride = order == GradientFMajor ? 1 : lddfdx;
  bool all = true;
  for (std::size_t k = 0; k < components_.size(); ++k) {
    const int64_t i = static_cast<int64_t>(k);
    // A null f or dfdx stays null for the component instead of becoming an offset from null, so it
    // can tell which results are wanted.
    double* fi = f ? f + i * incf : nullptr;
    double* gi = dfdx ? dfdx + i * gradientStride : nullptr;
    if (evaluate(k, fi, gi)) continue;
    // A failure does not end the loop: the other components still deliver their values. The NaN
    // overwrites whatever the failed one may have written to its slots.
    all = false;
    if (fi) *fi = kNaN;
    if (gi)
      for (int64_t j = 0; j < n; ++j) gi[j * elementStride] = kNaN;
  }
  return all;
}

// The caller's lddfdx and order go on unchanged, because a component with one output sees its row
// or column as a gradient in the same layout.
bool ComponentwiseBlackboxBasedFunction::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx,
                                              int64_t lddfdx, GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  return evaluateComponents(f, incf, dfdx, lddfdx, order, [&](std::size_t k, double* fi, double* gi) {
    return components_[k]->calc(x, incx, fi, incf, gi, lddfdx, order);
  });
}

bool ComponentwiseBlackboxBasedFunction::calcWithBlackbox(const SomeFunction* blackbox, const double* x, int64_t incx,
                                                          double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                                          GradientOutputOrder order) const {
  if (!blackbox) return calc(x, incx, f, incf, dfdx, lddfdx, order);
  if (!x) QV_THROW(ex::NullPointerException());
  if (components_.empty()) return true;
  // Surplus blackbox outputs are accepted and ignored, since output k is matched to component k by
  // position.
  if (blackbox->sizeX() != sizeX() || blackbox->sizeF() < sizeF())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                    "The blackbox has %1% inputs and %2% outputs (%3% inputs and at least %4% outputs "
                                    "expected)") %
                                blackbox->sizeX() % blackbox->sizeF() % sizeX() % sizeF())
                                   .str()));
  // One view serves the whole call, with its componentIndex moved on before each blackbox-based
  // component. It lives on the stack, so nothing it holds outlasts the call.
  UnsafeBlackboxComponentFunction view(blackbox, 0);
  return evaluateComponents(f, incf, dfdx, lddfdx, order, [&](std::size_t k, double* fi, double* gi) {
    const SomeFunction* c = components_[k].get();
    if (const auto* based = dynamic_cast<const BlackboxBasedFunction*>(c)) {
      view.componentIndex = static_cast<int64_t>(k);
      return based->calcWithBlackbox(&view, x, incx, fi, incf, gi, lddfdx, order);
    }
    // Components that are not blackbox-based are evaluated on their own, so both kinds can be
    // mixed in one function.
    return c->calc(x, incx, fi, incf, gi, lddfdx, order);
  });
}

// Components are cloned too, so writing parameters to the copy leaves this object alone. The
// checks of create are skipped, and the layers are chosen anew from the copies.
SomeFunction* ComponentwiseBlackboxBasedFunction::clone() const {
  Components copies;
  copies.reserve(components_.size());
  for (const auto& c : components_) copies.emplace_back(c->clone());
  return makeComponentwiseStack(copies);
}

std::string ComponentwiseBlackboxBasedFunction::writeHRF(HRFWriter& writer) const { return doWriteHRF(writer, false); }

void ComponentwiseBlackboxBasedFunction::exportModel(AlienCodeGenerator& generator) const {
  doExportModel(generator, false);
}

// The result shares the components with this function, in the requested order, and an index given
// twice appears twice. An empty request gives an empty list even when grouped; otherwise grouping
// gives a list of one joined function.
std::vector<std::shared_ptr<SomeFunction>> ComponentwiseBlackboxBasedFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  std::vector<std::shared_ptr<SomeFunction>> selection;
  if (outputs.empty()) return selection;
  const int64_t count = sizeF();
  for (const int64_t index : outputs) {
    if (index < 0 || index >= count)
      QV_THROW(linalg::IndexOutOfBounds() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("Model output index %1% is out of valid bounds [0, %2%).") %
                    index % count)
                       .str()));
    selection.push_back(components_[static_cast<std::size_t>(index)]);
  }
  if (!grouped) return selection;
  return {std::shared_ptr<SomeFunction>(create(selection))};
}

// The offset counts parameters, not array elements. With increment 2 and two tunable components of
// 2 and 3 parameters, the second starts at destination + 4 and uses elements 4, 6 and 8. A null
// destination is accepted when there are no parameters.
void ComponentwiseBlackboxBasedFunction::readAllParameters(double* destination, int64_t increment) const {
  if (tunableParametersTotal_ != 0 && !destination) QV_THROW(ex::NullPointerException());
  int64_t offset = 0;
  for (const auto& c : components_)
    if (const SomeFunctionTunableParameters* t = tunable(c.get())) {
      t->readAllParameters(destination + increment * offset, increment);
      offset += t->tunableParametersCount();
    }
}

// Uses the same layout as readAllParameters. Components are held by shared pointers, so the new
// values are also seen by other functions that share them, such as those from
// decomposeModelOutputs.
void ComponentwiseBlackboxBasedFunction::writeAllParameters(const double* source, int64_t increment) {
  if (tunableParametersTotal_ != 0 && !source) QV_THROW(ex::NullPointerException());
  int64_t offset = 0;
  for (const auto& c : components_)
    if (auto* t = dynamic_cast<SomeFunctionTunableParameters*>(c.get())) {
      t->writeAllParameters(source + increment * offset, increment);
      offset += t->tunableParametersCount();
    }
}

void ComponentwiseBlackboxBasedFunction::calculateParametersJacobian(const double* x, int64_t incx,
                                                                     linalg::SparseBlockMatrixCallback& jacobian,
                                                                     GradientOutputOrder order, const double* outputs,
                                                                     int64_t incOutputs) const {
  // Offsets advance for components without parameters as well. With 2, 0 and 3 parameters in
  // F-major order, the blocks are 1 x 2 at (0, 0) and 1 x 3 at (2, 2), and row 1 stays without
  // entries. In the other order rows and columns swap roles.
  int64_t outputOffset = 0, rowOffset = 0, colOffset = 0;
  for (const auto& c : components_) {
    const int64_t n = c->sizeF();
    const SomeFunctionTunableParameters* t = tunable(c.get());
    const int64_t p = t ? t->tunableParametersCount() : 0;
    if (t) {
      linalg::SparseCallbackView view(rowOffset, colOffset, order == GradientFMajor ? n : p,
                                      order == GradientFMajor ? p : n, jacobian);
      t->calculateParametersJacobian(x, incx, view, order, outputs ? outputs + incOutputs * outputOffset : nullptr,
                                     incOutputs);
    }
    outputOffset += n;
    rowOffset += order == GradientFMajor ? n : p;
    colOffset += order == GradientFMajor ? p : n;
  }
}

uint64_t ComponentwiseBlackboxBasedFunction::trainingSamplesCount() const {
  uint64_t count = 0;
  for (const auto& c : components_)
    if (const TrainingSampleExtractor* e = extractor(c.get())) count = std::max(count, e->trainingSamplesCount());
  return count;
}

uint32_t ComponentwiseBlackboxBasedFunction::trainingSampleFlags() const {
  uint32_t flags = 0;
  for (const auto& c : components_)
    if (const TrainingSampleExtractor* e = extractor(c.get())) flags |= e->trainingSampleFlags();
  return flags;
}

Sample ComponentwiseBlackboxBasedFunction::trainingSampleData(uint64_t index) const {
  const std::size_t n = components_.size();
  std::vector<uint64_t> counts(n, 0);
  std::vector<uint32_t> flags(n, 0);
  uint64_t max = 0;
  uint32_t all = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (const TrainingSampleExtractor* e = extractor(components_[i].get())) {
      counts[i] = e->trainingSamplesCount();
      flags[i] = e->trainingSampleFlags();
      max = std::max(max, counts[i]);
      all |= flags[i];
    }
  if (all & kReversedSamples) index = max - index;

  std::vector<Sample> samples(n);
  try {
    for (std::size_t i = 0; i < n; ++i) {
      // The lists are aligned at their ends: a component with fewer samples has none at
      // the first levels.
      if (index < max - counts[i]) continue;
      // For lists in forward order, with 5 samples at most and 3 in this component, levels 0 and 1
      // are skipped and level 4 becomes local index 3 - 5 + 4 = 2. The unsigned intermediate may
      // wrap, but the sum comes out right.
      uint64_t local = counts[i] - max + index;
      if (flags[i] & kReversedSamples) local = counts[i] - local;
      if (const TrainingSampleExtractor* e = extractor(components_[i].get())) samples[i] = e->trainingSampleData(local);
    }
  } catch (const std::exception&) {
    // A component that throws while delivering its sample makes the whole level empty, rather than
    // giving a sample with columns left out.
    return Sample();
  }

  // The first component with a sample at this level supplies the points for those without one. If
  // there is none, the level is empty.
  const auto reference = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return !emptySample(s); });
  if (reference == samples.end()) return Sample();
  const Sample ref = *reference;
  for (std::size_t k = 0; k < n; ++k) {
    if (!emptySample(samples[k])) continue;
    Sample filled;
    // Taking over the inputs unchanged makes the filled sample agree point for point with the
    // reference, which the join below depends on. The weights come along, and the outputs are the
    // component's own predictions, one row per point.
    filled.inputs = ref.inputs;
    filled.supplementary.weights = ref.supplementary.weights;
    const SomeFunction* c = components_[k].get();
    filled.outputs = linalg::Matrix(ref.inputs.rows, c->sizeF());
    for (int64_t r = 0; r < ref.inputs.rows; ++r)
      c->calc(ref.inputs.rowPtr(r), 1, filled.outputs.rowPtr(r), 1, nullptr, 0, GradientFMajor);
    samples[k] = filled;
  }
  return joinSamples(samples, kSampleMergeTolerance);
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
