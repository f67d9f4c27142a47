// The exported search for repeated inputs in a sample: the number of distinct input
// points, their representatives gathered at the front of an index array, and the counts of
// repeated inputs whose outputs conflict or duplicate, per output component and for the
// whole output vector.

#include "anvil/QXApprox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A strided matrix of the caller: element (i, j) at p[i * row + j * col].
struct Strided {
  const double* p = nullptr;
  uint64_t row = 0;
  uint64_t col = 0;
  double at(uint64_t i, uint64_t j) const { return p[i * row + j * col]; }
};

// A matrix argument is usable when both pointers are given and the stride of every
// dimension longer than one is a whole number of doubles.
bool readMatrix(const double* p, const uint64_t* strides, uint64_t rows, uint64_t cols, Strided& out) {
  if (!p || !strides) return false;
  if ((rows > 1 && strides[0] % sizeof(double) != 0) || (cols > 1 && strides[1] % sizeof(double) != 0)) return false;
  out.p = p;
  out.row = strides[0] / sizeof(double);
  out.col = strides[1] / sizeof(double);
  return true;
}

// Three-way comparison of rows a and b of m over `length` elements: the first position
// where they differ decides; a number is less than NaN and two NaNs are equal.
int compareRows(const Strided& m, uint64_t a, uint64_t b, uint64_t length) {
  for (uint64_t j = 0; j < length; ++j) {
    const double x = m.at(a, j);
    const double y = m.at(b, j);
    const bool xn = std::isnan(x);
    const bool yn = std::isnan(y);
    if (xn || yn) {
      if (xn && yn) continue;
      return xn ? 1 : -1;
    }
    if (x < y) return -1;
    if (x > y) return 1;
  }
  return 0;
}

bool rowHasNaN(const Strided& m, uint64_t i, uint64_t length) {
  for (uint64_t j = 0; j < length; ++j)
    if (std::isnan(m.at(i, j))) return true;
  return false;
}

struct Sample {
  uint64_t dx = 0;
  uint64_t dy = 0;
  Strided x, y, z;
  bool hasZ = false;
  const double* w = nullptr;
  uint64_t wStep = 0;

  bool less(uint64_t a, uint64_t b) const {
    int c = compareRows(x, a, b, dx);
    if (c == 0) c = compareRows(y, a, b, dy);
    if (c == 0 && hasZ) c = compareRows(z, a, b, dy);
    if (c != 0) return c < 0;
    return w && w[a * wStep] < w[b * wStep];
  }

  bool conflicting(uint64_t a, uint64_t b, uint64_t m) const {
    const double ya = y.at(a, m), yb = y.at(b, m);
    const bool differ = std::isnan(ya) != std::isnan(yb) || (!std::isnan(ya) && ya != yb);
    if (!hasZ) return differ;
    return differ && z.at(a, m) == 0.0 && z.at(b, m) == 0.0;
  }

  bool duplicate(uint64_t a, uint64_t b, uint64_t m) const {
    if (!(y.at(a, m) == y.at(b, m))) return false;
    if (!hasZ) return true;
    const double za = z.at(a, m), zb = z.at(b, m);
    return (za == 0.0 && zb == 0.0) || (std::isnan(za) && std::isnan(zb));
  }
};

void writeCounters(const std::vector<uint64_t>& counters, uint64_t* out, const uint64_t* stride) {
  if (!out || !stride) return;
  const uint64_t step = *stride / sizeof(uint64_t);
  for (std::size_t i = 0; i < counters.size(); ++i) out[i * step] = counters[i];
}

uint64_t uniquePoints(uint64_t n, const Sample& s, uint64_t* indices, uint64_t step, uint64_t* conflicts,
                      const uint64_t* conflictsStride, uint64_t* duplicates, const uint64_t* duplicatesStride) {
  std::vector<uint64_t> order(n);
  for (uint64_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return s.less(a, b); });
  std::vector<uint64_t> conflict(s.dy + 1, 0), duplicate(s.dy + 1, 0);
  const bool weighted = s.w != nullptr;
  uint64_t groups = 1;
  uint64_t groupStart = 0;
  for (uint64_t k = 1; k < n; ++k) {
    const uint64_t e = order[k];
    const uint64_t prev = order[k - 1];
    if (compareRows(s.x, e, prev, s.dx) != 0) {
      std::swap(order[groupStart], order[groups - 1]);
      groupStart = k;
      ++groups;
      continue;
    }
    if (rowHasNaN(s.x, e, s.dx)) continue;
    if (s.dy == 0) {
      ++conflict[0];
      continue;
    }
    for (uint64_t m = 0; m < s.dy; ++m) {
      bool anyConflict = false, anyDuplicate = false;
      for (uint64_t j = groupStart; j < k; ++j) {
        const uint64_t member = order[j];
        if (!weighted && s.conflicting(e, member, m)) anyConflict = true;
        if (s.duplicate(e, member, m)) anyDuplicate = true;
      }
      if (anyConflict)
        ++conflict[m];
      else if (anyDuplicate)
        ++duplicate[m];
    }
    bool allConflict = !weighted, allDuplicate = true;
    for (uint64_t m = 0; m < s.dy; ++m) {
      if (!s.conflicting(e, prev, m)) allConflict = false;
      if (!s.duplicate(e, prev, m)) allDuplicate = false;
    }
    if (allConflict)
      ++conflict[s.dy];
    else if (allDuplicate)
      ++duplicate[s.dy];
  }
  if (n > 1) std::swap(order[groupStart], order[groups - 1]);
  if (indices)
    for (uint64_t i = 0; i < n; ++i) indices[i * step] = order[i];
  writeCounters(conflict, conflicts, conflictsStride);
  writeCounters(duplicate, duplicates, duplicatesStride);
  return groups;
}

}  // namespace

QX_API uint64_t QXApproxUniquePointsIndices(uint64_t n, uint64_t inputs, uint64_t outputs, const double* x,
                                            const uint64_t* xStrides, const double* y, const uint64_t* yStrides,
                                            const double* noise, const uint64_t* noiseStrides, const double* weights,
                                            const uint64_t* weightsStride, uint64_t* indices,
                                            const uint64_t* indicesStride, uint64_t* conflicts,
                                            const uint64_t* conflictsStride, uint64_t* duplicates,
                                            const uint64_t* duplicatesStride) {
  try {
    Sample s;
    s.dx = inputs;
    s.dy = outputs;
    if (n == 0 || !readMatrix(x, xStrides, n, inputs, s.x) || !readMatrix(y, yStrides, n, outputs, s.y)) return 0;
    if (indices && (!indicesStride || (n > 1 && *indicesStride % sizeof(uint64_t) != 0))) return 0;
    if (noise && noiseStrides) {
      if (!readMatrix(noise, noiseStrides, n, outputs, s.z)) return 0;
      s.hasZ = true;
    }
    if (weights && weightsStride) {
      if (n > 1 && *weightsStride % sizeof(double) != 0) return 0;
      s.w = weights;
      s.wStep = *weightsStride / sizeof(double);
    }
    if ((conflicts && conflictsStride && outputs > 0 && *conflictsStride % sizeof(uint64_t) != 0) ||
        (duplicates && duplicatesStride && outputs > 0 && *duplicatesStride % sizeof(uint64_t) != 0))
      return 0;
    const uint64_t step = indices ? *indicesStride / sizeof(uint64_t) : 0;
    return uniquePoints(n, s, indices, step, conflicts, conflictsStride, duplicates, duplicatesStride);
  } catch (...) {
    return 0;  // memory for the sort's index array ran out
  }
}
