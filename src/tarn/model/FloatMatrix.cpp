/*
 * Writes a matrix of doubles to a stream as single-precision numbers and reads it back. Both
 * directions go through the same stages: header, checked shape, elements in blocks through a byte
 * buffer, and a CRC compared at the end of loading. The two functions must agree on each stage,
 * including the early end of an empty matrix, since nothing in the record marks where its parts
 * begin.
 */
#include "tarn/model/FloatMatrix.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ObjectHeader.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

using namespace qv::toolbox::exception;

namespace {

// Elements moved per call of the stream: the item count of a stream call is 32-bit.
constexpr int64_t kBlock = 1 << 14;

// The shifts put the low byte first whatever the byte order of the machine: -2 has the bits
// 0xC0000000 and becomes 00 00 00 C0.
void putFloat(double value, uint8_t* out) {
  const float f = static_cast<float>(value);
  uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(bits >> (8 * k));
}

double getFloat(const uint8_t* in) {
  uint32_t bits = 0;
  for (int k = 0; k < 4; ++k) bits |= static_cast<uint32_t>(in[k]) << (8 * k);
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return static_cast<double>(f);
}

}  // namespace

const std::string& floatMatrixSignature() {
  static const std::string signature("FloatMat");
  return signature;
}

void saveMatrixAsFloats(vex::qx::IFile* stream, const Matrix& matrix) {
  beginObjectSave(stream, floatMatrixSignature());
  // The header is already in the stream when a shape is refused. Without this test 2^32 rows would
  // be stored as 0.
  if (matrix.rows < 0 || matrix.cols < 0 || static_cast<uint64_t>(matrix.rows) > UINT32_MAX ||
      static_cast<uint64_t>(matrix.cols) > UINT32_MAX)
    QV_THROW(IOStreamWriteError() << ErrMessage("Data cannot be saved due to integer overflow issue."));
  const uint32_t size[2] = {static_cast<uint32_t>(matrix.rows), static_cast<uint32_t>(matrix.cols)};
  vex::qx::ifile::raw_save<uint32_t>(stream, 2, size);
  // An empty matrix ends here without an element CRC, and the loader stops at the same point.
  if (matrix.rows == 0 || matrix.cols == 0) return;
  std::vector<uint8_t> bytes(static_cast<std::size_t>(4 * std::min(kBlock, matrix.cols)));
  uint16_t crc = 0xFFFF;
  for (int64_t i = 0; i < matrix.rows; ++i) {
    // Going through the row pointer keeps any gap between the rows of a view out of the record.
    const double* row = matrix.rowPtr(i);
    for (int64_t j0 = 0; j0 < matrix.cols; j0 += kBlock) {
      // A row of 20000 columns goes out as 16384 and then 3616 elements. The CRC runs on across
      // blocks and rows, so the block size does not show in the record.
      const int64_t n = std::min(kBlock, matrix.cols - j0);
      for (int64_t j = 0; j < n; ++j) putFloat(row[j0 + j], &bytes[static_cast<std::size_t>(4 * j)]);
      if (stream->write(bytes.data(), 4, static_cast<int32_t>(n)) != n) QV_THROW(IOStreamWriteError());
      crc = vex::qx::ifile::updateCrc16(bytes.data(), static_cast<std::size_t>(4 * n), crc);
    }
  }
  // The low byte goes first; the loader puts the two together in the same order.
  const uint8_t stored[2] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
  if (stream->write(stored, 2, 1) != 1) QV_THROW(IOStreamWriteError());
}

void loadMatrixAsFloats(vex::qx::IFile* stream, Matrix& matrix) {
  beginObjectLoad(stream);
  std::string signature;
  vex::qx::ifile::load(stream, signature);
  if (signature != floatMatrixSignature()) QV_THROW(InvalidSignature());
  uint32_t size[2] = {0, 0};
  vex::qx::ifile::raw_load<uint32_t>(stream, 2, size);
  // Both counts are below 2^32, so their unsigned 64-bit product in the check below cannot wrap.
  const int64_t rows = size[0], cols = size[1];
  if (rows == 0 || cols == 0) {
    matrix = Matrix(rows, cols);
    return;
  }
  // The elements and their CRC must be in the stream before room is made for them.
  vex::qx::ifile::requireStored(stream, static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols), 4, 2);
  Matrix loaded(rows, cols);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(4 * std::min(kBlock, cols)));
  uint16_t crc = 0xFFFF;
  for (int64_t i = 0; i < rows; ++i) {
    double* row = loaded.rowPtr(i);
    for (int64_t j0 = 0; j0 < cols; j0 += kBlock) {
      const int64_t n = std::min(kBlock, cols - j0);
      if (stream->read(bytes.data(), 4, static_cast<int32_t>(n)) != n) QV_THROW(IOStreamReadError());
      // The CRC is taken over the bytes as stored, before they are decoded.
      crc = vex::qx::ifile::updateCrc16(bytes.data(), static_cast<std::size_t>(4 * n), crc);
      for (int64_t j = 0; j < n; ++j) row[j0 + j] = getFloat(&bytes[static_cast<std::size_t>(4 * j)]);
    }
  }
  uint8_t stored[2] = {0, 0};
  if (stream->read(stored, 2, 1) != 1) QV_THROW(IOStreamReadError());
  if ((static_cast<uint16_t>(stored[0]) | static_cast<uint16_t>(stored[1]) << 8) != crc)
    QV_THROW(IOStreamReadError() << ErrMessage("Binary data CRC error detected."));
  // Damage to the elements is known only after the last of them is decoded, hence the separate
  // matrix up to this point.
  matrix = loaded;
}

}  // namespace linalg
}  // namespace k4core
}  // namespace qv
