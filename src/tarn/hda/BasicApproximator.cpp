// The basic HDA approximator: creation inside its stack, evaluation through the output
// layer, variable descriptions, tunable parameters and their Jacobian, published
// parameters, output selection, copies and storage.

#include "tarn/hda/BasicApproximator.h"

#include "core/IFile.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "linalg/SparseGemm.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/hda/PointLanes.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::Vector;

namespace {

// The two versions differ in one part: version 2 ends with the smoothing record and version 1 has
// none. Both loaders share one routine, and save writes version 2.
const FunctionLoader registrationV1(signatures::HDA2_BasicApproximator_V1, &BasicApproximator::loadVersion1);
const FunctionLoader registrationV2(signatures::HDA2_BasicApproximator_V2, &BasicApproximator::loadVersion2);

// The reasons create refuses its arguments, null when it takes them.
const char* misfit(const SomeFunction& regressors, const Matrix& weights, const Vector& bias, std::string& message) {
  // The checks run from the regressors outwards: at least one regressor, one weight column per
  // regressor, one bias entry per weight row. Five regressors and two outputs need a 2 x 5 matrix
  // and a bias of size 2.
  if (regressors.sizeF() == 0) return "0-dimensional regressors function given";
  if (weights.cols != regressors.sizeF()) {
    message = (qv::toolbox::text::classicFormat(
                   "Output dimensionality of the regressors function doesn't conform weights matrix: %1% != "
                   "%2%") %
               regressors.sizeF() % weights.cols)
                  .str();
    // The returned pointer refers to the caller's string, so that string has to outlive the use of
    // the reason. This is why it is passed in and not made here.
    return message.c_str();
  }
  if (weights.rows != bias.size) {
    message = (qv::toolbox::text::classicFormat("The weights matrix doesn't conform bias vector: %1% != %2%") %
               weights.rows % bias.size)
                  .str();
    return message.c_str();
  }
  return nullptr;
}

// The dot product of n terms in four partial sums, then the remaining terms.
double dot(int64_t n, const double* a, const double* b) {
  // The part of n that fills groups of four: for n = 10 it is 8, and terms 8 and 9 are added one
  // by one at the end.
  const int64_t blocks = n / 4 * 4;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int64_t j = 0; j < blocks; j += 4) {
    s0 += a[j] * b[j];
    s1 += a[j + 1] * b[j + 1];
    s2 += a[j + 2] * b[j + 2];
    s3 += a[j + 3] * b[j + 3];
  }
  // Floating-point sums depend on their grouping. The output layer below groups its terms the same
  // way, so a change here has to be made there too, or point and batch values may differ in their
  // last digits.
  double s = ((s0 + s1) + s2) + s3;
  for (int64_t j = blocks; j < n; ++j) s += a[j] * b[j];
  return s;
}

