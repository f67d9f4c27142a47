#include "linalg/MatrixStorage.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "linalg/Kernels.h"
#include "linalg/SparseMatrix.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

namespace {

namespace ex = toolbox::exception;
using vex::qx::IFile;
using vex::qx::ifile::raw_load;
using vex::qx::ifile::raw_save;
using vex::qx::ifile::requireStored;
using vex::qx::ifile::updateCrc16;

constexpr uint64_t kMaxDimension = 4294967295u;
constexpr int64_t kMaxRawCount = std::numeric_limits<int32_t>::max();
// Elements a load may allocate beyond those its stored data fills: the zero part of a
// triangular output, the row pointers of an empty sparse matrix. A record that needs more
// is taken for damaged data.
constexpr uint64_t kUnbackedElements = uint64_t(1) << 20;
const char* const kDamaged = "The input stream contains invalid or damaged data.";

[[noreturn]] void readError() { QV_THROW(ex::IOStreamReadError()); }
[[noreturn]] void readError(const std::string& detail) { QV_THROW(ex::IOStreamReadError() << ex::ErrMessage(detail)); }
[[noreturn]] void writeError() { QV_THROW(ex::IOStreamWriteError()); }

void checkStream(IFile* file, const char* nullMessage = nullptr) {
  if (!file) {
    if (nullMessage) QV_THROW(ex::NullPointerException() << ex::ErrMessage(nullMessage));
    QV_THROW(ex::NullPointerException());
  }
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
}

void checkMarker(CBLAS_UPLO uplo) {
  if (uplo != CblasUpper && uplo != CblasLower)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Unknown value of the uplo marker"));
}

void putBytes(IFile* file, const void* p, int32_t size, int32_t count) {
  if (count > 0 && file->write(p, size, count) != count) writeError();
}
void getBytes(IFile* file, void* p, int32_t size, int32_t count) {
  if (count > 0 && file->read(p, size, count) != count) readError();
}

void writeU32(IFile* file, uint64_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  putBytes(file, b, 4, 1);
}
uint32_t readU32(IFile* file) {
  uint8_t b[4];
  getBytes(file, b, 4, 1);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}
void writeU16(IFile* file, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  putBytes(file, b, 2, 1);
}
uint16_t readU16(IFile* file) {
  uint8_t b[2];
  getBytes(file, b, 2, 1);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void saveValueUpdateCrc(IFile* file, uint64_t value, uint16_t& crc) {
  const uint32_t v = static_cast<uint32_t>(value);
  writeU32(file, v);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  crc = updateCrc16(b, 4, crc);
}
uint32_t loadValueUpdateCrc(IFile* file, uint16_t& crc) {
  const uint32_t v = readU32(file);
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  crc = updateCrc16(b, 4, crc);
  return v;
}

void checkSaveDimensions(int64_t rows, int64_t cols) {
  if (static_cast<uint64_t>(rows) > kMaxDimension || static_cast<uint64_t>(cols) > kMaxDimension) writeError();
}

// Rows longer than a raw array's 32-bit element count cannot be written without loss.
void checkRawCount(int64_t n) {
  if (n > kMaxRawCount) writeError();
}

int32_t rawCount(int64_t n) { return static_cast<int32_t>(n); }

// Reads a whole Vector record, requires its length and copies it with the given stride.
void loadVectorToBuffer(IFile* file, int64_t count, double* dst, int64_t stride) {
  Vector v;
  loadVector(file, v);
  if (v.size != count) readError();
  v.copyTo(dst, stride);
}

// Signed 64-bit little-endian image of a row, folded into the running CRC.
uint16_t foldInt64Row(const int64_t* row, int64_t n, uint16_t crc) {
  uint8_t b[8];
  for (int64_t j = 0; j < n; ++j) {
    const uint64_t u = static_cast<uint64_t>(row[j]);
    for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(u >> (8 * k));
    crc = updateCrc16(b, 8, crc);
  }
  return crc;
}

template <class Narrow>
void saveIndexMatrixData(IFile* file, const IndexMatrix& m, uint16_t& crc) {
  std::vector<Narrow> buf(static_cast<std::size_t>(m.cols));
  for (int64_t i = 0; i < m.rows; ++i) {
    const int64_t* row = m.rowPtr(i);
    crc = foldInt64Row(row, m.cols, crc);
    for (int64_t j = 0; j < m.cols; ++j) buf[static_cast<std::size_t>(j)] = static_cast<Narrow>(row[j]);
    putBytes(file, buf.data(), static_cast<int32_t>(sizeof(Narrow)), rawCount(m.cols));
  }
}

template <class Narrow>
void loadIndexMatrixData(IFile* file, IndexMatrix& m, uint16_t& crc) {
  std::vector<Narrow> buf(static_cast<std::size_t>(m.cols));
  for (int64_t i = 0; i < m.rows; ++i) {
    getBytes(file, buf.data(), static_cast<int32_t>(sizeof(Narrow)), rawCount(m.cols));
    int64_t* row = m.rowPtr(i);
    for (int64_t j = 0; j < m.cols; ++j) row[j] = static_cast<int64_t>(buf[static_cast<std::size_t>(j)]);
    crc = foldInt64Row(row, m.cols, crc);
  }
}

// Moves the element part of an IndexMatrix record at the given width.
void moveIndexMatrixData(bool saving, IFile* file, const IndexMatrix& m, uint16_t width, uint16_t& crc) {
  IndexMatrix& target = const_cast<IndexMatrix&>(m);
  switch (width) {
    case 8:
      saving ? saveIndexMatrixData<signed char>(file, m, crc) : loadIndexMatrixData<signed char>(file, target, crc);
      break;
    case 16:
      saving ? saveIndexMatrixData<short>(file, m, crc) : loadIndexMatrixData<short>(file, target, crc);
      break;
    case 32:
      saving ? saveIndexMatrixData<int>(file, m, crc) : loadIndexMatrixData<int>(file, target, crc);
      break;
    default:
      saving ? saveIndexMatrixData<int64_t>(file, m, crc) : loadIndexMatrixData<int64_t>(file, target, crc);
      break;
  }
}

// Header of a triangular record: dimensions and stored marker, CRC-checked.
struct TriHeader {
  uint32_t rows;
  uint32_t cols;
  uint32_t marker;
};

TriHeader readTriHeader(IFile* file) {
  uint16_t crc = 0xFFFF;
  TriHeader h;
  h.rows = loadValueUpdateCrc(file, crc);
  h.cols = loadValueUpdateCrc(file, crc);
  h.marker = loadValueUpdateCrc(file, crc);
  if (readU16(file) != crc) readError("The input data are damaged: CRC error");
  return h;
}

// The shape of a stored triangle as the loaders use it.
struct TriLayout {
  int64_t rows = 0, cols = 0;
  int64_t mm = 0;      // min(rows, cols): the stored diagonal length
  bool same = false;   // the stored triangle is the requested one
  bool lower = false;  // the stored triangle is the lower one
};

// The output of a triangular load, with the stored shape transposed when the requested
// triangle is not the stored one: a private copy of the output when it already has that
// shape (its other elements keep their values), else a new zero matrix. Either way the
// load never writes into a buffer that other matrices may share. A new matrix must be
// backed by the record: it may hold at most twice the `filled` elements that the record
// supplies (a triangle fills about half of its matrix) plus kUnbackedElements; a shape
// beyond that is damaged data.
Matrix prepareTriOutput(const Matrix& out, const TriLayout& t, uint64_t filled) {
  const int64_t rows = t.same ? t.rows : t.cols, cols = t.same ? t.cols : t.rows;
  if (out.rows == rows && out.cols == cols) return out.clone();
  const uint64_t cells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
  if (cells > kUnbackedElements && (cells - kUnbackedElements) / 2 > filled) readError(kDamaged);
  return Matrix(rows, cols, 0.0);
}

// Checks the arguments and reads the header of a triangular record. An empty record
// leaves the output prepared with the target shape and answers false.
bool beginTriLoad(IFile* file, CBLAS_UPLO uplo, Matrix& m, TriLayout& t) {
  checkStream(file, "NULL pointer to the input stream given");
  checkMarker(uplo);
  const TriHeader h = readTriHeader(file);
  t.rows = h.rows;
  t.cols = h.cols;
  t.mm = std::min(t.rows, t.cols);
  t.same = h.marker == static_cast<uint32_t>(uplo);
  t.lower = h.marker == CblasLower;
  if (h.rows == 0 || h.cols == 0) {
    m = prepareTriOutput(m, t, 0);
    return false;
  }
  if (h.marker != CblasUpper && h.marker != CblasLower) readError("The input data are damaged: unknown uplo marker");
  // A stored row is one read of at most a raw array's element count.
  if (t.cols > kMaxRawCount) readError(kDamaged);
  return true;
}

// Places one stored row segment (stored row i, columns c0..c0+n-1) into the target,
// transposed when the requested triangle differs from the stored one.
void placeRow(Matrix& target, bool transposedScatter, int64_t i, int64_t c0, int64_t n, const double* values) {
  if (!transposedScatter) {
    std::copy(values, values + n, target.rowPtr(i) + c0);
  } else {
    for (int64_t k = 0; k < n; ++k) target(c0 + k, i) = values[k];
  }
}

// Structure of compressed rows: pointers from 0, never decreasing, ending at nnz; column
// indices below cols and, for a triangle, inside it (lower: j <= i, upper: j >= i).
void validateCompressedRows(const IndexVector& p, int64_t rows, const IndexVector& ci, int64_t nnz, int64_t cols,
                            int triangle) {
  if (p.size != rows + 1 || p[0] != 0 || p[rows] != nnz || ci.size != nnz) readError(kDamaged);
  for (int64_t i = 0; i < rows; ++i) {
    // A pointer past the entries is refused before its row's indices are read.
    if (p[i + 1] < p[i] || p[i + 1] > nnz) readError(kDamaged);
    for (int64_t k = p[i]; k < p[i + 1]; ++k) {
      const int64_t j = ci[k];
      if (j < 0 || j >= cols) readError(kDamaged);
      if ((triangle < 0 && j > i) || (triangle > 0 && j < i)) readError(kDamaged);
    }
  }
}

// Writes the row and column counts of a dense record; false when it holds no values.
bool writeDenseHeader(IFile* file, int64_t rows, int64_t cols) {
  checkStream(file);
  checkSaveDimensions(rows, cols);
  if (rows > 0) checkRawCount(cols);
  writeU32(file, static_cast<uint64_t>(rows));
  writeU32(file, static_cast<uint64_t>(cols));
  return rows != 0 && cols != 0;
}

}  // namespace

void saveMatrix(IFile* file, const Matrix& m) {
  if (!writeDenseHeader(file, m.rows, m.cols)) return;
  for (int64_t i = 0; i < m.rows; ++i) raw_save<double>(file, rawCount(m.cols), m.rowPtr(i));
}

void loadMatrix(IFile* file, Matrix& m) {
  checkStream(file);
  const uint32_t rows = readU32(file), cols = readU32(file);
  if (rows == 0 || cols == 0) {
    m = Matrix(rows, cols);
    return;
  }
  if (cols > kMaxRawCount) readError(kDamaged);
  requireStored(file, rows, 8 * static_cast<uint64_t>(cols) + 2);
  m = Matrix(rows, cols);
  for (int64_t i = 0; i < m.rows; ++i) raw_load<double>(file, rawCount(m.cols), m.rowPtr(i));
}

void saveVector(IFile* file, const Vector& v) {
  checkStream(file);
  checkSaveDimensions(v.size, 0);
  checkRawCount(v.size);
  writeU32(file, static_cast<uint64_t>(v.size));
  if (v.size == 0) return;
  const Vector c = v.stride == 1 ? v : v.clone();
  raw_save<double>(file, rawCount(c.size), c.data);
}

void loadVector(IFile* file, Vector& v) {
  checkStream(file);
  const uint32_t n = readU32(file);
  if (n == 0) {
    v = Vector();
    return;
  }
  if (n > kMaxRawCount) readError(kDamaged);
  requireStored(file, n, 8, 2);
  v = Vector(n);
  raw_load<double>(file, rawCount(n), v.data);
}

void saveIndexVector(IFile* file, const IndexVector& v) {
  checkStream(file);
  checkSaveDimensions(v.size, 0);
  checkRawCount(v.size);
  writeU32(file, static_cast<uint64_t>(v.size));
  if (v.size == 0) return;
  bool wide = false;
  for (int64_t i = 0; i < v.size; ++i)
    if (v[i] > std::numeric_limits<int32_t>::max() || v[i] < std::numeric_limits<int32_t>::min()) wide = true;
  const uint32_t width = wide ? 64 : 32;
  raw_save<uint32_t>(file, 1, &width);
  if (wide) {
    const IndexVector c = v.stride == 1 ? v : v.clone();
    raw_save<int64_t>(file, rawCount(c.size), c.data);
  } else {
    std::vector<int32_t> buf(static_cast<std::size_t>(v.size));
    for (int64_t i = 0; i < v.size; ++i) buf[static_cast<std::size_t>(i)] = static_cast<int32_t>(v[i]);
    raw_save<int32_t>(file, rawCount(v.size), buf.data());
  }
}

void loadIndexVector(IFile* file, IndexVector& v) {
  checkStream(file);
  const uint32_t n = readU32(file);
  if (n == 0) {
    v = IndexVector();
    return;
  }
  uint32_t width = 0;
  raw_load<uint32_t>(file, 1, &width);
  if (width != 8 && width != 32 && width != 64) readError(kDamaged);
  requireStored(file, n, width / 8, 2);
  if (width == 8 || n > kMaxRawCount) readError();
  IndexVector r(n);
  if (width == 64) {
    raw_load<int64_t>(file, rawCount(n), r.data);
  } else {
    // The 32-bit elements land in the front half of the buffer and are widened in place
    // from the back, where no element still to be read is overwritten.
    char* bytes = reinterpret_cast<char*>(r.data);
    raw_load<int32_t>(file, rawCount(n), reinterpret_cast<int32_t*>(bytes));
    for (int64_t i = static_cast<int64_t>(n) - 1; i >= 0; --i) {
      int32_t narrow = 0;
      std::memcpy(&narrow, bytes + 4 * i, 4);
      r[i] = narrow;
    }
  }
  v = r;
}

void saveIndexMatrix(IFile* file, const IndexMatrix& m) {
  if (!writeDenseHeader(file, m.rows, m.cols)) return;
  int64_t lo = 0, hi = 0;
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j) {
      lo = std::min(lo, m(i, j));
      hi = std::max(hi, m(i, j));
    }
  uint16_t width = 64;
  if (lo >= -128 && hi <= 127)
    width = 8;
  else if (lo >= -32768 && hi <= 32767)
    width = 16;
  else if (lo >= std::numeric_limits<int32_t>::min() && hi <= std::numeric_limits<int32_t>::max())
    width = 32;
  const uint8_t wb[2] = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8)};
  uint16_t crc = updateCrc16(wb, 2, 0xFFFF);
  writeU16(file, width);
  moveIndexMatrixData(true, file, m, width, crc);
  writeU16(file, crc);
}

