/* qxmodel: loads an approximation model saved by anvil (from a file or from memory) and
   evaluates its outputs, their gradient, the accuracy evaluation and its gradient at
   single points. Needs nothing of anvil at run time. This header cannot be included
   together with anvil's headers (anvil/QXApprox.h, QXDF.h, QXDR.h), which declare some of
   these functions otherwise: a program links only one of anvil and qxmodel.

   Conventions. Functions that can fail take an error out-parameter last (it may be NULL):
   it is set to NULL at entry and, on failure, to a new error object that the caller reads
   with QXModelErrorDescription and frees with QXModelErrorFree. Codes: -1 a NULL model
   handle, file name or data pointer; -2 a model data size of 0 or less (the message
   gives the size); 1 any failure of the work itself. Increments count elements and may be
   zero or negative: element i of a vector with increment inc is v[i * inc], and only the
   elements so named are read or written. A handle is never changed after loading: any
   number of threads may evaluate one handle at the same time. Handles and error objects are unrelated to anvil's.
   Results equal anvil's bit for bit: the accuracy evaluation of an output is its
   predictive standard deviation at x, in the output's units; inputs are not checked, so a
   NaN input gives NaN results (an infinite one the value far from the data with NaN
   accuracy evaluation and gradients) with success, except where the model does not depend
   on that input.

   The variants whose names end in _F take every argument by pointer, return nothing and
   report through three trailing parameters: *errorCode (0 on success), *messageLength
   (capacity in; out: the characters copied, or the message length + 1 when no buffer was
   given; 0 on success) and messageBuffer (a truncated message is still terminated). They
   check their pointers first, in the order of the parameters, and report the first NULL
   one by its own code and message; the call's own codes (-1, -2, 1 above) follow:
     -1  the model variable NULL or holding NULL (every variant taking one); a NULL file
         name (Load_F) or data pointer (MemoryLoad_F);
     -2  x (Calc_F, CalcAE_F, Grad_F, GradAE_F); the result variable (HasAE_F,
         InputSize_F, OutputSize_F); the model variable (Load_F); size, or a *size of 0
         or less (MemoryLoad_F);
     -3  incX (the four evaluations); the model variable (MemoryLoad_F); size
         (Description_F: no message then, as the buffer's capacity is unknown);
     -4  the output f, ae, dfdx or daedx (the four evaluations); buffer NULL with
         *size > 0 (Description_F);
     -5  incF or incAE (Calc_F, CalcAE_F); incAlongF (Grad_F, GradAE_F);
     -6  incAlongX (Grad_F, GradAE_F);
      1  any failure of the work itself. */
#ifndef QXMODEL_QXMODEL_H
#define QXMODEL_QXMODEL_H

#ifndef QX_API
#if defined(__GNUC__)
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A loaded model (opaque). */
typedef struct QXApproxModelData QXApproxModelData;
/* An error object: a message and a code (opaque). */
typedef struct QXModelErrorImpl QXModelErrorImpl;

/* Loads the model file fileName; the new handle, or NULL. A file cut short (it ends before
   the end of the model data) or without its model data is refused with code 1, as any
   damaged file; so is a path that is not a regular file (a directory, a named pipe, a
   device: "... Not a regular file (a named pipe)."), which is never read or waited for. */
QX_API QXApproxModelData* QXApproxModelLoad(const char* fileName, QXModelErrorImpl** error);
/* Loads a model from size bytes at data; the new handle, or NULL. Bytes cut short or
   without their model data are refused as such a file is. */
QX_API QXApproxModelData* QXApproxModelMemoryLoad(const void* data, int size, QXModelErrorImpl** error);
/* Outputs at x: output i to f[i * incF]; 1 on success, 0 on failure. */
QX_API int QXApproxModelCalc(const QXApproxModelData* model, const double* x, int incX, double* f, int incF,
                             QXModelErrorImpl** error);
/* Accuracy evaluation at x, one value per output; 1 or 0. */
QX_API int QXApproxModelCalcAE(const QXApproxModelData* model, const double* x, int incX, double* ae, int incAE,
                               QXModelErrorImpl** error);
