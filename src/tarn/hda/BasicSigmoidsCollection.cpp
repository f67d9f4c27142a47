// Sigmoid basis functions: values with gradients, Hessians, tunable parameters and their
// Jacobian, output selection, variable descriptions, random creation, joining and
// storage.

#include "tarn/hda/BasicSigmoidsCollection.h"

#include "core/IFile.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/hda/PointLanes.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Evaluates a set of functions tanh(w x + b), one for each row of a weight matrix, and supplies
// their derivatives, parameters, descriptions and storage. Single points go through value, and the
// gradient, Hessian and parameter Jacobian are formed from its result, since the derivative of
// tanh is 1 - tanh^2. Batches use a four-point version of the same sum, which has to add in the
// same order so that both ways give the same bits. The registrations connect stored signatures to
// the loaders at the end, which build the object through the same factory function as joining
// does.
const FunctionLoader registration(signatures::HDA2_BasicSigmoidsCollection_V1, &BasicSigmoidsCollection::loadVersion1);
const FunctionLoader registrationDeprecatedV1(signatures::HDA2_BasicSigmoidsCollection_DeprecatedV1,
                                              &BasicSigmoidsCollection::loadDeprecatedVersion1);
const FunctionLoader registrationDeprecatedV2(signatures::HDA2_BasicSigmoidsCollection_DeprecatedV2,
                                              &BasicSigmoidsCollection::loadDeprecatedVersion2);

// tanh(s) in the form that needs no guard: exp overflowing gives 1, underflowing -1.
inline double sigmoid(double s) {
  // Equal to (t - 1) / (t + 1) with t = exp(2s). For s = 0, t is 1 and the result 0. A NaN passes
  // through, which the callers use to detect a failed sum.
  const double t = std::exp(s + s);
  return 1.0 - 2.0 / (t + 1.0);
}

// A uniform draw in [0, 1) from one 32-bit output of the engine.
template <class Engine>
double uniform(Engine& engine) {
  // The factor is 2^-32, so the largest 32-bit output still gives less than 1 and the first pass
  // returns. The loop matters only for an engine with larger outputs.
  for (;;) {
    const double u = static_cast<double>(engine()) * (1.0 / 4294967296.0);
    if (u < 1.0) return u;
  }
}

// The sigmoids of count points, four at a time: each affine function summed as value sums
// it, then the form of sigmoid. X holds d vectors.
template <int Wide>
QV_LANES_INLINE void sigmoidLanes(int64_t count, const double* x, int64_t ldX, int64_t incX, const Matrix& W,
                                  const Vector& b, double* f, int64_t ldF, int64_t incF, lanes::Lanes4* X) {
  using lanes::kLanes;
  using lanes::Lanes4;
  // With six inputs, blocks is 4 and the last two inputs go through the remainder loop.
  const int64_t n = W.rows, d = W.cols, blocks = d / 4 * 4;
  for (int64_t p = 0; p < count; p += kLanes) {
    // The last group may hold fewer than four points: of 203 points it has 3. Passing live on
    // limits the stored values to points that exist.
    const int64_t live = std::min(kLanes, count - p);
    lanes::loadPoints(x + p * ldX, ldX, incX, d, live, X);
    for (int64_t k = 0; k < n; ++k) {
      const double* w = W.rowPtr(k);
      Lanes4 p0 = {0.0, 0.0, 0.0, 0.0}, p1 = p0, p2 = p0, p3 = p0;
      for (int64_t j = 0; j < blocks; j += 4) {
        p0 += w[j] * X[j];
        p1 += w[j + 1] * X[j + 1];
        p2 += w[j + 2] * X[j + 2];
        p3 += w[j + 3] * X[j + 3];
      }
      // The partial sums are joined exactly as in value. Floating-point addition is not
      // associative, so another order could change the last bits.
      Lanes4 s = ((p1 + p0) + p2) + p3;
      for (int64_t j = blocks; j < d; ++j) s += w[j] * X[j];
      const Lanes4 u = s + b[k], twice = u + u;
      Lanes4 t;
      // Each lane calls the std::exp that sigmoid calls; another exponential could round
      // differently from the single-point result.
      for (int64_t l = 0; l < kLanes; ++l) t[l] = std::exp(twice[l]);
      lanes::storeLanes(1.0 - 2.0 / (t + 1.0), live, f + p * ldF + k * incF, ldF);
    }
  }
}