void loadIndexMatrix(IFile* file, IndexMatrix& m) {
  checkStream(file);
  const uint32_t rows = readU32(file), cols = readU32(file);
  if (rows == 0 || cols == 0) {
    m = IndexMatrix(rows, cols);
    return;
  }
  const uint16_t width = readU16(file);
  const uint8_t wb[2] = {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8)};
  uint16_t crc = updateCrc16(wb, 2, 0xFFFF);
  if (width != 8 && width != 16 && width != 32 && width != 64) readError();
  if (cols > kMaxRawCount) readError(kDamaged);
  requireStored(file, rows, static_cast<uint64_t>(cols) * (width / 8), 2);
  m = IndexMatrix(rows, cols);
  moveIndexMatrixData(false, file, m, width, crc);
  if (readU16(file) != crc) readError();
}

void saveTriMatrix(IFile* file, CBLAS_UPLO uplo, const Matrix& m) {
  checkStream(file, "NULL pointer to the output stream given");
  checkMarker(uplo);
  const bool lower = uplo == CblasLower;
  const bool tooBig = static_cast<uint64_t>(m.rows) > kMaxDimension || static_cast<uint64_t>(m.cols) > kMaxDimension ||
                      (m.rows > 0 && m.cols > kMaxRawCount);
  if (tooBig)
    QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat("The %1%-by-%2% dimensional matrix given is too big to save") %
                  m.rows % m.cols)
                     .str()));
  // The record holds min(rows, cols) rows: a lower triangle with more rows than columns
  // would lose its last rows.
  if (lower && m.rows > m.cols && m.cols > 0)
    QV_THROW(ex::IOStreamWriteError() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "The %1%-by-%2% dimensional lower triangular matrix given has more rows than columns "
                      "and cannot be saved") %
                  m.rows % m.cols)
                     .str()));
  uint16_t crc = 0xFFFF;
  saveValueUpdateCrc(file, static_cast<uint64_t>(m.rows), crc);
  saveValueUpdateCrc(file, static_cast<uint64_t>(m.cols), crc);
  saveValueUpdateCrc(file, static_cast<uint64_t>(uplo), crc);
  writeU16(file, crc);
  if (m.rows == 0 || m.cols == 0) return;
  crc = 0xFFFF;
  const int64_t mm = std::min(m.rows, m.cols);
  for (int64_t i = 0; i < mm; ++i) {
    const int64_t c0 = lower ? 0 : i, n = lower ? i + 1 : m.cols - i;
    const double* p = m.rowPtr(i) + c0;
    putBytes(file, p, 8, rawCount(n));
    crc = updateCrc16(p, static_cast<std::size_t>(n) * 8, crc);
  }
  writeU16(file, crc);
}