// The output layer at count points whose regressor values are term-major, term r of
// point p at psi[r * ldPsi + p] (ldPsi a multiple of four at least count, so that the
// lanes past the last point read the buffer), four points at a time: output i of each is
// the dot product of row i of V with its values, summed as dot sums it, plus b_i.
template <int Wide>
QV_LANES_INLINE void outputLayer(int64_t count, const double* psi, int64_t ldPsi, const Matrix& V, const Vector& b,
                                 double* f, int64_t ldF, int64_t incF) {
  using lanes::kLanes;
  using lanes::Lanes4;
  // The number of regressors is split here as in dot; the points are grouped separately, by the
  // outer loop.
  const int64_t m = V.rows, nPsi = V.cols, blocks = nPsi / 4 * 4;
  for (int64_t p = 0; p < count; p += kLanes) {
    // The points of this group that exist. With count = 10 the groups start at 0, 4 and 8 and have
    // 4, 4 and 2 live points.
    const int64_t live = std::min(kLanes, count - p);
    const Lanes4* at = reinterpret_cast<const Lanes4*>(psi + p);
    const int64_t ld = ldPsi / kLanes;  // term r of the four points at at[r * ld]
    for (int64_t i = 0; i < m; ++i) {
      const double* v = V.rowPtr(i);
      // Each partial sum holds four points side by side, so one pass over the regressors gives
      // output i for the whole group.
      Lanes4 s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
      for (int64_t j = 0; j < blocks; j += 4) {
        s0 += v[j] * at[j * ld];
        s1 += v[j + 1] * at[(j + 1) * ld];
        s2 += v[j + 2] * at[(j + 2) * ld];
        s3 += v[j + 3] * at[(j + 3) * ld];
      }
      Lanes4 s = ((s0 + s1) + s2) + s3;
      for (int64_t j = blocks; j < nPsi; ++j) s += v[j] * at[j * ld];
      s = s + b[i];
      // Point p starts at p * ldF, and its outputs lie incF apart. A full group whose points are
      // adjacent is stored in one go; otherwise the live lanes are written singly, so nothing is
      // written for points past count.
      double* fp = f + p * ldF + i * incF;
      if (live == kLanes && ldF == 1) {
        *reinterpret_cast<Lanes4*>(fp) = s;
      } else {
        for (int64_t l = 0; l < live; ++l) fp[l * ldF] = s[l];
      }
    }
  }
}

// The template argument differs from that of the base routine, so each of the two gets its own
// instantiation of the shared code and the two can be compiled for different vector units.
QV_LANES_WIDE void outputLayerWide(int64_t count, const double* psi, int64_t ldPsi, const Matrix& V, const Vector& b,
                                   double* f, int64_t ldF, int64_t incF) {
  outputLayer<1>(count, psi, ldPsi, V, b, f, ldF, incF);
}

void outputLayerBase(int64_t count, const double* psi, int64_t ldPsi, const Matrix& V, const Vector& b, double* f,
                     int64_t ldF, int64_t incF) {
  outputLayer<0>(count, psi, ldPsi, V, b, f, ldF, incF);
}

// The points of one run of blockValues.
constexpr int64_t kRun = 64;

}  // namespace

namespace details {

// A copy of the record whose matrices, vectors and curvature matrices have buffers of
// their own; the elastic-net parameters are shared.
HDAStaticSmoothingParameters deepCopy(const HDAStaticSmoothingParameters& r) {
  // This copy still shares its buffers with the original, so the matrices and vectors are replaced
  // by clones one after another. A matrix field added to the record needs a line here as well.
  HDAStaticSmoothingParameters c = r;
  c.outputwiseSmoothingRegularization = r.outputwiseSmoothingRegularization.clone();
  c.penalizedCovariance = r.penalizedCovariance.clone();
  c.crossCovariance = r.crossCovariance.clone();
  // Cloned in its own mode, so the copy keeps the storage form of the original.
  for (SparseMatrix& s : c.smoothingMatrices) s = s.clone(s.mode);
  return c;
}

}  // namespace details

// Stores what it is given without checks; create, load and the copying members check the parts
// before they build.
BasicApproximator::BasicApproximator(const std::shared_ptr<SomeFunction>& regressors, const Matrix& weights,
                                     const Vector& bias, const HDAStaticSmoothingParameters& smoothing)
    : regressors_(regressors), weights_(weights), bias_(bias), smoothing_(smoothing) {}

BasicApproximator::~BasicApproximator() = default;

// The smoothing layer is added when the record holds smoothing data, so the presence of that
// interface on the object tells whether it can be smoothed. Nothing is validated here.
BasicApproximator* BasicApproximator::build(const std::shared_ptr<SomeFunction>& regressors, const Matrix& weights,
                                            const Vector& bias, const HDAStaticSmoothingParameters& smoothing) {
  return model::details::makeLayerStack<BasicApproximator, StaticallySmoothableFunctionWrapper>(
      {smoothing.hasSmoothingData()}, regressors, weights, bias, smoothing);
}

