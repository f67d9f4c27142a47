// The piecewise-linear model of one input: the merging of the training points into knots,
// evaluation, output splitting and the stored layout.

#include "tarn/pla/PLA1DFunction.h"

#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "tarn/pla/PLAFunction.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// Turns the training points of one varying input into strictly increasing knots with a row of
// outputs each, and interpolates linearly between the two knots around a query. Raw points are
// checked, sorted and merged in create, while the private constructor, which clone and
// decomposeModelOutputs use directly, takes its arguments as they are. The binary search in calc
// depends on the knot order, so loadVersion1 verifies that order before it hands the stored data
// to create. The fields must be read back in the sequence in which save writes them.
const FunctionLoader registration(signatures::PLA1DFunction_V1, &PLA1DFunction::loadVersion1);

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void refuse(const std::string& why) { QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(why)); }

// lddfdx is the distance between rows; a row holds one output's derivatives under GradientFMajor
// and one input's otherwise. With lddfdx 3, output 1 and input 2 meet at element 5 in the first
// layout and at element 7 in the second.
double& gradientAt(double* dfdx, int64_t lddfdx, GradientOutputOrder order, int64_t output, int64_t input) {
  return order == GradientFMajor ? dfdx[output * lddfdx + input] : dfdx[input * lddfdx + output];
}

}  // namespace

PLA1DFunction::PLA1DFunction(int64_t inputCount, int64_t effectiveInput, const Vector& knots, const Matrix& values)
    : inputCount_(inputCount), effectiveInput_(effectiveInput), knots_(knots), values_(values) {}

PLA1DFunction* PLA1DFunction::create(int64_t inputCount, int64_t effectiveInput, const Vector& x, const Vector& weights,
                                     const Matrix& y) {
  using qv::toolbox::text::classicFormat;
  if (inputCount < 1) refuse("Zero function input size requested.");
  if (x.size == 0 || y.rows == 0 || y.cols == 0) refuse("Empty data given");
  if (effectiveInput < 0 || effectiveInput >= inputCount)
    refuse((classicFormat("Effective input index %1% is out of valid range [0, %2%)") % effectiveInput % inputCount)
               .str());
  if (x.size != y.rows)
    refuse((classicFormat("The number of input points differs from the number of output points: %1% != %2%") % x.size %
            y.rows)
               .str());
  if (weights.size != 0 && weights.size != x.size)
    refuse((classicFormat("The number of input points differs from the number of points weights: %1% != %2%") % x.size %
            weights.size)
               .str());
  const int64_t n = x.size, K = y.cols;
  for (int64_t i = 0; i < n; ++i)
    if (std::isnan(x[i])) refuse((classicFormat("Invalid input value (NaN) of point %1% given") % i).str());
  bool increasing = true;
  // Strictly ordered points have nothing to merge, and a single point passes as ordered. The
  // weights can be ignored here, since the mean of a group of one is the point itself.
  for (int64_t i = 1; i < n && increasing; ++i) increasing = x[i - 1] < x[i];
  if (increasing) return new PLA1DFunction(inputCount, effectiveInput, x.clone(), y.clone());

  std::vector<int64_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), int64_t(0));
  // This comparison is a valid ordering only because NaN was refused above. std::sort is not
  // stable, so the order among points of equal x is unspecified.
  std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) { return x[a] < x[b]; });
  Vector knots(n);
  Matrix values(n, K);
  int64_t m = 0;
  double W = 0.0;
  for (const int64_t p : order) {
    const double w = weights.size ? weights[p] : 1.0;
    // Equal x are neighbours after the sort, so comparing with the last knot is enough to detect a
    // new group; W restarts with each group.
    if (m == 0 || x[p] != knots[m - 1]) {
      knots[m] = x[p];
      for (int64_t k = 0; k < K; ++k) values(m, k) = y(p, k);
      W = w;
      ++m;
      continue;
    }
    W += w;
    // A weight sum of 0 would make the update below divide by zero.
    if (W == 0.0) continue;
    for (int64_t k = 0; k < K; ++k) {
      const double r = values(m - 1, k);
      // Running weighted mean, with W already including w. Outputs 2 and 6 with weights 1 and 3
      // give 2 + (4 * 3) / 4 = 5, the same as (2 + 18) / 4.
      values(m - 1, k) = r + ((y(p, k) - r) * w) / W;
    }
  }
  // Both bounds of subarray are inclusive, so only the m filled rows are kept of the n allocated
  // ones.
  return new PLA1DFunction(inputCount, effectiveInput, knots.subarray(0, m - 1).clone(),
                           values.subarray(0, m - 1, 0, K - 1).clone());
}

