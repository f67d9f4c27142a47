/*
 * Moves texts, matrices, vectors, index vectors and option maps to and from a stream, with writers
 * and readers that take the fields in the same order. Size fields come first, and a reader holds
 * them against fixed limits and the bytes left in the stream before it allocates. Contiguous
 * doubles go straight between memory and the stream, while padded, strided, oversized or converted
 * elements pass through a staging buffer. Option values are written by a visitor that fills in the
 * payload length afterwards, so saving a map needs a stream whose position can be read and set.
 */
#include "anvil/qx/storage/TypedStorage.h"

#include "core/IFileUtils.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/Registry.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {
namespace storage {

using namespace qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;
using vex::qx::IFile;

namespace {
// Bytes of text per stream call, since the call counts in int32_t and a text length goes up to
// 4294967295. A text of that length takes five calls, the last for 3 bytes.
constexpr uint64_t kTextPiece = 0x3FFFFFFF;
// Elements per staged piece, which caps the buffer at 1 MiB for 8-byte elements.
constexpr int64_t kStagedElements = 0x20000;
// Largest element count handed over in a single call; it has to stay within int32_t.
constexpr int64_t kOneCallLimit = 0x7FFFFFFE;

// The largest element count accepted from stored data: elements of up to 8 bytes must
// stay addressable, padding included.
constexpr uint64_t kMaxStoredCount = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 16;
// The largest matrix dimension, also of an empty matrix, whose other dimension backs
// nothing: the element count of one stream call.
constexpr uint64_t kMaxStoredDimension = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// Raises the stream read error unless count items of itemSize bytes can still follow in
// the stream and stay addressable once read.
void requireStored(IFile* file, uint64_t count, uint64_t itemSize) {
  // The limit is 2^59 - 1, so count times an item size of up to 8 stays below 2^62 and cannot wrap
  // in later size arithmetic.
  if (count > kMaxStoredCount) QV_THROW(IOStreamReadError());
  vex::qx::ifile::requireStored(file, count, itemSize);
}

// The count must be at most kOneCallLimit, which the callers check, or the cast would cut it. A
// count of zero makes no stream call.
void writeDoubles(IFile* file, const double* data, int64_t count) {
  if (count > 0 && file->write(data, 8, static_cast<int32_t>(count)) != count) QV_THROW(IOStreamWriteError());
}
void readDoubles(IFile* file, double* data, int64_t count) {
  if (count > 0 && file->read(data, 8, static_cast<int32_t>(count)) != count) QV_THROW(IOStreamReadError());
}

// Moves count elements between a stream and element positions given by at(k), through a
// staging buffer of at most 131072 elements of the stored type S.
template <class S, class At>
void writeStaged(IFile* file, int64_t count, At at) {
  // One buffer serves all pieces; a count below the piece size allocates only what it needs.
  std::vector<S> staging(static_cast<std::size_t>(std::min(count, kStagedElements)));
  for (int64_t done = 0; done < count;) {
    const int64_t piece = std::min(count - done, kStagedElements);
    // The cast may narrow, so S has to be wide enough for the values at() gives; index vectors
    // pick their width from the extremes beforehand.
    for (int64_t k = 0; k < piece; ++k) staging[static_cast<std::size_t>(k)] = static_cast<S>(at(done + k));
    if (file->write(staging.data(), static_cast<int32_t>(sizeof(S)), static_cast<int32_t>(piece)) != piece)
      QV_THROW(IOStreamWriteError());
    done += piece;
  }
}
// Mirror of writeStaged. Here at(k) must return a reference, because the element is assigned
// through it; stored integers narrower than the target are sign-extended by that assignment.
template <class S, class At>
void readStaged(IFile* file, int64_t count, At at) {
  std::vector<S> staging(static_cast<std::size_t>(std::min(count, kStagedElements)));
  for (int64_t done = 0; done < count;) {
    const int64_t piece = std::min(count - done, kStagedElements);
    if (file->read(staging.data(), static_cast<int32_t>(sizeof(S)), static_cast<int32_t>(piece)) != piece)
      QV_THROW(IOStreamReadError());
    for (int64_t k = 0; k < piece; ++k) at(done + k) = staging[static_cast<std::size_t>(k)];
    done += piece;
  }
}

// Calls f with a value of the signed integer type of a width code (1, 2, 4 or 8).
template <class F>
void byWidth(uint32_t width, F f) {
  // The argument passed to f carries only its type. Widths other than 1, 2 and 4 fall to the
  // 8-byte case, so a width from a stream has to be checked before it gets here.
  switch (width) {
    case 1:
      f(int8_t());
      break;
    case 2:
      f(int16_t());
      break;
    case 4:
      f(int32_t());
      break;
    default:
      f(int64_t());
  }
}

template <class T>
void writeIndexVectorElements(IFile* file, const IndexVector& v) {
  writeStaged<T>(file, v.size, [&](int64_t i) { return v[i]; });
}
template <class T>
void readIndexVectorElements(IFile* file, IndexVector& v) {
  // The return type is spelled out because a plain lambda would return a copy, which readStaged
  // could not assign through.
  readStaged<T>(file, v.size, [&](int64_t i) -> int64_t& { return v.data[i]; });
}

// Visitor for std::visit with one overload per kind of option value. Each overload picks the tag
// and the stored width, and write() lays down tag, payload length and payload.
struct WriteOptionValue {
  explicit WriteOptionValue(IFile* f) : file(f) {}
  IFile* file;

