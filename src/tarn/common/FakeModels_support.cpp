// The members of the fake test models, compiled once for each of the 128 capability sets.

#include "tarn/common/FakeModels.h"

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// The body uses log_ and not log, which has been moved from and is empty by then.
template <unsigned Caps>
FakeModel<Caps>::FakeModel(std::shared_ptr<FakeLog> log, FakeSettings settings, std::vector<double> params)
    : log_(std::move(log)), settings_(settings), params_(std::move(params)) {
  for (uint64_t k = 0; k < settings_.predictors; ++k)
    predictors_.push_back(std::make_unique<FakePredictor>(log_, settings_.predictorFlags));
  ++log_->alive;
}

// Members are destroyed after the body has run, so log_ is still valid here.
template <unsigned Caps>
FakeModel<Caps>::~FakeModel() {
  --log_->alive;
}

template <unsigned Caps>
SomeFunction::VariableInfo FakeModel<Caps>::variableInfo(VariableCausality causality, int64_t index) const {
  return VariableInfo::constant(causality, index, 42.0);
}

// Adjustable so that a test can make the model report another width; calc does not look at it.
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
  // With parameters (2, 3) and x = (0.5, 2, 3) the values are 2 * 0.5 + 2 = 3 and 0.5 * 2 + 3 + 3
  // = 7.
  const double x0 = x[0], x1 = x[incx], x2 = x[2 * incx];
  if (f) {
    f[0] = params_[0] * x0 + x1;
    f[incf] = x0 * x1 + params_[1] + x2;
  }
  if (dfdx) {
    // Row 0 is constant for given parameters, while row 1 depends on the point: at x = (0.5, 2, 3)
    // it is (2, 0.5, 1).
    const double g[2][3] = {{params_[0], 1.0, 0.0}, {x1, x0, 1.0}};
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) (order == GradientFMajor ? dfdx[i * ld + j] : dfdx[j * ld + i]) = g[i][j];
  }
  return true;
}

template <unsigned Caps>
void FakeModel<Caps>::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, kFakeModelSignature);
  const uint32_t caps = Caps;
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &caps);
  // Writes exactly two numbers, so params_ must hold at least two.
  vex::qx::ifile::raw_save<double>(stream, 2, params_.data());
}

// The caller owns the copy. It shares the log but builds its own predictors from the settings, so
// predictor addresses differ between a model and its clone.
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
  ++log_->smoothCalls;
  if (settings_.refuseCopies) return nullptr;
  // Only the copy is marked; the source keeps answering false from isSmoothed.
  FakeSettings s = settings_;
  s.smoothed = true;
  return new FakeModel(log_, s, params_);
}

template <unsigned Caps>
bool FakeModel<Caps>::isSmoothed() const {
  return settings_.smoothed;
}

// When the bit is already clear the mask does not change and the result has the same type, which
// ends the chain of template instances.
template <unsigned Caps>
SomeFunction* FakeModel<Caps>::stripSmoothingInterface() const {
  return new FakeModel<Caps & ~static_cast<unsigned>(kSmooth)>(log_, settings_, params_);
}

template <unsigned Caps>
void FakeModel<Caps>::calculateHessian(HessianCalculationMode, const double*, int64_t, double* h, int64_t blockStride,
                                       int64_t rowStride) const {
  ++log_->hessianCalls;
  // Each element has its own value, so a mixed-up index shows: block 1, row 1, column 2 holds 112.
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

// at() throws std::out_of_range for an index past the last predictor. The reference is valid as
// long as this model lives.
template <unsigned Caps>
const SomeErrorPredictor& FakeModel<Caps>::getErrorPredictor(uint64_t index) const {
  return *predictors_.at(index);
}

template <unsigned Caps>
SomeFunction* FakeModel<Caps>::removeErrorPrediction() const {
  // Null tells the caller that no copy was made; unlike smoothing, this request leaves no trace in
  // the log.
  if (settings_.refuseCopies) return nullptr;
  return new FakeModel<Caps & ~static_cast<unsigned>(kErrors)>(log_, settings_, params_);
}

template <unsigned Caps>
int64_t FakeModel<Caps>::tunableParametersCount() const {
  return static_cast<int64_t>(params_.size());
}

// With an increment of 3 the two parameters go to positions 0 and 3 and the places between stay as
// they were.
template <unsigned Caps>
void FakeModel<Caps>::readAllParameters(double* destination, int64_t increment) const {
  for (std::size_t k = 0; k < params_.size(); ++k) destination[static_cast<int64_t>(k) * increment] = params_[k];
}

// Takes as many values as the model already has, so the parameter count cannot change here. Copies
// made earlier keep their old values.
template <unsigned Caps>
void FakeModel<Caps>::writeAllParameters(const double* source, int64_t increment) {
  for (std::size_t k = 0; k < params_.size(); ++k) params_[k] = source[static_cast<int64_t>(k) * increment];
}

template <unsigned Caps>
void FakeModel<Caps>::calculateParametersJacobian(const double* x, int64_t, linalg::SparseBlockMatrixCallback& jacobian,
                                                  GradientOutputOrder, const double*, int64_t) const {
  ++log_->jacobianCalls;
  // Only x[0] is read, so the stride of x does not matter. At x0 = 0.5 the block is 0.5, 0, 0, 1.
  const double block[4] = {x[0], 0.0, 0.0, 1.0};
  jacobian.processBlock(0, 0, 2, 2, block, 2);
}

// Writes nothing into the generator; noting its address is enough to tell which one arrived.
template <unsigned Caps>
void FakeModel<Caps>::exportModel(AlienCodeGenerator& generator) const {
  ++log_->exportCalls;
  log_->lastGenerator = &generator;
}

template <unsigned Caps>
std::vector<std::shared_ptr<SomeFunction>> FakeModel<Caps>::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                                  bool grouped) const {
  // The list is stored exactly as received, without a range check, so a test can see whether a
  // layer changed it.
  log_->lastDecomposeOutputs = outputs;
  log_->lastDecomposeGrouped = grouped;
  std::vector<std::shared_ptr<SomeFunction>> parts;
  const std::size_t count = grouped ? 1 : outputs.size();
  for (std::size_t k = 0; k < count; ++k)
    parts.push_back(std::make_shared<FakeModel<Caps & ~static_cast<unsigned>(kDissolve)>>(log_, settings_, params_));
  return parts;
}

