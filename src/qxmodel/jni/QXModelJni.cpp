// The Java binding: every native runs its work inside one handler, so that no C++
// exception reaches the virtual machine; failures become a java.lang.RuntimeException.

#include "qxmodel/jni/QXModelJni.h"

#include "anvil/QXApprox.h"
#include "anvil/QXUtils.h"
#include "qxmodel/TextEncoding.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace java {

namespace {

// A failure already pending in the virtual machine (a JNI call raised it).
struct JavaPending : std::exception {
  // Thrown to unwind the C++ frames only: throwJavaException finds the Java exception still
  // pending and leaves it, so Java sees the original one.
  const char* what() const noexcept override { return "A Java exception is pending."; }
};

// Passes UTF-16 units with an explicit length, so a zero character inside the text does not end
// it.
jstring newString(JNIEnv* env, const std::string& text) {
  const std::u16string u = qv::k4core::qxmodel::utf16FromUtf8(text);
  jstring s = env->NewString(reinterpret_cast<const jchar*>(u.data()), static_cast<jsize>(u.size()));
  if (!s) throw JavaPending();
  return s;
}

}  // namespace

// Throws a new RuntimeException with the message into the virtual machine; never throws
// itself. A pending exception is left as it is; a null message becomes a fixed text.
void throwJavaException(JNIEnv* env, const char* const message) noexcept {
  // Most JNI functions, FindClass among them, must not be called while an exception is pending.
  if (env->ExceptionCheck()) return;
  try {
    jclass cls = env->FindClass("java/lang/RuntimeException");
    // A failed lookup has raised its own Java exception, which then stands in for this one; the
    // same holds for the constructor below.
    if (!cls) return;
    jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
    if (!init) return;
    jstring text = newString(env, message ? message : "Unspecified internal error occurred.");
    auto* e = static_cast<jthrowable>(env->NewObject(cls, init, text));
    if (e) env->Throw(e);
  } catch (...) {
    // Reached when newString throws. If the virtual machine raised the failure, that exception
    // stays; if a native allocation failed, nothing is pending yet and ThrowNew raises a fixed
    // text without building a native string.
    if (!env->ExceptionCheck()) env->ThrowNew(env->FindClass("java/lang/RuntimeException"), "Internal error.");
  }
}

