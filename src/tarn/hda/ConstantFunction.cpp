// The constant function: its checks and the choice of its layer stack, evaluation, accuracy
// estimates, the published surface, splitting by outputs, the derived copies and storage
// under the four layouts.

#include "tarn/hda/ConstantFunction.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/common/layers/FunctionWrappers.h"
#include "tarn/common/layers/LayerStack.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cmath>
#include <cstring>
#include <new>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// One adapter per stored layout: the registered loader takes just the file, so the layout number
// is bound here.
SomeFunction* loadV1(vex::qx::IFile* f) { return ConstantFunction::loadVersionX(f, 1); }
SomeFunction* loadV2(vex::qx::IFile* f) { return ConstantFunction::loadVersionX(f, 2); }
SomeFunction* loadV3(vex::qx::IFile* f) { return ConstantFunction::loadVersionX(f, 3); }
SomeFunction* loadV4(vex::qx::IFile* f) { return ConstantFunction::loadVersionX(f, 4); }

// Pairs each layout's signature with its adapter. Saving writes the V4 signature only; the other
// three are kept for reading, and removing one would make its records unreadable.
const FunctionLoader registrationV1(signatures::HDA2_ConstantFunction_V1, &loadV1);
const FunctionLoader registrationV2(signatures::HDA2_ConstantFunction_V2, &loadV2);
const FunctionLoader registrationV3(signatures::HDA2_ConstantFunction_V3, &loadV3);
const FunctionLoader registrationV4(signatures::HDA2_ConstantFunction_V4, &loadV4);

const std::string kPredictorName = "STD";
const std::string kPredictorDescription =
    "Standard deviation (std) of the approximation from the mean value of the response function at this point.";

// Decides whether a sample is there at all, by the inputs alone. The choice of layers, the checks
// and the stored layout all follow this test, so save and loadVersionX must agree on it.
bool isEmpty(const Sample& s) { return s.inputs.rows == 0 || s.inputs.cols == 0; }

// The consistency of a training sample: outputs of the inputs' rows, a noise matrix with
// rows and columns of the outputs' shape, weights empty or one per row.
bool consistent(const Sample& s) {
  if (s.outputs.rows != s.inputs.rows) return false;
  const Matrix& noise = s.supplementary.outputNoiseVariance;
  // A noise matrix without rows or columns means that no noise was given, and passes.
  if (noise.rows > 0 && noise.cols > 0 && (noise.rows != s.outputs.rows || noise.cols != s.outputs.cols)) return false;
  const Vector& w = s.supplementary.weights;
  return w.size == 0 || w.size == s.inputs.rows;
}

// Why the arguments make no constant function; empty when they do.
std::string misfit(int64_t sizeX, const Vector& constants, int32_t mode, const Vector& deviations,
                   const Sample& sample) {
  using qv::toolbox::text::classicFormat;
  // The checks run in order and the first that fails gives the message. Sizes come first because
  // the later checks compare against them.
  if (sizeX <= 0)
    return (classicFormat("Cannot create constant output function: invalid input vector size (%1%)") % sizeX).str();
  if (constants.size == 0)
    return (classicFormat("Cannot create constant output function: invalid output vector size (%1%)") % constants.size)
        .str();
  if (deviations.size != 0) {
    if (deviations.size != constants.size)
      return (classicFormat(
                  "Can not create constant output function: output vector size does not fit output stdev vector "
                  "size (%1% != %2%)") %
              constants.size % deviations.size)
          .str();
    // A NaN deviation passes, since its comparison with 0.0 is false; it marks an output without
    // an estimate.
    for (int64_t i = 0; i < deviations.size; ++i)
      if (deviations[i] < 0.0)
        return "Can not create constant output function: vector of standard deviation contains invalid (negative) "
               "values";
  }
  // The mode arrives as a plain integer so that a value read from a record can be tested before it
  // is cast to the enumeration.
  if (mode != ConstantFunction::NotSmoothable && mode != ConstantFunction::Smoothable &&
      mode != ConstantFunction::Smoothed)
    return "Can not create constant output function: invalid or unknown smoothing mode given";
  // The column counts are compared only after the sample has proved consistent in itself. An empty
  // sample skips all of this, whatever its other members hold.
  if (!isEmpty(sample)) {
    if (!consistent(sample)) return "Invalid training dataset is given.";
    if (sample.inputs.cols != sizeX)
      return (classicFormat(
                  "Cannot create constant output function: the size of input vectors does not conform training "
                  "dataset (%1% != %2%)") %
              sizeX % sample.inputs.cols)
          .str();
    if (sample.outputs.cols != constants.size)
      return (classicFormat(
                  "Cannot create constant output function: the size of output vectors does not conform training "
                  "dataset (%1% != %2%)") %
              constants.size % sample.outputs.cols)
          .str();
  }
  return std::string();
}

