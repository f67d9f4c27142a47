/*
 * Presents a list of component models over the same inputs as one model. Creation checks the list,
 * picks optional interfaces from what the components offer, and hands the list to a constructor
 * that caches the output and parameter totals. Evaluation, gradients, Hessians, parameters and
 * probabilities then walk the components in stored order, keeping a running offset that places
 * each component's results in the caller's buffers. Queries about a single output first translate
 * its index into a component and a local index. Optional abilities are found by dynamic cast at
 * each use. Stored models are rebuilt through the same creation checks.
 */
#include "tarn/common/output/ConcatenatedFunction.h"

#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/storage/DeduplicatingStream.h"
#include "tarn/common/layers/LayerStack.h"
#include "linalg/SparseCallbackView.h"
#include "tarn/model/DenseHelpers.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <limits>
#include <stdexcept>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;

namespace {

// Fills the Hessian blocks of components that have no Hessian interface.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Points of merged samples closer than this, relative to the input ranges, are one.
constexpr double kSampleTolerance = 2.220446049250313e-16;

// Both layouts stay loadable, while save writes the signature held by registrationV2, so the V2
// loader and save must change together.
const FunctionLoader registrationV1(signatures::HDA2_ConcatenatedFunction_V1, &ConcatenatedFunction::loadVersion1);
const FunctionLoader registrationV2(signatures::HDA2_ConcatenatedFunction_V2, &ConcatenatedFunction::loadVersion2);

[[noreturn]] void algorithmError(const char* message) {
  QV_THROW(ex::GeneralAlgorithmError() << ex::ErrMessage(message));
}

[[noreturn]] void outputOutOfBounds(int64_t output, int64_t count) {
  QV_THROW(
      linalg::IndexOutOfBounds() << ex::ErrMessage(
          (qv::toolbox::text::classicFormat("Model output index %1% is out of valid bounds [0, %2%).") % output % count)
              .str()));
}

// Gives null both for a null entry and for a component without the interface, so callers test one
// pointer for both cases.
template <class I>
const I* as(const std::shared_ptr<SomeFunction>& m) {
  return dynamic_cast<const I*>(m.get());
}

// The gradient pointer of the rows of the outputs from offset on.
double* gradientAt(double* g, int64_t offset, int64_t ld, GradientOutputOrder order) {
  // Null means that no gradient is wanted and must stay null; adding an offset would turn it into
  // a bogus address. With offset 2 and ld 5, the shift is 10 elements for GradientFMajor and 2
  // otherwise.
  if (!g) return nullptr;
  return order == GradientFMajor ? g + offset * ld : g + offset;
}

SomeFunction* loadComponents(vex::qx::IFile* stream) {
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &count);
  // One component after another: a count larger than the stream holds fails at its end.
  ConcatenatedFunction::Components components;
  for (uint32_t k = 0; k < count; ++k) components.emplace_back(SomeFunction::load(stream));
  // A stored count of 0 ends in create's error for an empty list, and components that disagree in
  // input count are rejected here as well.
  return ConcatenatedFunction::create(components);
}

}  // namespace

namespace details {

// Each flag belongs to the wrapper at the same position in the template list below, so the two
// orders must match. Flags joined with "or" start false and those joined with "and" start true.
// For example, one component with smoothing and Hessians beside one with neither gives smoothing
// but no Hessians.
ConcatenatedFunction* makeConcatenatedStack(const ConcatenatedFunction::Components& components) {
  std::array<bool, 5> flags = {false, true, false, true, false};
  for (const auto& c : components) {
    flags[0] = flags[0] || as<StaticallySmoothableFunction>(c);
    flags[1] = flags[1] && as<SomeFunctionHessian>(c);
    flags[2] = flags[2] || as<SomeFunctionTunableParameters>(c);
    flags[3] = flags[3] && as<TrainingSampleExtractor>(c);
    flags[4] = flags[4] || as<ProbabilisticFunction>(c);
  }
  return model::details::makeLayerStack<ConcatenatedFunction, StaticallySmoothableFunctionWrapper,
                                        SomeFunctionHessianWrapper, SomeFunctionTunableParametersWrapper,
                                        TrainingSampleExtractorWrapper, ProbabilisticFunctionWrapper>(flags,
                                                                                                      components);
}

}  // namespace details

