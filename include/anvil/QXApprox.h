/* Approximation models: the model loader, which reads stored models from memory and
   reports the reason of a failure as a status word and a text, and the release of a model
   handle. A short result is 1 for success and 0 for failure. Section masks: 0x1 model,
   0x2 info, 0x4 build log, 0x8 internal validation, 0x10 comment, 0x20 training sample,
   0x40 annotations; 0 means all. */
#ifndef ANVIL_QXAPPROX_H
#define ANVIL_QXAPPROX_H

#include <stdint.h>

#include "anvil/QXCore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A model loader: the status (0 after success, 1 after a failed load) and the text of the
   last failure. One loader must not be used by two threads at once. */
typedef struct QXModelLoaderImpl QXModelLoaderImpl;
struct QXApproxModelImpl;

/* A new loader (status 0, empty text), or NULL when memory runs out. */
QX_API QXModelLoaderImpl* QXApproxModelLoaderNew(void);
/* Destroys the loader; 0 for NULL. */
QX_API short QXApproxModelLoaderFree(QXModelLoaderImpl* loader);
/* Stores the status of the last load; 0 when either pointer is NULL. */
QX_API short QXApproxModelLoaderGetStatus(const QXModelLoaderImpl* loader, int32_t* status);
/* Stores the text length plus 1 in *length; copies the text and its terminating zero when
   the length given was large enough and buffer is not NULL (0 for NULL buffer then); a
   smaller length gives 1 without copying. 0 when loader or length is NULL. */
QX_API short QXApproxModelLoaderGetLastError(const QXModelLoaderImpl* loader, char* buffer, uint64_t* length);
/* Loads every section of a stored model: a new model owned by the caller, or NULL. */
QX_API struct QXApproxModelImpl* QXApproxModelLoaderLoad(QXModelLoaderImpl* loader, const void* data, uint64_t size);
/* Loads the sections of mask; a model without its model section cannot be evaluated. */
QX_API struct QXApproxModelImpl* QXApproxModelLoaderSelectiveLoad(QXModelLoaderImpl* loader, const void* data,
                                                                  uint64_t size, uint32_t mask);
/* Destroys a model; 0 with error code 10 for NULL. error may be NULL. */
QX_API short QXApproxModelFree(struct QXApproxModelImpl* model, QXErrorDescriptionImpl** error);

#ifdef __cplusplus
}
#endif

#endif