// Checks in an order that matters: the null test comes first because the size checks dereference
// the regressors, and the smoothing record is validated last, against sizes already known to
// agree.
BasicApproximator* BasicApproximator::create(const std::shared_ptr<SomeFunction>& regressors, const Matrix& weights,
                                             const Vector& bias, const HDAStaticSmoothingParameters& smoothing) {
  if (!regressors)
    QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the regressors function given"));
  // Declared outside the condition because the reason may point into it and is still needed when
  // the exception is built.
  std::string message;
  if (const char* why = misfit(*regressors, weights, bias, message))
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why));
  smoothing.validate(regressors->sizeX(), weights.rows, regressors->sizeF());
  return build(regressors, weights, bias, smoothing);
}

// Reads weights, bias, regressors and, for version 2, the smoothing record, in the order in which
// save wrote them. It applies the checks of create, but a misfit is reported as a refused record,
// since the fault then lies in the stored data and not in an argument.
SomeFunction* BasicApproximator::load(vex::qx::IFile* file, bool withRecord) {
  beginObjectLoad(file);
  Matrix weights;
  Vector bias;
  linalg::loadMatrix(file, weights);
  linalg::loadVector(file, bias);
  const std::shared_ptr<SomeFunction> regressors(SomeFunction::load(file));
  HDAStaticSmoothingParameters smoothing;
  if (withRecord) smoothing = HDAStaticSmoothingParameters::load(file);
  // The stored model must be one that create makes.
  if (!regressors) details::refuseRecord("The stored approximator has no regressors.");
  std::string message;
  if (const char* why = misfit(*regressors, weights, bias, message)) details::refuseRecord(why);
  // An argument error from the validation is turned into a refusal with the same text, so callers
  // of load see one kind of failure for a record that does not fit.
  try {
    smoothing.validate(regressors->sizeX(), weights.rows, regressors->sizeF());
  } catch (const ex::WrongArgumentException& e) {
    details::refuseRecord(e.what());
  }
  return build(regressors, weights, bias, smoothing);
}

SomeFunction* BasicApproximator::loadVersion1(vex::qx::IFile* file) { return load(file, false); }
SomeFunction* BasicApproximator::loadVersion2(vex::qx::IFile* file) { return load(file, true); }

// Writes the newer signature even for a model without smoothing data; the record is then still
// written, because the version 2 loader expects it.
void BasicApproximator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registrationV2.signature);
  linalg::saveMatrix(file, weights_);
  linalg::saveVector(file, bias_);
  regressors_->save(file);
  smoothing_.save(file);
}

// Values and gradient are independent requests: a null f or dfdx skips that part, and its
// workspace has size zero. The regressors are evaluated first and the output layer is then
// applied. If they fail, the requested outputs are filled with NaN and false is returned.
bool BasicApproximator::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                             GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t nPsi = weights_.cols, d = sizeX();
  // The regressors' gradient is kept as one row per regressor with d entries; with 5 regressors
  // and 3 inputs it takes 15 values.
  details::Workspace psi(f ? nPsi : 0), dpsi(dfdx ? nPsi * d : 0);
  if (regressors_->calc(x, incX, f ? psi.data() : nullptr, f ? 1 : 0, dfdx ? dpsi.data() : nullptr, d,
                        GradientFMajor)) {
    finalizeCalculation(x, incX, psi.data(), dpsi.data(), d, f, incF, dfdx, lddfdx, order);
    return true;
  }
  details::fillNaN(d, sizeF(), f, incF, dfdx, lddfdx, order);
  return false;
}

bool BasicApproximator::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                  int64_t incF) const {
  return calcInRuns(*this, *this, count, x, ldX, incX, f, ldF, incF);
}