// Dropping null entries here lets the other methods dereference every component unchecked. Both
// totals are computed once, so a component's output and parameter counts must not change while it
// is held.
ConcatenatedFunction::ConcatenatedFunction(const Components& components) {
  components_.reserve(components.size());
  for (const auto& c : components) {
    if (!c) continue;
    components_.push_back(c);
    outputCount_ += c->sizeF();
    if (const auto* t = as<SomeFunctionTunableParameters>(c)) tunableCount_ += t->tunableParametersCount();
  }
}

ConcatenatedFunction::~ConcatenatedFunction() = default;

ConcatenatedFunction* ConcatenatedFunction::create(const Components& components) {
  // The first non-null component sets the input count that the later ones must match.
  const SomeFunction* first = nullptr;
  for (const auto& c : components) {
    if (!c) continue;
    if (!first)
      first = c.get();
    else if (c->sizeX() != first->sizeX())
      algorithmError("Unconformed basis functions given");
  }
  if (!first) algorithmError("No basis functions given");
  return details::makeConcatenatedStack(components);
}

SomeFunction* ConcatenatedFunction::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  return loadComponents(stream);
}

SomeFunction* ConcatenatedFunction::loadVersion2(vex::qx::IFile* file) {
  beginObjectLoad(file);
  // The object header has already been read from the plain file; only the count and the components
  // go through the de-duplicating stream. The holder keeps that stream alive until the last
  // component is loaded.
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = model::details::deduplicatingStream(file);
  return loadComponents(holder.get());
}

// Mirrors loadVersion2 step by step: header to the plain file, then the 32-bit count and the
// components through the de-duplicating stream. A change of order here makes saved models
// unreadable.
void ConcatenatedFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registrationV2.signature);
  const vex::qx::PortableComPtr<vex::qx::IFile> holder = model::details::deduplicatingStream(file);
  vex::qx::IFile* stream = holder.get();
  const uint32_t count = static_cast<uint32_t>(components_.size());
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &count);
  for (const auto& c : components_) c->save(stream);
}

// The first component speaks for all, since create rejects differing input counts.
int64_t ConcatenatedFunction::sizeX() const { return components_.empty() ? 0 : components_.front()->sizeX(); }

int64_t ConcatenatedFunction::sizeF() const { return outputCount_; }

// Scans the components while summing their output counts. With sizes 2 and 3, output 3 passes the
// first component (3 < 2 fails) and lands in the second with local index 1. A component without
// outputs can never match.
std::size_t ConcatenatedFunction::owner(int64_t output, int64_t& local) const {
  if (output < 0 || output >= outputCount_) outputOutOfBounds(output, outputCount_);
  int64_t offset = 0;
  for (std::size_t k = 0; k < components_.size(); ++k) {
    const int64_t s = components_[k]->sizeF();
    if (output < offset + s) {
      local = output - offset;
      return k;
    }
    offset += s;
  }
  // Reached only if the components' current output counts no longer add up to the cached total.
  outputOutOfBounds(output, outputCount_);
}

// An input is shared by all components, so its description is folded over them, starting from
// Neglected. An output belongs to one component, which is asked under its local index.
SomeFunction::VariableInfo ConcatenatedFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo free;
  free.causality = causality;
  free.variability = VariableVariability::Neglected;
  free.index = index;
  if (causality == VariableCausality::Input) {
    for (const auto& c : components_) free = intersectVariableInfo(free, c->variableInfo(causality, index));
    return free;
  }
  int64_t local = 0;
  const std::size_t k = owner(index, local);
  VariableInfo info = components_[k]->variableInfo(causality, local);
  // The component was asked by local index, so the index within the whole is put back.
  info.index = index;
  return info;
}