// The entries of v at the indices, in their order.
Vector pick(const Vector& v, const std::vector<int64_t>& at) {
  // An empty vector stays empty instead of being indexed: for deviations that means there are
  // none. Otherwise {5, 6, 7} at {2, 0} gives {7, 5}, and a repeated index repeats its entry.
  if (v.size == 0) return Vector();
  Vector r(static_cast<int64_t>(at.size()));
  for (std::size_t k = 0; k < at.size(); ++k) r[static_cast<int64_t>(k)] = v[at[k]];
  return r;
}

// The columns of m at the indices, in their order (m kept as it is without rows or columns).
Matrix pickColumns(const Matrix& m, const std::vector<int64_t>& at) {
  if (m.rows == 0 || m.cols == 0) return m;
  Matrix r(m.rows, static_cast<int64_t>(at.size()));
  for (int64_t i = 0; i < m.rows; ++i)
    for (std::size_t k = 0; k < at.size(); ++k) r(i, static_cast<int64_t>(k)) = m(i, at[k]);
  return r;
}

// The sample cut to the outputs at the indices.
Sample pickOutputs(const Sample& s, const std::vector<int64_t>& at) {
  if (isEmpty(s)) return Sample();
  Sample r;
  r.inputs = s.inputs;
  r.outputs = pickColumns(s.outputs, at);
  // Inputs and weights belong to the points, not to the outputs, so they are kept whole; only the
  // outputs and their noise are cut by column.
  r.supplementary.weights = s.supplementary.weights;
  r.supplementary.outputNoiseVariance = pickColumns(s.supplementary.outputNoiseVariance, at);
  return r;
}

// Every value of output column i equals the constant bit for bit: the column can be left
// out of the stored sample and restored from the constant.
bool columnIsConstant(const Matrix& outputs, int64_t i, double constant) {
  for (int64_t r = 0; r < outputs.rows; ++r) {
    const double v = outputs(r, i);
    // Bits are compared, not values: 0.0 and -0.0 are equal under == but would not be restored
    // alike, while a NaN equals itself here when its bits match.
    if (std::memcmp(&v, &constant, sizeof v) != 0) return false;
  }
  return true;
}

// The function estimates only when every output has a deviation that is a number: with
// a NaN one (no estimate for that output) it offers no accuracy estimate at all (as its
// exported code does), rather than a NaN one.
bool hasEstimate(const Vector& deviations) {
  if (deviations.size == 0) return false;
  for (int64_t i = 0; i < deviations.size; ++i)
    if (std::isnan(deviations[i])) return false;
  return true;
}

}  // namespace

ConstantFunction::ConstantFunction(int64_t sizeX, const Vector& constants, SmoothingMode mode, const Vector& deviations,
                                   const Sample& sample)
    : sizeX_(sizeX), constants_(constants), deviations_(deviations), mode_(mode), sample_(sample) {}

ConstantFunction::~ConstantFunction() = default;

// The common last step of create, the loader and all the derived copies. It checks nothing, so the
// arguments must already have passed misfit or come from an existing function.
SomeFunction* ConstantFunction::build(int64_t sizeX, const Vector& constants, SmoothingMode mode,
                                      const Vector& deviations, const Sample& sample) {
  // The flags stand in the order of the three wrappers, each switching its own layer.
  // NotSmoothable with deviations {0.1} and no sample, for example, asks for the error predictor
  // layer alone.
  return model::details::makeLayerStack<ConstantFunction, StaticallySmoothableFunctionWrapper,
                                        SomeFunctionWithSingleErrorPredictorWrapper, TrainingSampleExtractorWrapper>(
      {mode != NotSmoothable, hasEstimate(deviations), !isEmpty(sample)}, sizeX, constants, mode, deviations, sample);
}