// Evaluates the points in runs of up to 64, each in two steps: the regressor values go into one
// buffer, then the output layer combines them. A run in which a regressor fails is repeated point
// by point. The gradient is not available here.
bool BasicApproximator::blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                                    int64_t incF) const {
  const int64_t nPsi = weights_.cols;
  // Regressors that can work on blocks fill the buffer in one call; the others are called once per
  // point.
  const auto* inner = dynamic_cast<const BlockValues*>(regressors_.get());
  // The regressor values of a run, term-major; the lanes past its last point read values
  // that no output takes.
  const int64_t width = (std::min(kRun, count) + lanes::kLanes - 1) / lanes::kLanes * lanes::kLanes;
  // One buffer serves the runs in turn and is sized for the longest. With 10 points its width is
  // 12; with 70 points it is 64, and the second run uses 6 points with a spacing of 8.
  std::unique_ptr<double[]> buffer(new double[static_cast<std::size_t>(width * nPsi)]);
  double* const psi = buffer.get();
  // The vector unit is asked about once per call, not in every run.
  const auto output = lanes::wideUnit() ? outputLayerWide : outputLayerBase;
  bool valid = true;
  for (int64_t first = 0; first < count; first += kRun) {
    const int64_t c = std::min(kRun, count - first), ld = (c + lanes::kLanes - 1) / lanes::kLanes * lanes::kLanes;
    const double* xr = x + first * ldX;
    double* fr = f + first * ldF;
    bool all = true;
    if (inner) {
      // The last two arguments put neighbouring points 1 apart and the regressors of a point ld
      // apart, the layout that the output routine reads.
      all = inner->blockValues(c, xr, ldX, incX, psi, 1, ld);
    } else {
      // Stops at the first failing point. The rest of the buffer is then unfilled, which does no
      // harm because the run is calculated again by point calls.
      for (int64_t p = 0; p < c && all; ++p)
        all = regressors_->calc(xr + p * ldX, incX, psi + p, ld, nullptr, 0, GradientFMajor);
    }
    if (all) {
      output(c, psi, ld, weights_, bias_, fr, ldF, incF);
      // The values that are not numbers again as a point gets them.
      for (int64_t p = 0; p < c; ++p)
        for (int64_t i = 0; i < weights_.rows; ++i) {
          // The quick sum can give NaN where opposite infinities meet. The value is then formed
          // again from the same buffer, with the regressors of point p read at a stride of ld.
          double& v = fr[p * ldF + i * incF];
          if (std::isnan(v)) v = outputValue(i, xr + p * ldX, incX, psi + p, ld);
        }
      continue;
    }
    // Some point failed: the point calls tell which.
    for (int64_t p = 0; p < c; ++p)
      valid = calc(xr + p * ldX, incX, fr + p * ldF, incF, nullptr, 0, GradientFMajor) && valid;
  }
  // False if some point failed. In the point-by-point loop calc stands before the && so that a
  // failure does not keep the later points from being calculated.
  return valid;
}

// One output at one point: the plain sum first, and slower ways just when that gives NaN. An
// example is two products of 1e200 * 1e200 and -1e200 * 1e200: they overflow to opposite
// infinities, and their sum is NaN although the true terms are finite.
double BasicApproximator::outputValue(int64_t i, const double* x, int64_t incX, const double* psi,
                                      int64_t incPsi) const {
  const int64_t nPsi = weights_.cols;
  // The quick sum needs regressors without gaps. blockValues passes a stride that is a multiple of
  // four, so its calls go straight to the careful ways, having already found NaN.
  if (incPsi == 1) {
    const double v = dot(nPsi, weights_.rowPtr(i), psi) + bias_[i];
    if (!std::isnan(v)) return v;
  }
  // Regressors so large (far from the data) that the products overflow to infinities of
  // both signs: the sum's own limit, from the terms' factors when the regressors are
  // polynomial terms (an input's square then outgrows its first power).
  if (const auto* design = dynamic_cast<const DesignMatrix*>(regressors_.get()))
    return design->weightedSum(x, incX, weights_.rowPtr(i)) + bias_[i];
  // At an infinite input the plain sum's NaN stands, as in the exported code.
  if (!details::finiteInputs(sizeX(), x, incX)) return details::kNaN;
  // For regressors that are not a design matrix just their values are known, not the factors
  // behind them, so the sum is formed from the values by the wide-range routine.
  return details::wideRangeDot(nPsi, weights_.rowPtr(i), 1, psi, incPsi) + bias_[i];
}