bool ConcatenatedFunction::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t lddfdx,
                                GradientOutputOrder order) const {
  bool valid = true;
  int64_t offset = 0;
  for (const auto& c : components_) {
    // The result is stored before it is combined with valid. Writing the call behind the && would
    // skip every component after the first failure and leave its outputs unwritten.
    const bool ok =
        c->calc(x, incx, f ? f + offset * incf : nullptr, incf, gradientAt(dfdx, offset, lddfdx, order), lddfdx, order);
    valid = valid && ok;
    offset += c->sizeF();
  }
  return valid;
}

// Only the start of f moves, by incF per output; ldF is passed on unchanged. Unlike in
// calcGradientBatch, f is not optional here.
bool ConcatenatedFunction::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                     int64_t incF) const {
  bool valid = true;
  int64_t offset = 0;
  for (const auto& c : components_) {
    const bool ok = c->calcBatch(count, x, ldX, incX, f + offset * incF, ldF, incF);
    valid = valid && ok;
    offset += c->sizeF();
  }
  return valid;
}

bool ConcatenatedFunction::calcGradientBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                             int64_t ldF, int64_t incF, double* dfdx, int64_t ldD, int64_t lddfdx,
                                             GradientOutputOrder order) const {
  bool valid = true;
  int64_t offset = 0;
  for (const auto& c : components_) {
    // The gradient start shifts by outputs within a point's block, using lddfdx and order, while
    // ldD goes to the components as it is. Either f or dfdx may be null and is then passed on as
    // null.
    const bool ok = c->calcGradientBatch(count, x, ldX, incX, f ? f + offset * incF : nullptr, ldF, incF,
                                         gradientAt(dfdx, offset, lddfdx, order), ldD, lddfdx, order);
    valid = valid && ok;
    offset += c->sizeF();
  }
  return valid;
}

SomeFunction* ConcatenatedFunction::clone() const {
  // A component that gives no copy gives no copy of the whole: leaving it out would
  // shift the outputs of the others.
  Components copies;
  copies.reserve(components_.size());
  for (const auto& c : components_) {
    // The copy is owned by the vector before it is tested, so returning early frees the copies
    // made so far.
    copies.emplace_back(c->clone());
    if (!copies.back()) return nullptr;
  }
  return create(copies);
}

// Gives one function per requested output, in the requested order and with repeats kept. With
// sizes 1 and 3, outputs {2, 0} give output 1 of the second component, then the first component
// itself.
std::vector<std::shared_ptr<SomeFunction>> ConcatenatedFunction::decomposeModelOutputs(
    const std::vector<int64_t>& outputs, bool grouped) const {
  std::vector<std::shared_ptr<SomeFunction>> parts;
  // Returns before the grouped case, because create throws on an empty list.
  if (outputs.empty()) return parts;
  parts.reserve(outputs.size());
  for (const int64_t output : outputs) {
    int64_t local = 0;
    const std::size_t k = owner(output, local);
    const auto& c = components_[k];
    if (c->sizeF() == 1) {
      // A component with a single output is already the wanted part, so it is shared and need not
      // be dissolvable.
      parts.push_back(c);
      continue;
    }
    const auto* dissolvable = as<DissolvableFunction>(c);
    if (!dissolvable)
      QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage(
                   "Failed to decompose model with respect to the outputs of interest given."));
    parts.push_back(dissolvable->decomposeModelOutputs({local}, false).at(0));
  }
  if (!grouped) return parts;
  return {std::shared_ptr<SomeFunction>(create(parts))};
}

// Lends raw pointers in output order; ownership stays with components_.
std::unique_ptr<GeneralModelParameters> ConcatenatedFunction::createParametersCollection() const {
  std::vector<const SomeFunction*> parts;
  parts.reserve(components_.size());
  for (const auto& c : components_) parts.push_back(c.get());
  return createConcatenatedParameters(sizeX(), sizeF(), parts);
}

void ConcatenatedFunction::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incx, double* hessian,
                                            int64_t blockStride, int64_t rowStride) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to input vector given"));
  if (!hessian) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to Hessian matrix buffer given"));
  int64_t offset = 0;
  for (const auto& c : components_) {
    // Each output has its own block, blockStride apart. With blockStride 9, a component that
    // starts at output 2 writes from element 18.
    double* block = hessian + blockStride * offset;
    if (const auto* h = as<SomeFunctionHessian>(c))
      h->calculateHessian(mode, x, incx, block, blockStride, rowStride);
    else
      fillHessianMatrix(kNaN, sizeX(), c->sizeF(), mode, block, blockStride, rowStride);
    offset += c->sizeF();
  }
}

