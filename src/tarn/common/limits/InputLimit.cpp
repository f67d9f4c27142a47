/*
 * Implements the box limit: creation with tidied bounds, membership, equality, a hash, storage,
 * and translation into polynomial constraints. New boxes pass through createBox, which orders the
 * bounds, while loaded ones go straight to the constructor with the bounds as stored. The
 * constructor computes the hash once from a text form of both bound vectors. Saving and loading
 * must agree on the order of signature, lower bounds and upper bounds.
 */
#include "tarn/common/limits/InputLimit.h"

#include "core/IFile.h"
#include "tarn/common/storage/SmartStorage.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <cmath>
#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace model_domain {

namespace ex = ::qv::toolbox::exception;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Declared ahead of its definition because the registration object below takes its address.
InputLimit* loadBoxInputLimit(vex::qx::IFile* stream);

// Registered while the library loads; save writes its signature.
const ObjectLoader<InputLimit> boxRegistration(signatures::model_domain_BoxInputLimit_V1, &loadBoxInputLimit);

// Stored data that no save of this library writes: the stream read error.
[[noreturn]] void inconsistentRecord(const char* what) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(what)); }

InputLimit* loadBoxInputLimit(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  const linalg::Vector lower = smartLoadVector(stream, true);
  const linalg::Vector upper = smartLoadVector(stream, true);
  // The other methods index both vectors by the size of the lower one, so unequal sizes must be
  // stopped here.
  if (lower.size != upper.size) inconsistentRecord("The stored box has bounds of different dimensions.");
  return new BoxInputLimit(lower, upper);
}

// The first element, replaced only by a strictly smaller one (a NaN never replaces it).
double scanMinimum(const double* p, int64_t n, int64_t stride) {
  // An empty vector gives 0.0, and a NaN in first place stays, since no comparison with NaN is
  // true.
  double m = n > 0 ? p[0] : 0.0;
  for (int64_t i = 1; i < n; ++i)
    if (p[i * stride] < m) m = p[i * stride];
  return m;
}

std::string boxHashText(const linalg::Vector& lower, const linalg::Vector& upper) {
  qv::toolbox::text::ClassicStringStream text;
  text.setf(std::ios::scientific, std::ios::floatfield);
  text.precision(6);
  for (const linalg::Vector* v : {&lower, &upper}) {
    const double m = scanMinimum(v->data, v->size, v->stride);
    // Each vector is written relative to its own minimum with six decimals. Upper bounds {1, 2}
    // and {11, 12} both give offsets 0 and 1, so equal hashes do not imply equal boxes; isEqual
    // compares the bounds themselves.
    for (int64_t i = 0; i < v->size; ++i) text << (*v)[i] - m;
  }
  return text.str();
}

// Two doubles are the same bound: both NaN, or equal numbers.
bool sameValue(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

uint64_t limitHash(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // The cast keeps bytes above 127 from being sign-extended into the upper bits of the hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // Results 0 and 1 are both mapped to 1, so zero is never returned.
  return h <= 1 ? 1 : h;
}

InputLimit* InputLimit::createBox(const linalg::Vector& lower, const linalg::Vector& upper) {
  if (lower.size != upper.size) {
    const std::string message =
        (qv::toolbox::text::classicFormat("Unconformed bounds dimensionality: %1% != %2%") % lower.size % upper.size)
            .str();
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
  }
  linalg::Vector lo(lower.size);
  linalg::Vector hi(lower.size);
  for (int64_t i = 0; i < lower.size; ++i) {
    const double a = lower[i];
    const double b = upper[i];
    // NaN is handled before std::min and std::max, whose result would depend on argument order. A
    // NaN on either side frees the whole dimension, while reversed bounds such as 3 and 1 become 1
    // and 3.
    if (std::isnan(a) || std::isnan(b)) {
      lo[i] = -kInf;
      hi[i] = kInf;
    } else {
      lo[i] = std::min(a, b);
      hi[i] = std::max(a, b);
    }
  }
  return new BoxInputLimit(lo, hi);
}

BoxInputLimit::BoxInputLimit(const linalg::Vector& lowerBounds, const linalg::Vector& upperBounds)
    : lowerBounds_(lowerBounds), upperBounds_(upperBounds), hash_(limitHash(boxHashText(lowerBounds, upperBounds))) {}

void BoxInputLimit::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, boxRegistration.signature);
  smartSaveVector(stream, lowerBounds_, true);
  smartSaveVector(stream, upperBounds_, true);
}

