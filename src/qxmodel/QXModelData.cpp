/*
 * Puts a noexcept boundary around loading, evaluating, querying and releasing a model. The two
 * loads run through loading and the calls on a handle through withModel; both turn exceptions into
 * a failure result plus an error object. Every load ends in cacheProperties, because the later
 * calls take vector lengths and matrix dimensions from the cached ints. Negative increments, and
 * gradient layouts the model cannot write directly, pass through temporary contiguous storage.
 * Handles and error objects belong to the caller until free and errorFree.
 */
#include "qxmodel/QXModelData.h"

#include "core/PortableComPtr.h"
#include "qxmodel/runtime/QXErrors.h"
#include "qxmodel/runtime/QXFile.h"

#include <climits>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace qv {
namespace k4core {
namespace qxmodel {

namespace {

const char* const kNullModel = "NULL pointer to the approximation model given.";
const char* const kUnspecified = "Unspecified internal error occurred.";
const char* const kNoAccuracyEvaluation = "This model does not support accuracy evaluation.";

// A new error object in *error (null when it cannot be made).
void setError(QXModelErrorImpl** error, const char* message, int code) noexcept {
  // A caller that passes no error pointer learns of a failure from the return value alone.
  if (!error) return;
  *error = nullptr;
  try {
    // The unique_ptr holds the object while the message is copied: if that allocation throws, the
    // object is freed and *error stays null.
    std::unique_ptr<QXModelErrorImpl> e(new QXModelErrorImpl);
    e->message = message ? message : kUnspecified;
    e->code = code;
    *error = e.release();
  } catch (...) {
    *error = nullptr;
  }
}

// A failure of the work itself: code 1 with the text of the exception.
struct WorkFailure : std::exception {
  // Keeps the pointer, not a copy, so the text must still exist when the catch block reads it: a
  // literal or static storage.
  explicit WorkFailure(const char* text) : text(text) {}
  const char* what() const noexcept override { return text; }
  const char* text;
};

// Runs work with a model handle: the null handle check, *error cleared at entry, every
// exception turned into code 1.
template <class R, class F>
R withModel(const QXApproxModelData* model, QXModelErrorImpl** error, R failure, F&& work) noexcept {
  // Argument errors carry negative codes, which keeps them apart from code 1 for failed work.
  if (!model) {
    setError(error, kNullModel, -1);
    return failure;
  }
  // An error object left from an earlier call is overwritten here, not freed, so the caller must
  // release it first.
  if (error) *error = nullptr;
  try {
    return work(*model);
  } catch (const std::exception& e) {
    setError(error, e.what() ? e.what() : kUnspecified, 1);
  } catch (...) {
    setError(error, kUnspecified, 1);
  }
  return failure;
}

}  // namespace

// Caches the sizes and the description of a freshly loaded model; dimensions beyond the
// int sizes of this interface are refused.
void cacheProperties(QXApproxModelData& data) {
  // Both sizes are compared as 64-bit values before anything is stored: 2147483648 would no longer
  // fit an int, and a refused model leaves the cached fields as they were.
  const uint64_t nx = data.model.getSizeX(), nf = data.model.getSizeF();
  if (nx > static_cast<uint64_t>(INT_MAX) || nf > static_cast<uint64_t>(INT_MAX))
    throw std::length_error("The model's dimensions exceed what this library can evaluate.");
  data.description = data.model.info;
  data.inputSize = static_cast<int>(nx);
  data.outputSize = static_cast<int>(nf);
}

// The unique_ptr owns the handle through both steps, so a throw from the load or from the size
// check frees it.
std::unique_ptr<QXApproxModelData> loadModelData(const void* data, uint64_t size) {
  std::unique_ptr<QXApproxModelData> handle(new QXApproxModelData);
  handle->model.load(data, size, kLoadedSections, QXApproxModelImpl::LoadExtent::WholeModel);
  cacheProperties(*handle);
  return handle;
}

namespace {

// Runs a load: the new handle, or null with error {text, 1}.
template <class F>
QXApproxModelData* loading(QXModelErrorImpl** error, F&& make) noexcept {
  try {
    // Ownership leaves the unique_ptr here; the caller hands the pointer back through free.
    return make().release();
  } catch (const std::exception& e) {
    setError(error, e.what() ? e.what() : kUnspecified, 1);
  } catch (...) {
    setError(error, kUnspecified, 1);
  }
  return nullptr;
}

// Vectors with a negative increment are gathered into (scattered from) contiguous
// storage, so that the model code only ever sees non-negative strides.
const double* gathered(const double* x, int incX, int64_t n, std::vector<double>& storage) {
  // The result may point into storage, so storage has to live as long as the pointer is used.
  if (incX >= 0) return x;
  storage.resize(static_cast<size_t>(n));
  // x addresses element 0 and a negative increment walks down from it: incX = -2 with n = 3 reads
  // x[0], x[-2], x[-4]. This differs from the BLAS convention, which starts at the far end. The
  // 64-bit product cannot overflow as an int product could.
  for (int64_t j = 0; j < n; ++j) storage[static_cast<size_t>(j)] = x[j * static_cast<int64_t>(incX)];
  return storage.data();
}

// The counterpart of gathered for results: evaluate receives a target and a non-negative step,
// either the caller's own or those of a temporary.
template <class Evaluate>
void intoVector(double* f, int incF, int64_t n, Evaluate&& evaluate) {
  if (incF >= 0) {
    evaluate(f, static_cast<uint64_t>(incF));
    return;
  }
  std::vector<double> out(static_cast<size_t>(n));
  // The copy back starts only after evaluate has returned, so with a negative incF an exception
  // leaves f untouched. For incF = -1 and n = 3 the results go to f[0], f[-1], f[-2].
  evaluate(out.data(), 1);
  for (int64_t i = 0; i < n; ++i) f[i * static_cast<int64_t>(incF)] = out[static_cast<size_t>(i)];
}

// Fills a strided gradient matrix through a model gradient of (x, incX, d, ld, order).
template <class Gradient>
void intoMatrix(const QXApproxModelData& m, double* d, int incAlongF, int incAlongX, Gradient&& gradient) {
  // Checked up front because the last branch writes through d itself after the gradient has been
  // computed.
  if (!d) throw WorkFailure("NULL pointer is given.");
  // The derivative of output i by input j belongs at d[i * incAlongF + j * incAlongX]. With a step
  // of 1 along the inputs that is one row per output, and incAlongF serves as the row distance.
  // When both steps are 1 this branch wins.
  if (incAlongX == 1 && incAlongF >= 0) {
    gradient(d, static_cast<uint64_t>(incAlongF), static_cast<int32_t>(GradMatrixFMajor));
  } else if (incAlongF == 1 && incAlongX >= 0) {
    gradient(d, static_cast<uint64_t>(incAlongX), static_cast<int32_t>(GradMatrixXMajor));
  } else {
    // Other steps, negative ones included, go through a dense matrix of nf rows of nx values. With
    // nf = 2, nx = 3, incAlongF = 10 and incAlongX = 2, the entry i = 1, j = 2 moves from t[5] to
    // d[14].
    const int64_t nf = m.outputSize, nx = m.inputSize;
    std::vector<double> t(static_cast<size_t>(nf * nx));
    gradient(t.data(), static_cast<uint64_t>(nx), static_cast<int32_t>(GradMatrixFMajor));
    for (int64_t i = 0; i < nf; ++i)
      for (int64_t j = 0; j < nx; ++j)
        d[i * static_cast<int64_t>(incAlongF) + j * static_cast<int64_t>(incAlongX)] =
            t[static_cast<size_t>(i * nx + j)];
  }
}

// Tests the same feature that hasAE reports, so calcAE and gradAE fail with code 1 where hasAE
// answers 0.
void requireAccuracyEvaluation(const QXApproxModelData& m) {
  if (!m.model.hasFeature(FeatureAccuracyEvaluation)) throw WorkFailure(kNoAccuracyEvaluation);
}

}  // namespace

QXApproxModelData* load(const char* fileName, QXModelErrorImpl** error) noexcept {
  if (!fileName) {
    setError(error, "NULL pointer to the model file name given.", -1);
    return nullptr;
  }
  if (error) *error = nullptr;
  vex::qx::IFile* opened = nullptr;
  const int code = vex::qx::qxfile::openFile(fileName, "rb", &opened);
  if (code != 0 || !opened) {
    // setError copies the text before the code is released, so the message does not depend on what
    // the release does.
    setError(error, vex::qx::qxerrors::errorText(code), 1);
    vex::qx::qxerrors::releaseError(code);
    return nullptr;
  }
  vex::qx::PortableComPtr<vex::qx::IFile> file;
  file.attach(opened);
  return loading(error, [&] {
    // The reader counts in int: a larger file is refused before reading.
    uint64_t end = 0, start = 0;
    // Origin 2 is the end of the file, so the position read next is its size. If either call
    // fails, the size check is skipped and the load goes ahead.
    if (file.get()->seek(0, 2) == 0 && file.get()->getPosition(&end) == 0 && end > static_cast<uint64_t>(INT_MAX)) {
      // WorkFailure keeps only a pointer, and loading reads it after this block has been left, so
      // the buffer must outlive the block; one per thread keeps parallel loads apart. A long file
      // name is cut to fit.
      static thread_local char message[1200];
      std::snprintf(message, sizeof message, "The model file \"%s\" is too large to read: %llu bytes (at most %d).",
                    fileName, static_cast<unsigned long long>(end), INT_MAX);
      throw WorkFailure(message);
    }
    // The size probe left the position at the end; reading has to begin at 0.
    file.get()->setPosition(&start);
    std::unique_ptr<QXApproxModelData> handle(new QXApproxModelData);
    handle->model.load(file.get(), kLoadedSections, QXApproxModelImpl::LoadExtent::WholeModel);
    cacheProperties(*handle);
    return handle;
  });
}

QXApproxModelData* memoryLoad(const void* data, int size, QXModelErrorImpl** error) noexcept {
  if (!data) {
    setError(error, "NULL pointer to the model binary data given.", -1);
    return nullptr;
  }
  if (size <= 0) {
    // The size as given: 0, or the negative count a caller passed.
    char message[64];
    // A local buffer is enough here, since setError copies the text before this block ends.
    std::snprintf(message, sizeof message, "The model binary data size is %d.", size);
    setError(error, message, -2);
    return nullptr;
  }
  // Unlike withModel, loading does not clear *error, so each load does it before starting.
  if (error) *error = nullptr;
  return loading(error, [&] { return loadModelData(data, static_cast<uint64_t>(size)); });
}

// Returns 1 on success and 0 on failure. A null x is passed on to the model as null, whereas grad
// refuses it itself.
int calc(const QXApproxModelData* model, const double* x, int incX, double* f, int incF,
         QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0, [&](const QXApproxModelData& m) {
    std::vector<double> xs;
    const double* xp = x ? gathered(x, incX, m.inputSize, xs) : nullptr;
    // Gathered values lie next to each other, so the model gets step 1 in place of a negative
    // incX.
    const uint64_t ix = incX >= 0 ? static_cast<uint64_t>(incX) : 1;
    // The lambda tests f, not out: with a negative incF, out is the temporary and would hide a
    // null f from the model.
    intoVector(f, incF, m.outputSize,
               [&](double* out, uint64_t inc) { m.model.calcF(xp, ix, f ? out : nullptr, inc); });
    return 1;
  });
}

int calcAE(const QXApproxModelData* model, const double* x, int incX, double* ae, int incAE,
           QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0, [&](const QXApproxModelData& m) {
    // Comes first, so a model without this feature reports that, whatever the vectors are.
    requireAccuracyEvaluation(m);
    std::vector<double> xs;
    const double* xp = x ? gathered(x, incX, m.inputSize, xs) : nullptr;
    const uint64_t ix = incX >= 0 ? static_cast<uint64_t>(incX) : 1;
    intoVector(ae, incAE, m.outputSize,
               [&](double* out, uint64_t inc) { m.model.calcAE(xp, ix, ae ? out : nullptr, inc); });
    return 1;
  });
}