// A lone component passes its properties through unchanged. With several, only bit 2 can survive,
// and only if each component has it: 3 and 2 give 2, while 3 and 1 give 0.
int ConcatenatedFunction::getHessianProperties() const {
  if (components_.size() == 1) {
    const auto* h = as<SomeFunctionHessian>(components_.front());
    return h ? h->getHessianProperties() : 0;
  }
  for (const auto& c : components_) {
    const auto* h = as<SomeFunctionHessian>(c);
    if (!h || !(h->getHessianProperties() & 2)) return 0;
  }
  return 2;
}

SomeFunction* ConcatenatedFunction::createSmoothClone(const linalg::Matrix& factors, bool outputMajor) const {
  validateStaticSmoothingParameter(factors, outputMajor, sizeX(), sizeF(), true);
  // The number of factor sets along the output dimension. The modulo below maps outputs onto them:
  // for components of sizes 2 and 3, five sets give the second component sets 2 to 4, and a single
  // set gives every component set 0.
  const int64_t g = outputMajor ? factors.rows : factors.cols;
  Components smoothed;
  smoothed.reserve(components_.size());
  int64_t offset = 0;
  for (const auto& c : components_) {
    const int64_t s = c->sizeF();
    if (const auto* smoothable = as<StaticallySmoothableFunction>(c)) {
      const int64_t first = offset % g;
      const int64_t last = (offset + s - 1) % g;
      const linalg::Matrix view = outputMajor ? factors.subarray(first, last, 0, factors.cols - 1)
                                              : factors.subarray(0, factors.rows - 1, first, last);
      std::shared_ptr<SomeFunction> copy(smoothable->createSmoothClone(view, outputMajor));
      if (!copy) return nullptr;
      smoothed.push_back(std::move(copy));
    } else {
      // A component that cannot be smoothed is shared with the new model, not copied.
      smoothed.push_back(c);
    }
    offset += s;
  }
  return details::makeConcatenatedStack(smoothed);
}

// One smoothed component is enough to make the whole count as smoothed.
bool ConcatenatedFunction::isSmoothed() const {
  for (const auto& c : components_) {
    const auto* smoothable = as<StaticallySmoothableFunction>(c);
    if (smoothable && smoothable->isSmoothed()) return true;
  }
  return false;
}

SomeFunction* ConcatenatedFunction::stripSmoothingInterface() const {
  Components stripped;
  stripped.reserve(components_.size());
  for (const auto& c : components_) {
    const auto* smoothable = as<StaticallySmoothableFunction>(c);
    // Components without the smoothing interface are cloned here, whereas createSmoothClone shares
    // them. A null from either call abandons the whole result.
    stripped.emplace_back(smoothable ? smoothable->stripSmoothingInterface() : c->clone());
    if (!stripped.back()) return nullptr;
  }
  return details::makeConcatenatedStack(stripped);
}

// Parameters lie component after component, in the same order that writeAllParameters and the
// Jacobian use. With counts 2 and 3 and increment 2, the second component starts at destination +
// 4. A null destination is accepted only when there are no parameters.
void ConcatenatedFunction::readAllParameters(double* destination, int64_t increment) const {
  if (tunableCount_ != 0 && !destination) QV_THROW(ex::NullPointerException());
  int64_t done = 0;
  for (const auto& c : components_) {
    const auto* t = as<SomeFunctionTunableParameters>(c);
    if (!t) continue;
    t->readAllParameters(destination + increment * done, increment);
    done += t->tunableParametersCount();
  }
}

int64_t ConcatenatedFunction::tunableParametersCount() const { return tunableCount_; }