namespace {

// The failure value only fills the return slot: a Java exception is pending by then, so the Java
// caller gets the exception and not the value.
template <class R, class F>
R guarded(JNIEnv* env, R failure, F&& work) noexcept {
  try {
    return work();
  } catch (const std::exception& e) {
    throwJavaException(env, e.what());
  } catch (...) {
    throwJavaException(env, "Unspecified internal error occurred.");
  }
  return failure;
}

// The Java object keeps its model as a pointer in a long field. The field must hold 0 or a live
// handle obtained from cload, since the value is cast back without further checks.
QXApproxModelImpl* getModelImpl(JNIEnv* env, jobject self) {
  jclass cls = env->GetObjectClass(self);
  if (!cls) throw JavaPending();
  jfieldID field = env->GetFieldID(cls, "_cInstance", "J");
  // Released before the test, which is allowed even with an exception pending; the field ID is not
  // a reference and stays usable.
  env->DeleteLocalRef(cls);
  if (!field) throw JavaPending();
  const jlong handle = env->GetLongField(self, field);
  if (handle == 0) throw std::runtime_error("The model has not been initialized yet!");
  return reinterpret_cast<QXApproxModelImpl*>(handle);
}

// One call of the model interface with a fresh error pointer: on result 0 its message
// (or the fallback) is raised.
void checkedCall(const std::function<short(QXErrorDescriptionImpl**)>& call, const char* const fallback) {
  QXErrorDescriptionImpl* error = nullptr;
  // Any nonzero result counts as success, and the error pointer is then not looked at.
  if (call(&error)) return;
  std::string message;
  if (error) {
    size_t size = 0;
    // The first call has no buffer and asks for the size; the second fills a buffer of that size.
    QXErrorDescriptionGetMessage(error, nullptr, &size);
    if (size > 0) {
      std::vector<char> buffer(size);
      // Assigning from a char pointer stops at the first zero, so a terminator counted in size
      // does not end up in the message.
      if (QXErrorDescriptionGetMessage(error, buffer.data(), &size)) message.assign(buffer.data());
    }
    // The message has been copied by now, so the error object can go before the exception leaves.
    QXErrorDescriptionFree(error);
  }
  throw std::runtime_error(message.empty() ? std::string(fallback) : message);
}

struct Sizes {
  size_t inputs = 0;
  size_t outputs = 0;
};

// Asks the model for both sizes on each call and keeps nothing between calls; if either query
// fails, the whole call fails.
Sizes sizesOf(const QXApproxModelImpl* model) {
  Sizes s;
  checkedCall([&](QXErrorDescriptionImpl** e) { return QXApproxModelGetSizeX(model, &s.inputs, e); },
              "Failed to read model input size!");
  checkedCall([&](QXErrorDescriptionImpl** e) { return QXApproxModelGetSizeF(model, &s.outputs, e); },
              "Failed to read model output size!");
  return s;
}

// The point x of a model as a native vector (the length checked).
std::vector<double> inputPoint(JNIEnv* env, jdoubleArray x, size_t inputs) {
  if (!x) throw std::runtime_error("NULL input vector given!");
  const jsize n = env->GetArrayLength(x);
  // The length must match exactly, because the evaluation reads as many values as the model has
  // inputs and is not told the array's length.
  if (n < 0 || static_cast<size_t>(n) != inputs) throw std::runtime_error("Wrong input vector size!");
  std::vector<double> point(inputs);
  if (n > 0) env->GetDoubleArrayRegion(x, 0, n, point.data());
  // The region copy reports failure only through a pending exception, so the values count only
  // after this test.
  if (env->ExceptionCheck()) throw JavaPending();
  return point;
}

// values may be null when n is 0, as it is not read then.
jdoubleArray newDoubles(JNIEnv* env, const double* values, size_t n) {
  jdoubleArray a = env->NewDoubleArray(static_cast<jsize>(n));
  if (!a) throw JavaPending();
  if (n > 0) env->SetDoubleArrayRegion(a, 0, static_cast<jsize>(n), values);
  return a;
}

using PointCall = short (*)(const QXApproxModelImpl*, const double*, size_t, double*, size_t, QXErrorDescriptionImpl**);
using GradCall = short (*)(const QXApproxModelImpl*, const double*, size_t, double*, size_t, QXApproxGradMatrixOrder,
                           QXErrorDescriptionImpl**);

// Shared by ccalc and ccalcAE, which differ only in the function pointer and the fallback text.
// The order matters: the handle gives the sizes, and the input size is needed to check x.
jdoubleArray pointValues(JNIEnv* env, jobject self, jdoubleArray x, PointCall call, const char* fallback) {
  return guarded(env, static_cast<jdoubleArray>(nullptr), [&] {
    const QXApproxModelImpl* model = getModelImpl(env, self);
    const Sizes s = sizesOf(model);
    const std::vector<double> point = inputPoint(env, x, s.inputs);
    // Without outputs there is nothing to evaluate, and Java gets an empty array rather than null.
    if (s.outputs == 0) return newDoubles(env, nullptr, 0);
    std::vector<double> f(s.outputs);
    checkedCall([&](QXErrorDescriptionImpl** e) { return call(model, point.data(), 1, f.data(), 1, e); }, fallback);
    return newDoubles(env, f.data(), f.size());
  });
}

// Returns the gradient as an array of double[] rows, with one row per output for order 0 and one
// row per input for order 1.
jobjectArray gradientRows(JNIEnv* env, jobject self, jdoubleArray x, jint order, GradCall call, const char* fallback) {
  return guarded(env, static_cast<jobjectArray>(nullptr), [&] {
    jclass rowClass = env->FindClass("[D");
    if (!rowClass) throw JavaPending();
    const QXApproxModelImpl* model = getModelImpl(env, self);
    const Sizes s = sizesOf(model);
    const std::vector<double> point = inputPoint(env, x, s.inputs);
    // This exit comes before the test of order, so a model without outputs gives an empty array
    // for any order.
    if (s.outputs == 0) {
      jobjectArray empty = env->NewObjectArray(0, rowClass, nullptr);
      if (!empty) throw JavaPending();
      return empty;
    }
    if (order != 0 && order != 1) throw std::runtime_error("Invalid or unsupport gradient matrix order given!");
    // With 2 outputs and 3 inputs, order 0 gives 2 rows of 3 values and order 1 gives 3 rows of 2.
    const size_t rows = order == 0 ? s.outputs : s.inputs;
    const size_t length = order == 0 ? s.inputs : s.outputs;
    // The row length is also passed as the row distance, so rows lie back to back and row r starts
    // at d[r * length].
    std::vector<double> d(s.outputs * s.inputs);
    checkedCall(
        [&](QXErrorDescriptionImpl** e) {
          return call(model, point.data(), 1, d.data(), length, static_cast<QXApproxGradMatrixOrder>(order), e);
        },
        fallback);
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(rows), rowClass, nullptr);
    if (!result) throw JavaPending();
    for (size_t r = 0; r < rows; ++r) {
      jdoubleArray row = newDoubles(env, d.data() + r * length, length);
      env->SetObjectArrayElement(result, static_cast<jsize>(r), row);
      // The outer array now keeps the row alive. Dropping the local reference in each round stops
      // a gradient with many rows from filling the local reference table.
      env->DeleteLocalRef(row);
      // Tested in each round, because the next round must not create an array while a failed store
      // is pending.
      if (env->ExceptionCheck()) throw JavaPending();
    }
    return result;
  });
}

}  // namespace
}  // namespace java
}  // namespace k4core
}  // namespace qv