bool BoxInputLimit::constrains(int64_t i) const {
  // One finite side is enough; a dimension with only infinite or NaN bounds does not count as
  // constrained.
  return std::isfinite(lowerBounds_[i]) || std::isfinite(upperBounds_[i]);
}

bool BoxInputLimit::contains(const double* x, int64_t incx) const {
  bool inside = true;
  for (int64_t i = 0; i < lowerBounds_.size; ++i) {
    const double lo = lowerBounds_[i];
    const double v = x[i * incx];
    // The bounds are inclusive, and a NaN lower bound or a NaN coordinate passes. A box without
    // dimensions contains every point.
    const bool passes = std::isnan(lo) || std::isnan(v) || (lo <= v && v <= upperBounds_[i]);
    inside = inside && passes;
  }
  return inside;
}

bool BoxInputLimit::isEqual(const InputLimit& other) const {
  if (&other == this) return true;
  const auto* box = dynamic_cast<const BoxInputLimit*>(&other);
  if (!box || box->lowerBounds_.size != lowerBounds_.size || box->upperBounds_.size != upperBounds_.size) return false;
  for (int64_t i = 0; i < lowerBounds_.size; ++i)
    if (!sameValue(lowerBounds_[i], box->lowerBounds_[i]) || !sameValue(upperBounds_[i], box->upperBounds_[i]))
      return false;
  return true;
}

void BoxInputLimit::polynomialConstraints(linalg::Matrix& exponents, linalg::Matrix& coefficients,
                                          linalg::Vector& lower, linalg::Vector& upper,
                                          linalg::IndexVector& formula) const {
  const int64_t n = sizeX();
  std::vector<int64_t> constrained;
  for (int64_t i = 0; i < n; ++i)
    if (constrains(i)) constrained.push_back(i);
  const int64_t k = static_cast<int64_t>(constrained.size());
  // Without constrained dimensions all outputs are emptied; the formula size 2 * k - 1 used below
  // would be negative.
  if (k == 0) {
    exponents = linalg::Matrix();
    coefficients = linalg::Matrix();
    lower = linalg::Vector();
    upper = linalg::Vector();
    formula = linalg::IndexVector();
    return;
  }
  // Each constrained coordinate becomes one monomial of degree one with its own constraint row.
  // With n = 3 and dimensions 0 and 2 constrained, the exponent rows are (1, 0, 0) and (0, 0, 1),
  // and the coefficients form a 2 by 2 identity.
  exponents = linalg::Matrix(k, n, 0.0);
  coefficients = linalg::Matrix(k, k, 0.0);
  lower = linalg::Vector(k);
  upper = linalg::Vector(k);
  formula = linalg::IndexVector(2 * k - 1);
  for (int64_t r = 0; r < k; ++r) {
    const int64_t j = constrained[static_cast<std::size_t>(r)];
    exponents(r, j) = 1.0;
    coefficients(r, r) = 1.0;
    lower[r] = lowerBounds_[j];
    upper[r] = upperBounds_[j];
  }
  // Joins the k constraints with k - 1 and-operators in postfix: k = 3 gives 0 1 -1 2 -1.
  formula[0] = 0;
  for (int64_t r = 1; r < k; ++r) {
    formula[2 * r - 1] = r;
    formula[2 * r] = -1;
  }
}

}  // namespace model_domain
}  // namespace model
}  // namespace k4core
}  // namespace qv