/* Gradient at x: d f_i / d x_j to dfdx[i * incAlongF + j * incAlongX]; 1 or 0. */
QX_API int QXApproxModelGrad(const QXApproxModelData* model, const double* x, int incX, double* dfdx, int incAlongF,
                             int incAlongX, QXModelErrorImpl** error);
/* Gradient of the accuracy evaluation at x, laid out as in QXApproxModelGrad; 1 or 0. */
QX_API int QXApproxModelGradAE(const QXApproxModelData* model, const double* x, int incX, double* daedx, int incAlongF,
                               int incAlongX, QXModelErrorImpl** error);
/* 1 when the model has accuracy evaluation, else 0 (also on failure). */
QX_API int QXApproxModelHasAE(const QXApproxModelData* model, QXModelErrorImpl** error);
/* The input dimension, 0 on failure. */
QX_API int QXApproxModelInputSize(const QXApproxModelData* model, QXModelErrorImpl** error);
/* The output dimension, 0 on failure. */
QX_API int QXApproxModelOutputSize(const QXApproxModelData* model, QXModelErrorImpl** error);
/* The model's information text (JSON), valid until QXApproxModelFree; "" on failure. */
QX_API const char* QXApproxModelDescription(const QXApproxModelData* model, QXModelErrorImpl** error);
/* Frees a handle: 1, or 0 for NULL. */
QX_API int QXApproxModelFree(QXApproxModelData* model);
/* The message of an error object, valid until QXModelErrorFree; a fixed text for NULL. */
QX_API const char* QXModelErrorDescription(const QXModelErrorImpl* error);
/* Frees an error object: 1, or 0 for NULL. */
QX_API int QXModelErrorFree(QXModelErrorImpl* error);

/* By-pointer variants (see the conventions above). */
QX_API void QXApproxModelLoad_F(const char* fileName, QXApproxModelData** model, int* errorCode, int* messageLength,
                                char* messageBuffer);
QX_API void QXApproxModelMemoryLoad_F(const void* data, const int* size, QXApproxModelData** model, int* errorCode,
                                      int* messageLength, char* messageBuffer);
QX_API void QXApproxModelCalc_F(QXApproxModelData** model, const double* x, const int* incX, double* f, const int* incF,
                                int* errorCode, int* messageLength, char* messageBuffer);
QX_API void QXApproxModelCalcAE_F(QXApproxModelData** model, const double* x, const int* incX, double* ae,
                                  const int* incAE, int* errorCode, int* messageLength, char* messageBuffer);
QX_API void QXApproxModelGrad_F(QXApproxModelData** model, const double* x, const int* incX, double* dfdx,
                                const int* incAlongF, const int* incAlongX, int* errorCode, int* messageLength,
                                char* messageBuffer);
QX_API void QXApproxModelGradAE_F(QXApproxModelData** model, const double* x, const int* incX, double* daedx,
                                  const int* incAlongF, const int* incAlongX, int* errorCode, int* messageLength,
                                  char* messageBuffer);
QX_API void QXApproxModelHasAE_F(QXApproxModelData** model, int* hasAE, int* errorCode, int* messageLength,
                                 char* messageBuffer);
QX_API void QXApproxModelInputSize_F(QXApproxModelData** model, int* inputSize, int* errorCode, int* messageLength,
                                     char* messageBuffer);
QX_API void QXApproxModelOutputSize_F(QXApproxModelData** model, int* outputSize, int* errorCode, int* messageLength,
                                      char* messageBuffer);
/* Frees *model; the caller's variable keeps its (now dangling) value. */
QX_API void QXApproxModelFree_F(QXApproxModelData** model, int* errorCode, int* messageLength, char* messageBuffer);
/* The description into buffer (capacity *size, truncated and terminated); *size receives
   its length + 1. An error message uses the same buffer and size. */
QX_API void QXApproxModelDescription_F(QXApproxModelData** model, int* errorCode, int* size, char* buffer);

#ifdef __cplusplus
}
#endif

#endif
