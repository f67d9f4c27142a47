/* Core of the anvil C interface: export macro, error descriptions. */
#ifndef ANVIL_QXCORE_H
#define ANVIL_QXCORE_H

#include <stddef.h>

/* The mark of the exported functions; a program may define it itself before including
   the headers (for instance empty). */
#ifndef QX_API
#if defined(__GNUC__) || defined(__clang__)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An error code and a message. A function that fails stores a new description in the
   caller's error out-parameter; the caller owns it and frees it with
   QXErrorDescriptionFree. Codes: 3 invalid data, problem, stream or model file; 4 NaN or
   infinite data; 5 other library failure ("Internal error." or "Internal error: " and the
   cause); 6 wrong option; 7 interrupted (by the caller's watcher or a failing callback);
   10 wrong argument or wrong usage; 12 out of memory; 13 not implemented or not supported;
   14 inapplicable technique. A description is never changed after it was made: any number
   of threads may read one at the same time. */
typedef struct QXErrorDescriptionImpl QXErrorDescriptionImpl;

/* Creates a description holding the code and a copy of the message (NULL gives an empty
   one); the caller frees it. NULL when memory runs out. */
QX_API QXErrorDescriptionImpl* QXErrorDescriptionCreate(short code, const char* message);
/* Destroys a description; 0 for NULL, else 1. */
QX_API short QXErrorDescriptionFree(QXErrorDescriptionImpl* description);
/* Stores the description's error code in *code; 0 when either pointer is NULL, else 1. */
QX_API short QXErrorDescriptionGetErrorCode(const QXErrorDescriptionImpl* description, short* code);
/* Copies the message out. *size holds the capacity of buffer in bytes on entry and
   receives the message length plus one. A smaller capacity copies nothing and returns 1
   (the size query); with enough capacity the message and its terminating zero are copied
   (1), or 0 when buffer is NULL. 0 when description or size is NULL. */
QX_API short QXErrorDescriptionGetMessage(const QXErrorDescriptionImpl* description, char* buffer, size_t* size);
/* Starts the worker pool and the OpenMP threads ahead of use; 1 on success, 0 on failure
   (a later call tries again). May be called from any thread, at any time. */
QX_API int QXWarmUp(void);
/* Stops the worker pool for the rest of the process; every later parallel loop runs
   serially on its calling thread. May be called from any thread at any time: work already
   handed to the workers is finished first. */
QX_API void QXShutDown(void);

#ifdef __cplusplus
}
#endif

#endif /* ANVIL_QXCORE_H */