// Checks the arguments, drops meaningless deviations and builds from copies. Anything misfit
// objects to is thrown as WrongArgumentException before a copy is made.
SomeFunction* ConstantFunction::create(int64_t sizeX, const Vector& constants, SmoothingMode mode,
                                       const Vector& deviations, Sample sample) {
  const std::string why = misfit(sizeX, constants, mode, deviations, sample);
  if (!why.empty()) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why));
  Vector d;
  // The clone is edited below, so the caller's vector stays as it was. For a constant of 8 the
  // limit is 8 * 2^-50, about 7.1e-15: a deviation of 1e-15 becomes NaN, and hasEstimate then
  // turns off the estimate of the whole function. For a constant of 0 the limit is 0, so a
  // deviation of 0 is kept.
  if (deviations.size != 0) {
    d = deviations.clone();
    // An estimate below the resolution of its constant says nothing: no estimate.
    for (int64_t i = 0; i < d.size; ++i)
      if (!std::isnan(d[i]) && d[i] < std::fabs(constants[i]) * 0x1p-50) d[i] = std::nan("");
  }
  return build(sizeX, constants.clone(), mode, d, isEmpty(sample) ? Sample() : sample.clone());
}

// Each output is reported as a constant with its value, each input as neglected, because no input
// affects the result.
SomeFunction::VariableInfo ConstantFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  if (causality == VariableCausality::Output) return VariableInfo::constant(causality, index, constants_[index]);
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = VariableVariability::Neglected;
  return info;
}

// The point is not read, but a null x still throws. Values and gradient are each optional, and the
// order is checked only when a gradient is asked for.
bool ConstantFunction::calc(const double* x, int64_t, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                            GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t n = sizeX_, m = sizeF();
  if (f)
    for (int64_t i = 0; i < m; ++i) f[i * incF] = constants_[i];
  if (!dfdx) return true;
  details::checkGradientOrder(order);
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) details::gradientAt(dfdx, i, j, lddfdx, order) = 0.0;
  return true;
}

// All second derivatives are zero, so this only clears the entries the mode covers, in one block
// per output at a distance of nextF. The other entries of the buffer are left untouched.
void ConstantFunction::calculateHessian(HessianCalculationMode mode, const double*, int64_t, double* h, int64_t nextF,
                                        int64_t ld) const {
  if (mode < HessianFull || mode > HessianDiagonal)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unknown Hessian calculation mode"));
  const int64_t n = sizeX_;
  if (!h) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the Hessian matrix buffer given"));
  for (int64_t k = 0; k < sizeF(); ++k) {
    double* block = h + k * nextF;
    for (int64_t i = 0; i < n; ++i) {
      switch (mode) {
        case HessianFull:
          for (int64_t j = 0; j < n; ++j) block[i * ld + j] = 0.0;
          break;
        // The triangles include the diagonal: with n = 3, row 1 clears columns 0 and 1 here and
        // columns 1 and 2 in the upper mode.
        case HessianLower:
          for (int64_t j = 0; j <= i; ++j) block[i * ld + j] = 0.0;
          break;
        case HessianUpper:
          for (int64_t j = i; j < n; ++j) block[i * ld + j] = 0.0;
          break;
        default:
          // A zero ld means that the diagonal is packed into n consecutive elements; otherwise it
          // is stepped through in a full matrix. For n = 3 the offsets are 0, 1, 2 with ld = 0 and
          // 0, 4, 8 with ld = 3.
          block[ld == 0 ? i : (ld + 1) * i] = 0.0;
      }
    }
  }
}

void ConstantFunction::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  for (int64_t i = 0; i < sizeF(); ++i) destination[i * increment] = constants_[i];
}

// Only the constants change; the deviations and the sample stay. A sample column that matched the
// old constant no longer matches a different new one, and save then stores it in full.
void ConstantFunction::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  for (int64_t i = 0; i < sizeF(); ++i) constants_[i] = source[i * increment];
}