void loadTriMatrix(IFile* file, CBLAS_UPLO uplo, Matrix& m) {
  TriLayout t;
  if (!beginTriLoad(file, uplo, m, t)) return;
  const int64_t rows = t.rows, cols = t.cols, mm = t.mm;
  const bool same = t.same, lower = t.lower;
  const uint64_t stored = lower ? static_cast<uint64_t>(mm) * (mm + 1) / 2
                                : static_cast<uint64_t>(mm) * (mm + 1) / 2 + static_cast<uint64_t>(mm) * (cols - mm);
  requireStored(file, stored, 8, 2);
  Matrix out = prepareTriOutput(m, t, stored);
  const bool square = rows == cols;
  std::vector<double> scratch;
  uint16_t crc = 0xFFFF;
  for (int64_t i = 0; i < mm; ++i) {
    const int64_t c0 = lower ? 0 : i, n = lower ? i + 1 : cols - i;
    if (same || square) {
      double* p = out.rowPtr(i) + c0;
      getBytes(file, p, 8, rawCount(n));
      crc = updateCrc16(p, static_cast<std::size_t>(n) * 8, crc);
    } else {
      scratch.resize(static_cast<std::size_t>(n));
      getBytes(file, scratch.data(), 8, rawCount(n));
      crc = updateCrc16(scratch.data(), static_cast<std::size_t>(n) * 8, crc);
      placeRow(out, true, i, c0, n, scratch.data());
    }
  }
  if (readU16(file) != crc) readError("The input data are damaged: CRC error");
  if (!same && square) transpose(out, out);
  m = out;
}