// Turns regressor values and gradients into those of the outputs. An output is linear in the
// regressors, so its gradient is the weighted sum of theirs, and the bias drops out.
void BasicApproximator::finalizeCalculation(const double* x, int64_t incX, const double* psi, const double* dpsi,
                                            int64_t lddpsi, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                                            GradientOutputOrder order) const {
  const int64_t m = sizeF(), nPsi = weights_.cols, d = sizeX();
  if (f)
    for (int64_t i = 0; i < m; ++i) f[i * incF] = outputValue(i, x, incX, psi, 1);
  if (!dfdx) return;
  // The order is checked before the array is touched, because the shape of the area to clear
  // depends on it.
  details::checkGradientOrder(order);
  const bool fMajor = order == GradientFMajor;
  // For two outputs and three inputs the gradient has 2 rows of 3 in the F-major order and 3 rows
  // of 2 in the other one.
  const int64_t rows = fMajor ? m : d, cols = fMajor ? d : m;
  // The gradient is accumulated with += below, so it has to start from zero. Just the used columns
  // are cleared; entries between the end of a row and lddfdx are left as they were.
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) dfdx[r * lddfdx + c] = 0.0;
  for (int64_t r = 0; r < nPsi; ++r)
    for (int64_t i = 0; i < m; ++i) {
      const double v = weights_(i, r);
      // Adds the share of regressor r to the derivative of output i by input j.
      for (int64_t j = 0; j < d; ++j) details::gradientAt(dfdx, i, j, lddfdx, order) += v * dpsi[r * lddpsi + j];
    }
}

// An input is described by the regressors, which take the same inputs. An output starts as the
// constant bias and takes up the regressors that have a weight in it; the loop ends once the
// output is continuous.
SomeFunction::VariableInfo BasicApproximator::variableInfo(VariableCausality causality, int64_t index) const {
  // Comes first because the index is used unchecked below, to read the bias and the weights.
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Input) return regressors_->variableInfo(causality, index);
  VariableInfo info = VariableInfo::constant(causality, index, bias_[index]);
  for (int64_t r = 0; r < weights_.cols && info.variability != VariableVariability::Continuous; ++r) {
    const double v = weights_(index, r);
    // A regressor with zero weight has no part in this output and must not make a constant output
    // look variable.
    if (v == 0.0) continue;
    VariableInfo part = regressors_->variableInfo(causality, r);
    // The description came with the regressor's index r; it is given the output's index before the
    // two are combined.
    part.index = index;
    details::addWeightedOutput(info, v, part);
  }
  return info;
}

// Zero for regressors without tunable parameters. The members below use R > 0 as the sign that the
// interface is there.
int64_t BasicApproximator::regressorsParameters() const {
  const auto* t = dynamic_cast<const SomeFunctionTunableParameters*>(regressors_.get());
  return t ? t->tunableParametersCount() : 0;
}

// The regressors' parameters come first, then for each output its weights followed by its bias.
// With 3 regressor parameters, 4 regressors and 2 outputs that makes 3 + 8 + 2 = 13.
int64_t BasicApproximator::tunableParametersCount() const {
  return regressorsParameters() + weights_.rows * weights_.cols + weights_.rows;
}

