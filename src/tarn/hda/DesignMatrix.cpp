// The response-surface design matrix: creation, evaluation with the product-rule
// gradient, second derivatives, properties, term names, variable descriptions, output
// selection and storage.

#include "tarn/hda/DesignMatrix.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Exceptions.h"
#include "linalg/MatrixStorage.h"
#include "tarn/hda/HdaDetails.h"
#include "tarn/hda/PointLanes.h"
#include "tarn/model/FunctionLoader.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/Signatures.h"
#include "tarn/model/VariableInfo.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

const FunctionLoader registration(signatures::HDA2_DesignMatrix_V1, &DesignMatrix::loadVersion1);

// The factor of input value w with exponent e and its first and second derivatives.
struct PowerFactor {
  double value, first, second;
};

PowerFactor powerFactor(double w, double e) {
  if (e == 0.0) return {1.0, 0.0, 0.0};
  // The slope of a linear term is NaN at a NaN input, as its value is.
  if (e == 1.0) return {w, std::isnan(w) ? std::numeric_limits<double>::quiet_NaN() : 1.0, 0.0};
  if (e == 2.0) return {w * w, w + w, 2.0};
  return {std::pow(w, e), e * std::pow(w, e - 1.0), std::pow(w, e - 2.0) * ((e - 1.0) * e)};
}