void loadSparseTriMatrix(IFile* file, CBLAS_UPLO uplo, Matrix& m) {
  TriLayout t;
  if (!beginTriLoad(file, uplo, m, t)) return;
  const int64_t rows = t.rows, cols = t.cols, mm = t.mm;
  const bool same = t.same, lower = t.lower;
  const int64_t storedRows = lower ? rows : mm;
  IndexVector p;
  loadIndexVector(file, p);
  if (p.size != storedRows + 1) readError();
  const int64_t nnz = p[storedRows];
  if (p[0] != 0) readError(kDamaged);
  for (int64_t i = 0; i < storedRows; ++i)
    if (p[i + 1] < p[i]) readError(kDamaged);
  // S, the size of the stored triangle, is at most rows x cols and fits in 64 bits.
  const uint64_t urows = static_cast<uint64_t>(rows), ucols = static_cast<uint64_t>(cols);
  const uint64_t umm = static_cast<uint64_t>(mm), corner = umm * (umm + 1) / 2;
  const uint64_t S = lower ? (urows - umm) * ucols + corner : urows * (ucols - umm) + corner;
  // (2 S + 2) / 3 without the overflow of 2 S.
  const uint64_t denseFrom = 2 * (S / 3) + (2 * (S % 3) + 2) / 3;
  const bool square = rows == cols;
  const bool scatter = !same && !square;
  Matrix out;
  if (static_cast<uint64_t>(nnz) >= denseFrom) {
    // Every stored row is a Vector record of at least one value.
    requireStored(file, S, 8, 6 * static_cast<uint64_t>(storedRows));
    out = prepareTriOutput(m, t, S);
    std::vector<double> row;
    for (int64_t i = 0; i < storedRows; ++i) {
      const int64_t c0 = lower ? 0 : i, n = lower ? std::min(cols, i + 1) : cols - i;
      row.resize(static_cast<std::size_t>(n));
      loadVectorToBuffer(file, n, row.data(), 1);
      placeRow(out, scatter, i, c0, n, row.data());
    }
  } else {
    IndexVector J;
    Vector V;
    loadIndexVector(file, J);
    loadVector(file, V);
    if (J.size != nnz || V.size != nnz) readError();
    validateCompressedRows(p, storedRows, J, nnz, cols, lower ? -1 : 1);
    // The entries read back the output: at most 16 elements per stored entry or row
    // pointer, as the zero part of a triangle counts against a dense record.
    const uint64_t entries = static_cast<uint64_t>(nnz) + static_cast<uint64_t>(storedRows) + 1;
    out = prepareTriOutput(m, t, std::min(S, 8 * entries));
    for (int64_t i = 0; i < storedRows; ++i)
      for (int64_t k = p[i]; k < p[i + 1]; ++k) placeRow(out, scatter, i, J[k], 1, V.data + k);
  }
  if (!same && square) transpose(out, out);
  m = out;
}