// Changes the component objects themselves, so any other model that shares a component sees the
// new values too.
void ConcatenatedFunction::writeAllParameters(const double* source, int64_t increment) {
  if (tunableCount_ != 0 && !source) QV_THROW(ex::NullPointerException());
  int64_t done = 0;
  for (const auto& c : components_) {
    // The cast is spelled out because the helper as yields only const pointers.
    auto* t = dynamic_cast<SomeFunctionTunableParameters*>(c.get());
    if (!t) continue;
    t->writeAllParameters(source + increment * done, increment);
    done += t->tunableParametersCount();
  }
}

// Each component fills one block, and the blocks run down the diagonal, since an output depends
// only on its own component's parameters. A component without parameters writes nothing but still
// advances along the output side. With sizes 2 and 3 and parameter counts 0 and 4, the second
// block is 3 by 4 at row 2, column 0 for GradientFMajor, and 4 by 3 at row 0, column 2 otherwise.
void ConcatenatedFunction::calculateParametersJacobian(const double* x, int64_t incx,
                                                       linalg::SparseBlockMatrixCallback& jacobian,
                                                       GradientOutputOrder order, const double* outputs,
                                                       int64_t incOutputs) const {
  // One view is moved from block to block; place must run before each component writes, so that
  // its local positions land in its own block.
  linalg::SparseCallbackView view(0, 0, jacobian.rows(), jacobian.cols(), jacobian);
  int64_t rowOffset = 0, colOffset = 0, offset = 0;
  for (const auto& c : components_) {
    const int64_t s = c->sizeF();
    const auto* t = as<SomeFunctionTunableParameters>(c);
    const int64_t p = t ? t->tunableParametersCount() : 0;
    const int64_t rows = order == GradientFMajor ? s : p;
    const int64_t cols = order == GradientFMajor ? p : s;
    if (t) {
      view.place(rowOffset, colOffset, rows, cols);
      t->calculateParametersJacobian(x, incx, view, order, outputs ? outputs + incOutputs * offset : nullptr,
                                     incOutputs);
    }
    rowOffset += rows;
    colOffset += cols;
    offset += s;
  }
}

int64_t ConcatenatedFunction::sizeP(int64_t output) const {
  int64_t local = 0;
  const std::size_t k = owner(output, local);
  const auto* p = as<ProbabilisticFunction>(components_[k]);
  // An output whose component has no probabilities reports 0 classes rather than an error.
  return p ? p->sizeP(local) : 0;
}

int64_t ConcatenatedFunction::totalSizeP() const {
  int64_t total = 0;
  for (const auto& c : components_)
    if (const auto* p = as<ProbabilisticFunction>(c)) total += p->totalSizeP();
  return total;
}

std::map<int64_t, std::string> ConcatenatedFunction::getOutputEncoding(int64_t output) const {
  int64_t local = 0;
  const std::size_t k = owner(output, local);
  const auto* p = as<ProbabilisticFunction>(components_[k]);
  return p ? p->getOutputEncoding(local) : std::map<int64_t, std::string>();
}

void ConcatenatedFunction::estimateProbabilities(bool allOutputs, int64_t output, const double* x, int64_t incx,
                                                 double* p, int64_t incp, double* dp, int64_t lddp,
                                                 GradientOutputOrder order) const {
  // For a single output the results start at p and dp themselves, with no offset. The index is
  // checked before the pointers, so a bad index is reported even when nothing is requested.
  if (!allOutputs) {
    int64_t local = 0;
    const std::size_t k = owner(output, local);
    if (!x) QV_THROW(ex::NullPointerException());
    if (!p && !dp) return;
    if (const auto* probabilistic = as<ProbabilisticFunction>(components_[k]))
      probabilistic->estimateProbabilities(local, x, incx, p, incp, dp, lddp, order);
    return;
  }
  if (!x) QV_THROW(ex::NullPointerException());
  if (!p && !dp) return;
  // Counts classes, not outputs, so components without probabilities leave no gap. With 3 classes,
  // none and 2, the third component starts at p + 3 * incp, in line with totalSizeP.
  int64_t served = 0;
  for (const auto& c : components_) {
    const auto* probabilistic = as<ProbabilisticFunction>(c);
    if (!probabilistic) continue;
    const int64_t classes = probabilistic->totalSizeP();
    if (classes <= 0) continue;
    probabilistic->estimateProbabilities(x, incx, p ? p + incp * served : nullptr, incp,
                                         gradientAt(dp, served, lddp, order), lddp, order);
    served += classes;
  }
}

