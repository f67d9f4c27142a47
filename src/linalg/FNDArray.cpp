/*
 * Lays N-dimensional shapes over vectors and matrices by computing strides, and copies elements
 * between such layouts. Constructors, shiftDimensions and subarray reuse the source buffer, so a
 * write through one view shows in the others, while setShape switches to a new buffer. Copies pick
 * a run along the leading dimensions from denseDimensions and step over the remaining ones with
 * OffsetIterator. Code that changes shape or strides must therefore refresh denseDimensions before
 * the next copy.
 */
#include "linalg/FNDArray.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

int64_t product(const IndexVector& v, int64_t from, int64_t to) {
  int64_t p = 1;
  for (int64_t i = from; i < to; ++i) p *= v[i];
  return p;
}

// Copies a run of n elements between two strided positions.
void copyRun(int64_t n, const double* src, int64_t sinc, double* dst, int64_t dinc) {
  // memmove allows the two runs to overlap; an empty run or a copy onto itself is skipped.
  if (sinc == 1 && dinc == 1) {
    if (n > 0 && src != dst) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < n; ++i) dst[i * dinc] = src[i * sinc];
}

// The runs in which an array (or a pair of arrays) is copied: their length, the
// strides along them and the first dimension walked by the offset iterators.
struct RunChoice {
  int64_t length;
  int64_t strideA;
  int64_t strideB;
  int64_t first;
};

// Both arrays must have the same shape, since one length serves both. If each is dense in front,
// the first f dimensions are copied as one block. Otherwise the run follows a single dimension
// with each array's own stride: values -2 and -1 give d = -1, a run along dimension 1 and an
// iterator starting at dimension 2.
RunChoice chooseRuns(const FNDArray& a, const FNDArray& b) {
  const int64_t da = a.denseDimensions, db = b.denseDimensions;
  if (da >= 1 && db >= 1) {
    const int64_t f = std::min(da, db);
    return {a.shape[f - 1] * a.strides[f - 1], 1, 1, f};
  }
  const int64_t d = std::min<int64_t>(0, std::max(da, db));
  return {a.shape[-d], a.strides[-d], b.strides[-d], 1 - d};
}

}  // namespace

// Keeps raw pointers into the shape and strides of a, so a must stay alive and unchanged during
// the walk. With no dimension left to walk, a non-empty array still yields the single offset 0.
FNDArray::OffsetIterator::OffsetIterator(const FNDArray& a, int64_t first)
    : shape_(a.shape.data + std::min(first, a.shape.size)),
      strides_(a.strides.data + std::min(first, a.shape.size)),
      count_(std::max<int64_t>(0, a.shape.size - first)),
      counters_(count_ > 0 ? IndexVector(count_, 0) : IndexVector()),
      offset_(a.empty() ? -1 : 0) {}

// Counts like an odometer: a dimension that wraps takes its whole span back and carries into the
// next. Extents 3, 4 with strides 2, 6 give 0, 2, 4, then 6. The end is marked by -1, so real
// offsets must not be negative.
void FNDArray::OffsetIterator::advance() {
  for (int64_t j = 0; j < count_; ++j) {
    offset_ += strides_[j];
    counters_[j] += 1;
    if (counters_[j] % shape_[j] != 0) return;
    offset_ -= shape_[j] * strides_[j];
  }
  offset_ = -1;
}

FNDArray::FNDArray(const IndexVector& sh, Vector v) {
  if (sh.size == 0) {
    if (v.size != 0) QV_THROW(WrongArgumentException() << ErrMessage("Empty N-D dimensionality given"));
    return;
  }
  const int64_t total = product(sh, 0, sh.size);
  if (v.size != total)
    QV_THROW(WrongArgumentException() << ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Length of the vector given doesn't conform total number of the N-D array elements: "
                      "%2% != %1%") %
                  total % v.size)
                     .str()));
  shape = sh.clone();
  strides = IndexVector(sh.size);
  strides[0] = v.stride;
  for (int64_t i = 1; i < sh.size; ++i) strides[i] = strides[i - 1] * shape[i - 1];
  storage = v.storage;
  data = v.data;
  updateDenseDimensions();
}

FNDArray::FNDArray(const IndexVector& sh, bool transposed, Matrix m) {
  if (sh.size == 0) {
    if (m.rows != 0 && m.cols != 0) QV_THROW(WrongArgumentException() << ErrMessage("Empty N-D dimensionality given"));
    return;
  }
  const int64_t rest = product(sh, 1, sh.size);
  const int64_t wantRows = transposed ? rest : sh[0], wantCols = transposed ? sh[0] : rest;
  if (m.rows != wantRows || m.cols != wantCols)
    QV_THROW(UnconformedDimensions() << ErrMessage("Invalid unfolded matrix dimensionality"));
  shape = sh.clone();
  strides = IndexVector(sh.size);
  // The first index selects the row and the others, second index fastest, select the column. Shape
  // (2, 3, 4) over a matrix with ld 12 gets strides 12, 1, 3, so element (1, 2, 3) lies at 12 + 2
  // + 9 = 23. Transposing swaps the first two roles.
  strides[0] = transposed ? 1 : m.ld;
  if (sh.size > 1) strides[1] = transposed ? m.ld : 1;
  for (int64_t i = 2; i < sh.size; ++i) strides[i] = shape[i - 1] * strides[i - 1];
  storage = m.storage;
  data = m.data;
  updateDenseDimensions();
}

int64_t FNDArray::totalElements() const { return product(shape, 0, shape.size); }

