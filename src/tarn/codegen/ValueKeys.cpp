#include "tarn/codegen/ValueKeys.h"

#include <cmath>
#include <cstring>

namespace qv {
namespace k4core {
namespace model {

using linalg::FNDArray;
using linalg::IndexMatrix;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {

constexpr uint64_t M = 0xc6a4a7935bd1e995ULL;

void mix(uint64_t& h, uint64_t w) {
  uint64_t k = w * M;
  k ^= k >> 47;
  k *= M;
  h ^= k;
  h *= M;
}

std::size_t finish(uint64_t h) {
  h ^= h >> 47;
  h *= M;
  h ^= h >> 47;
  uint64_t f = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 8; ++i) {
    f ^= (h >> (8 * i)) & 0xff;
    f *= 0x100000001b3ULL;
  }
  return static_cast<std::size_t>(f);
}

// Hash of n doubles, element i read by at(i): each taken as a float (-0 as 0), 32 per block.
template <class At>
std::size_t hashReals(int64_t n, At at) {
  if (n <= 0) return 0;
  uint64_t h = static_cast<uint64_t>(n) * M;
  for (int64_t b = 0; b < n; b += 32) {
    float block[32] = {};
    for (int64_t i = b; i < n && i < b + 32; ++i) {
      const double x = at(i);
      block[i - b] = x == 0 ? 0.0f : static_cast<float>(x);
    }
    uint64_t words[16];
    std::memcpy(words, block, sizeof words);
    for (uint64_t w : words) mix(h, w);
  }
  return finish(h);
}

template <class At>
std::size_t hashIntegers(int64_t n, At at) {
  if (n <= 0) return 0;
  uint64_t h = static_cast<uint64_t>(n) * M;
  for (int64_t b = 0; b < n; b += 32)
    for (int64_t i = b; i < b + 32; ++i) mix(h, i < n ? static_cast<uint64_t>(at(i)) : 0);
  return finish(h);
}

template <class V>
bool equalVectors(const V& a, const V& b) {
  if (a.size != b.size) return false;
  for (int64_t i = 0; i < a.size; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

template <class Mx>
bool equalMatrices(const Mx& a, const Mx& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j)
      if (!(a(i, j) == b(i, j))) return false;
  return true;
}

bool emptyMatrix(int64_t rows, int64_t cols) { return rows == 0 || cols == 0; }

template <class Mx, class T>
Mx clearOutside(const Mx& m, AlienCodeGenerator::MatrixStructure s, T fill) {
  if (s != AlienCodeGenerator::LowerTriangular && s != AlienCodeGenerator::UpperTriangular) return m;
  auto outside = [s](int64_t i, int64_t j) { return s == AlienCodeGenerator::LowerTriangular ? j > i : j < i; };
  bool clean = true;
  for (int64_t i = 0; i < m.rows && clean; ++i)
    for (int64_t j = 0; j < m.cols; ++j)
      if (outside(i, j) && !(m(i, j) == fill)) {
        clean = false;
        break;
      }
  if (clean) return m;
  Mx copy = m.clone();
  for (int64_t i = 0; i < copy.rows; ++i)
    for (int64_t j = 0; j < copy.cols; ++j)
      if (outside(i, j)) copy(i, j) = fill;
  return copy;
}

}  // namespace

Vector elementsOf(const FNDArray& a) {
  const int64_t n = a.dimensions() == 0 ? 0 : a.totalElements();
  Vector v(n);
  if (n > 0) a.unfold(v);
  return v;
}

FNDArray deepCopy(const FNDArray& a) {
  if (a.dimensions() == 0) return FNDArray();
  return FNDArray(a.shape.clone(), elementsOf(a));
}

std::size_t ValueKeyHash::operator()(const Vector& v) const {
  return hashReals(v.size, [&](int64_t i) { return v[i]; });
}
std::size_t ValueKeyHash::operator()(const Matrix& m) const {
  if (emptyMatrix(m.rows, m.cols)) return 0;
  return hashReals(m.rows * m.cols, [&](int64_t i) { return m(i / m.cols, i % m.cols); });
}
std::size_t ValueKeyHash::operator()(const FNDArray& a) const { return (*this)(elementsOf(a)); }
std::size_t ValueKeyHash::operator()(const IndexVector& v) const {
  return hashIntegers(v.size, [&](int64_t i) { return v[i]; });
}
std::size_t ValueKeyHash::operator()(const IndexMatrix& m) const {
  if (emptyMatrix(m.rows, m.cols)) return 0;
  return hashIntegers(m.rows * m.cols, [&](int64_t i) { return m(i / m.cols, i % m.cols); });
}
std::size_t ValueKeyHash::operator()(const std::vector<char>& b) const {
  const std::size_t n = b.size();
  if (n == 0) return 0;
  uint64_t h = static_cast<uint64_t>(n) * M;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w |= static_cast<uint64_t>(static_cast<unsigned char>(b[i + k])) << (8 * k);
    mix(h, w);
  }
  if (i < n) {
    uint64_t w = 0;
    for (int k = 0; i + k < n; ++k) w |= static_cast<uint64_t>(static_cast<unsigned char>(b[i + k])) << (8 * k);
    mix(h, w);
  }
  return finish(h);
}

bool ValueKeyEqual::operator()(const Vector& a, const Vector& b) const { return equalVectors(a, b); }
bool ValueKeyEqual::operator()(const Matrix& a, const Matrix& b) const { return equalMatrices(a, b); }
bool ValueKeyEqual::operator()(const IndexVector& a, const IndexVector& b) const { return equalVectors(a, b); }
bool ValueKeyEqual::operator()(const IndexMatrix& a, const IndexMatrix& b) const { return equalMatrices(a, b); }
bool ValueKeyEqual::operator()(const FNDArray& a, const FNDArray& b) const {
  if (a.dimensions() != b.dimensions()) return false;
  for (int64_t i = 0; i < a.dimensions(); ++i)
    if (a.shape[i] != b.shape[i]) return false;
  return equalVectors(elementsOf(a), elementsOf(b));
}

bool holdsUnequalElement(const Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (std::isnan(v[i])) return true;
  return false;
}
bool holdsUnequalElement(const Matrix& m) {
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j)
      if (std::isnan(m(i, j))) return true;
  return false;
}
bool holdsUnequalElement(const FNDArray& a) { return holdsUnequalElement(elementsOf(a)); }

Matrix clearOutsideStructure(const Matrix& m, AlienCodeGenerator::MatrixStructure s, double fill) {
  return clearOutside(m, s, fill);
}
IndexMatrix clearOutsideStructure(const IndexMatrix& m, AlienCodeGenerator::MatrixStructure s, int64_t fill) {
  return clearOutside(m, s, fill);
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