  template <class S, class V>
  void write(OptionValueType tag, const V& value) const {
    checkedWrite<int32_t>(file, tag);
    // The payload length is not known in advance for a text, so a zero holds its place, the
    // payload follows, and the length is filled in once the end position is known.
    uint64_t lengthAt = 0;
    if (file->getPosition(&lengthAt) != 0)
      QV_THROW(IOStreamWriteError() << ErrMessage("Failed to read current stream position"));
    checkedWrite<uint64_t>(file, uint64_t(0));
    checkedWrite<S>(file, value);
    uint64_t end = 0;
    if (file->getPosition(&end) != 0 || file->setPosition(&lengthAt) != 0)
      QV_THROW(IOStreamWriteError() << ErrMessage("Failed to set current stream position"));
    // The 8 bytes taken off are the length field itself. With the field at 17 and the end at 33,
    // the stored length is 8.
    checkedWrite<uint64_t>(file, end - lengthAt - 8);
    // Without the return to the end, the next entry would overwrite this payload.
    if (file->setPosition(&end) != 0)
      QV_THROW(IOStreamWriteError() << ErrMessage("Failed to set current stream position"));
  }

  void operator()(const std::string& v) const { write<std::string>(kOptionText, v); }
  void operator()(bool v) const { write<uint8_t>(kOptionBool, v); }
  void operator()(double v) const { write<double>(kOptionDouble, v); }
  // Integers are widened to 64 bits, with sign here and with zeros for unsigned;
  // checkedReadOptions takes the low 32 bits back.
  void operator()(int v) const { write<int64_t>(kOptionInt, v); }
  void operator()(unsigned int v) const { write<uint64_t>(kOptionUnsigned, v); }
};
}  // namespace

namespace details {
// Asking for one item of the full size makes 1 the success value whatever the type's width.
void writeItem(IFile* file, const void* item, int32_t size) {
  if (file->write(item, size, 1) != 1) QV_THROW(IOStreamWriteError());
}
void readItem(IFile* file, void* item, int32_t size) {
  if (file->read(item, size, 1) != 1) QV_THROW(IOStreamReadError());
}
}  // namespace details

template <>
void checkedWrite<std::string, std::string>(IFile* file, const std::string& value) {
  // Checked before the length is written, since the cast to uint32_t would otherwise store a wrong
  // length.
  if (value.size() > std::numeric_limits<uint32_t>::max())
    QV_THROW(IOStreamWriteError() << ErrMessage("The string given is too long to write!"));
  checkedWrite<uint32_t>(file, static_cast<uint32_t>(value.size()));
  const char* p = value.data();
  uint64_t left = value.size();
  while (left > 0) {
    const int32_t piece = static_cast<int32_t>(std::min(left, kTextPiece));
    if (file->write(p, 1, piece) != piece) QV_THROW(IOStreamWriteError());
    p += piece;
    left -= static_cast<uint64_t>(piece);
  }
}

template <>
std::string checkedRead<std::string>(IFile* file) {
  const uint32_t length = checkedRead<uint32_t>(file);
  if (length == 0) return std::string();
  // Comes before the allocation, so that a damaged length of up to 4 GiB is refused instead of
  // reserved.
  requireStored(file, length, 1);
  std::string text(length, '\0');
  char* p = &text[0];
  uint64_t left = length;
  while (left > 0) {
    const int32_t piece = static_cast<int32_t>(std::min(left, kTextPiece));
    if (file->read(p, 1, piece) != piece) QV_THROW(IOStreamReadError());
    p += piece;
    left -= static_cast<uint64_t>(piece);
  }
  return text;
}

template <>
void checkedWrite<Matrix, Matrix>(IFile* file, const Matrix& m) {
  // What the reader would refuse is not written.
  if (static_cast<uint64_t>(m.rows) > kMaxStoredDimension || static_cast<uint64_t>(m.cols) > kMaxStoredDimension)
    QV_THROW(IOStreamWriteError());
  // Both dimensions are stored even when one is zero, so a 2 x 0 matrix comes back as 2 x 0.
  checkedWrite<uint64_t>(file, m.rows);
  checkedWrite<uint64_t>(file, m.cols);
  // Also keeps the division by m.cols below from dividing by zero.
  if (m.rows == 0 || m.cols == 0) return;
  // Equal ld and cols mean no padding between rows, so the elements form one run. Dividing the
  // limit tests rows * cols without forming a product that may overflow.
  if (m.ld == m.cols && m.rows <= kOneCallLimit / m.cols) {
    writeDoubles(file, m.data, m.rows * m.cols);
    return;
  }
  const int64_t c = m.cols;
  // Element k in row order sits at row k / c, column k % c; with 3 columns, k = 4 is (1, 1).
  // Padding is thus never stored.
  writeStaged<double>(file, m.rows * c, [&](int64_t k) { return m(k / c, k % c); });
}

template <>
Matrix checkedRead<Matrix>(IFile* file) {
  const uint64_t r = checkedRead<uint64_t>(file);
  const uint64_t c = checkedRead<uint64_t>(file);
  // Must precede r * c: with both at most 2^31 - 1 the product stays below 2^62.
  if (r > kMaxStoredDimension || c > kMaxStoredDimension) QV_THROW(IOStreamReadError());
  if (r == 0 || c == 0) return Matrix(static_cast<int64_t>(r), static_cast<int64_t>(c));
  requireStored(file, r * c, 8);
  Matrix m(static_cast<int64_t>(r), static_cast<int64_t>(c));
  const int64_t n = m.rows * m.cols;
  // The new matrix may have padded rows, so its own ld decides the path, whatever layout the
  // writer had.
  if (m.ld == m.cols && n <= kOneCallLimit) {
    readDoubles(file, m.data, n);
  } else {
    const int64_t cols = m.cols;
    readStaged<double>(file, n, [&](int64_t k) -> double& { return m(k / cols, k % cols); });
  }
  return m;
}

template <>
void checkedWrite<Vector, Vector>(IFile* file, const Vector& v) {
  checkedWrite<uint64_t>(file, v.size);
  if (v.size == 0) return;
  // Only adjacent elements can go out as one block; another stride goes through v[i], which steps
  // over the gaps.
  if (v.stride == 1 && v.size <= kOneCallLimit) {
    writeDoubles(file, v.data, v.size);
    return;
  }
  writeStaged<double>(file, v.size, [&](int64_t i) { return v[i]; });
}

template <>
Vector checkedRead<Vector>(IFile* file) {
  const uint64_t n = checkedRead<uint64_t>(file);
  if (n == 0) return Vector(0);
  requireStored(file, n, 8);
  Vector v(static_cast<int64_t>(n));
  if (v.size <= kOneCallLimit) {
    readDoubles(file, v.data, v.size);
  } else {
    readStaged<double>(file, v.size, [&](int64_t i) -> double& { return v.data[i]; });
  }
  return v;
}

template <>
void checkedWrite<IndexVector, IndexVector>(IFile* file, const IndexVector& v) {
  checkedWrite<uint64_t>(file, v.size);
  if (v.size == 0) return;
  // Starting both at zero is harmless, as zero fits every width.
  int64_t lo = 0;
  int64_t hi = 0;
  for (int64_t i = 0; i < v.size; ++i) {
    lo = std::min(lo, v[i]);
    hi = std::max(hi, v[i]);
  }
  // The smallest width holding both extremes wins: -128 and 127 give 1, while 128 alone gives 2.
  uint32_t width = 8;
  if (lo >= -128 && hi <= 127)
    width = 1;
  else if (lo >= -32768 && hi <= 32767)
    width = 2;
  else if (lo >= std::numeric_limits<int32_t>::min() && hi <= std::numeric_limits<int32_t>::max())
    width = 4;
  checkedWrite<uint32_t>(file, width);
  byWidth(width, [&](auto element) { writeIndexVectorElements<decltype(element)>(file, v); });
}

template <>
IndexVector checkedRead<IndexVector>(IFile* file) {
  const uint64_t n = checkedRead<uint64_t>(file);
  // An empty vector is stored without a width field, so returning here keeps the stream at the
  // next field.
  if (n == 0) return IndexVector(0);
  const uint32_t width = checkedRead<uint32_t>(file);
  // byWidth would take any other code as 8 bytes.
  if (width != 1 && width != 2 && width != 4 && width != 8) QV_THROW(IOStreamReadError());
  requireStored(file, n, width);
  IndexVector v(static_cast<int64_t>(n));
  byWidth(width, [&](auto element) { readIndexVectorElements<decltype(element)>(file, v); });
  return v;
}

void checkedWriteOptions(IFile* file, const toolbox::options::OptionsMap& options,
                         const toolbox::options::OptionsMap* storedTexts) {
  checkedWrite<uint32_t>(file, static_cast<uint32_t>(options.size()));
  const WriteOptionValue visitor(file);
  for (const auto& entry : options) {
    checkedWrite<std::string>(file, entry.first);
    // Null unless the value is a text, so other kinds go straight to the visitor.
    const std::string* text = std::get_if<std::string>(&entry.second);
    const std::string* original = nullptr;
    if (text && storedTexts) {
      const auto stored = storedTexts->find(entry.first);
      if (stored != storedTexts->end()) original = std::get_if<std::string>(&stored->second);
    }
    // Still the value its stored text was read as: the stored text again.
    if (text && original && toolbox::options::Registry::instance()->storedText(entry.first, *original) == *text)
      visitor(*original);
    else
      std::visit(visitor, entry.second);
  }
}

// Entries go into the map as they are read, so an exception midway leaves the earlier ones there.
// A name stored twice keeps its later value.
void checkedReadOptions(IFile* file, toolbox::options::OptionsMap& options, toolbox::options::OptionsMap* storedTexts) {
  options.clear();
  if (storedTexts) storedTexts->clear();
  const uint32_t count = checkedRead<uint32_t>(file);
  for (uint32_t k = 0; k < count; ++k) {
    std::string name = checkedRead<std::string>(file);
    const int32_t tag = checkedRead<int32_t>(file);
    const uint64_t length = checkedRead<uint64_t>(file);
    // A value of a known kind must fill its payload exactly.
    const auto requirePayload = [length](uint64_t bytes) {
      if (bytes != length) QV_THROW(IOStreamReadError());
    };
    switch (tag) {
      case kOptionText: {
        std::string text = checkedRead<std::string>(file);
        // The payload of a text is its 4-byte length plus its characters, known only after reading
        // it.
        requirePayload(4 + static_cast<uint64_t>(text.size()));
        // Earlier revisions kept a number a caller gave as text in the host's locale form.
        std::string read = toolbox::options::Registry::instance()->storedText(name, text);
        // Only texts that changed in reading are kept, under their option name, which is how
        // checkedWriteOptions finds them again.
        if (storedTexts && read != text) (*storedTexts)[name] = text;
        options[name] = std::move(read);
        break;
      }
      case kOptionBool:
        requirePayload(1);
        options[name] = checkedRead<uint8_t>(file) != 0;
        break;
      case kOptionDouble:
        requirePayload(8);
        options[name] = checkedRead<double>(file);
        break;
      case kOptionInt:
        requirePayload(8);
        // Keeps the low 32 bits and reads them as signed: 0x1FFFFFFFE becomes 0xFFFFFFFE, which is
        // -2.
        options[name] = static_cast<int>(static_cast<int32_t>(checkedRead<int64_t>(file) & 0xFFFFFFFF));
        break;
      case kOptionUnsigned:
        requirePayload(8);
        options[name] = static_cast<unsigned int>(checkedRead<uint64_t>(file) & 0xFFFFFFFFu);
        break;
      default: {
        // An unknown kind of value: pass over its payload with 64-bit positions.
        uint64_t here = 0;
        uint64_t remaining = 0;
        // The subtraction tests for overflow without causing it. At position 21, a length of 2^64
        // - 1 would otherwise wrap to 20 and send the reader backwards. The length is held against
        // the remaining bytes only when remainingBytes returns true.
        if (file->getPosition(&here) != 0 || length > std::numeric_limits<uint64_t>::max() - here ||
            (vex::qx::ifile::remainingBytes(file, remaining) && length > remaining))
          QV_THROW(IOStreamReadError());
        const uint64_t next = here + length;
        if (file->setPosition(&next) != 0) QV_THROW(IOStreamReadError());
      }
    }
  }
}

}  // namespace storage
}  // namespace qx
}  // namespace k4core
}  // namespace qv
