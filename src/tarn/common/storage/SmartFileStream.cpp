/*
 * Turns matrices, vectors and index vectors into checked records on a wrapped byte stream, and
 * back. A write computes checks over sizes and elements, then looks under the data check for an
 * equal cached object; a match yields only a 20-byte head, anything else a head, sizes and
 * elements. A read takes the head and consults the same cache by check and key, reading and
 * verifying sizes and elements on a miss before adding the object. The cache belongs to one stream
 * object, so records have to be read in the order of writing, first records before their
 * references. Plain IFile calls bypass the cache.
 */
#include "tarn/common/storage/SmartFileStream.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "toolbox/exception/Exception.h"

#include <boost/uuid/detail/sha1.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace qv {
namespace k4core {

namespace {

using qv::toolbox::exception::ErrMessage;
using qv::toolbox::exception::IOStreamReadError;
using qv::toolbox::exception::IOStreamWriteError;
using qv::toolbox::exception::WrongArgumentException;
using qv::toolbox::exception::WrongDataException;
using vex::qx::ifile::updateCrc16;
using Key = SmartFileStream::ContentKey;

// Sizes are stored in four bytes, and putU32 drops higher bits silently, so refuseSize has to run
// before any size is encoded.
constexpr uint64_t kMaxRecordSize = UINT32_MAX;
// Bytes moved by one call of the wrapped stream.
constexpr uint64_t kChunkBytes = uint64_t(1) << 30;

// Least significant byte first, whatever the host order: 3 becomes 03 00 00 00.
void putU32(uint8_t* p, uint64_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}
// Inverse of putU32. Widening each byte to uint32_t before the shift keeps the top byte from being
// shifted into the sign bit of an int.
uint32_t getU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(p[k]) << (8 * k);
  return v;
}

// Callers cast a signed size to uint64_t, so a negative one turns into a huge value and is refused
// here as well.
void refuseSize(uint64_t size, const char* what) {
  if (size > kMaxRecordSize)
    QV_THROW(IOStreamWriteError() << ErrMessage(std::string("The ") + what +
                                                " is too large to be written as a stream record."));
}

// The name-based UUID (version 5) of the name spans under the nil namespace.
class KeyHasher {
 public:
  // Version 5 hashes the namespace ahead of the name, so these bytes go in before any add.
  KeyHasher() {
    const uint8_t nil[16] = {};
    sha_.process_bytes(nil, sizeof nil);
  }
  // Successive calls hash like one call over the joined bytes, which lets strided or padded
  // objects be fed in pieces. A count of zero leaves the pointer untouched.
  void add(const void* bytes, std::size_t count) {
    if (count) sha_.process_bytes(bytes, count);
  }
  // Fetching the digest pads and finishes the hash state, so call this once, after the last add.
  Key key() {
    boost::uuids::detail::sha1::digest_type digest;
    sha_.get_digest(digest);
    Key k;
    // The first four digest words are laid out most significant byte first, 0x01020304 giving 01
    // 02 03 04; the fifth word is dropped to fit 16 bytes.
    for (int i = 0; i < 4; ++i)
      for (int b = 0; b < 4; ++b) k[4 * i + b] = static_cast<uint8_t>(digest[i] >> (24 - 8 * b));
    // The high half of byte 6 carries the UUID version, the low half stays hash: 0xAB becomes
    // 0x5B.
    k[6] = static_cast<uint8_t>((k[6] & 0x0F) | 0x50);
    // The top two bits of byte 8 carry the RFC variant: 0xFF becomes 0xBF.
    k[8] = static_cast<uint8_t>((k[8] & 0x3F) | 0x80);
    return k;
  }