void BasicApproximator::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  const int64_t R = regressorsParameters(), nPsi = weights_.cols;
  // The cast by reference cannot fail here, since a positive R was obtained through the same
  // interface.
  if (R > 0) dynamic_cast<const SomeFunctionTunableParameters&>(*regressors_).readAllParameters(destination, increment);
  for (int64_t i = 0; i < weights_.rows; ++i) {
    // Start of output i: with R = 3 and nPsi = 4, output 0 takes positions 3 to 7 and output 1
    // takes 8 to 12, the last of each being the bias. The increment scales these positions.
    // writeAllParameters and the Jacobian use the same layout and have to change together with it.
    double* p = destination + (R + i * (nPsi + 1)) * increment;
    weights_.row(i).copyTo(p, increment);
    p[nPsi * increment] = bias_[i];
  }
}

// Overwrites the weights and the bias in their present buffers and passes the first part on to the
// regressors. The copies made by clone have buffers and regressors of their own, so writing to one
// leaves the other alone.
void BasicApproximator::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  const int64_t R = regressorsParameters(), nPsi = weights_.cols;
  if (R > 0) dynamic_cast<SomeFunctionTunableParameters&>(*regressors_).writeAllParameters(source, increment);
  for (int64_t i = 0; i < weights_.rows; ++i) {
    const double* p = source + (R + i * (nPsi + 1)) * increment;
    double* w = weights_.rowPtr(i);
    for (int64_t r = 0; r < nPsi; ++r) w[r] = p[r * increment];
    bias_[i] = p[nPsi * increment];
  }
}

// Sends the derivatives of the outputs by the parameters to the callback in blocks. First comes
// the block for the regressors' parameters, by the chain rule through the weights, then one block
// per output for its own weights and bias. The order decides whether outputs are rows or columns.
void BasicApproximator::calculateParametersJacobian(const double* x, int64_t incX,
                                                    linalg::SparseBlockMatrixCallback& jacobian,
                                                    GradientOutputOrder order, const double*, int64_t) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t R = regressorsParameters(), m = weights_.rows, nPsi = weights_.cols;
  // Used twice, first for the R x m product and then for the nPsi regressor values with a trailing
  // 1, hence the larger of the two sizes. The second use overwrites the first, so a callback must
  // be done with a block when processBlock returns.
  std::vector<double> scratch(static_cast<std::size_t>(std::max(R * m, nPsi + 1)));
  const bool rowsAreOutputs = order == GradientFMajor;
  if (R > 0) {
    // The product object receives the regressors' blocks as they come and adds them into the
    // scratch area, so their full Jacobian is not stored.
    const auto& inner = dynamic_cast<const SomeFunctionTunableParameters&>(*regressors_);
    if (rowsAreOutputs) {
      // (m x R) = V (m x nPsi) times the regressors' Jacobian (nPsi x R), streamed.
      linalg::SparseRightGEMM product(false, false, m, R, nPsi, 1.0, weights_.data, weights_.ld, 0.0, scratch.data(),
                                      R);
      inner.calculateParametersJacobian(x, incX, product, order, nullptr, 0);
      jacobian.processBlock(0, 0, m, R, scratch.data(), R);
    } else {
      // (R x m) = the regressors' Jacobian (R x nPsi), streamed, times V transposed.
      linalg::SparseLeftGEMM product(false, true, R, m, nPsi, 1.0, weights_.data, weights_.ld, 0.0, scratch.data(), m);
      inner.calculateParametersJacobian(x, incX, product, order, nullptr, 0);
      jacobian.processBlock(0, 0, R, m, scratch.data(), m);
    }
  }
  // An output is linear in its weights, so its derivative by a weight is the regressor's value,
  // and by the bias it is the 1 put behind them. The same vector therefore serves every output.
  regressors_->calc(x, incX, scratch.data(), 1, nullptr, 0, GradientFMajor);
  scratch[static_cast<std::size_t>(nPsi)] = 1.0;
  // The weights and bias of an output affect that output alone, so a single strip is sent for
  // each. With R = 3 and nPsi = 4, output 1 has its strip of 5 entries at parameter position 8.
  for (int64_t i = 0; i < m; ++i) {
    if (rowsAreOutputs)
      jacobian.processBlock(i, R + i * (nPsi + 1), 1, nPsi + 1, scratch.data(), 1);
    else
      jacobian.processBlock(R + i * (nPsi + 1), i, nPsi + 1, 1, scratch.data(), 1);
  }
}