template <unsigned Caps>
int64_t FakeModel<Caps>::sizeP(int64_t output) const {
  return output + 2;
}

template <unsigned Caps>
int64_t FakeModel<Caps>::totalSizeP() const {
  // The classes of both outputs together: sizeP(0) + sizeP(1) = 2 + 3.
  return 5;
}

// For output 1 the map is 1 to "class 1" and 2 to "other", so the key and the text both reveal
// which output was asked.
template <unsigned Caps>
std::map<int64_t, std::string> FakeModel<Caps>::getOutputEncoding(int64_t output) const {
  return {{output, "class " + std::to_string(output)}, {output + 1, "other"}};
}

template <unsigned Caps>
void FakeModel<Caps>::estimateProbabilities(int64_t output, const double*, int64_t, double* p, int64_t incp, double*,
                                            int64_t, GradientOutputOrder) const {
  recordProbabilities(3, output);
  if (p)
    for (int64_t k = 0; k < sizeP(output); ++k) p[k * incp] = 0.1 * static_cast<double>(k + 1);
}

template <unsigned Caps>
void FakeModel<Caps>::estimateProbabilities(const double*, int64_t, double* p, int64_t incp, double*, int64_t,
                                            GradientOutputOrder) const {
  // There is no single output in this overload, so -1 takes its place in the log.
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

// Every capability set, 0 to kAll.
#define QV_FAKE_MODELS_1(n) template class FakeModel<(n)>;
// Each macro doubles the one above: QV_FAKE_MODELS_2(6) instantiates 6 and 7. The parentheses
// around n keep the nested sums intact.
#define QV_FAKE_MODELS_2(n) QV_FAKE_MODELS_1(n) QV_FAKE_MODELS_1((n) + 1)
#define QV_FAKE_MODELS_4(n) QV_FAKE_MODELS_2(n) QV_FAKE_MODELS_2((n) + 2)
#define QV_FAKE_MODELS_8(n) QV_FAKE_MODELS_4(n) QV_FAKE_MODELS_4((n) + 4)
#define QV_FAKE_MODELS_16(n) QV_FAKE_MODELS_8(n) QV_FAKE_MODELS_8((n) + 8)
#define QV_FAKE_MODELS_32(n) QV_FAKE_MODELS_16(n) QV_FAKE_MODELS_16((n) + 16)
#define QV_FAKE_MODELS_64(n) QV_FAKE_MODELS_32(n) QV_FAKE_MODELS_32((n) + 32)
// The two blocks cover 0 to 63 and 64 to 127. They must reach kAll, or the maker table would name
// sets that are not instantiated here.
QV_FAKE_MODELS_64(0)
QV_FAKE_MODELS_64(64)
#undef QV_FAKE_MODELS_64
#undef QV_FAKE_MODELS_32
#undef QV_FAKE_MODELS_16
#undef QV_FAKE_MODELS_8
#undef QV_FAKE_MODELS_4
#undef QV_FAKE_MODELS_2
#undef QV_FAKE_MODELS_1

namespace {

template <unsigned... Caps>
SomeFunction* makeFakeModelOf(unsigned caps, std::vector<double> params, std::integer_sequence<unsigned, Caps...>) {
  using Maker = SomeFunction* (*)(std::vector<double>);
  // Static, so the table is set up once and shared by later calls. Each model made through it gets
  // a log of its own.
  static const Maker makers[] = {[](std::vector<double> p) -> SomeFunction* {
    return new FakeModel<Caps>(std::make_shared<FakeLog>(), {}, p);
  }...};
  return makers[caps](std::move(params));
}

}  // namespace

SomeFunction* makeFakeModel(unsigned caps, std::vector<double> params) {
  // The only range check on this path: makeFakeModelOf indexes a plain array with caps.
  if (caps > kAll) QV_THROW(::qv::toolbox::exception::WrongArgumentException());
  return makeFakeModelOf(caps, std::move(params), std::make_integer_sequence<unsigned, kAll + 1>());
}

SomeFunction* loadFakeModel(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t caps = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &caps);
  std::vector<double> params(2);
  vex::qx::ifile::raw_load<double>(stream, 2, params.data());
  // Tested here although makeFakeModel tests it too, so that a bad record is reported as a read
  // error and not as a wrong argument.
  if (caps > kAll) QV_THROW(::qv::toolbox::exception::IOStreamReadError());
  return makeFakeModel(caps, params);
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