// The body of sigmoidLanes never reads its template argument. The two values give this wrapper and
// the base one separate instantiations, and blockValues picks between them at run time.
QV_LANES_WIDE void sigmoidLanesWide(int64_t count, const double* x, int64_t ldX, int64_t incX, const Matrix& W,
                                    const Vector& b, double* f, int64_t ldF, int64_t incF, lanes::Lanes4* X) {
  sigmoidLanes<1>(count, x, ldX, incX, W, b, f, ldF, incF, X);
}

void sigmoidLanesBase(int64_t count, const double* x, int64_t ldX, int64_t incX, const Matrix& W, const Vector& b,
                      double* f, int64_t ldF, int64_t incF, lanes::Lanes4* X) {
  sigmoidLanes<0>(count, x, ldX, incX, W, b, f, ldF, incF, X);
}

// A plain function, so that its address can be handed to stacked and loadRecord, which then create
// this type.
SomeFunction* makeSigmoids(const Matrix& weights, const Vector& biases) {
  return new BasicSigmoidsCollection(weights, biases);
}

constexpr char kOtherBiasCount[] = "The stored sigmoids have another count of biases.";

}  // namespace

BasicSigmoidsCollection::BasicSigmoidsCollection(const Matrix& weights, const Vector& biases)
    : RowBasisCollection(weights, biases) {
  // rows_ holds the weights and values_ the biases. The other methods index both by the same k
  // without checking, so the counts must agree from here on.
  if (values_.size != rows_.rows) QV_THROW(linalg::UnconformedDimensions());
}

SomeFunction* BasicSigmoidsCollection::make(const Matrix& weights, const Vector& biases) const {
  return makeSigmoids(weights, biases);
}

BasicSigmoidsCollection::~BasicSigmoidsCollection() = default;

namespace {

// Draws weights and biases evenly from [-scale, scale). The order is part of the result: weights
// column by column, then the biases, all from one engine. Swapping the loops would give other
// sigmoids for the same seed.
template <class Engine>
BasicSigmoidsCollection* randomSigmoids(int64_t d, int64_t n, double scale, Engine* engine) {
  if (!engine) QV_THROW(ex::NullPointerException());
  Matrix weights(n, d);
  Vector biases(n);
  for (int64_t j = 0; j < d; ++j)
    for (int64_t k = 0; k < n; ++k) weights(k, j) = (2.0 * uniform(*engine) - 1.0) * scale;
  for (int64_t k = 0; k < n; ++k) biases[k] = (2.0 * uniform(*engine) - 1.0) * scale;
  return new BasicSigmoidsCollection(weights, biases);
}

double initialScale(const Matrix& inputs) {
  const double q = linalg::meanSquare(inputs);
  // Larger inputs get smaller weights. With 3 rows and q = 1 the scale is 1.3 / sqrt(4) = 0.65.
  // The added 1 keeps the root away from zero, so all-zero inputs give 1.3.
  return 1.3 / std::sqrt(static_cast<double>(inputs.rows) * q + 1.0);
}

}  // namespace

BasicSigmoidsCollection* BasicSigmoidsCollection::createRandomSigmoids(int64_t d, int64_t n, double scale,
                                                                       std::mt19937* engine) {
  return randomSigmoids(d, n, scale, engine);
}

// The inputs supply only the dimension and the scale; n sets the number of sigmoids and the engine
// is advanced.
BasicSigmoidsCollection* BasicSigmoidsCollection::createInitialSigmoids(const Matrix& inputs, int64_t n,
                                                                        std::mt19937* engine) {
  return randomSigmoids(inputs.cols, n, initialScale(inputs), engine);
}

BasicSigmoidsCollection* BasicSigmoidsCollection::createInitialSigmoids(const Matrix& inputs, int64_t n,
                                                                        boost::random::mt19937* engine) {
  return randomSigmoids(inputs.cols, n, initialScale(inputs), engine);
}

// Reference for the batch code: four partial sums over blocks of four inputs, joined in a fixed
// order, then the remaining inputs one by one. A change here needs the same change in
// sigmoidLanes.
double BasicSigmoidsCollection::value(int64_t k, const double* x, int64_t incX) const {
  const int64_t d = rows_.cols;
  const double* w = rows_.rowPtr(k);
  const int64_t blocks = d / 4 * 4;
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  for (int64_t j = 0; j < blocks; j += 4) {
    p0 += w[j] * x[j * incX];
    p1 += w[j + 1] * x[(j + 1) * incX];
    p2 += w[j + 2] * x[(j + 2) * incX];
    p3 += w[j + 3] * x[(j + 3) * incX];
  }
  double s = ((p1 + p0) + p2) + p3;
  for (int64_t j = blocks; j < d; ++j) s += w[j] * x[j * incX];
  // Products of opposite infinite sign add up to NaN. The slower wide-range sum replaces it only
  // if the inputs are finite, so a NaN or infinite input is not hidden.
  double u = s + values_[k];
  // Products that overflow to both infinities far from the data: the sum's own limit.
  if (std::isnan(u) && details::finiteInputs(d, x, incX)) u = details::wideRangeDot(d, w, 1, x, incX) + values_[k];
  return sigmoid(u);
}

