/* Packed argument buffers: values back to back in native byte order, no padding.
   Every function takes the address of the caller's position pointer and advances it past
   what it read or wrote; the caller keeps every access inside its own area.
   All return 1 on success and 0 on failure. */
#ifndef ANVIL_QXDATA_H
#define ANVIL_QXDATA_H

#include <stdint.h>

#include "anvil/QXCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a double (8 bytes). */
QX_API short QXDataReadDouble(void** buffer, double* value);
/* Reads a signed 32-bit integer (4 bytes). */
QX_API short QXDataReadInt(void** buffer, int32_t* value);
/* Reads a signed 16-bit integer (2 bytes). */
QX_API short QXDataReadShort(void** buffer, int16_t* value);
/* Reads an unsigned 64-bit size (8 bytes). */
QX_API short QXDataReadSize(void** buffer, uint64_t* value);
/* Reads an untyped address (8 bytes). */
QX_API short QXDataReadPointer(void** buffer, void** value);
/* Reads the address of a zero-terminated text; the text itself is not read. */
QX_API short QXDataReadStr(void** buffer, const char** value);
/* Reads a vector descriptor of Double elements: two sizes and the data address (24 bytes). */
QX_API short QXDataReadDoubleVector(void** buffer, uint64_t* first, uint64_t* second, double** data);
/* Reads a vector descriptor of Int elements: two sizes and the data address (24 bytes). */
QX_API short QXDataReadIntVector(void** buffer, uint64_t* first, uint64_t* second, int32_t** data);
/* Reads a vector descriptor of Short elements: two sizes and the data address (24 bytes). */
QX_API short QXDataReadShortVector(void** buffer, uint64_t* first, uint64_t* second, int16_t** data);
/* Reads a vector descriptor of Size elements: two sizes and the data address (24 bytes). */
QX_API short QXDataReadSizeVector(void** buffer, uint64_t* first, uint64_t* second, uint64_t** data);
/* Reads a matrix descriptor of Double elements: three sizes and the data address (32 bytes). */
QX_API short QXDataReadDoubleMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, double** data);
/* Reads a matrix descriptor of Int elements: three sizes and the data address (32 bytes). */
QX_API short QXDataReadIntMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, int32_t** data);
/* Reads a matrix descriptor of Short elements: three sizes and the data address (32 bytes). */
QX_API short QXDataReadShortMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, int16_t** data);
/* Reads a matrix descriptor of Size elements: three sizes and the data address (32 bytes). */
QX_API short QXDataReadSizeMatrix(void** buffer, uint64_t* first, uint64_t* second, uint64_t* third, uint64_t** data);
/* Writes a double (8 bytes). */
QX_API short QXDataWriteDouble(void** buffer, double value);
/* Writes a signed 32-bit integer (4 bytes). */
QX_API short QXDataWriteInt(void** buffer, int32_t value);
/* Writes a signed 16-bit integer (2 bytes). */
QX_API short QXDataWriteShort(void** buffer, int16_t value);
/* Writes an unsigned 64-bit size (8 bytes). */
QX_API short QXDataWriteSize(void** buffer, uint64_t value);
/* Writes an untyped address (8 bytes). */
QX_API short QXDataWritePointer(void** buffer, void* value);
/* Writes the address of a zero-terminated text (8 bytes); the characters are not copied. */
QX_API short QXDataWriteStr(void** buffer, const char* value);
/* Writes a vector descriptor of Double elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteDoubleVector(void** buffer, uint64_t first, uint64_t second, double* data);
/* Writes a vector descriptor of Int elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteIntVector(void** buffer, uint64_t first, uint64_t second, int32_t* data);
/* Writes a vector descriptor of Short elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteShortVector(void** buffer, uint64_t first, uint64_t second, int16_t* data);
/* Writes a vector descriptor of Size elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteSizeVector(void** buffer, uint64_t first, uint64_t second, uint64_t* data);
/* Writes a matrix descriptor of Double elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteDoubleMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, double* data);
/* Writes a matrix descriptor of Int elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteIntMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, int32_t* data);
/* Writes a matrix descriptor of Short elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteShortMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, int16_t* data);
/* Writes a matrix descriptor of Size elements; 0 and nothing written for a null data address. */
QX_API short QXDataWriteSizeMatrix(void** buffer, uint64_t first, uint64_t second, uint64_t third, uint64_t* data);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXDATA_H */
