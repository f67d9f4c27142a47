/*
 * Gives a test model whose answers are short closed forms, so expected values can be worked out by
 * hand. calc evaluates two outputs from three inputs and two parameters, and the parameter
 * Jacobian agrees with it, while Hessian and probability values merely encode their position. Many
 * calls also leave a count or their last arguments in a log that a model hands on to its copies
 * and predictors, so the work of copies shows up there too. Copies that drop an ability are
 * objects of another Caps class, with that bit cleared.
 */
#pragma once
// The member definitions of the fake test models, for the few *_support.cpp files that
// instantiate them: each compiles a quarter of the 128 capability sets, so that no one
// unit carries them all. Test files include FakeModels.h only.

#include "tarn/common/layers/FakeModels.h"

// Explicit instantiations (kind "template") or their declarations (kind "extern template")
// of the 32 fake models FakeModel<n + 4 j>, j = 0 .. 31, inside namespace testing: the
// quarter of the capability sets whose smoothing and Hessian bits are those of n, so that
// each quarter mixes small and large sets alike.
#define QV_FAKE_MODELS_1(kind, n) kind class FakeModel<(n)>;
// Each step doubles the list by adding the next bit above the two fixed ones. The offsets 4 to 64
// sum to at most 124, so n = 1 yields the sets 1, 5, 9 and so on up to 125.
#define QV_FAKE_MODELS_2(kind, n) QV_FAKE_MODELS_1(kind, n) QV_FAKE_MODELS_1(kind, (n) + 4)
#define QV_FAKE_MODELS_4(kind, n) QV_FAKE_MODELS_2(kind, n) QV_FAKE_MODELS_2(kind, (n) + 8)
#define QV_FAKE_MODELS_8(kind, n) QV_FAKE_MODELS_4(kind, n) QV_FAKE_MODELS_4(kind, (n) + 16)
#define QV_FAKE_MODELS_16(kind, n) QV_FAKE_MODELS_8(kind, n) QV_FAKE_MODELS_8(kind, (n) + 32)
#define QV_FAKE_MODELS_32(kind, n) QV_FAKE_MODELS_16(kind, n) QV_FAKE_MODELS_16(kind, (n) + 64)