bool BasicSigmoidsCollection::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                   GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  // With nothing requested the call succeeds before the layout is looked at.
  if (!f && !dfdx) return true;
  const int64_t n = rows_.rows, d = rows_.cols;
  // The gradient needs the function values even if the caller does not want them, so they then go
  // into a buffer of their own.
  details::Workspace own(f ? 0 : n);
  double* F = f ? f : own.data();
  const int64_t inc = f ? incF : 1;
  for (int64_t k = 0; k < n; ++k) F[k * inc] = value(k, x, incX);
  if (!dfdx) return true;
  // Checked after the values are written, so an unknown layout throws with f already filled.
  details::checkGradientOrder(order);
  for (int64_t k = 0; k < n; ++k) {
    // Derivative of tanh from its value: F = 0.5 gives 0.75, and a saturated F of 1 or -1 gives 0.
    const double g = 1.0 - F[k * inc] * F[k * inc];
    for (int64_t j = 0; j < d; ++j) details::gradientAt(dfdx, k, j, lddfdx, order) = g * rows_(k, j);
  }
  return true;
}

bool BasicSigmoidsCollection::blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f,
                                          int64_t ldF, int64_t incF) const {
  // Four doubles per input, reused for every group of points. The lower bound of 1 keeps the
  // buffer nonempty when there are no inputs.
  std::unique_ptr<double[]> X(new double[static_cast<std::size_t>(lanes::kLanes * std::max<int64_t>(rows_.cols, 1))]);
  (lanes::wideUnit() ? sigmoidLanesWide : sigmoidLanesBase)(count, x, ldX, incX, rows_, values_, f, ldF, incF,
                                                            reinterpret_cast<lanes::Lanes4*>(X.get()));
  // The values that are not numbers again as value gives them (the same bits as a point).
  for (int64_t p = 0; p < count; ++p)
    for (int64_t k = 0; k < rows_.rows; ++k) {
      // The lanes lack the wide-range fallback of value, so a NaN here may still have a proper
      // limit. A NaN that value confirms stays, and the batch returns true all the same.
      double& v = f[p * ldF + k * incF];
      if (std::isnan(v)) v = value(k, x + p * ldX, incX);
    }
  return true;
}

void BasicSigmoidsCollection::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h,
                                               int64_t ldOutput, int64_t ldRow) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to input vector given"));
  if (!h) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to Hessian matrix buffer given"));
  // Relies on HessianFull being the first enumerator and HessianDiagonalOnly the last.
  if (mode < HessianFull || mode > HessianDiagonalOnly)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid Hessian calculation mode requested"));
  const int64_t n = rows_.rows, d = rows_.cols;
  for (int64_t k = 0; k < n; ++k) {
    const double F = value(k, x, incX);
    // Second derivative of tanh from its value: F = 0.5 gives 0.75 * -1 = -0.75. Entry (r, c) is
    // this times w[r] w[c].
    const double second = (1.0 - F * F) * (-2.0 * F);
    const double* w = rows_.rowPtr(k);
    double* H = h + k * ldOutput;
    for (int64_t r = 0; r < d; ++r) {
      const double a = second * w[r];
      if (mode == HessianDiagonal || mode == HessianDiagonalOnly) {
        // Diagonal entries are ldRow + 1 apart: 0, 4 and 8 for ldRow 3. Both diagonal modes leave
        // the other entries as they were.
        H[r * (ldRow + 1)] = a * w[r];
      } else if (mode == HessianUpper) {
        for (int64_t c = r; c < d; ++c) H[r * ldRow + c] = a * w[c];
      } else {
        // The lower and the full mode both end here; the full one gets its upper half by the copy
        // after the loop, once all rows are complete.
        for (int64_t c = 0; c <= r; ++c) H[r * ldRow + c] = a * w[c];
      }
    }
    if (mode == HessianFull) linalg::copyLowerToUpper(d, H, ldRow);
  }
}

int64_t BasicSigmoidsCollection::tunableParametersCount() const { return rows_.rows * (rows_.cols + 1); }