// Describes the whole model by carrying the regressors' published parameters through the output
// layer. Null is returned as soon as the regressors publish none or a step cannot be expressed, so
// a half-transformed record does not get out.
std::unique_ptr<GeneralModelParameters> BasicApproximator::createParametersCollection() const {
  const auto* source = dynamic_cast<const SomeFunctionParameters*>(regressors_.get());
  if (!source) return nullptr;
  auto record = std::make_unique<GeneralModelParameters>();
  record->sizeX = regressors_->sizeX();
  record->sizeF = regressors_->sizeF();
  if (!record->importFrom(source)) return nullptr;
  // Weights before bias, the order in which an output is calculated; the bias has one entry per
  // output and fits the record just after the weights have been applied.
  if (!record->transformOutputs(weights_)) return nullptr;
  if (!record->shiftOutputs(1.0, bias_)) return nullptr;
  return record;
}

// A copy with its own regressors, weights, bias and smoothing matrices, so changing the parameters
// of one object does not show in the other. If the regressors cannot be cloned the result is null.
SomeFunction* BasicApproximator::clone() const {
  const std::shared_ptr<SomeFunction> regressors(regressors_->clone());
  if (!regressors) return nullptr;
  const HDAStaticSmoothingParameters smoothing = details::deepCopy(smoothing_);
  smoothing.validate(regressors->sizeX(), weights_.rows, regressors->sizeF());
  return build(regressors, weights_.clone(), bias_.clone(), smoothing);
}

// Output j of the new model is output indices[j] of this one: indices {2, 0} give a model with two
// outputs, the old third and the old first. The regressors stay complete, even those that the
// chosen outputs give no weight.
SomeFunction* BasicApproximator::rearrangeOutputs(int64_t count, const int64_t* indices) const {
  // The indices are used as row numbers without further checks, so they are tested before anything
  // is allocated.
  details::checkRearrangement(count, indices, sizeF());
  const int64_t nPsi = weights_.cols;
  Matrix weights(count, nPsi);
  Vector bias(count);
  for (int64_t j = 0; j < count; ++j) {
    weights_.row(indices[j]).copyTo(weights.rowPtr(j), 1);
    bias[j] = bias_[indices[j]];
  }
  // Starts as a copy that shares its matrices with this object. The two parts that have an entry
  // or column per output are replaced by new ones and not edited in place, which would change this
  // model too; the remaining parts stay shared.
  HDAStaticSmoothingParameters smoothing = smoothing_;
  if (smoothing.hasSmoothingData()) {
    const Matrix& cross = smoothing_.crossCovariance;
    smoothing.crossCovariance = Matrix(cross.rows, count);
    smoothing.outputwiseSmoothingRegularization = Vector(count);
    for (int64_t j = 0; j < count; ++j) {
      for (int64_t r = 0; r < cross.rows; ++r) smoothing.crossCovariance(r, j) = cross(r, indices[j]);
      smoothing.outputwiseSmoothingRegularization[j] = smoothing_.outputwiseSmoothingRegularization[indices[j]];
    }
  }
  // The weights are new, but the regressors have to be cloned as well: the result's
  // writeAllParameters would otherwise change the regressors of this model.
  const std::shared_ptr<SomeFunction> regressors(regressors_->clone());
  if (!regressors) return nullptr;
  // The record is checked against the new number of outputs before the model is built, since build
  // itself checks nothing.
  smoothing.validate(regressors->sizeX(), count, regressors->sizeF());
  return build(regressors, weights, bias, smoothing);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