// Describes the constants as a surface with a single regressor, whose row over the inputs is all
// zero; the constant of each output is its weight.
std::unique_ptr<GeneralModelParameters> ConstantFunction::createParametersCollection() const {
  Matrix weights(sizeF(), 1);
  for (int64_t i = 0; i < sizeF(); ++i) weights(i, 0) = constants_[i];
  return createRegressionSurfaceParameters(Matrix(1, sizeX_, 0.0), weights, {});
}

// The estimate does not depend on the point, so its gradient is zero. An output without a
// deviation gets NaN for both the estimate and the gradient, so that a missing estimate cannot be
// read as an exact result.
void ConstantFunction::errorPrediction(const double*, int64_t, double* ae, int64_t ldae, double* dae, int64_t lddae,
                                       GradientOutputOrder order) const {
  const int64_t n = sizeX_, m = sizeF();
  const bool estimates = deviations_.size != 0;
  if (ae)
    for (int64_t i = 0; i < m; ++i) ae[i * ldae] = estimates ? deviations_[i] : details::kNaN;
  if (!dae) return;
  for (int64_t i = 0; i < m; ++i) {
    const double g = estimates && !std::isnan(deviations_[i]) ? 0.0 : details::kNaN;
    for (int64_t j = 0; j < n; ++j) details::gradientAt(dae, i, j, lddae, order) = g;
  }
}

const std::string& ConstantFunction::errorPredictorName() const { return kPredictorName; }
const std::string& ConstantFunction::errorPredictorDescription() const { return kPredictorDescription; }

SomeFunction* ConstantFunction::clone() const { return build(sizeX_, constants_, mode_, deviations_, sample_.clone()); }

// Empty deviations make hasEstimate false, so the copy is built without the error predictor layer.
SomeFunction* ConstantFunction::removeErrorPrediction() const {
  return build(sizeX_, constants_, mode_, Vector(), sample_.clone());
}

SomeFunction* ConstantFunction::createSmoothClone(const Matrix& factors, bool) const {
  // The smoothing layer has checked the factors against the dimensions.
  bool smoothed = false;
  // Smoothing cannot alter a constant, so the factors decide the mode and nothing else. One
  // nonzero factor gives Smoothed; all zeros give Smoothable, even for a function that was
  // Smoothed before.
  for (int64_t i = 0; i < factors.rows; ++i)
    for (int64_t j = 0; j < factors.cols; ++j)
      if (factors(i, j) != 0.0) smoothed = true;  // NaN included
  return build(sizeX_, constants_, smoothed ? Smoothed : Smoothable, deviations_, sample_.clone());
}

SomeFunction* ConstantFunction::stripSmoothingInterface() const {
  return build(sizeX_, constants_, NotSmoothable, deviations_, sample_.clone());
}

// Checks every index before building anything, so a bad one yields no partial result. Outputs {2,
// 0} give one function with two outputs when joint, otherwise two functions with one output each;
// an empty list gives an empty result.
std::vector<std::shared_ptr<SomeFunction>> ConstantFunction::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                                   bool joint) const {
  for (int64_t o : outputs)
    if (o < 0 || o >= sizeF())
      QV_THROW(
          linalg::IndexOutOfBounds() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("The output index requested (%1%) is out of valid bounds [0, %2%).") %
               o % sizeF())
                  .str()));
  std::vector<std::shared_ptr<SomeFunction>> result;
  const auto make = [&](const std::vector<int64_t>& at) {
    // The layers are chosen anew for the picked outputs. With deviations {0.1, NaN} the whole
    // function offers no estimate, but output 0 on its own does.
    result.emplace_back(build(sizeX_, pick(constants_, at), mode_, pick(deviations_, at), pickOutputs(sample_, at)));
  };
  if (joint && outputs.size() >= 2) {
    make(outputs);
  } else {
    for (int64_t o : outputs) make({o});
  }
  return result;
}