// The first position whose level is not below w (the count when there is none).
int64_t lowerBound(const Vector& levels, double w) {
  int64_t first = 0, count = levels.size;
  while (count > 0) {
    const int64_t half = count / 2;
    if (w > levels[first + half]) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

bool isLevel(const Vector& levels, double w) {
  if (std::isnan(w)) return false;
  const int64_t p = lowerBound(levels, w);
  return p < levels.size && levels[p] == w;
}

// The terms of the pairs form at count points, four at a time: the slots x_j, x_j * x_j
// and 1 of the four points side by side, each term the product of its two slots, as
// calcValues forms it. The lanes past the last point repeat it.
template <int Wide>
QV_LANES_INLINE void pairTerms(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t d,
                               const std::array<int32_t, 2>* pairs, int64_t n, double* f, int64_t ldF, int64_t incF) {
  using lanes::kLanes;
  using lanes::Lanes4;
  Lanes4 slot[2 * 64 + 1];  // the slots of the pairs form's 64 inputs at most
  for (int64_t p = 0; p < count; p += kLanes) {
    const int64_t live = std::min(kLanes, count - p);
    const double* at[kLanes];
    for (int64_t l = 0; l < kLanes; ++l) at[l] = x + (p + std::min(l, live - 1)) * ldX;
    for (int64_t j = 0; j < d; ++j) {
      const Lanes4 w = {at[0][j * incX], at[1][j * incX], at[2][j * incX], at[3][j * incX]};
      slot[j] = w;
      slot[d + j] = w * w;
    }
    slot[2 * d] = Lanes4{1.0, 1.0, 1.0, 1.0};
    double* fp = f + p * ldF;
    if (live == kLanes && ldF == 1) {
      for (int64_t k = 0; k < n; ++k) *reinterpret_cast<Lanes4*>(fp + k * incF) = slot[pairs[k][0]] * slot[pairs[k][1]];
      continue;
    }
    for (int64_t k = 0; k < n; ++k) {
      const Lanes4 v = slot[pairs[k][0]] * slot[pairs[k][1]];
      for (int64_t l = 0; l < live; ++l) fp[l * ldF + k * incF] = v[l];
    }
  }
}

QV_LANES_WIDE void pairTermsWide(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t d,
                                 const std::array<int32_t, 2>* pairs, int64_t n, double* f, int64_t ldF, int64_t incF) {
  pairTerms<1>(count, x, ldX, incX, d, pairs, n, f, ldF, incF);
}

void pairTermsBase(int64_t count, const double* x, int64_t ldX, int64_t incX, int64_t d,
                   const std::array<int32_t, 2>* pairs, int64_t n, double* f, int64_t ldF, int64_t incF) {
  pairTerms<0>(count, x, ldX, incX, d, pairs, n, f, ldF, incF);
}

}  // namespace

DesignMatrix::DesignMatrix(const Matrix& terms, const std::vector<Vector>& categoricalLevels)
    : terms_(terms.clone()), levels_(categoricalLevels) {
  levels_.resize(static_cast<std::size_t>(terms_.rows));
  factorStart_.reserve(static_cast<std::size_t>(terms_.cols + 1));
  for (int64_t k = 0; k < terms_.cols; ++k) {
    factorStart_.push_back(factors_.size());
    for (int64_t j = 0; j < terms_.rows; ++j) {
      const double e = terms_(j, k);
      if (isCategorical(j)) {
        if (!std::isnan(e)) factors_.push_back({j, e, Factor::Indicator});
      } else if (e != 0.0) {
        factors_.push_back({j, e, e == 1.0 ? Factor::Value : e == 2.0 ? Factor::Square : Factor::Power});
      }
    }
  }
  factorStart_.push_back(factors_.size());
  for (std::size_t k = 0; k + 1 < factorStart_.size(); ++k)
    longestTerm_ = std::max(longestTerm_, factorStart_[k + 1] - factorStart_[k]);
  const int64_t d = terms_.rows;
  bool pairs = d <= kPairInputs;
  for (int64_t j = 0; j < d && pairs; ++j) pairs = !isCategorical(j);
  for (int64_t k = 0; k < terms_.cols && pairs; ++k) {
    const std::size_t first = factorStart_[static_cast<std::size_t>(k)];
    const std::size_t count = factorStart_[static_cast<std::size_t>(k) + 1] - first;
    std::array<int32_t, 2> slots = {static_cast<int32_t>(2 * d), static_cast<int32_t>(2 * d)};
    pairs = count <= 2;
    for (std::size_t a = 0; a < count && pairs; ++a) {
      const Factor& factor = factors_[first + a];
      pairs = factor.kind == Factor::Value || factor.kind == Factor::Square;
      slots[a] = static_cast<int32_t>(factor.kind == Factor::Value ? factor.input : d + factor.input);
    }
    pairs_.push_back(slots);
  }
  if (!pairs) pairs_.clear();
}

DesignMatrix::~DesignMatrix() = default;

DesignMatrix* DesignMatrix::create(const Matrix& terms, const std::map<int64_t, Vector>& categorical) {
  const int64_t d = terms.rows;
  std::vector<Vector> levels(static_cast<std::size_t>(d));
  for (const auto& [index, given] : categorical) {
    if (index < 0 || index >= d)
      QV_THROW(ex::WrongArgumentException()
               << ex::ErrMessage((qv::toolbox::text::classicFormat(
                                      "Invalid index (%1%) of the categorical variable. Valid range is [0, %2%)") %
                                  index % d)
                                     .str()));
    std::vector<double> values(static_cast<std::size_t>(given.size));
    for (int64_t i = 0; i < given.size; ++i) values[static_cast<std::size_t>(i)] = given[i];
    // A repeated level selects nothing its first copy does not, and NaN equals no value:
    // keeping each level once and dropping NaN changes no evaluation and lets the stored
    // record read back.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    Vector sorted(static_cast<int64_t>(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) sorted[static_cast<int64_t>(i)] = values[i];
    levels[static_cast<std::size_t>(index)] = sorted;
  }
  return new DesignMatrix(terms, levels);
}

bool DesignMatrix::calc(const double* x, int64_t incX, double* f, int64_t incF, double* dfdx, int64_t lddfdx,
                        GradientOutputOrder order) const {
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the input vector given"));
  if (dfdx) details::checkGradientOrder(order);
  const int64_t d = terms_.rows, n = terms_.cols;
  if (!f && !dfdx) return true;
  if (!dfdx) return calcValues(x, incX, f, incF);
  if (!levelsHold(x, incX)) {
    details::fillNaN(d, n, f, incF, dfdx, lddfdx, order);
    return false;
  }
  // Term by term over its own factors, in input order: the value is their product, and the
  // derivative by the input of factor a is its slope times the product of the factors
  // before it, then times each factor after it. Leaving out the factors of 1 changes no
  // bit. The derivative by an input the term does not contain is a zero with the sign of
  // the term's value (the sign 0 takes when multiplied by the term's factors), and the one
  // by a categorical input is NaN.
  details::Workspace room(2 * static_cast<int64_t>(longestTerm_));
  double* value = room.data();
  double* slope = value + longestTerm_;
  for (int64_t k = 0; k < n; ++k) {
    const std::size_t first = factorStart_[static_cast<std::size_t>(k)];
    const std::size_t count = factorStart_[static_cast<std::size_t>(k) + 1] - first;
    double v = 1.0;
    for (std::size_t a = 0; a < count; ++a) {
      const Factor& factor = factors_[first + a];
      const double w = x[factor.input * incX];
      if (factor.kind == Factor::Indicator) {
        value[a] = w == factor.exponent ? 1.0 : 0.0;
      } else {
        const PowerFactor p = powerFactor(w, factor.exponent);
        value[a] = p.value;
        slope[a] = p.first;
      }
      v *= value[a];
    }
    if (f) f[k * incF] = v;
    const double zero = std::copysign(0.0, v);
    for (int64_t j = 0; j < d; ++j)
      details::gradientAt(dfdx, k, j, lddfdx, order) = isCategorical(j) ? details::kNaN : zero;
    double before = 1.0;
    for (std::size_t a = 0; a < count; ++a) {
      const Factor& factor = factors_[first + a];
      if (factor.kind != Factor::Indicator) {
        double g = slope[a] * before;
        for (std::size_t b = a + 1; b < count; ++b) g *= value[b];
        details::gradientAt(dfdx, k, factor.input, lddfdx, order) = g;
      }
      before *= value[a];
    }
  }
  return true;
}

bool DesignMatrix::levelsHold(const double* x, int64_t incX) const {
  for (int64_t j = 0; j < terms_.rows; ++j) {
    const Vector& levels = levels_[static_cast<std::size_t>(j)];
    if (levels.size > 0 && !isLevel(levels, x[j * incX])) return false;
  }
  return true;
}

bool DesignMatrix::calcBatch(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                             int64_t incF) const {
  return calcInRuns(*this, *this, count, x, ldX, incX, f, ldF, incF);
}

bool DesignMatrix::blockValues(int64_t count, const double* x, int64_t ldX, int64_t incX, double* f, int64_t ldF,
                               int64_t incF) const {
  const int64_t d = terms_.rows, n = terms_.cols;
  if (!pairs_.empty()) {
    (lanes::wideUnit() ? pairTermsWide : pairTermsBase)(count, x, ldX, incX, d, pairs_.data(), n, f, ldF, incF);
    return true;
  }
  bool valid = true;
  for (int64_t p = 0; p < count; ++p) valid = calcValues(x + p * ldX, incX, f + p * ldF, incF) && valid;
  return valid;
}

bool DesignMatrix::calcValues(const double* x, int64_t incX, double* f, int64_t incF) const {
  const int64_t d = terms_.rows, n = terms_.cols;
  if (!pairs_.empty()) {
    // 1 * a = a and 1 * 1 = 1 exactly, so a term of fewer factors takes the constant slot.
    double slot[2 * kPairInputs + 1];
    for (int64_t j = 0; j < d; ++j) {
      const double w = x[j * incX];
      slot[j] = w;
      slot[d + j] = w * w;
    }
    slot[2 * d] = 1.0;
    for (int64_t k = 0; k < n; ++k) {
      const std::array<int32_t, 2>& p = pairs_[static_cast<std::size_t>(k)];
      f[k * incF] = slot[p[0]] * slot[p[1]];
    }
    return true;
  }
  if (!levelsHold(x, incX)) {
    details::fillNaN(d, n, f, incF, nullptr, 0, GradientFMajor);
    return false;
  }
  // Term by term, the factors in input order as in the full evaluation; factors of 1 (a
  // continuous input of exponent 0, a categorical one the term does not select on) are
  // left out, which changes no bit of the product.
  for (int64_t k = 0; k < n; ++k) {
    double v = 1.0;
    for (std::size_t a = factorStart_[static_cast<std::size_t>(k)]; a < factorStart_[static_cast<std::size_t>(k) + 1];
         ++a) {
      const Factor& factor = factors_[a];
      const double w = x[factor.input * incX];
      switch (factor.kind) {
        case Factor::Indicator:
          if (w != factor.exponent) v *= 0.0;
          break;
        case Factor::Value:
          v *= w;
          break;
        case Factor::Square:
          v *= w * w;
          break;
        case Factor::Power:
          v *= std::pow(w, factor.exponent);
          break;
      }
    }
    f[k * incF] = v;
  }
  return true;
}

double DesignMatrix::weightedSum(const double* x, int64_t incX, const double* weights) const {
  numerics::WideRangeSum sum;
  for (int64_t k = 0; k < terms_.cols; ++k) {
    if (weights[k] == 0.0) continue;
    numerics::WideRangeProduct p(weights[k]);
    for (std::size_t a = factorStart_[static_cast<std::size_t>(k)]; a < factorStart_[static_cast<std::size_t>(k) + 1];
         ++a) {
      const Factor& factor = factors_[a];
      const double w = x[factor.input * incX];
      switch (factor.kind) {
        case Factor::Indicator:
          // A NaN level input is NaN as in calc.
          p.times(std::isnan(w) ? w : (w == factor.exponent ? 1.0 : 0.0));
          break;
        case Factor::Value:
          p.times(w);
          break;
        case Factor::Square:
          p.timesPower(w, 2.0);
          break;
        case Factor::Power:
          p.timesPower(w, factor.exponent);
          break;
      }
    }
    sum.add(p);
  }
  return sum.value();
}

void DesignMatrix::calculateHessian(HessianCalculationMode mode, const double* x, int64_t incX, double* h,
                                    int64_t ldOutput, int64_t ldRow) const {
  if (mode < HessianFull || mode > HessianDiagonalOnly)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Invalid or unsupported Hessian calculation mode requested"));
  if (!h) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the Hessian matrix buffer given"));
  if (!x) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the input vector given"));
  const int64_t d = terms_.rows, n = terms_.cols;
  // Per term: the continuous inputs that enter it with their factors (slot: the place of
  // an input among them, -1 for one that does not enter). An element of the Hessian is
  // the derivatives of its own factors times the values of the other entering factors.
  std::vector<int64_t> slot(static_cast<std::size_t>(d), -1);
  std::vector<PowerFactor> factors;
  const auto othersProduct = [&](int64_t a, int64_t b) {
    double p = 1.0;
    for (int64_t l = 0; l < static_cast<int64_t>(factors.size()); ++l)
      if (l != a && l != b) p *= factors[static_cast<std::size_t>(l)].value;
    return p;
  };
  const auto mixed = [&](int64_t i, int64_t j) {
    const int64_t a = slot[static_cast<std::size_t>(i)], b = slot[static_cast<std::size_t>(j)];
    if (a < 0 || b < 0) return 0.0;
    return factors[static_cast<std::size_t>(a)].first * factors[static_cast<std::size_t>(b)].first *
           othersProduct(a, b);
  };
  for (int64_t k = 0; k < n; ++k) {
    double* H = h + k * ldOutput;
    factors.clear();
    for (int64_t j = 0; j < d; ++j) {
      slot[static_cast<std::size_t>(j)] = -1;
      const double e = terms_(j, k);
      if (isCategorical(j) || e == 0.0) continue;
      slot[static_cast<std::size_t>(j)] = static_cast<int64_t>(factors.size());
      factors.push_back(powerFactor(x[j * incX], e));
    }
    for (int64_t j = 0; j < d; ++j) {
      const int64_t a = slot[static_cast<std::size_t>(j)];
      H[j * (ldRow + 1)] = a < 0 ? 0.0 : factors[static_cast<std::size_t>(a)].second * othersProduct(a, a);
    }
    if (mode == HessianDiagonal) continue;
    for (int64_t j = 0; j < d; ++j)
      for (int64_t i = 0; i < j; ++i) {
        const double v = mixed(i, j);
        if (mode == HessianDiagonalOnly) {
          if (v != 0.0) {
            H[i * (ldRow + 1)] += v;
            H[j * (ldRow + 1)] += v;
          }
        } else if (mode == HessianLower) {
          H[j * ldRow + i] = v;
        } else {
          H[i * ldRow + j] = v;
        }
      }
    if (mode == HessianFull)
      for (int64_t i = 0; i < d; ++i)
        for (int64_t j = i + 1; j < d; ++j) H[j * ldRow + i] = H[i * ldRow + j];
  }
}

int DesignMatrix::getHessianProperties() const {
  double degree = 0.0;
  for (int64_t k = 0; k < terms_.cols; ++k) {
    double sum = 0.0;
    for (int64_t j = 0; j < terms_.rows; ++j) {
      if (isCategorical(j)) continue;
      const double e = terms_(j, k);
      if (!(e == 0.0 || e == 1.0 || e == 2.0)) return 1;
      sum += e;
    }
    degree = std::max(degree, sum);
  }
  if (degree > 2.0) return 1;
  return degree == 2.0 ? 4 : 2;
}

int DesignMatrix::getFunctionProperties() const {
  int value = 3;
  for (int64_t k = 0; k < terms_.cols && value != 0; ++k) {
    double sum = 0.0;
    for (int64_t j = 0; j < terms_.rows; ++j) {
      if (isCategorical(j))
        value |= 4;
      else
        sum += terms_(j, k);
    }
    if (sum == 1.0)
      value &= ~2;
    else if (sum != 0.0)
      value &= ~3;
  }
  return value;
}

std::string DesignMatrix::printOutputName(int64_t term) const {
  if (term < 0 || term >= terms_.cols)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage((qv::toolbox::text::classicFormat("Term index %1% is out of valid [0, %2%) range.") %
                                term % terms_.cols)
                                   .str()));
  qv::toolbox::text::ClassicStringStream text;
  for (int64_t j = 0; j < terms_.rows; ++j) {
    const double e = terms_(j, term);
    if (isCategorical(j)) {
      if (!std::isnan(e)) text << qv::toolbox::text::classicFormat("*(x%1%==%2$.15g)") % j % e;
    } else if (e != 0.0) {
      text << "*x" << j;
      if (e != 1.0) text << "^" << e;
    }
  }
  const std::string s = text.str();
  return s.empty() ? std::string("1") : s.substr(1);
}