void saveSparseMatrix(IFile* file, const SparseMatrix& s) {
  checkStream(file);
  checkSaveDimensions(s.rows, s.cols);
  writeU32(file, static_cast<uint64_t>(static_cast<uint32_t>(s.mode)));
  writeU32(file, static_cast<uint64_t>(s.rows));
  writeU32(file, static_cast<uint64_t>(s.cols));
  if (s.rows < 1 || s.cols < 1) return;
  saveVector(file, s.values);
  saveIndexVector(file, s.rowPointers);
  saveIndexVector(file, s.columnIndices);
}

void loadSparseMatrix(IFile* file, SparseMatrix& s) {
  checkStream(file);
  s = SparseMatrix();
  const uint32_t mode = readU32(file), rows = readU32(file), cols = readU32(file);
  if (mode != SparseMatrix::CompressedRows) readError(kDamaged);
  if (rows == 0 || cols == 0) {
    // Nothing stored backs the row pointers of an empty matrix.
    if (static_cast<uint64_t>(rows) + 1 > kUnbackedElements) readError(kDamaged);
    s = SparseMatrix(rows, cols, SparseMatrix::CompressedRows);
    return;
  }
  SparseMatrix r;
  r.rows = rows;
  r.cols = cols;
  loadVector(file, r.values);
  loadIndexVector(file, r.rowPointers);
  loadIndexVector(file, r.columnIndices);
  validateCompressedRows(r.rowPointers, r.rows, r.columnIndices, r.values.size, r.cols, 0);
  s = r;
}

std::ostream& operator<<(std::ostream& os, const Vector& v) {
  os << v.size << std::endl;
  for (int64_t i = 0; i < v.size; ++i) os << v[i] << ' ';
  return os << std::endl;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
