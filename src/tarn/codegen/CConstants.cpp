/*
 * Turns vectors, matrices, arrays and index data into C definitions with initializer lists.
 * Callers first pass a value through the matching nonEmpty function, because C cannot declare an
 * array of length zero, and may ask holdsNonFinite before choosing a storage class. cDefinition
 * then joins the caller's head, the element type, the name and the dimensions, and writes the
 * elements with the list writers for literals.
 */
#include "tarn/codegen/CConstants.h"

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/ValueKeys.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <limits>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace details {

using linalg::FNDArray;
using linalg::IndexMatrix;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

namespace {
// Stands in for the elements of an empty real value, so that the caller's NaN text is printed
// there.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The step s is counted in elements, which lets a vector with a stride be written without copying
// it.
void writeList(std::ostream& out, int64_t n, const double* v, int64_t s, bool single, const char* nanText) {
  if (single) {
    writeFloatList(n, v, s, out, nanText);
  } else {
    writeDoubleList(n, v, s, out, nanText);
  }
}

// The rows of a matrix literal: several short rows share a line.
template <class WriteRow>
void writeRows(std::ostream& out, int64_t rows, int64_t cols, WriteRow writeRow) {
  // About four numbers go on a line: two columns give two rows per line, three columns give one.
  // The inner max avoids dividing by zero, the outer one keeps the remainder below well defined
  // when cols exceeds 4.
  const int64_t perLine = std::max<int64_t>(1, 4 / std::max<int64_t>(cols, 1));
  for (int64_t i = 0; i < rows; ++i) {
    out << (i % perLine == 0 ? "\n    " : " ");
    writeRow(i);
    if (i + 1 < rows) out << ",";
  }
}
}  // namespace

Vector nonEmptyVector(const Vector& v) { return v.size == 0 ? Vector(1, nan) : v; }
// Only a zero dimension is raised to 1, so a 0 x 3 matrix becomes 1 x 3, filled with NaN.
Matrix nonEmptyMatrix(const Matrix& m) {
  return m.rows == 0 || m.cols == 0 ? Matrix(std::max<int64_t>(m.rows, 1), std::max<int64_t>(m.cols, 1), nan) : m;
}
// An int cannot hold a NaN, so the filler for empty index data is 0.
IndexVector nonEmptyIndexVector(const IndexVector& v) { return v.size == 0 ? IndexVector(1, 0) : v; }
IndexMatrix nonEmptyIndexMatrix(const IndexMatrix& m) {
  return m.rows == 0 || m.cols == 0 ? IndexMatrix(std::max<int64_t>(m.rows, 1), std::max<int64_t>(m.cols, 1), 0) : m;
}
FNDArray nonEmptyArray(const FNDArray& a) {
  // One zero in the shape makes the whole array empty. A shape of (2, 0, 3) becomes (2, 1, 3) with
  // 6 NaN elements. Without dimensions no zero is found, and the array is returned as it is.
  bool zero = false;
  for (int64_t i = 0; i < a.dimensions(); ++i) zero = zero || a.shape[i] == 0;
  if (!zero) return a;
  IndexVector shape(a.dimensions());
  int64_t n = 1;
  for (int64_t i = 0; i < a.dimensions(); ++i) {
    shape[i] = std::max<int64_t>(a.shape[i], 1);
    n *= shape[i];
  }
  return FNDArray(shape, Vector(n, nan));
}

// Empty data counts as finite, since the loop finds nothing.
bool holdsNonFinite(const Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (!std::isfinite(v[i])) return true;
  return false;
}
bool holdsNonFinite(const Matrix& m) {
  for (int64_t i = 0; i < m.rows; ++i)
    for (int64_t j = 0; j < m.cols; ++j)
      if (!std::isfinite(m(i, j))) return true;
  return false;
}
bool holdsNonFinite(const FNDArray& a) { return holdsNonFinite(elementsOf(a)); }

const char* elementType(bool single) { return single ? "float" : "double"; }

std::string dimensionsText(const Vector& v) { return "[" + std::to_string(v.size) + "]"; }
std::string dimensionsText(const IndexVector& v) { return "[" + std::to_string(v.size) + "]"; }
std::string dimensionsText(const Matrix& m) {
  return "[" + std::to_string(m.rows) + "][" + std::to_string(m.cols) + "]";
}
std::string dimensionsText(const IndexMatrix& m) {
  return "[" + std::to_string(m.rows) + "][" + std::to_string(m.cols) + "]";
}
std::string dimensionsText(const FNDArray& a) {
  std::string s;
  // Dimension 0 runs fastest in the data, and in C the last index does, so the sizes are written
  // in reverse: shape (2, 1, 3) gives "[3][1][2]".
  for (int64_t i = a.dimensions() - 1; i >= 0; --i) s += "[" + std::to_string(a.shape[i]) + "]";
  return s;
}

// The head brings the indent and the storage class, so the same function serves any scope.
std::string cDefinition(const std::string& head, const std::string& name, const Vector& v, bool single,
                        const char* nanText) {
  model::codegen::CodeStream out;
  out << head << "const " << elementType(single) << " " << name << dimensionsText(v) << " = ";
  writeList(out, v.size, v.data, v.stride, single, nanText);
  out << ";\n";
  return out.str();
}

std::string cDefinition(const std::string& head, const std::string& name, const Matrix& m, bool single,
                        const char* nanText) {
  model::codegen::CodeStream out;
  out << head << "const " << elementType(single) << " " << name << dimensionsText(m) << " = { ";
  // Each row is read from its own rowPtr, so padding between rows is not printed.
  writeRows(out, m.rows, m.cols, [&](int64_t i) { writeList(out, m.cols, m.rowPtr(i), 1, single, nanText); });
  out << "\n  };\n";
  return out.str();
}

std::string cDefinition(const std::string& head, const std::string& name, const FNDArray& a, bool single,
                        const char* nanText) {
  const int64_t r = a.dimensions();
  const Vector e = elementsOf(a);
  // With fewer than two dimensions there is nothing to nest, and the vector form is used.
  if (r < 2) return cDefinition(head, name, e, single, nanText);
  model::codegen::CodeStream out;
  out << head << "const " << elementType(single) << " " << name << dimensionsText(a) << " = { ";
  // Level k runs over dimension r - 1 - k; the innermost lists run along dimension 0.
  std::function<void(int64_t, int64_t)> level = [&](int64_t k, int64_t base) {
    const int64_t d = r - 1 - k;
    // The stride is the product of the faster dimensions, that is the distance between neighbours
    // along d. For shape (2, 1, 2), level 0 has d = 2 and stride 2, so its two blocks start at
    // offsets 0 and 2.
    int64_t stride = 1;
    for (int64_t i = 0; i < d; ++i) stride *= a.shape[i];
    for (int64_t i = 0; i < a.shape[d]; ++i) {
      if (i) out << ",";
      const int64_t offset = base + i * stride;
      // Levels above the last two dimensions open a brace and recurse; level r - 2 writes the
      // lists themselves, so a two-dimensional array never recurses.
      if (k < r - 2) {
        const std::string pad(static_cast<std::size_t>(2 * (k + 1) + 2), ' ');
        out << "\n" << pad << "{";
        level(k + 1, offset);
        out << "\n" << pad << "}";
      } else {
        // Lists are indented two blanks more than the braces around them: with r = 3, braces stand
        // at 4 and lists at 6.
        out << "\n" << std::string(static_cast<std::size_t>(2 * r), ' ');
        // The step of 1 relies on the elements lying next to each other in e.
        writeList(out, a.shape[0], e.data + offset, 1, single, nanText);
      }
    }
  };
  level(0, 0);
  out << "\n  };\n";
  return out.str();
}

// Takes no NaN text, as every int has a literal.
std::string cDefinition(const std::string& head, const std::string& name, const IndexVector& v) {
  model::codegen::CodeStream out;
  out << head << "const int " << name << dimensionsText(v) << " = ";
  writeIntegerList(v.size, v.data, v.stride, out);
  out << ";\n";
  return out.str();
}

std::string cDefinition(const std::string& head, const std::string& name, const IndexMatrix& m) {
  model::codegen::CodeStream out;
  out << head << "const int " << name << dimensionsText(m) << " = { ";
  // Uses the same row layout as real matrices.
  writeRows(out, m.rows, m.cols, [&](int64_t i) { writeIntegerList(m.cols, m.rowPtr(i), 1, out); });
  out << "\n  };\n";
  return out.str();
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