// Writes the newest layout: input count, constants, mode, deviations, then the sample.
// loadVersionX reads the fields in this order and with the same flags, so a change here needs a
// new version there.
void ConstantFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, signatures::HDA2_ConstantFunction_V4);
  const uint32_t n = static_cast<uint32_t>(sizeX_);
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &n);
  linalg::saveVector(file, constants_);
  const int32_t mode = mode_;
  vex::qx::ifile::raw_save<int32_t>(file, 1, &mode);
  linalg::saveVector(file, deviations_);
  smartSaveMatrix(file, sample_.inputs, true);
  // The empty inputs just written tell the loader that no sample follows.
  if (isEmpty(sample_)) return;
  for (int64_t i = 0; i < sizeF(); ++i) {
    // An empty vector stands for a column that repeats its constant; it cannot be confused with
    // real data, because a stored column has at least one row.
    if (columnIsConstant(sample_.outputs, i, constants_[i]))
      smartSaveVector(file, Vector(), false);
    else
      smartSaveVector(file, sample_.outputs.col(i).clone(), false);
  }
  smartSaveVector(file, sample_.supplementary.weights, true);
  smartSaveMatrix(file, sample_.supplementary.outputNoiseVariance, false);
}

// Reads all four layouts, each adding a field to the one before: the mode from 2, the deviations
// from 3, the sample from 4. Fields that a layout lacks keep their defaults.
SomeFunction* ConstantFunction::loadVersionX(vex::qx::IFile* file, int version) {
  beginObjectLoad(file);
  uint32_t n = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &n);
  Vector constants;
  linalg::loadVector(file, constants);
  // Layout 1 has no mode field, and its functions load as Smoothable.
  int32_t mode = Smoothable;
  if (version >= 2) {
    vex::qx::ifile::raw_load<int32_t>(file, 1, &mode);
    if (mode != NotSmoothable && mode != Smoothable && mode != Smoothed)
      details::refuseRecord("Constant function load error: unknown smoothing mode");
  }
  Vector deviations;
  if (version >= 3) linalg::loadVector(file, deviations);
  Sample sample;
  if (version >= 4) {
    sample.inputs = smartLoadMatrix(file, true);
    if (!isEmpty(sample)) {
      // The columns are read before the outputs are made, so that their count and length
      // are bounded by what the stream held.
      std::vector<Vector> columns;
      // Counted in double because the product of two stored dimensions could overflow a 64-bit
      // integer.
      double stored = static_cast<double>(sample.inputs.rows) * static_cast<double>(sample.inputs.cols) +
                      static_cast<double>(constants.size);
      // Number of columns to be refilled from their constants. For inputs of 1000 by 2 and one
      // empty column, 1000 values are to be made against 2001 counted as stored, and the ratio
      // limit is applied to these two numbers.
      int64_t filled = 0;
      for (int64_t i = 0; i < constants.size; ++i) {
        columns.push_back(smartLoadVector(file, false));
        if (columns.back().size != 0 && columns.back().size != sample.inputs.rows)
          details::refuseRecord("Constant function load error: an output column does not fit the inputs");
        stored += static_cast<double>(columns.back().size);
        if (columns.back().size == 0) ++filled;
      }
      // An empty column stands for a whole column of its constant: the outputs made from
      // them must stay within what the stored values can justify.
      model::details::requireJustifiedWork(
          static_cast<double>(sample.inputs.rows) * static_cast<double>(filled),
          model::details::kJustifiedWorkRatio * stored,
          "Constant function load error: the constant output columns exceed what the record holds");
      // Each output column is now either as long as the inputs or empty, so the fill below indexes
      // within bounds; an empty one takes its constant in every row.
      sample.outputs = Matrix(sample.inputs.rows, constants.size);
      for (int64_t i = 0; i < constants.size; ++i)
        for (int64_t r = 0; r < sample.inputs.rows; ++r)
          sample.outputs(r, i) =
              columns[static_cast<std::size_t>(i)].size ? columns[static_cast<std::size_t>(i)][r] : constants[i];
      sample.supplementary.weights = smartLoadVector(file, true);
      sample.supplementary.outputNoiseVariance = smartLoadMatrix(file, false);
    }
  }
  // Applies the same rules as create, which also covers what was not tested while reading, such as
  // a zero input count or weights of the wrong length. A failure is refused as a bad record, not
  // as a wrong argument.
  const std::string why = misfit(static_cast<int64_t>(n), constants, mode, deviations, sample);
  if (!why.empty()) details::refuseRecord(why.c_str());
  // Goes to build and not to create: the vectors were just read and need no copy, and the
  // deviations are taken as stored, without the resolution limit. The cast is valid because misfit
  // has accepted the mode.
  return build(n, constants, static_cast<SmoothingMode>(mode), deviations, sample);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
