// The exported functions of qxmodel: each a frame around the work of the same name.

#include "qxmodel/QXModel.h"

#include "qxmodel/QXModelData.h"

namespace q = qv::k4core::qxmodel;

extern "C" {

// The frames neither check nor catch anything: arguments and results pass through unchanged.
// Failures therefore have to come back through the return value and error, since an exception
// leaving q::load would cross C linkage into the caller.
QX_API QXApproxModelData* QXApproxModelLoad(const char* fileName, QXModelErrorImpl** error) {
  return q::load(fileName, error);
}
// size is an int, so a caller holding a size_t length has to check its range before narrowing it.
QX_API QXApproxModelData* QXApproxModelMemoryLoad(const void* data, int size, QXModelErrorImpl** error) {
  return q::memoryLoad(data, size, error);
}
QX_API int QXApproxModelCalc(const QXApproxModelData* model, const double* x, int incX, double* f, int incF,
                             QXModelErrorImpl** error) {
  return q::calc(model, x, incX, f, incF, error);
}
QX_API int QXApproxModelCalcAE(const QXApproxModelData* model, const double* x, int incX, double* ae, int incAE,
                               QXModelErrorImpl** error) {
  return q::calcAE(model, x, incX, ae, incAE, error);
}
// incAlongF stands before incAlongX here, in the GradAE form and in both _F forms. The two share
// one type, so the compiler cannot notice a swap.
QX_API int QXApproxModelGrad(const QXApproxModelData* model, const double* x, int incX, double* dfdx, int incAlongF,
                             int incAlongX, QXModelErrorImpl** error) {
  return q::grad(model, x, incX, dfdx, incAlongF, incAlongX, error);
}
QX_API int QXApproxModelGradAE(const QXApproxModelData* model, const double* x, int incX, double* daedx, int incAlongF,
                               int incAlongX, QXModelErrorImpl** error) {
  return q::gradAE(model, x, incX, daedx, incAlongF, incAlongX, error);
}
// The answer is the return value itself, where the _F form writes it through a pointer.
QX_API int QXApproxModelHasAE(const QXApproxModelData* model, QXModelErrorImpl** error) {
  return q::hasAE(model, error);
}
QX_API int QXApproxModelInputSize(const QXApproxModelData* model, QXModelErrorImpl** error) {
  return q::inputSize(model, error);
}
QX_API int QXApproxModelOutputSize(const QXApproxModelData* model, QXModelErrorImpl** error) {
  return q::outputSize(model, error);
}
QX_API const char* QXApproxModelDescription(const QXApproxModelData* model, QXModelErrorImpl** error) {
  return q::description(model, error);
}
// The q:: qualifier matters: a bare free(model) could select the C library's free(void*), which
// accepts the same pointer. This is also the one call of this group that takes the model without
// const.
QX_API int QXApproxModelFree(QXApproxModelData* model) { return q::free(model); }
QX_API const char* QXModelErrorDescription(const QXModelErrorImpl* error) { return q::errorDescription(error); }
// An error is an object apart from the model and is released apart from it; freeing the model
// takes no error argument.
QX_API int QXModelErrorFree(QXModelErrorImpl* error) { return q::errorFree(error); }

// The _F functions return void and take every argument by pointer, for callers that pass by
// reference. The outcome goes to errorCode and the message buffer instead of a QXModelErrorImpl.
// No length comes with fileName, so its end must be found in the string itself.
QX_API void QXApproxModelLoad_F(const char* fileName, QXApproxModelData** model, int* errorCode, int* messageLength,
                                char* messageBuffer) {
  q::load_F(fileName, model, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelMemoryLoad_F(const void* data, const int* size, QXApproxModelData** model, int* errorCode,
                                      int* messageLength, char* messageBuffer) {
  q::memoryLoad_F(data, size, model, errorCode, messageLength, messageBuffer);
}
// model is the address of the caller's variable, the same type that the load call fills, so one
// variable passed by reference serves from load to free.
QX_API void QXApproxModelCalc_F(QXApproxModelData** model, const double* x, const int* incX, double* f, const int* incF,
                                int* errorCode, int* messageLength, char* messageBuffer) {
  q::calc_F(model, x, incX, f, incF, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelCalcAE_F(QXApproxModelData** model, const double* x, const int* incX, double* ae,
                                  const int* incAE, int* errorCode, int* messageLength, char* messageBuffer) {
  q::calcAE_F(model, x, incX, ae, incAE, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelGrad_F(QXApproxModelData** model, const double* x, const int* incX, double* dfdx,
                                const int* incAlongF, const int* incAlongX, int* errorCode, int* messageLength,
                                char* messageBuffer) {
  q::grad_F(model, x, incX, dfdx, incAlongF, incAlongX, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelGradAE_F(QXApproxModelData** model, const double* x, const int* incX, double* daedx,
                                  const int* incAlongF, const int* incAlongX, int* errorCode, int* messageLength,
                                  char* messageBuffer) {
  q::gradAE_F(model, x, incX, daedx, incAlongF, incAlongX, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelHasAE_F(QXApproxModelData** model, int* hasAE, int* errorCode, int* messageLength,
                                 char* messageBuffer) {
  q::hasAE_F(model, hasAE, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelInputSize_F(QXApproxModelData** model, int* inputSize, int* errorCode, int* messageLength,
                                     char* messageBuffer) {
  q::inputSize_F(model, inputSize, errorCode, messageLength, messageBuffer);
}
QX_API void QXApproxModelOutputSize_F(QXApproxModelData** model, int* outputSize, int* errorCode, int* messageLength,
                                      char* messageBuffer) {
  q::outputSize_F(model, outputSize, errorCode, messageLength, messageBuffer);
}
// The double pointer gives q::free_F access to the caller's own variable, which the plain
// QXApproxModelFree cannot reach.
QX_API void QXApproxModelFree_F(QXApproxModelData** model, int* errorCode, int* messageLength, char* messageBuffer) {
  q::free_F(model, errorCode, messageLength, messageBuffer);
}
// The argument order differs from the other _F functions: the buffer is for the description, not
// for an error message, so errorCode is the one channel for a failure. size is not const, unlike
// the one in QXApproxModelMemoryLoad_F.
QX_API void QXApproxModelDescription_F(QXApproxModelData** model, int* errorCode, int* size, char* buffer) {
  q::description_F(model, errorCode, size, buffer);
}

}  // extern "C"