int grad(const QXApproxModelData* model, const double* x, int incX, double* dfdx, int incAlongF, int incAlongX,
         QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0, [&](const QXApproxModelData& m) {
    std::vector<double> xs;
    const double* xp = x ? gathered(x, incX, m.inputSize, xs) : nullptr;
    const uint64_t ix = incX >= 0 ? static_cast<uint64_t>(incX) : 1;
    // Reported as failed work with code 1, not as an argument error with a negative code.
    if (!xp) throw WorkFailure("NULL pointer is given.");
    intoMatrix(m, dfdx, incAlongF, incAlongX,
               [&](double* d, uint64_t ld, int32_t order) { m.model.calcGrad(xp, ix, d, ld, order); });
    return 1;
  });
}

int gradAE(const QXApproxModelData* model, const double* x, int incX, double* daedx, int incAlongF, int incAlongX,
           QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0, [&](const QXApproxModelData& m) {
    requireAccuracyEvaluation(m);
    std::vector<double> xs;
    const double* xp = x ? gathered(x, incX, m.inputSize, xs) : nullptr;
    const uint64_t ix = incX >= 0 ? static_cast<uint64_t>(incX) : 1;
    if (!xp) throw WorkFailure("NULL pointer is given.");
    intoMatrix(m, daedx, incAlongF, incAlongX,
               [&](double* d, uint64_t ld, int32_t order) { m.model.calcAEGrad(xp, ix, d, ld, order); });
    return 1;
  });
}