bool PLA1DFunction::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                         GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Invalid pointer to input value"));
  const int64_t n = knots_.size, K = values_.cols;
  // The output does not depend on the other inputs, so their derivatives stay at this zero; only
  // the effective input's cells are written again below.
  if (dfdx)
    for (int64_t k = 0; k < K; ++k)
      for (int64_t i = 0; i < inputCount_; ++i) gradientAt(dfdx, lddfdx, order, k, i) = 0.0;
  const double v = x[effectiveInput_ * incX];
  // Written as a negated range test so that a NaN, which fails both comparisons, also ends up
  // here.
  if (!(v >= knots_[0] && v <= knots_[n - 1])) {
    if (f)
      for (int64_t k = 0; k < K; ++k) f[k * incF] = kNaN;
    if (dfdx)
      for (int64_t k = 0; k < K; ++k)
        for (int64_t i = 0; i < inputCount_; ++i) gradientAt(dfdx, lddfdx, order, k, i) = kNaN;
    return false;
  }
  // With one knot, v equals it exactly. The value is known but no segment gives a slope, hence NaN
  // for the effective input only.
  if (n == 1) {
    if (f)
      for (int64_t k = 0; k < K; ++k) f[k * incF] = values_(0, k);
    if (dfdx)
      for (int64_t k = 0; k < K; ++k) gradientAt(dfdx, lddfdx, order, k, effectiveInput_) = kNaN;
    return true;
  }
  // The largest l <= n - 2 whose knot is not above v.
  int64_t lo = 0, hi = n - 1;
  // The knot at lo is never above v, and hi is either the last index or a knot above v. For knots
  // 0, 1, 3 and v = 1 the search ends with lo = 1, so an inner knot belongs to the segment on its
  // right, while the last knot uses the segment on its left.
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (knots_[mid] <= v)
      lo = mid;
    else
      hi = mid;
  }
  const int64_t l = lo, h = l + 1;
  const double dX = knots_[h] - knots_[l];
  if (f) {
    // The two weights sum to 1 up to rounding: between knots 1 and 3, v = 1.5 gives left 0.75 and
    // right 0.25.
    const double left = (knots_[h] - v) / dX, right = (v - knots_[l]) / dX;
    for (int64_t k = 0; k < K; ++k) f[k * incF] = left * values_(l, k) + right * values_(h, k);
  }
  if (dfdx) {
    double* first = &gradientAt(dfdx, lddfdx, order, 0, effectiveInput_);
    const int64_t stride = order == GradientFMajor ? lddfdx : 1;
    // The rises are stored directly in the caller's gradient cells and then scaled there by dX, so
    // no temporary buffer is needed.
    for (int64_t k = 0; k < K; ++k) first[k * stride] = values_(h, k) - values_(l, k);
    linalg::scaleSafely(K, dX, first, stride);
  }
  return true;
}

SomeFunction::VariableInfo PLA1DFunction::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  info.variability = causality == VariableCausality::Input && index != effectiveInput_
                         ? VariableVariability::Neglected
                         : VariableVariability::Continuous;
  return info;
}

SomeFunction* PLA1DFunction::clone() const { return new PLA1DFunction(inputCount_, effectiveInput_, knots_, values_); }

std::vector<std::shared_ptr<SomeFunction>> PLA1DFunction::decomposeModelOutputs(const std::vector<int64_t>& outputs,
                                                                                bool grouped) const {
  std::vector<std::shared_ptr<SomeFunction>> result;
  for (const std::vector<int64_t>& group : outputGroups(outputs, grouped, values_.cols)) {
    const Matrix columns = outputColumns(values_, group);
    // The knots are reused unchanged, so the split models need none of the checks or merging in
    // create.
    result.emplace_back(new PLA1DFunction(inputCount_, effectiveInput_, knots_, columns));
  }
  return result;
}

void PLA1DFunction::save(vex::qx::IFile* file) const {
  beginObjectSave(file, registration.signature);
  const int64_t header[2] = {inputCount_, effectiveInput_};
  vex::qx::ifile::raw_save<int64_t>(file, 2, header);
  linalg::saveVector(file, knots_);
  linalg::saveMatrix(file, values_);
}

SomeFunction* PLA1DFunction::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  int64_t header[2] = {0, 0};
  vex::qx::ifile::raw_load<int64_t>(file, 2, header);
  Vector knots;
  Matrix values;
  linalg::loadVector(file, knots);
  linalg::loadMatrix(file, values);
  // A stored model has strictly increasing knots; anything else is damaged data.
  for (int64_t i = 1; i < knots.size; ++i)
    if (!(knots[i - 1] < knots[i])) QV_THROW(ex::IOStreamReadError());
  try {
    // The order test above has to come first, because create would quietly sort and merge
    // disordered knots. The empty vector means no weights.
    return create(header[0], header[1], knots, Vector(), values);
  } catch (const ex::WrongArgumentException&) {
    QV_THROW(ex::IOStreamReadError());
  }
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