namespace j = qv::k4core::java;

extern "C" {

// Returns the model pointer as a long that Java owns and must give to crelease once. Each failure
// returns 0 with an exception pending.
QX_API jlong JNICALL Java_net_quorvel_qxmodel_QXApproxModel_cload(JNIEnv* env, jclass, jbyteArray data) {
  return j::guarded(env, static_cast<jlong>(0), [&]() -> jlong {
    struct Loader {
      QXModelLoaderImpl* p = QXApproxModelLoaderNew();
      // Frees the loader on every way out, the throws included.
      ~Loader() { QXApproxModelLoaderFree(p); }
    } loader;
    if (!loader.p) throw std::runtime_error("Failed to create model loader!");
    if (!data) throw std::runtime_error("NULL model data given!");
    const jsize n = env->GetArrayLength(data);
    if (n <= 0) throw std::runtime_error("Empty model data given!");
    // The loader works on a native copy, so the Java array is not pinned during the load.
    std::vector<jbyte> bytes(static_cast<size_t>(n));
    env->GetByteArrayRegion(data, 0, n, bytes.data());
    if (env->ExceptionCheck()) throw j::JavaPending();
    QXApproxModelImpl* model = QXApproxModelLoaderLoad(loader.p, bytes.data(), static_cast<uint64_t>(n));
    // Starts as a failure, so a status call that writes nothing does not pass for success.
    int32_t status = 1;
    QXApproxModelLoaderGetStatus(loader.p, &status);
    if (model && status == 0) return reinterpret_cast<jlong>(model);
    // A model that comes with a nonzero status is not handed out, so it has to be freed here.
    if (model) QXApproxModelFree(model, nullptr);
    uint64_t size = 0;
    std::string message;
    QXApproxModelLoaderGetLastError(loader.p, nullptr, &size);
    if (size > 0) {
      std::vector<char> text(static_cast<size_t>(size));
      if (QXApproxModelLoaderGetLastError(loader.p, text.data(), &size)) message.assign(text.data());
    }
    // The exception holds its own copy of the text, which therefore survives the release of the
    // loader during unwinding.
    throw std::runtime_error(message.empty() ? "Failed to load model (no particular reasons given)!" : message);
  });
}

// Passes on the result of the release and raises no Java exception. The Java object's field is not
// cleared here, so the caller must not use the handle again.
QX_API jint JNICALL Java_net_quorvel_qxmodel_QXApproxModel_crelease(JNIEnv*, jclass, jlong handle) {
  return QXApproxModelFree(reinterpret_cast<QXApproxModelImpl*>(handle), nullptr);
}

QX_API jdoubleArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalc(JNIEnv* env, jobject self, jdoubleArray x) {
  return j::pointValues(env, self, x, &QXApproxModelCalcF, "Failed to evaluate model!");
}

QX_API jdoubleArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalcAE(JNIEnv* env, jobject self, jdoubleArray x) {
  return j::pointValues(env, self, x, &QXApproxModelCalcAE, "Failed to estimate model accuracy!");
}

// An order other than 0 or 1 is refused in gradientRows before it is cast to the enum.
QX_API jobjectArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalcGrad(JNIEnv* env, jobject self, jdoubleArray x,
                                                                             jint order) {
  return j::gradientRows(env, self, x, order, &QXApproxModelCalcGrad, "Failed to evaluate model gradient!");
}

QX_API jobjectArray JNICALL Java_net_quorvel_qxmodel_QXApproxModel_ccalcGradAE(JNIEnv* env, jobject self,
                                                                               jdoubleArray x, jint order) {
  return j::gradientRows(env, self, x, order, &QXApproxModelCalcAEGrad,
                         "Failed to evaluate gradient of model accuracy estimation!");
}

QX_API jstring JNICALL Java_net_quorvel_qxmodel_QXApproxModel_cdescription(JNIEnv* env, jobject self) {
  return j::guarded(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    const QXApproxModelImpl* model = j::getModelImpl(env, self);
    size_t size = 0;
    const char* fallback = "Failed to read model description!";
    j::checkedCall([&](QXErrorDescriptionImpl** e) { return QXApproxModelGetInfo(model, nullptr, &size, e); },
                   fallback);
    // No description is not an error: Java gets null with no exception pending.
    if (size == 0) return nullptr;
    std::vector<char> text(size);
    j::checkedCall([&](QXErrorDescriptionImpl** e) { return QXApproxModelGetInfo(model, text.data(), &size, e); },
                   fallback);
    return j::newString(env, std::string(text.data()));
  });
}