uint64_t ConcatenatedFunction::trainingSamplesCount() const {
  uint64_t most = 0;
  for (const auto& c : components_)
    if (const auto* t = as<TrainingSampleExtractor>(c)) most = std::max(most, t->trainingSamplesCount());
  return most;
}

// A bit set by one component is set for the whole. Bit 2 therefore changes how trainingSampleData
// reads its index even if only some components carry it.
uint32_t ConcatenatedFunction::trainingSampleFlags() const {
  uint32_t flags = 0;
  for (const auto& c : components_)
    if (const auto* t = as<TrainingSampleExtractor>(c)) flags |= t->trainingSampleFlags();
  return flags;
}

Sample ConcatenatedFunction::trainingSampleData(uint64_t index) const {
  // The samples of all components are aligned at the end: with M the largest count,
  // component k holds positions M - c_k .. M - 1.
  const uint64_t most = trainingSamplesCount();
  // With bit 2 the index counts back from the end, so index 1 is the last position, most - 1. From
  // here on, position counts forward whatever the flags are.
  const uint64_t position = (trainingSampleFlags() & 2) ? most - index : index;
  const std::size_t count = components_.size();
  std::vector<Sample> full(count), single(count);
  const auto nonEmpty = [](const Sample& s) { return s.inputs.rows > 0 && s.inputs.cols > 0; };
  try {
    for (std::size_t k = 0; k < count; ++k) {
      const auto* t = as<TrainingSampleExtractor>(components_[k]);
      if (!t) continue;
      const uint64_t held = t->trainingSamplesCount();
      // The component's samples begin after this position. With most 5 and 3 held, positions 0 and
      // 1 are skipped.
      if (position + held < most) continue;
      // Turns the common position into the component's own numbering. With most 5, held 3 and
      // position 3, a component with bit 2 is asked for 2 and one without it for 1, which is the
      // same sample counted from either end. The unsigned subtraction may wrap midway, but the
      // check above guarantees a correct final value.
      const uint64_t local = (t->trainingSampleFlags() & 2) ? most - position : held - most + position;
      full[k] = t->trainingSampleData(local);
      // One-point samples are set aside and leave an empty entry in full. They are used only if no
      // component supplies a sample with more points.
      if (nonEmpty(full[k]) && full[k].inputs.rows == 1) std::swap(full[k], single[k]);
    }
  } catch (const std::exception&) {
    // A failure in any component's extraction gives an empty sample for the whole, not a partial
    // one.
    return Sample();
  }
  std::vector<Sample>* chosen = &full;
  std::size_t first = count;
  for (std::size_t k = 0; k < count && first == count; ++k)
    if (nonEmpty(full[k])) first = k;
  if (first == count) {
    chosen = &single;
    for (std::size_t k = 0; k < count && first == count; ++k)
      if (nonEmpty(single[k])) first = k;
  }
  if (first == count) return Sample();
  std::vector<Sample>& list = *chosen;
  // The first usable sample supplies the points for components that have none. The reference stays
  // valid in the loop below, because non-empty entries, this one included, are never overwritten.
  const Sample& a = list[first];
  for (std::size_t k = 0; k < count; ++k) {
    Sample& b = list[k];
    if (nonEmpty(b)) continue;
    const int64_t points = a.inputs.rows;
    const int64_t outputs = components_[k]->sizeF();
    b = Sample();
    b.inputs = a.inputs;
    b.supplementary.weights = a.supplementary.weights;
    // The missing outputs are the component's own predictions at the borrowed points, one row per
    // point, so every component contributes its columns to the joined sample.
    b.outputs = linalg::Matrix(points, outputs);
    for (int64_t r = 0; r < points; ++r)
      components_[k]->calc(a.inputs.rowPtr(r), 1, b.outputs.rowPtr(r), 1, nullptr, 0, GradientFMajor);
  }
  return joinSamples(list, kSampleTolerance);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