// Each sigmoid takes d + 1 consecutive places, its weights and then its bias. With d = 2, the bias
// of sigmoid 1 is parameter 1 * 3 + 2 = 5. Writing and the Jacobian use the same numbering and
// must change together with this.
void BasicSigmoidsCollection::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  const int64_t n = rows_.rows, d = rows_.cols;
  for (int64_t k = 0; k < n; ++k) {
    double* p = destination + k * (d + 1) * increment;
    rows_.row(k).copyTo(p, increment);
    p[d * increment] = values_[k];
  }
}

void BasicSigmoidsCollection::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  const int64_t n = rows_.rows, d = rows_.cols;
  for (int64_t k = 0; k < n; ++k) {
    const double* p = source + k * (d + 1) * increment;
    double* w = rows_.rowPtr(k);
    // Contiguous parameters are copied as one block, others one by one; an empty row never reaches
    // memcpy.
    if (increment == 1 && d > 0)
      std::memcpy(w, p, static_cast<std::size_t>(d) * sizeof(double));
    else
      for (int64_t j = 0; j < d; ++j) w[j] = p[j * increment];
    values_[k] = p[d * increment];
  }
}

void BasicSigmoidsCollection::calculateParametersJacobian(const double* x, int64_t incX,
                                                          linalg::SparseBlockMatrixCallback& jacobian,
                                                          GradientOutputOrder order, const double* outputs,
                                                          int64_t incOutputs) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t n = rows_.rows, d = rows_.cols;
  details::Workspace block(d + 1);
  double* b = block.data();
  for (int64_t k = 0; k < n; ++k) {
    // Values the caller already has save the sums, but they must belong to this x and the present
    // parameters, as nothing here checks them.
    const double F = outputs ? outputs[k * incOutputs] : value(k, x, incX);
    const double g = 1.0 - F * F;
    // The derivative by weight j is g x_j and by the bias g, so the bias acts like a weight on a
    // constant input of 1.
    for (int64_t j = 0; j < d; ++j) b[j] = g * x[j * incX];
    b[d] = g;
    // Sigmoid k depends on its own d + 1 parameters only, so one block per sigmoid is reported.
    // With d = 2 and k = 1 it starts at parameter 3, as a 3-by-1 column in this layout and a
    // 1-by-3 row in the other.
    if (order == GradientXMajor)
      jacobian.processBlock(k * (d + 1), k, d + 1, 1, b, 1);
    else
      jacobian.processBlock(k, k * (d + 1), 1, d + 1, b, d + 1);
  }
}

SomeFunction::VariableInfo BasicSigmoidsCollection::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  bool used = false;
  if (causality == VariableCausality::Input) {
    // Only exact zeros count as unused: a NaN weight differs from 0.0 and keeps the input in use.
    for (int64_t k = 0; k < rows_.rows && !used; ++k) used = rows_(k, index) != 0.0;
    info.variability = used ? VariableVariability::Continuous : VariableVariability::Neglected;
    return info;
  }
  for (int64_t j = 0; j < rows_.cols && !used; ++j) used = rows_(index, j) != 0.0;
  // Without weights the sigmoid is tanh of its bias at every point, so the constant is known
  // without an input.
  if (!used) return VariableInfo::constant(causality, index, sigmoid(values_[index]));
  info.variability = VariableVariability::Continuous;
  return info;
}

SomeFunction* BasicSigmoidsCollection::join(std::deque<std::shared_ptr<SomeFunction>>& list) {
  std::vector<std::shared_ptr<SomeFunction>> keep;
  const auto taken = details::takeCollections<BasicSigmoidsCollection>(
      list, keep, details::inconsistentApproximator<ex::GeneralAlgorithmError>);
  return stacked({taken.begin(), taken.end()}, &makeSigmoids);
}

// Writes the current signature, so a saved object comes back through loadVersion1. The deprecated
// signatures are registered for reading only.
void BasicSigmoidsCollection::save(vex::qx::IFile* file) const { saveRecord(file, registration.signature); }

// The records behind the signatures: weights and biases, then the parts of the older
// layouts, which are read and dropped.
SomeFunction* BasicSigmoidsCollection::loadVersion1(vex::qx::IFile* file) {
  return loadRecord(file, false, false, kOtherBiasCount, &makeSigmoids);
}
SomeFunction* BasicSigmoidsCollection::loadDeprecatedVersion1(vex::qx::IFile* file) {
  // The older records differ from the current one only in the flags: the first sets one of them,
  // the second sets both. A flag has to match its signature, or reading would stop at the wrong
  // place in the file.
  return loadRecord(file, true, false, kOtherBiasCount, &makeSigmoids);
}
SomeFunction* BasicSigmoidsCollection::loadDeprecatedVersion2(vex::qx::IFile* file) {
  return loadRecord(file, true, true, kOtherBiasCount, &makeSigmoids);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