 private:
  boost::uuids::detail::sha1 sha_;
};

// With plain == a vector holding a NaN would not even equal itself and would be stored again at
// every write. Zeros of either sign count as equal.
bool sameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Elements are compared through the index operator, so vectors of different stride can match. The
// size test comes first to keep the index in range for both.
bool equalVectors(const linalg::Vector& a, const linalg::Vector& b) {
  if (a.size != b.size) return false;
  for (int64_t i = 0; i < a.size; ++i)
    if (!sameValue(a[i], b[i])) return false;
  return true;
}

bool equalIndexVectors(const linalg::IndexVector& a, const linalg::IndexVector& b) {
  if (a.size != b.size) return false;
  for (int64_t i = 0; i < a.size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The shape decides even without elements: 0 x 5 and 0 x 7 are different objects.
bool equalMatrices(const linalg::Matrix& a, const linalg::Matrix& b) {
  if (a.rows != b.rows || a.cols != b.cols) return false;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j)
      if (!sameValue(a(i, j), b(i, j))) return false;
  return true;
}

// The 20-byte head of every record.
struct RecordHead {
  // Identifies the contents; a reference record repeats the key of its first record.
  Key key;
  // Covers the sizes followed by the key.
  uint16_t headerCheck = 0;
  // Covers the sizes followed by the elements, and is also the lookup key of the cache.
  uint16_t dataCheck = 0;
};

void throwBadData(const char* message) { QV_THROW(WrongDataException() << ErrMessage(message)); }

}  // namespace

SmartFileStream::SmartFileStream(vex::qx::IFile* stream) : stream_(stream) {}

vex::qx::IFile* SmartFileStream::create(vex::qx::IFile* stream) {
  if (!stream) QV_THROW(WrongArgumentException() << ErrMessage("NULL pointer to output steram is given!"));
  if (!stream->isBinary())
    QV_THROW(WrongArgumentException() << ErrMessage("Cached file stream must be opened in the binary mode!"));
  auto* object = new vex::qx::com_impl::CUnknownCreator<SmartFileStream>(stream);
  // The class has two bases, so the cast picks the IFile part, whose address is what the caller
  // receives.
  return static_cast<vex::qx::IFile*>(object);
}

// A null file gives null too, as dynamic_cast does for a null pointer.
SmartFileStream* SmartFileStream::fromFile(vex::qx::IFile* file) { return dynamic_cast<SmartFileStream*>(file); }

int32_t SmartFileStream::nonDelegatingQueryInterface(const vex::qx::PortableGuid& iid, void** out) {
  if (iid == vex::qx::IID_IFile) return answer(static_cast<vex::qx::IFile*>(this), out);
  return CUnknown::nonDelegatingQueryInterface(iid, out);
}

// The wrapped stream counts in int32_t, so long spans go out in pieces: 2.5 GiB takes calls of 1,
// 1 and 0.5 GiB. With a count of zero the stream is not called.
void SmartFileStream::writeBytes(const void* bytes, uint64_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min(count, kChunkBytes));
    if (stream_->write(p, 1, n) != n) QV_THROW(IOStreamWriteError());
    p += n;
    count -= static_cast<uint64_t>(n);
  }
}

// Chunked like writeBytes; a stream that ends early shows as a short count and throws.
void SmartFileStream::readBytes(void* bytes, uint64_t count) {
  auto* p = static_cast<uint8_t*>(bytes);
  while (count > 0) {
    const auto n = static_cast<int32_t>(std::min(count, kChunkBytes));
    if (stream_->read(p, 1, n) != n) QV_THROW(IOStreamReadError());
    p += n;
    count -= static_cast<uint64_t>(n);
  }
}

namespace {

// Shared tail of the three writers: looks the object up by its data check and, when it is
// new, keys and caches it; then writes the head and, for a first record, sizes and body.
template <class T, class Equal, class Name, class Body>
void writeRecord(std::mutex& lock, details::SmartStreamCache& cache, const T& object, const uint8_t* sizes,
                 std::size_t sizeBytes, uint16_t sizesCheck, uint16_t dataCheck, Equal equal, Name name, Body body,
                 const std::function<void(const void*, uint64_t)>& out) {
  Key key;
  bool first = true;
  {
    std::lock_guard<std::mutex> guard(lock);
    // A 16-bit check can be the same for different objects, so it only narrows the search and the
    // element comparison decides.
    const auto range = cache.equal_range(dataCheck);
    for (auto it = range.first; it != range.second; ++it) {
      // Vectors and index vectors of equal bytes share a check; asking for T passes over entries
      // of another kind.
      const T* held = std::get_if<T>(&it->second.second);
      if (held && equal(*held, object)) {
        key = it->second.first;
        first = false;
        break;
      }
    }
    // SHA-1 runs only for new objects; a repeated one takes the key from its cache entry.
    if (first) {
      KeyHasher hasher;
      name(hasher);
      key = hasher.key();
      cache.emplace(dataCheck, std::make_pair(key, object));
    }
  }
  // Continues the check of the sizes over the key, the same order in which the readers recompute
  // it.
  const uint16_t headerCheck = updateCrc16(key.data(), key.size(), sizesCheck);
  uint8_t head[20];
  std::memcpy(head, key.data(), 16);
  head[16] = static_cast<uint8_t>(headerCheck);
  head[17] = static_cast<uint8_t>(headerCheck >> 8);
  head[18] = static_cast<uint8_t>(dataCheck);
  head[19] = static_cast<uint8_t>(dataCheck >> 8);
  out(head, sizeof head);
  // A reference ends after its head; the reader finds the contents in its own cache.
  if (!first) return;
  out(sizes, sizeBytes);
  body();
}

}  // namespace