// A result of 0 means either no support or a failure; the error object tells them apart.
int hasAE(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0,
                   [](const QXApproxModelData& m) { return m.model.hasFeature(FeatureAccuracyEvaluation) ? 1 : 0; });
}

int inputSize(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0, [](const QXApproxModelData& m) { return m.inputSize; });
}

int outputSize(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept {
  return withModel(model, error, 0, [](const QXApproxModelData& m) { return m.outputSize; });
}

// The text lives inside the handle and is valid until free. A failure returns a non-null text too,
// so error has to be consulted.
const char* description(const QXApproxModelData* model, QXModelErrorImpl** error) noexcept {
  return withModel(model, error, "", [](const QXApproxModelData& m) { return m.description.c_str(); });
}

int free(QXApproxModelData* model) noexcept {
  if (!model) return 0;
  delete model;
  return 1;
}

// The pointer refers to the error object's own string and ends with errorFree.
const char* errorDescription(const QXModelErrorImpl* error) noexcept {
  if (!error) return "Invalid QXModelErrorDescription() usage: NULL pointer to the error description object given.";
  return error->message.c_str();
}

// Null is accepted and gives 0, so a caller may pass its error pointer on without testing it.
int errorFree(QXModelErrorImpl* error) noexcept {
  if (!error) return 0;
  delete error;
  return 1;
}

}  // namespace qxmodel
}  // namespace k4core
}  // namespace qv
