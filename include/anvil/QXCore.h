/* Core of the anvil C interface: export macro, error descriptions. */
#ifndef ANVIL_QXCORE_H
#define ANVIL_QXCORE_H

#include <stddef.h>

#if defined(__GNUC__) || defined(__clang__)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An error code and a message, owned by the caller once returned. */
typedef struct QXErrorDescriptionImpl QXErrorDescriptionImpl;

/* Creates a description holding the code and a copy of the message (null gives an empty one). */
QX_API QXErrorDescriptionImpl* QXErrorDescriptionCreate(short code, const char* message);
/* Destroys a description; 0 for a null description, else 1. */
QX_API short QXErrorDescriptionFree(QXErrorDescriptionImpl* description);
/* Stores the description's error code; 0 when either pointer is null. */
QX_API short QXErrorDescriptionGetErrorCode(const QXErrorDescriptionImpl* description, short* code);
/* Copies the message out: *size receives length + 1; copied only when buffer is given and large enough. */
QX_API short QXErrorDescriptionGetMessage(const QXErrorDescriptionImpl* description, char* buffer, size_t* size);
/* Starts the worker pool and the OpenMP threads ahead of use; 1 on success, 0 on failure. */
QX_API int QXWarmUp(void);
/* Stops the worker pool for the rest of the process; every later parallel loop runs serially. */
QX_API void QXShutDown(void);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXCORE_H */