void SmartFileStream::writeVector(const linalg::Vector& v) {
  refuseSize(static_cast<uint64_t>(v.size), "vector");
  // Gathers a strided vector into one contiguous span, so that check, key and body can each take
  // it in a single call.
  const linalg::Vector c = v.stride == 1 ? v : v.clone();
  uint8_t sizes[4];
  putU32(sizes, static_cast<uint64_t>(c.size));
  const uint64_t bytes = static_cast<uint64_t>(c.size) * sizeof(double);
  const uint16_t r = updateCrc16(sizes, 4, 0xFFFF);
  // The data check starts from the size check, so it covers sizes and elements; without elements
  // it is the size check itself.
  const uint16_t d = bytes ? updateCrc16(c.data, bytes, r) : r;
  writeRecord(
      lock_, cache_, c, sizes, 4, r, d, equalVectors, [&](KeyHasher& h) { h.add(c.data, bytes); },
      [&] { writeBytes(c.data, bytes); }, [this](const void* p, uint64_t n) { writeBytes(p, n); });
}

void SmartFileStream::writeIndexVector(const linalg::IndexVector& v) {
  refuseSize(static_cast<uint64_t>(v.size), "index vector");
  uint8_t sizes[4];
  putU32(sizes, static_cast<uint64_t>(v.size));
  const uint64_t bytes = static_cast<uint64_t>(v.size) * sizeof(int64_t);
  const uint16_t r = updateCrc16(sizes, 4, 0xFFFF);
  uint16_t d = r;
  // Feeding the check element by element gives the same result as one contiguous span and needs no
  // copy for a strided vector.
  for (int64_t i = 0; i < v.size; ++i) d = updateCrc16(&v[i], sizeof(int64_t), d);
  writeRecord(
      lock_, cache_, v, sizes, 4, r, d, equalIndexVectors,
      [&](KeyHasher& h) {
        for (int64_t i = 0; i < v.size; ++i) h.add(&v[i], sizeof(int64_t));
      },
      [&] {
        if (v.stride == 1) {
          writeBytes(v.data, bytes);
        } else {
          // Reached only for a first record, so a repeated strided index vector is never gathered.
          const linalg::IndexVector gathered = v.clone();
          writeBytes(gathered.data, bytes);
        }
      },
      [this](const void* p, uint64_t n) { writeBytes(p, n); });
}

void SmartFileStream::writeMatrix(const linalg::Matrix& m) {
  refuseSize(static_cast<uint64_t>(m.rows), "matrix");
  refuseSize(static_cast<uint64_t>(m.cols), "matrix");
  uint8_t sizes[8];
  putU32(sizes, static_cast<uint64_t>(m.rows));
  putU32(sizes + 4, static_cast<uint64_t>(m.cols));
  const uint64_t rowBytes = static_cast<uint64_t>(m.cols) * sizeof(double);
  const uint16_t r = updateCrc16(sizes, 8, 0xFFFF);
  uint16_t d = r;
  // Rows are taken one by one because the distance between them may exceed the column count; the
  // padding never enters check, key or body.
  if (rowBytes)
    for (int64_t i = 0; i < m.rows; ++i) d = updateCrc16(m.rowPtr(i), rowBytes, d);
  writeRecord(
      lock_, cache_, m, sizes, 8, r, d, equalMatrices,
      [&](KeyHasher& h) {
        // The shape is part of the name, so a 2 x 3 and a 3 x 2 matrix with the same elements get
        // different keys.
        const int64_t shape[2] = {m.rows, m.cols};
        h.add(shape, sizeof shape);
        if (rowBytes)
          for (int64_t i = 0; i < m.rows; ++i) h.add(m.rowPtr(i), rowBytes);
      },
      [&] {
        if (rowBytes)
          for (int64_t i = 0; i < m.rows; ++i) writeBytes(m.rowPtr(i), rowBytes);
      },
      [this](const void* p, uint64_t n) { writeBytes(p, n); });
}

namespace {

// Check, key and kind all have to match, since a vector and an index vector of equal bytes have
// identical heads. The result points into the cache; callers copy the object while holding the
// lock.
template <class T>
const T* findCached(const details::SmartStreamCache& cache, const RecordHead& head) {
  const auto range = cache.equal_range(head.dataCheck);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.first == head.key)
      if (const T* held = std::get_if<T>(&it->second.second)) return held;
  return nullptr;
}

RecordHead readHead(const std::function<void(void*, uint64_t)>& in) {
  uint8_t bytes[20];
  in(bytes, sizeof bytes);
  RecordHead head;
  std::memcpy(head.key.data(), bytes, 16);
  head.headerCheck = static_cast<uint16_t>(bytes[16] | (bytes[17] << 8));
  head.dataCheck = static_cast<uint16_t>(bytes[18] | (bytes[19] << 8));
  return head;
}

}  // namespace

