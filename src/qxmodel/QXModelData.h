#pragma once
// The model handle and the error object of the evaluation library, and the work behind
// its exported functions: each exported function is a one-line frame around the function
// of the same name here. Loading and evaluation are those of the approximation model
// object; this layer adds the library's argument codes, its error object and the cached
// sizes and description.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "qxmodel/QXModel.h"

#include <memory>
#include <string>

struct QXApproxModelData {
  QXApproxModelImpl model;  // first: the handle serves where the model object is expected
  std::string description;
  int inputSize = 0;
  int outputSize = 0;
};

struct QXModelErrorImpl {
  std::string message;
  int code = 0;
};

namespace qv {
namespace k4core {
namespace qxmodel {

// Sections read by the loads: the model and its information text.
constexpr uint32_t kLoadedSections = SectionModel | SectionInfo;

// The throwing core of the memory load (the readers' tests call it): a handle of the
// model in size bytes, with its properties cached.
std::unique_ptr<QXApproxModelData> loadModelData(const void* data, uint64_t size);
void cacheProperties(QXApproxModelData& data);

QXApproxModelData* load(const char* fileName, QXModelErrorImpl** error) noexcept;
QXApproxModelData* memoryLoad(const void* data, int size, QXModelErrorImpl** error) noexcept;
int calc(const QXApproxModelData* model, const double* x, int incX, double* f, int incF,
         QXModelErrorImpl** error) noexcept;
int calcAE(const QXApproxModelData* model, const double* x, int incX, double* ae, int incAE,
           QXModelErrorImpl** error) noexcept;
int grad(const QXApproxModelData* model, const double* x, int incX, double* dfdx, int incAlongF, int incAlongX,
         QXModelErrorImpl** error) noexcept;
int gradAE(const QXApproxModelData* model, const double* x, int incX, double* daedx, int incAlongF, int incAlongX,
           QXModelErrorImpl** error) noexcept;
int hasAE(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept;
int inputSize(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept;
int outputSize(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept;
const char* description(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept;
int free(QXApproxModelData* model) noexcept;
const char* errorDescription(const QXModelErrorImpl* error) noexcept;
int errorFree(QXModelErrorImpl* error) noexcept;

// The by-pointer variants.
void load_F(const char* fileName, QXApproxModelData** model, int* errorCode, int* messageLength,
            char* messageBuffer) noexcept;
void memoryLoad_F(const void* data, const int* size, QXApproxModelData** model, int* errorCode, int* messageLength,
                  char* messageBuffer) noexcept;
void calc_F(QXApproxModelData** model, const double* x, const int* incX, double* f, const int* incF, int* errorCode,
            int* messageLength, char* messageBuffer) noexcept;
void calcAE_F(QXApproxModelData** model, const double* x, const int* incX, double* ae, const int* incAE, int* errorCode,
              int* messageLength, char* messageBuffer) noexcept;
void grad_F(QXApproxModelData** model, const double* x, const int* incX, double* dfdx, const int* incAlongF,
            const int* incAlongX, int* errorCode, int* messageLength, char* messageBuffer) noexcept;
void gradAE_F(QXApproxModelData** model, const double* x, const int* incX, double* daedx, const int* incAlongF,
              const int* incAlongX, int* errorCode, int* messageLength, char* messageBuffer) noexcept;
void hasAE_F(QXApproxModelData** model, int* hasAE, int* errorCode, int* messageLength, char* messageBuffer) noexcept;
void inputSize_F(QXApproxModelData** model, int* inputSize, int* errorCode, int* messageLength,
                 char* messageBuffer) noexcept;
void outputSize_F(QXApproxModelData** model, int* outputSize, int* errorCode, int* messageLength,
                  char* messageBuffer) noexcept;
void free_F(QXApproxModelData** model, int* errorCode, int* messageLength, char* messageBuffer) noexcept;
void description_F(QXApproxModelData** model, int* errorCode, int* size, char* buffer) noexcept;

}  // namespace qxmodel
}  // namespace k4core
}  // namespace qv