SomeFunction::VariableInfo DesignMatrix::variableInfo(VariableCausality causality, int64_t index) const {
  validateVariableInfoParameters(causality, index, sizeX(), sizeF());
  VariableInfo info;
  info.causality = causality;
  info.index = index;
  if (causality == VariableCausality::Input) {
    if (isCategorical(index))
      return VariableInfo::enumeration(causality, index, levels_[static_cast<std::size_t>(index)].clone());
    bool used = false;
    for (int64_t k = 0; k < terms_.cols && !used; ++k) used = terms_(index, k) != 0.0;
    info.variability = used ? VariableVariability::Continuous : VariableVariability::Neglected;
    return info;
  }
  for (int64_t j = 0; j < terms_.rows; ++j) {
    const double e = terms_(j, index);
    if (isCategorical(j) ? !std::isnan(e) : e != 0.0) {
      info.variability = VariableVariability::Continuous;
      return info;
    }
  }
  return VariableInfo::constant(causality, index, 1.0);
}

SomeFunction* DesignMatrix::rearrangeOutputs(int64_t count, const int64_t* indices) const {
  details::checkRearrangement(count, indices, terms_.cols);
  Matrix picked(terms_.rows, count);
  for (int64_t i = 0; i < count; ++i)
    for (int64_t j = 0; j < terms_.rows; ++j) picked(j, i) = terms_(j, indices[i]);
  return new DesignMatrix(picked, levels_);
}

