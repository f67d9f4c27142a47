/*
 * Computes the covariance of two points as a weighted sum of elementary symmetric polynomials of
 * the values z_j = exp(t_j), one per input, where t_j falls with the scaled distance in input j.
 * The constructor checks the parameters, turns logarithms into scales and weights, sorts the
 * interactions by cardinality and picks a form; the evaluation methods rely on that sorted order
 * and on the form to skip the general recursion. Value, gradient and parameter derivatives share
 * the same exponents and power sums. Saving stores only the logarithmic parameters, and loading
 * rebuilds the rest through the constructor.
 */
#include "tarn/gp/CovarianceAdditiveCalculator.h"

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace GP {

namespace ex = ::qv::toolbox::exception;

namespace {

// Ties the signature to loadVersion1; save writes under this same signature, so the two must keep
// agreeing on the layout.
const ObjectLoader<CovarianceCalculator> additiveRegistration(signatures::GP_CovarianceAdditiveCalculator_V1,
                                                              &CovarianceAdditiveCalculator::loadVersion1);

// Scratch of an evaluation: on the stack up to 64 doubles, else on the heap.
class Scratch {
 public:
  // The local buffer is left uninitialised while the heap one is zeroed, so callers must fill the
  // elements before reading them. data_ points into the object itself, which is why a Scratch must
  // not be copied.
  explicit Scratch(int64_t n) {
    if (n > 64) {
      heap_.resize(static_cast<std::size_t>(n));
      data_ = heap_.data();
    }
  }
  double& operator[](int64_t i) { return data_[i]; }
  double* data() { return data_; }

 private:
  double local_[64];
  std::vector<double> heap_;
  double* data_ = local_;
};

[[noreturn]] void refuse(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// Each element is followed by a comma: 1 and 3 give "[1,3,]", an empty list gives "[]".
std::string formatIndexList(const linalg::IndexVector& v) {
  std::string s = "[";
  for (int64_t i = 0; i < v.size; ++i) s += std::to_string(v[i]) + ",";
  return s + "]";
}

std::string formatIndexList(const std::vector<int64_t>& v) {
  std::string s = "[";
  for (int64_t c : v) s += std::to_string(c) + ",";
  return s + "]";
}

// Newton's identities: e_0 = 1, e_k = (e_{k-1} P_1 - e_{k-2} P_2 + ... +- e_0 P_k) / k
// for k = 1 .. D, with P_i at P[i - 1].
void elementarySymmetricPolynomials(int64_t D, const double* P, double* e) {
  // P needs D entries and e needs D + 1. Each e[k] uses all the earlier ones, so k has to ascend;
  // for D = 0 only e[0] is written and P is not read. Example: values 1 and 2 have P = {3, 5}, so
  // e[1] = 3 and e[2] = (3 * 3 - 1 * 5) / 2 = 2, which is 1 * 2.
  e[0] = 1.0;
  for (int64_t k = 1; k <= D; ++k) {
    double sum = e[k - 1] * P[0];
    for (int64_t i = 2; i <= k; ++i) {
      const double term = e[k - i] * P[i - 1];
      sum = (i % 2 == 0) ? sum - term : sum + term;
    }
    e[k] = sum / static_cast<double>(k);
  }
}

// Adds z, z^2, ..., z^D (by repeated multiplication) to P[0 .. D-1].
inline void addPowers(int64_t D, double z, double* P) {
  double zk = 1.0;
  for (int64_t k = 0; k < D; ++k) {
    zk *= z;
    P[k] += zk;
  }
}

}  // namespace

// The cardinalities are cloned because validateInteractions may reorder them in place.
CovarianceAdditiveCalculator::CovarianceAdditiveCalculator(double p, const linalg::IndexVector& cardinalities,
                                                           const linalg::Vector& logMagnitudes,
                                                           const linalg::Vector& inputwise)
    : power(p), interactionCardinalities(cardinalities.clone()) {
  readAndValidateParameters(logMagnitudes, inputwise);
}

// Fills the derived members from the logarithmic parameters. No interactions together with no
// inputs is accepted as an empty function, for which calc returns 0; having only one of the two is
// refused.
void CovarianceAdditiveCalculator::readAndValidateParameters(const linalg::Vector& logMagnitudes,
                                                             const linalg::Vector& inputwise) {
  const int64_t m = interactionCardinalities.size;
  const int64_t n = inputwise.size;
  if (logMagnitudes.size != m)
    refuse((qv::toolbox::text::classicFormat("Invalid number of interaction magnitudes: %2% (%1% expected)") % m %
            logMagnitudes.size)
               .str());
  if (m > 0) {
    if (n == 0) refuse("No inputwise variances given for the additive covariance function");
    if (std::isnan(power))
      refuse((qv::toolbox::text::classicFormat("Invalid additive covariance power: %1%") % power).str());
    magnitude = linalg::Vector(m);
    logInteractionMagnitudes = linalg::Vector(m);
    scale = linalg::Vector(n);
    inputwiseParameters = linalg::Vector(n);
    for (int64_t j = 0; j < n; ++j) {
      inputwiseParameters[j] = inputwise[j];
      // The parameter is half the logarithm of the scale, which is where the factor 2 in the
      // parameter derivatives comes from.
      scale[j] = std::exp(2.0 * inputwise[j]);
    }
    double sum = 0.0;
    for (int64_t k = 0; k < m; ++k) {
      logInteractionMagnitudes[k] = logMagnitudes[k];
      magnitude[k] = std::exp(2.0 * logMagnitudes[k]);
      sum += magnitude[k];
    }
    // The weights are normalised to sum to 1, so only differences between the log magnitudes
    // matter: logs 0 and 0 give 0.5 and 0.5, and so do 3 and 3. derivativeByParameter depends on
    // this coupling.
    const double inverse = 1.0 / sum;
    for (int64_t k = 0; k < m; ++k) magnitude[k] *= inverse;
    // Has to run after the magnitudes are filled, since it swaps them along with the
    // cardinalities, and before the form is chosen, since that choice looks at fixed positions in
    // the sorted list.
    validateInteractions();
    form = General;
    // Order 1 is the plain sum of the z_j and order n is their product, so these cases need no
    // recursion. With a single input both descriptions fit and the sum is taken.
    if (m == 1) {
      if (interactionCardinalities[0] == 1) {
        form = SumOnly;
      } else if (interactionCardinalities[0] == n) {
        form = ProductOnly;
      }
    } else if (m == 2 && interactionCardinalities[0] == 1 && interactionCardinalities[1] == n) {
      form = SumAndProduct;
    }
  } else if (n > 0) {
    refuse("No interactions given for the additive covariance function");
  }
}

// Leaves the cardinalities strictly ascending, each in [1, n]. The evaluators take the last one as
// the highest order they need.
void CovarianceAdditiveCalculator::validateInteractions() {
  const int64_t m = interactionCardinalities.size;
  const int64_t n = inputwiseParameters.size;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t c = interactionCardinalities[k];
    if (c <= 0 || c > n)
      refuse((qv::toolbox::text::classicFormat("%1% is invalid cardinality of interaction. Valid range is [1, %2%].") %
              c % n)
                 .str());
  }
  bool sorted = true;
  for (int64_t k = 1; k < m; ++k) sorted = sorted && interactionCardinalities[k - 1] <= interactionCardinalities[k];
  if (!sorted) {
    // Selection sort that moves each cardinality together with its log magnitude and weight, so
    // that the three arrays stay parallel. Example: 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3.
    for (int64_t i = 0; i + 1 < m; ++i) {
      int64_t smallest = i;
      for (int64_t k = i + 1; k < m; ++k)
        if (interactionCardinalities[k] < interactionCardinalities[smallest]) smallest = k;
      if (smallest == i) continue;
      std::swap(interactionCardinalities[i], interactionCardinalities[smallest]);
      std::swap(logInteractionMagnitudes[i], logInteractionMagnitudes[smallest]);
      std::swap(magnitude[i], magnitude[smallest]);
    }
  }
  // After sorting, equal cardinalities are neighbours, so comparing adjacent pairs finds every
  // duplicate.
  for (int64_t k = 1; k < m; ++k)
    if (interactionCardinalities[k] == interactionCardinalities[k - 1])
      refuse((qv::toolbox::text::classicFormat("Duplicated interaction of cardinality %1% detected") %
              interactionCardinalities[k])
                 .str());
}

// Fits the requested interactions to the inputs that really vary, since no product of more than
// nvar distinct varying inputs exists. The lists are either left alone, changed with an
// explanation in message, or refused with an exception.
void CovarianceAdditiveCalculator::preprocessInteractions(linalg::IndexVector& cardinalities,
                                                          linalg::Vector& logMagnitudes,
                                                          const linalg::IndexVector& variableInputs,
                                                          const linalg::IndexVector& constantInputs,
                                                          std::string& message) {
  message.clear();
  const int64_t nvar = variableInputs.size;
  const int64_t d = nvar + constantInputs.size;
  // Returns before the lists are checked and without touching them; the caller learns from the
  // message alone that this covariance doesn't apply.
  if (nvar < 2) {
    message = (qv::toolbox::text::classicFormat(
                   "The additive covariance function isn't applicable for %1%-dimensional input with %2% "
                   "variables. It will be replaced with the Wlp covariance function") %
               d % nvar)
                  .str();
    return;
  }
  const int64_t h = cardinalities.size;
  if (h != logMagnitudes.size)
    refuse((qv::toolbox::text::classicFormat(
                "Additive covariance function error: the number of interaction cardinalities doesn't "
                "conform to the number of interaction magnitudes: %1% != %2%") %
            h % logMagnitudes.size)
               .str());
  // Indexed by cardinality - 1, so the range check has to come before each access.
  std::vector<char> seen(static_cast<std::size_t>(d), 0);
  bool exceeds = false;
  for (int64_t k = 0; k < h; ++k) {
    const int64_t c = cardinalities[k];
    if (c < 1 || c > d)
      refuse((qv::toolbox::text::classicFormat(
                  "Additive covariance function error: invalid (%1%) interaction cardinality found in the "
                  "%2% list. The valid range is [1,%3%].") %
              c % formatIndexList(cardinalities) % d)
                 .str());
    if (seen[static_cast<std::size_t>(c - 1)])
      refuse((qv::toolbox::text::classicFormat(
                  "Additive covariance function error: duplicated value of interaction cardinality found: "
                  "%1% (the whole list is %2%)") %
              c % formatIndexList(cardinalities))
                 .str());
    seen[static_cast<std::size_t>(c - 1)] = 1;
    exceeds = exceeds || c > nvar;
  }
  // An empty message on return means that the lists were valid and stay as given.
  if (!exceeds) return;
  // Distinct values in [1, d]: they are 1 .. h exactly when none exceeds h.
  bool leading = true;
  // Example: with d = 5, nvar = 3 and the list 1, 2, 3, 4, h is 4 and nothing exceeds it, so 4 is
  // dropped and 1, 2, 3 remain. The kept list can't be empty, as it holds 1 .. nvar and nvar is at
  // least 2.
  for (int64_t k = 0; k < h; ++k) leading = leading && cardinalities[k] <= h;
  const std::string constants = formatIndexList(constantInputs);
  if (leading) {
    std::vector<int64_t> kept, removed;
    std::vector<double> keptMagnitudes;
    for (int64_t k = 0; k < h; ++k) {
      if (cardinalities[k] > nvar) {
        removed.push_back(cardinalities[k]);
      } else {
        kept.push_back(cardinalities[k]);
        keptMagnitudes.push_back(logMagnitudes[k]);
      }
    }
    linalg::IndexVector newCardinalities(static_cast<int64_t>(kept.size()));
    linalg::Vector newMagnitudes(static_cast<int64_t>(kept.size()));
    for (std::size_t k = 0; k < kept.size(); ++k) {
      newCardinalities[static_cast<int64_t>(k)] = kept[k];
      newMagnitudes[static_cast<int64_t>(k)] = keptMagnitudes[k];
    }
    message = (qv::toolbox::text::classicFormat(
                   "Additive covariance function warning: ignoring interactions with the following "
                   "cardinalities: %1%, because variables %2% of the %3%-dimensional input sample are "
                   "constant.") %
               formatIndexList(removed) % constants % d)
                  .str();
    cardinalities = newCardinalities;
    logMagnitudes = newMagnitudes;
    return;
  }
  // The pair "sum and full product" keeps its meaning if the product is taken over the varying
  // inputs only. Either order is accepted, and the log magnitudes stay where they are.
  if (h == 2 &&
      ((cardinalities[0] == 1 && cardinalities[1] == d) || (cardinalities[0] == d && cardinalities[1] == 1))) {
    message = (qv::toolbox::text::classicFormat(
                   "Additive covariance function warning: interaction cardinality %1% has been changed to "
                   "%2%, because variables %3% of the %4%-dimensional input sample are constant.") %
               d % nvar % constants % d)
                  .str();
    // Here d > nvar >= 2, so the entry equal to d can't be the one equal to 1. With d = 5 and nvar
    // = 3, the list 5, 1 becomes 3, 1.
    cardinalities[cardinalities[0] == d ? 0 : 1] = nvar;
    return;
  }
  // Other lists with gaps, such as 2, 5 for d = 5 and nvar = 3, have no obvious reduced equivalent
  // and are refused.
  refuse((qv::toolbox::text::classicFormat(
              "Additive covariance function error: can't use interactions with cardinality %1%, because "
              "variables %2% of the %3%-dimensional input sample are constant.") %
          formatIndexList(cardinalities) % constants % d)
             .str());
}

std::string CovarianceAdditiveCalculator::description() const {
  qv::toolbox::text::ClassicStringStream s;
  s << "Additive covariance (power=" << power << ", interactions=" << formatIndexList(interactionCardinalities) << ")";
  return s.str();
}

namespace {

// t_j of the difference d: -s |d| (p = 1), -s d d (p = 2), -s |d|^p.
inline double exponentOf(double power, double s, double d) {
  if (power == 1.0) return -s * std::fabs(d);
  if (power == 2.0) return -s * d * d;
  return -s * std::pow(std::fabs(d), power);
}

// dt_j/dx_j.
inline double exponentSlope(double power, double s, double d) {
  if (power == 2.0) return -2.0 * s * d;
  // |d| has no derivative at 0, so 0 is used for coinciding coordinates.
  if (power == 1.0) return -s * (d == 0.0 ? 0.0 : std::copysign(1.0, d));
  return -power * s * std::copysign(std::pow(std::fabs(d), power - 1.0), d);
}

}  // namespace

// Coordinate j is read at x[j * incX] and y[j * incY], so the points may be rows or columns of a
// matrix.
double CovarianceAdditiveCalculator::calc(const double* x, int64_t incX, const double* y, int64_t incY) const {
  const int64_t n = inputwiseParameters.size;
  const int64_t m = interactionCardinalities.size;
  if (m == 0) return 0.0;
  Scratch t(n);
  for (int64_t j = 0; j < n; ++j) t[j] = exponentOf(power, scale[j], x[j * incX] - y[j * incY]);
  if (form != General) {
    double sum = 0.0, exponentSum = 0.0;
    if (form != ProductOnly)
      for (int64_t j = 0; j < n; ++j) sum += std::exp(t[j]);
    // The product of the z_j is formed as one exponential of the summed exponents.
    if (form != SumOnly)
      for (int64_t j = 0; j < n; ++j) exponentSum += t[j];
    if (form == SumOnly) return magnitude[0] * sum;
    if (form == ProductOnly) return magnitude[0] * std::exp(exponentSum);
    // The sorted order guarantees that weight 0 belongs to cardinality 1 and weight 1 to
    // cardinality n.
    return magnitude[0] * sum + magnitude[1] * std::exp(exponentSum);
  }
  // Power sums are needed only up to the largest cardinality, which is the last one after sorting.
  const int64_t D = interactionCardinalities[m - 1];
  Scratch P(D), e(D + 1);
  for (int64_t k = 0; k < D; ++k) P[k] = 0.0;
  for (int64_t j = 0; j < n; ++j) addPowers(D, std::exp(t[j]), P.data());
  elementarySymmetricPolynomials(D, P.data(), e.data());
  double K = 0.0;
  // Example: three inputs at zero distance have z = 1 each, so P = {3, 3}, e_1 = 3 and e_2 = (3 *
  // 3 - 3) / 2 = 3. Cardinalities 1 and 2 with weights 0.5 give K = 3, so the value at zero
  // distance need not be 1.
  for (int64_t k = 0; k < m; ++k) K += magnitude[k] * e[interactionCardinalities[k]];
  return K;
}

// Writes the derivatives of K by the coordinates of x, overwriting the n strided entries of
// gradient. Those by y have the opposite sign, as K depends on x - y only.
void CovarianceAdditiveCalculator::calcGradient(const double* x, int64_t incX, const double* y, int64_t incY,
                                                double* gradient, int64_t incGradient) const {
  const int64_t n = inputwiseParameters.size;
  const int64_t m = interactionCardinalities.size;
  if (m == 0) return;
  Scratch delta(n), t(n);
  for (int64_t j = 0; j < n; ++j) delta[j] = x[j * incX] - y[j * incY];
  for (int64_t j = 0; j < n; ++j) t[j] = exponentOf(power, scale[j], delta[j]);
  if (form != General) {
    double exponentSum = 0.0;
    for (int64_t j = 0; j < n; ++j) exponentSum += t[j];
    const double product = std::exp(exponentSum);
    for (int64_t j = 0; j < n; ++j) {
      double G;
      // G is dK/dt_j. The product already contains z_j as a factor, while the sum contributes just
      // its own term z_j.
      if (form == SumOnly) {
        G = magnitude[0] * std::exp(t[j]);
      } else if (form == ProductOnly) {
        G = magnitude[0] * product;
      } else {
        G = magnitude[0] * std::exp(t[j]) + magnitude[1] * product;
      }
      gradient[j * incGradient] = G * exponentSlope(power, scale[j], delta[j]);
    }
    return;
  }
  const int64_t D = interactionCardinalities[m - 1];
  Scratch P(D), Pj(D), e(D + 1);
  for (int64_t k = 0; k < D; ++k) P[k] = 0.0;
  // Differentiating lowers the order by one, so D - 1 powers are enough and the last entry of P
  // stays unused.
  for (int64_t j = 0; j < n; ++j) addPowers(D - 1, std::exp(t[j]), P.data());
  for (int64_t j = 0; j < n; ++j) {
    const double z = std::exp(exponentOf(power, scale[j], delta[j]));
    double zk = 1.0;
    for (int64_t k = 0; k + 1 < D; ++k) {
      zk *= z;
      // Taking the powers of z_j out of the totals gives the power sums of the other inputs
      // without summing them again for each j.
      Pj[k] = P[k] - zk;
    }
    elementarySymmetricPolynomials(D - 1, Pj.data(), e.data());
    double dKdz = 0.0;
    // The derivative of e_c by z_j is e_{c-1} of the other inputs. For c = 2 and three inputs, z_1
    // z_2 + z_1 z_3 + z_2 z_3 differentiated by z_1 leaves z_2 + z_3.
    for (int64_t l = 0; l < m; ++l) dKdz += magnitude[l] * e[interactionCardinalities[l] - 1];
    gradient[j * incGradient] = dKdz * z * exponentSlope(power, scale[j], delta[j]);
  }
}

// Indices 0 .. n - 1 select the inputwise parameters and n .. n + m - 1 the log magnitudes. The
// latter follow the sorted cardinalities, which may differ from the order given to the
// constructor.
double CovarianceAdditiveCalculator::derivativeByParameter(int64_t parameter, const double* x, int64_t incX,
                                                           const double* y, int64_t incY) const {
  const int64_t n = inputwiseParameters.size;
  const int64_t m = interactionCardinalities.size;
  if (parameter < 0 || parameter >= n + m) refuseParameterIndex("additive", parameter, n + m);
  Scratch t(n);
  for (int64_t j = 0; j < n; ++j) t[j] = exponentOf(power, scale[j], x[j * incX] - y[j * incY]);
  const int64_t D = interactionCardinalities[m - 1];
  if (parameter < n) {
    const int64_t j = parameter;
    double dKdz;
    if (form == SumOnly) {
      dKdz = magnitude[0];
    } else if (form == ProductOnly || form == SumAndProduct) {
      double others = 0.0;
      for (int64_t l = 0; l < n; ++l)
        if (l != j) others += t[l];
      dKdz = form == ProductOnly ? magnitude[0] * std::exp(others) : magnitude[1] * std::exp(others) + magnitude[0];
    } else {
      Scratch P(D), e(D);
      for (int64_t k = 0; k + 1 < D; ++k) P[k] = 0.0;
      // Only one input is left out here, so its powers are skipped directly instead of being
      // subtracted as in calcGradient.
      for (int64_t l = 0; l < n; ++l)
        if (l != j) addPowers(D - 1, std::exp(t[l]), P.data());
      elementarySymmetricPolynomials(D - 1, P.data(), e.data());
      dKdz = 0.0;
      for (int64_t l = 0; l < m; ++l) dKdz += magnitude[l] * e[interactionCardinalities[l] - 1];
    }
    // The scale is exp(2 * parameter), so dt_j/dparameter is 2 t_j for whatever power; multiplying
    // by z_j and dK/dz_j completes the chain rule.
    return dKdz * std::exp(t[j]) * (2.0 * t[j]);
  }
  const int64_t k = parameter - n;
  if (form == SumOnly || form == ProductOnly) {
    double E0 = 0.0;
    if (form == SumOnly) {
      for (int64_t l = 0; l < n; ++l) E0 += std::exp(t[l]);
    } else {
      for (int64_t l = 0; l < n; ++l) E0 += t[l];
      E0 = std::exp(E0);
    }
    // The general formula below with K = magnitude[0] * E0. A lone weight is normalised to 1, so
    // this vanishes up to rounding.
    return 2.0 * magnitude[0] * (1.0 - magnitude[0]) * E0;
  }
  Scratch E(m);
  if (form == SumAndProduct) {
    double sum = 0.0, exponentSum = 0.0;
    for (int64_t l = 0; l < n; ++l) sum += std::exp(t[l]);
    for (int64_t l = 0; l < n; ++l) exponentSum += t[l];
    E[0] = sum;
    E[1] = std::exp(exponentSum);
  } else {
    Scratch P(D), e(D + 1);
    for (int64_t q = 0; q < D; ++q) P[q] = 0.0;
    for (int64_t l = 0; l < n; ++l) addPowers(D, std::exp(t[l]), P.data());
    elementarySymmetricPolynomials(D, P.data(), e.data());
    for (int64_t l = 0; l < m; ++l) E[l] = e[interactionCardinalities[l]];
  }
  double K = 0.0;
  for (int64_t l = 0; l < m; ++l) K += magnitude[l] * E[l];
  // Raising one log magnitude also shrinks the other weights through the normalisation, hence the
  // - K. Example: weights 0.5 and 0.5 with E = {3, 1} give K = 2 and derivatives 1 and -1, which
  // cancel because a common shift of the logs changes nothing.
  return 2.0 * magnitude[k] * (E[k] - K);
}

// The order of the fields must match the reads in loadVersion1. Scales, weights and form are not
// stored, as they follow from these values.
void CovarianceAdditiveCalculator::save(vex::qx::IFile* file) const {
  beginObjectSave(file, additiveRegistration.signature);
  vex::qx::ifile::raw_save<double>(file, 1, &power);
  linalg::saveIndexVector(file, interactionCardinalities);
  linalg::saveVector(file, logInteractionMagnitudes);
  linalg::saveVector(file, inputwiseParameters);
}

CovarianceCalculator* CovarianceAdditiveCalculator::loadVersion1(vex::qx::IFile* file) {
  beginObjectLoad(file);
  double p = 0.0;
  vex::qx::ifile::raw_load<double>(file, 1, &p);
  linalg::IndexVector cardinalities;
  linalg::Vector logMagnitudes, inputwise;
  linalg::loadIndexVector(file, cardinalities);
  linalg::loadVector(file, logMagnitudes);
  linalg::loadVector(file, inputwise);
  // Going through the constructor applies the same checks to loaded data, so inconsistent values
  // throw here. The saved lists are already sorted, so parameter indices keep their meaning.
  return new CovarianceAdditiveCalculator(p, cardinalities, logMagnitudes, inputwise);
}

}  // namespace GP
}  // namespace model
}  // namespace k4core
}  // namespace qv