namespace {

// The reading of both vector kinds: 8-byte elements in a unit-stride vector.
template <class V>
V readVectorRecord(details::SmartStreamCache& cache, std::mutex& lock, vex::qx::IFile* stream,
                   const std::function<void(void*, uint64_t)>& in, const char* sizeMessage, const char* dataMessage) {
  const RecordHead head = readHead(in);
  std::lock_guard<std::mutex> guard(lock);
  // On a hit nothing after the head is read, which leaves the stream at the next record.
  if (const auto* held = findCached<V>(cache, head)) return *held;
  uint8_t sizes[4];
  in(sizes, 4);
  const uint16_t r = updateCrc16(sizes, 4, 0xFFFF);
  // Verified before the count is used. This also catches a reference whose first record was not
  // read here, because the bytes that follow are then taken for sizes.
  if (updateCrc16(head.key.data(), 16, r) != head.headerCheck) throwBadData(sizeMessage);
  const uint32_t n = getU32(sizes);
  // A matching check does not bound the count, which can ask for almost 32 GiB, so the stream must
  // hold that much before the vector is allocated.
  vex::qx::ifile::requireStored(stream, n, 8);
  V v(n);
  const uint64_t bytes = uint64_t(n) * 8;
  in(v.data, bytes);
  if ((bytes ? updateCrc16(v.data, bytes, r) : r) != head.dataCheck) throwBadData(dataMessage);
  // Cached only after both checks pass; later references return objects sharing this buffer.
  cache.emplace(head.dataCheck, std::make_pair(head.key, v));
  return v;
}

}  // namespace

linalg::Vector SmartFileStream::readVector() {
  return readVectorRecord<linalg::Vector>(
      cache_, lock_, stream_.get(), [this](void* p, uint64_t n) { readBytes(p, n); },
      "Invalid vector data given: CRC error (vector size).", "Invalid vector data given: CRC error (vector data).");
}

linalg::IndexVector SmartFileStream::readIndexVector() {
  return readVectorRecord<linalg::IndexVector>(
      cache_, lock_, stream_.get(), [this](void* p, uint64_t n) { readBytes(p, n); },
      "Invalid index vector data given: CRC error (vector size).",
      "Invalid index vector data given: CRC error (vector data).");
}

linalg::Matrix SmartFileStream::readMatrix() {
  const RecordHead head = readHead([this](void* p, uint64_t n) { readBytes(p, n); });
  std::lock_guard<std::mutex> guard(lock_);
  if (const auto* held = findCached<linalg::Matrix>(cache_, head)) return *held;
  uint8_t sizes[8];
  readBytes(sizes, 8);
  const uint16_t r = updateCrc16(sizes, 8, 0xFFFF);
  if (updateCrc16(head.key.data(), 16, r) != head.headerCheck) throwBadData("Invalid matrix data given: CRC error.");
  const uint32_t rows = getU32(sizes);
  const uint32_t cols = getU32(sizes + 4);
  const uint64_t rowBytes = uint64_t(cols) * sizeof(double);
  // Same guard as for vectors, with rows as the count and the bytes of one row as the element
  // size.
  vex::qx::ifile::requireStored(stream_.get(), rows, rowBytes);
  linalg::Matrix m(rows, cols);
  uint16_t d = r;
  if (rowBytes)
    for (int64_t i = 0; i < m.rows; ++i) {
      // The new matrix may pad its rows, for example 3 columns with a row distance of 4, so each
      // row is read to its own start.
      readBytes(m.rowPtr(i), rowBytes);
      d = updateCrc16(m.rowPtr(i), rowBytes, d);
    }
  if (d != head.dataCheck) throwBadData("Invalid matrix data given: CRC error.");
  cache_.emplace(head.dataCheck, std::make_pair(head.key, m));
  return m;
}

void SmartFileStream::clearError() { stream_->clearError(); }
int32_t SmartFileStream::isEof() { return stream_->isEof(); }
int32_t SmartFileStream::error() { return stream_->error(); }
int32_t SmartFileStream::flush() { return stream_->flush(); }
int32_t SmartFileStream::getPosition(uint64_t* position) { return stream_->getPosition(position); }
// The cache does not follow the position: a first record already read counts as cached, and a
// second read of it would stop after the head.
int32_t SmartFileStream::setPosition(const uint64_t* position) { return stream_->setPosition(position); }
int32_t SmartFileStream::read(void* destination, int32_t size, int32_t count) {
  return stream_->read(destination, size, count);
}
int32_t SmartFileStream::write(const void* source, int32_t size, int32_t count) {
  return stream_->write(source, size, count);
}
int32_t SmartFileStream::seek(int32_t offset, int32_t origin) { return stream_->seek(offset, origin); }
int32_t SmartFileStream::tell() { return stream_->tell(); }
int32_t SmartFileStream::isBinary() { return stream_->isBinary(); }

}  // namespace k4core
}  // namespace qv