SomeFunction* DesignMatrix::clone() const {
  std::vector<Vector> levels;
  levels.reserve(levels_.size());
  for (const Vector& v : levels_) levels.push_back(v.clone());
  return new DesignMatrix(terms_.clone(), levels);
}

std::unique_ptr<GeneralModelParameters> DesignMatrix::createParametersCollection() const {
  Matrix transposed(terms_.cols, terms_.rows);
  for (int64_t k = 0; k < terms_.cols; ++k)
    for (int64_t j = 0; j < terms_.rows; ++j) transposed(k, j) = terms_(j, k);
  return createRegressionSurfaceParameters(transposed, Matrix(), levels_);
}

void DesignMatrix::save(vex::qx::IFile* file) const {
  if (!file) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the output stream given"));
  beginObjectSave(file, registration.signature);
  linalg::saveMatrix(file, terms_);
  const uint32_t count = static_cast<uint32_t>(levels_.size());
  vex::qx::ifile::raw_save<uint32_t>(file, 1, &count);
  for (const Vector& v : levels_) linalg::saveVector(file, v);
}

SomeFunction* DesignMatrix::loadVersion1(vex::qx::IFile* file) {
  if (!file) QV_THROW(ex::NullPointerException() << ex::ErrMessage("Null pointer to the input stream given"));
  beginObjectLoad(file);
  Matrix terms;
  linalg::loadMatrix(file, terms);
  // The table of factors made for every term must be backed by the record: a term matrix
  // without inputs stores no exponent, so its term count alone justifies nothing.
  model::details::requireJustifiedWork(
      static_cast<double>(terms.cols),
      model::details::kJustifiedWorkRatio * static_cast<double>(terms.rows) * static_cast<double>(terms.cols),
      "The stored design matrix has more terms than its record holds.");
  uint32_t count = 0;
  vex::qx::ifile::raw_load<uint32_t>(file, 1, &count);
  // One level vector per input, each ascending without repeats, as create makes them. A
  // term matrix without terms stores no exponent either: the inputs are backed by their
  // level vectors, read one after another, so that a count larger than the stream holds
  // fails at its end.
  if (static_cast<int64_t>(count) != terms.rows)
    details::refuseRecord("The stored design matrix has a level list of another input count.");
  vex::qx::ifile::requireStored(file, count, 4);
  std::vector<Vector> levels;
  for (uint32_t j = 0; j < count; ++j) {
    Vector v;
    linalg::loadVector(file, v);
    for (int64_t i = 0; i < v.size; ++i)
      if (std::isnan(v[i]) || (i > 0 && !(v[i - 1] < v[i])))
        details::refuseRecord("The stored design matrix has levels out of order.");
    levels.push_back(v);
  }
  return new DesignMatrix(terms, levels);
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