// False also comes back after a failure, but then with an exception pending.
QX_API jboolean JNICALL Java_net_quorvel_qxmodel_QXApproxModel_chasAE(JNIEnv* env, jobject self) {
  return j::guarded(env, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
    const QXApproxModelImpl* model = j::getModelImpl(env, self);
    short answer = 0;
    j::checkedCall(
        [&](QXErrorDescriptionImpl** e) {
          return QXApproxModelHasFeature(model, static_cast<QXApproxModelFeature>(0), &answer, e);
        },
        "Failed to read model AE availability!");
    return answer != 0 ? JNI_TRUE : JNI_FALSE;
  });
}

// sizesOf reads both sizes, so a failure to read the output size fails this call as well.
QX_API jint JNICALL Java_net_quorvel_qxmodel_QXApproxModel_cinputSize(JNIEnv* env, jobject self) {
  return j::guarded(env, static_cast<jint>(0),
                    [&] { return static_cast<jint>(j::sizesOf(j::getModelImpl(env, self)).inputs); });
}

QX_API jint JNICALL Java_net_quorvel_qxmodel_QXApproxModel_coutputSize(JNIEnv* env, jobject self) {
  return j::guarded(env, static_cast<jint>(0),
                    [&] { return static_cast<jint>(j::sizesOf(j::getModelImpl(env, self)).outputs); });
}

// Does not use guarded, which would forward the text of the exception: here every failure ends in
// the same message, unless a Java exception is already pending.
QX_API jstring JNICALL Java_net_quorvel_qxmodel_Version_cgetVersionString(JNIEnv* env, jclass) {
  try {
    size_t size = 0;
    if (!QXUtilsGetVersion(nullptr, &size)) throw std::runtime_error("");
    // Unlike cdescription, a size of 0 gives an empty Java string rather than null.
    if (size == 0) return j::newString(env, std::string());
    std::vector<char> text(size);
    if (!QXUtilsGetVersion(text.data(), &size)) throw std::runtime_error("");
    return j::newString(env, std::string(text.data()));
  } catch (...) {
    j::throwJavaException(env, "Failed to read version string!");
  }
  return nullptr;
}

}  // extern "C"