namespace qv {
namespace k4core {
namespace model {
namespace testing {

template <unsigned Caps>
FakeModel<Caps>::FakeModel(std::shared_ptr<FakeLog> log, FakeSettings settings, std::vector<double> params)
    : log_(std::move(log)), settings_(settings), params_(std::move(params)) {
  for (uint64_t k = 0; k < settings_.predictors; ++k)
    predictors_.push_back(std::make_unique<FakePredictor>(log_, settings_.predictorFlags));
  // Counted last: if making a predictor throws, the destructor does not run, and alive stays
  // balanced.
  ++log_->alive;
}

template <unsigned Caps>
FakeModel<Caps>::~FakeModel() {
  --log_->alive;
}

template <unsigned Caps>
SomeFunction::VariableInfo FakeModel<Caps>::variableInfo(VariableCausality causality, int64_t index) const {
  return VariableInfo::constant(causality, index, 42.0);
}

template <unsigned Caps>
int64_t FakeModel<Caps>::sizeX() const {
  return settings_.inputs;
}

template <unsigned Caps>
int64_t FakeModel<Caps>::sizeF() const {
  return 2;
}

template <unsigned Caps>
bool FakeModel<Caps>::calc(const double* x, int64_t incx, double* f, int64_t incf, double* dfdx, int64_t ld,
                           GradientOutputOrder order) const {
  ++log_->calcCalls;
  // Three inputs are read whatever settings_.inputs says, so x must hold at least three values
  // spaced by incx.
  const double x0 = x[0], x1 = x[incx], x2 = x[2 * incx];
  if (f) {
    f[0] = params_[0] * x0 + x1;
    f[incf] = x0 * x1 + params_[1] + x2;
  }
  if (dfdx) {
    // Rows are outputs, columns inputs. With parameters {2, 5} and x = (3, 4, 1), f is (10, 18)
    // and the rows are {2, 1, 0} and {4, 3, 1}.
    const double g[2][3] = {{params_[0], 1.0, 0.0}, {x1, x0, 1.0}};
    // In F-major order ld steps from output to output and must be at least 3; otherwise it steps
    // from input to input and must be at least 2.
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = g[i][j];
  }
  return true;
}

template <unsigned Caps>
void FakeModel<Caps>::save(vex::qx::IFile* stream) const {
  // loadFakeModel reads in this same order: the set first, which selects the class, then exactly
  // two parameters. Settings and log are not stored, so a loaded model starts with default ones.
  beginObjectSave(stream, kFakeModelSignature);
  const uint32_t caps = Caps;
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &caps);
  vex::qx::ifile::raw_save<double>(stream, 2, params_.data());
}

template <unsigned Caps>
SomeFunction* FakeModel<Caps>::clone() const {
  return new FakeModel(log_, settings_, params_);
}

template <unsigned Caps>
std::string FakeModel<Caps>::writeHRF(HRFWriter&) const {
  return std::string();
}

template <unsigned Caps>
SomeFunction* FakeModel<Caps>::createSmoothClone(const linalg::Matrix&, bool) const {
  // Counted before the refusal, so a refused request shows in the log as well. The factors are
  // ignored; the copy differs only in its smoothed setting.
  ++log_->smoothCalls;
  if (settings_.refuseCopies) return nullptr;
  FakeSettings s = settings_;
  s.smoothed = true;
  return new FakeModel(log_, s, params_);
}

template <unsigned Caps>
bool FakeModel<Caps>::isSmoothed() const {
  return settings_.smoothed;
}

template <unsigned Caps>
SomeFunction* FakeModel<Caps>::stripSmoothingInterface() const {
  return new FakeModel<Caps & ~static_cast<unsigned>(kSmooth)>(log_, settings_, params_);
}

template <unsigned Caps>
void FakeModel<Caps>::calculateHessian(HessianCalculationMode, const double*, int64_t, double* h, int64_t blockStride,
                                       int64_t rowStride) const {
  ++log_->hessianCalls;
  // The value spells its own place: output 1, row 2, column 1 holds 121. These are not the second
  // derivatives of calc.
  for (int i = 0; i < 2; ++i)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) h[i * blockStride + r * rowStride + c] = 100.0 * i + 10.0 * r + c;
}

template <unsigned Caps>
int FakeModel<Caps>::getHessianProperties() const {
  return 5;
}

template <unsigned Caps>
uint64_t FakeModel<Caps>::size() const {
  return predictors_.size();
}

template <unsigned Caps>
const SomeErrorPredictor& FakeModel<Caps>::getErrorPredictor(uint64_t index) const {
  // An index past the last predictor throws std::out_of_range. The reference lives only as long as
  // this model.
  return *predictors_.at(index);
}

template <unsigned Caps>
SomeFunction* FakeModel<Caps>::removeErrorPrediction() const {
  if (settings_.refuseCopies) return nullptr;
  return new FakeModel<Caps & ~static_cast<unsigned>(kErrors)>(log_, settings_, params_);
}

template <unsigned Caps>
int64_t FakeModel<Caps>::tunableParametersCount() const {
  return static_cast<int64_t>(params_.size());
}

template <unsigned Caps>
void FakeModel<Caps>::readAllParameters(double* destination, int64_t increment) const {
  for (std::size_t k = 0; k < params_.size(); ++k) destination[static_cast<int64_t>(k) * increment] = params_[k];
}

template <unsigned Caps>
void FakeModel<Caps>::writeAllParameters(const double* source, int64_t increment) {
  // Later calc calls use the new values; copies made earlier keep their own.
  for (std::size_t k = 0; k < params_.size(); ++k) params_[k] = source[static_cast<int64_t>(k) * increment];
}

template <unsigned Caps>
void FakeModel<Caps>::calculateParametersJacobian(const double* x, int64_t, linalg::SparseBlockMatrixCallback& jacobian,
                                                  GradientOutputOrder, const double*, int64_t) const {
  ++log_->jacobianCalls;
  // Output 0 depends on parameter 0 with slope x[0], output 1 on parameter 1 with slope 1. The
  // block is diagonal, so it reads the same in either order.
  const double block[4] = {x[0], 0.0, 0.0, 1.0};
  jacobian.processBlock(0, 0, 2, 2, block, 2);
}

template <unsigned Caps>
void FakeModel<Caps>::exportModel(AlienCodeGenerator& generator) const {
  ++log_->exportCalls;
  // Only the address is kept, so it must not be followed once the generator is gone.
  log_->lastGenerator = &generator;
}

template <unsigned Caps>
std::vector<std::shared_ptr<SomeFunction>> FakeModel<Caps>::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                                  bool grouped) const {
  log_->lastDecomposeOutputs = outputs;
  log_->lastDecomposeGrouped = grouped;
  std::vector<std::shared_ptr<SomeFunction>> parts;
  // Grouped gives one part even for an empty list; otherwise there is one per entry, duplicates
  // included. Each part is a full two-output model, not cut down to its output.
  const std::size_t count = grouped ? 1 : outputs.size();
  for (std::size_t k = 0; k < count; ++k)
    parts.push_back(std::make_shared<FakeModel<Caps & ~static_cast<unsigned>(kDissolve)>>(log_, settings_, params_));
  return parts;
}

template <unsigned Caps>
int64_t FakeModel<Caps>::sizeP(int64_t output) const {
  return output + 2;
}

// Must stay the sum of sizeP over both outputs: 2 + 3.
template <unsigned Caps>
int64_t FakeModel<Caps>::totalSizeP() const {
  return 5;
}

template <unsigned Caps>
std::map<int64_t, std::string> FakeModel<Caps>::getOutputEncoding(int64_t output) const {
  return {{output, "class " + std::to_string(output)}, {output + 1, "other"}};
}

template <unsigned Caps>
void FakeModel<Caps>::estimateProbabilities(int64_t output, const double*, int64_t, double* p, int64_t incp, double*,
                                            int64_t, GradientOutputOrder) const {
  // The slot tells the two overloads apart in the log. A null p is still recorded; for output 1
  // the values are 0.1, 0.2, 0.3, which need not sum to one.
  recordProbabilities(3, output);
  if (p)
    for (int64_t k = 0; k < sizeP(output); ++k) p[k * incp] = 0.1 * static_cast<double>(k + 1);
}

template <unsigned Caps>
void FakeModel<Caps>::estimateProbabilities(const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                                            GradientOutputOrder) const {
  // Output -1 marks a request for all outputs at once.
  recordProbabilities(4, -1);
  if (p)
    for (int64_t k = 0; k < totalSizeP(); ++k) p[k * incp] = 0.1 * static_cast<double>(k + 1);
}

template <unsigned Caps>
void FakeModel<Caps>::recordProbabilities(int slot, int64_t output) const {
  ++log_->probabilityCalls;
  log_->lastProbabilitySlot = slot;
  log_->lastProbabilityOutput = output;
}

// The quarters of the capability sets (QV_FAKE_MODELS_32): the members that make a model
// of another set (the copies without smoothing, without error prediction and the parts)
// use the instantiation of that set's own unit instead of compiling it again.
QV_FAKE_MODELS_32(extern template, 0)
QV_FAKE_MODELS_32(extern template, 1)
QV_FAKE_MODELS_32(extern template, 2)
QV_FAKE_MODELS_32(extern template, 3)

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
