// Exported functions over packed argument buffers. The library stores and returns every
// value unchanged; the caller keeps every access inside its own area.

#include "anvil/QXData.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/PackedData.h"

using qv::k4core::qx::catchAllFrame;
using qv::k4core::qx::data::extractScalar;
using qv::k4core::qx::data::writeScalar;

namespace {

using u64 = uint64_t;

// T is deduced from the output pointer, so the exported signature alone fixes how many bytes are
// consumed. The buffer holds no type tags, so reads must repeat the types and order of the writes.
template <class T>
short readOne(void** buffer, T* value) {
  // Tested before the extraction, so a null output leaves the position where it was and the same
  // value can still be read.
  if (!value) return 0;
  // A null buffer or null position makes extractScalar throw, so the call has to stay inside this
  // frame, which stands between the exception and the C caller.
  return catchAllFrame<short>(0, [&]() -> short {
    *value = extractScalar<T>(buffer);
    return 1;
  });
}

// The value is not checked: for pointer types a null is stored like any other value and 1 is
// returned.
template <class T>
short writeOne(void** buffer, T value) {
  return catchAllFrame<short>(0, [&]() -> short {
    writeScalar<T>(buffer, value);
    return 1;
  });
}

// A record is two 64-bit numbers followed by an address. With 8-byte pointers and the position at
// 1000, they are read from 1000, 1008 and 1016, and the position ends at 1024.
template <class T>
short readVector(void** buffer, u64* first, u64* second, T** data) {
  if (!first || !second || !data) return 0;
  return catchAllFrame<short>(0, [&]() -> short {
    // Separate statements fix the order of the reads, since each one moves the position for the
    // next. The outputs are assigned only after the last read, so an exception leaves them
    // untouched.
    const u64 a = extractScalar<u64>(buffer);
    const u64 b = extractScalar<u64>(buffer);
    // Only the address is copied; the elements are neither read nor duplicated. A stored null is
    // handed back with result 1.
    T* p = extractScalar<T*>(buffer);
    *first = a;
    *second = b;
    *data = p;
    return 1;
  });
}

// Same scheme as readVector with one more number ahead of the address, so a record takes 32 bytes
// with 8-byte pointers.
template <class T>
short readMatrix(void** buffer, u64* first, u64* second, u64* third, T** data) {
  if (!first || !second || !third || !data) return 0;
  return catchAllFrame<short>(0, [&]() -> short {
    const u64 a = extractScalar<u64>(buffer);
    const u64 b = extractScalar<u64>(buffer);
    const u64 c = extractScalar<u64>(buffer);
    T* p = extractScalar<T*>(buffer);
    *first = a;
    *second = b;
    *third = c;
    *data = p;
    return 1;
  });
}

template <class T>
short writeVector(void** buffer, u64 first, u64 second, T* data) {
  // Refused before the first write, so no partial record is left and the position stays put. This
  // holds even when the numbers are zero.
  if (!data) return 0;
  return catchAllFrame<short>(0, [&]() -> short {
    writeScalar<u64>(buffer, first);
    writeScalar<u64>(buffer, second);
    // The record refers to the caller's array, which must therefore outlive every use of the
    // address read back.
    writeScalar<T*>(buffer, data);
    return 1;
  });
}

// The field order must match readMatrix, because a swapped pair of numbers would be read back
// without any error.
template <class T>
short writeMatrix(void** buffer, u64 first, u64 second, u64 third, T* data) {
  if (!data) return 0;
  return catchAllFrame<short>(0, [&]() -> short {
    writeScalar<u64>(buffer, first);
    writeScalar<u64>(buffer, second);
    writeScalar<u64>(buffer, third);
    writeScalar<T*>(buffer, data);
    return 1;
  });
}

}  // namespace

extern "C" {

QX_API short QXDataReadDouble(void** buffer, double* value) { return readOne(buffer, value); }
// Advances by 4 bytes: from 1000, a following double is read at 1004, which the bytewise copy
// allows.
QX_API short QXDataReadInt(void** buffer, int32_t* value) { return readOne(buffer, value); }
QX_API short QXDataReadShort(void** buffer, int16_t* value) { return readOne(buffer, value); }
QX_API short QXDataReadSize(void** buffer, uint64_t* value) { return readOne(buffer, value); }
QX_API short QXDataReadPointer(void** buffer, void** value) { return readOne(buffer, value); }
// T is const char* here, so the characters stay in the owner's storage and only their address is
// returned.
QX_API short QXDataReadStr(void** buffer, const char** value) { return readOne(buffer, value); }

QX_API short QXDataReadDoubleVector(void** buffer, uint64_t* first, uint64_t* second, double** data) {
  return readVector(buffer, first, second, data);
}
QX_API short QXDataReadIntVector(void** buffer, uint64_t* first, uint64_t* second, int32_t** data) {
  return readVector(buffer, first, second, data);
}
QX_API short QXDataReadShortVector(void** buffer, uint64_t* first, uint64_t* second, int16_t** data) {
  return readVector(buffer, first, second, data);
}
QX_API short QXDataReadSizeVector(void** buffer, uint64_t* first, uint64_t* second, uint64_t** data) {
  return readVector(buffer, first, second, data);
}

QX_API short QXDataReadDoubleMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, double** data) {
  return readMatrix(buffer, first, second, third, data);
}
QX_API short QXDataReadIntMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, int32_t** data) {
  return readMatrix(buffer, first, second, third, data);
}
QX_API short QXDataReadShortMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, int16_t** data) {
  return readMatrix(buffer, first, second, third, data);
}
QX_API short QXDataReadSizeMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, uint64_t** data) {
  return readMatrix(buffer, first, second, third, data);
}

// Writing moves the caller's position, so the start of the area must be kept separately to read
// the values back.
QX_API short QXDataWriteDouble(void** buffer, double value) { return writeOne(buffer, value); }
QX_API short QXDataWriteInt(void** buffer, int32_t value) { return writeOne(buffer, value); }
QX_API short QXDataWriteShort(void** buffer, int16_t value) { return writeOne(buffer, value); }
QX_API short QXDataWriteSize(void** buffer, uint64_t value) { return writeOne(buffer, value); }
QX_API short QXDataWritePointer(void** buffer, void* value) { return writeOne(buffer, value); }
QX_API short QXDataWriteStr(void** buffer, const char* value) { return writeOne(buffer, value); }

QX_API short QXDataWriteDoubleVector(void** buffer, uint64_t first, uint64_t second, double* data) {
  return writeVector(buffer, first, second, data);
}
QX_API short QXDataWriteIntVector(void** buffer, uint64_t first, uint64_t second, int32_t* data) {
  return writeVector(buffer, first, second, data);
}
// The element type changes only the pointer's type, not the record's size, so reading with another
// element type goes unnoticed here.
QX_API short QXDataWriteShortVector(void** buffer, uint64_t first, uint64_t second, int16_t* data) {
  return writeVector(buffer, first, second, data);
}
QX_API short QXDataWriteSizeVector(void** buffer, uint64_t first, uint64_t second, uint64_t* data) {
  return writeVector(buffer, first, second, data);
}

QX_API short QXDataWriteDoubleMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, double* data) {
  return writeMatrix(buffer, first, second, third, data);
}
QX_API short QXDataWriteIntMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, int32_t* data) {
  return writeMatrix(buffer, first, second, third, data);
}
QX_API short QXDataWriteShortMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, int16_t* data) {
  return writeMatrix(buffer, first, second, third, data);
}
QX_API short QXDataWriteSizeMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, uint64_t* data) {
  return writeMatrix(buffer, first, second, third, data);
}

}  // extern "C"