// A positive result is the number of leading dimensions chooseRuns copies as one block, and 0
// means a run along dimension 0. A negative one skips leading extents of 1: shape (1, 4, 3) with
// strides 7, 7, 28 gives -1, a run of 4 with stride 7.
void FNDArray::updateDenseDimensions() {
  const int64_t N = shape.size;
  if (N == 0 || strides[N - 1] == 0) {
    denseDimensions = 0;
    return;
  }
  int64_t lead = 0;
  while (lead < N && shape[lead] == 1) ++lead;
  int64_t trail = 0;
  while (trail < N && shape[N - 1 - trail] == 1) ++trail;
  int64_t chain = 0;
  if (strides[0] == 1) {
    while (chain < N - 1 && strides[chain + 1] == shape[chain] * strides[chain]) ++chain;
  }
  int64_t d = N;
  if (trail + chain < N) {
    if (!(chain == N - 1 && totalElements() == strides[N - 1] * shape[N - 1])) d = chain;
  }
  if (d < lead) d = -std::min(N - 1, lead);
  denseDimensions = d;
}

void FNDArray::setShape(const IndexVector& sh) {
  // An empty shape leaves the array as it is. Otherwise old values are not carried over, and views
  // of the former buffer are not redirected.
  if (sh.size == 0) return;
  IndexVector newShape = sh.clone();
  IndexVector newStrides(sh.size);
  newStrides[0] = 1;
  for (int64_t i = 1; i < sh.size; ++i) newStrides[i] = newStrides[i - 1] * newShape[i - 1];
  SharedStorage<double> buffer(newShape[sh.size - 1] * newStrides[sh.size - 1]);
  shape = newShape;
  strides = newStrides;
  storage = buffer;
  data = storage.buffer;
  denseDimensions = sh.size;
}

FNDArray& FNDArray::inject(const FNDArray& src) {
  if (src.shape.size != shape.size) QV_THROW(UnconformedDimensions());
  for (int64_t i = 0; i < shape.size; ++i)
    if (src.shape[i] != shape[i]) QV_THROW(UnconformedDimensions());
  if (empty()) return *this;
  const RunChoice run = chooseRuns(*this, src);
  OffsetIterator to(*this, run.first), from(src, run.first);
  for (; !to.done() && !from.done(); to.advance(), from.advance())
    copyRun(run.length, src.data + from.offset(), run.strideB, data + to.offset(), run.strideA);
  return *this;
}

FNDArray FNDArray::shiftDimensions(int64_t k) const {
  if (k == 0) return *this;
  FNDArray r;
  r.storage = storage;
  r.data = data;
  const int64_t N = shape.size;
  if (k > 0) {
    r.shape = IndexVector(N);
    r.strides = IndexVector(N);
    // A positive k rotates the dimensions to the left: shape (2, 3, 4) with k = 1 becomes (3, 4,
    // 2). No element moves.
    for (int64_t i = 0; i < N; ++i) {
      r.shape[i] = shape[(k + i) % N];
      r.strides[i] = strides[(k + i) % N];
    }
  } else {
    const int64_t m = -k;
    r.shape = IndexVector(N + m);
    r.strides = IndexVector(N + m);
    // A negative k puts -k dimensions of extent 1 in front. Their only index is 0, so their stride
    // adds nothing to an offset.
    for (int64_t i = 0; i < m; ++i) {
      r.shape[i] = 1;
      r.strides[i] = 1;
    }
    for (int64_t i = 0; i < N; ++i) {
      r.shape[m + i] = shape[i];
      r.strides[m + i] = strides[i];
    }
  }
  r.updateDenseDimensions();
  return r;
}

FNDArray FNDArray::subarray(const int64_t* first, const int64_t firstInc, const int64_t* last,
                            const int64_t lastInc) const {
  const int64_t N = shape.size;
  IndexVector newShape = shape.clone();
  int64_t offset = 0;
  for (int64_t i = 0; i < N; ++i) {
    // Both bounds are inclusive, so an empty range cannot be requested. Strides stay as they are
    // and only the start moves: from (0, 1) with strides 1, 2 the offset is 2.
    const int64_t a = first[i * firstInc], b = last[i * lastInc];
    if (a < 0 || a >= shape[i] || b < 0 || b >= shape[i] || b < a) QV_THROW(IndexOutOfBounds());
    newShape[i] = b - a + 1;
    offset += a * strides[i];
  }
  FNDArray r;
  r.shape = newShape;
  r.strides = strides;
  r.storage = storage;
  r.data = data + offset;
  r.updateDenseDimensions();
  return r;
}

void FNDArray::unfold(Vector& out) const {
  if (out.size != totalElements()) QV_THROW(UnconformedDimensions());
  if (empty()) return;
  const RunChoice run = chooseRuns(*this, *this);
  int64_t pos = 0;
  for (OffsetIterator it(*this, run.first); !it.done(); it.advance()) {
    copyRun(run.length, data + it.offset(), run.strideA, out.data + pos * out.stride, out.stride);
    pos += run.length;
  }
}

void FNDArray::unfold(bool transposed, Matrix& out) const {
  const int64_t N = shape.size;
  const int64_t lead = N > 0 ? shape[0] : 0;
  const int64_t rest = N > 0 ? product(shape, 1, N) : 0;
  if (empty()) {
    if (out.rows != 0 && out.cols != 0) QV_THROW(UnconformedDimensions());
    return;
  }
  if (transposed ? (out.rows != rest || out.cols != lead) : (out.rows != lead || out.cols != rest))
    QV_THROW(UnconformedDimensions());
  int64_t r = 0;
  // Each step yields one line along dimension 0, and r is its column in out, or its row when
  // transposed. This reverses the layout read by the matrix constructor.
  for (OffsetIterator it(*this, 1); !it.done(); it.advance(), ++r) {
    if (transposed)
      copyRun(lead, data + it.offset(), strides[0], out.rowPtr(r), 1);
    else
      copyRun(lead, data + it.offset(), strides[0], out.data + r, out.ld);
  }
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
