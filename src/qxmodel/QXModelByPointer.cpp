// The by-pointer variants: every argument by address, the outcome in an error code, a
// message length and a message buffer; the variant frees its error object itself.

#include "qxmodel/QXModelData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv {
namespace k4core {
namespace qxmodel {

namespace {

// The outcome of one variant: an error object of its own checks or of the call.
class Outcome {
 public:
  // The error object belongs to the Outcome, so callers of the variants have nothing to free.
  ~Outcome() { errorFree(error_); }

  // Passed to the by-value function, which stores its error object here; a non-null *slot()
  // afterwards means that the call reported an error.
  QXModelErrorImpl** slot() { return &error_; }
  // Records a failed pointer check.
  void fail(int code, const char* message) noexcept {
    // A failed check replaces an error already held. Clearing the pointer keeps the destructor
    // from freeing the object a second time.
    errorFree(error_);
    error_ = nullptr;
    failedCheck_ = code;
    checkMessage_ = message;
  }
  bool checkFailed() const { return failedCheck_ != 0; }

  // Delivers the code and the message; succeeded is the call's own verdict.
  void deliver(bool succeeded, int* errorCode, int* messageLength, char* messageBuffer) const noexcept {
    // The first match decides: a failed check, then the non-zero code of an error object, even
    // when succeeded is true, then 1 for a call that failed without a code. Otherwise the code is
    // 0.
    int code = 0;
    if (failedCheck_)
      code = failedCheck_;
    else if (error_ && error_->code != 0)
      code = error_->code;
    else if (!succeeded)
      code = 1;
    // Each of the three output pointers may be null; what cannot be written is skipped.
    // messageLength goes both ways: the buffer's capacity on entry, the length on return.
    if (errorCode) *errorCode = code;
    if (!messageLength) return;
    if (code == 0) {
      if (messageBuffer && *messageLength > 0) messageBuffer[0] = '\0';
      *messageLength = 0;
      return;
    }
    copyMessage(failedCheck_ ? checkMessage_.c_str() : errorDescription(error_), messageLength, messageBuffer);
  }

  // A message into the caller's buffer: a truncated copy and its length, or the length + 1
  // when no buffer (or no capacity) is given.
  static void copyMessage(const char* message, int* messageLength, char* messageBuffer) noexcept {
    const size_t length = std::strlen(message);
    if (messageBuffer && *messageLength > 0) {
      // The capacity is at least 1 here, so the subtraction cannot wrap. A message of 10
      // characters in a buffer of 8 gives min(11, 8) - 1 = 7 characters, the terminator at index 7
      // and the length 7; without a buffer the length is 11, room for the terminator included.
      const size_t copied = std::min(length + 1, static_cast<size_t>(*messageLength)) - 1;
      std::memcpy(messageBuffer, message, copied);
      messageBuffer[copied] = '\0';
      *messageLength = static_cast<int>(copied);
    } else {
      *messageLength = static_cast<int>(std::min<size_t>(length + 1, INT32_MAX));
    }
  }

 private:
  QXModelErrorImpl* error_ = nullptr;
  // Zero means that no check has failed, so the codes given to fail must not be zero.
  int failedCheck_ = 0;
  // A copy and not a pointer, because description_F passes text from a local array that is gone by
  // the time deliver runs.
  std::string checkMessage_;
};

// The first two checks of every variant that takes a model variable.
bool checkModel(Outcome& outcome, QXApproxModelData** model) {
  // Both failures carry the code -1 and differ only in the message. The order matters, since the
  // second check reads through the pointer tested by the first.
  if (!model) {
    outcome.fail(-1, "NULL pointer to the pointer to model ID given");
    return false;
  }
  if (!*model) {
    outcome.fail(-1, "NULL model ID given");
    return false;
  }
  return true;
}

// The checks of the point evaluations: x, incX, the output and its increment(s).
bool checkPoint(Outcome& o, QXApproxModelData** model, const double* x, const int* incX, const double* out) {
  // The codes are the negated positions of the arguments: model -1, x -2, incX -3, output -4, with
  // increments from -5 on. The first failure ends the checks, so just one is reported.
  if (!checkModel(o, model)) return false;
  // fail returns nothing; the comma expression supplies the false.
  if (!x) return o.fail(-2, "NULL pointer to the input vector given"), false;
  if (!incX) return o.fail(-3, "NULL pointer to the distance between input vector components given"), false;
  if (!out) return o.fail(-4, "NULL pointer to the output vector given"), false;
  return true;
}

bool checkMatrix(Outcome& o, QXApproxModelData** model, const double* x, const int* incX, const double* out,
                 const int* incAlongF, const int* incAlongX) {
  if (!checkPoint(o, model, x, incX, out)) return false;
  if (!incAlongF)
    return o.fail(-5, "NULL pointer to the distance between output matrix components alone F-axis given"), false;
  if (!incAlongX)
    return o.fail(-6, "NULL pointer to the distance between output matrix components alone X-axis given"), false;
  return true;
}

// Shared by calc_F and calcAE_F, where the output increment is the fifth argument, hence their -5.
const char* const kNullIncF = "NULL pointer to the distance between output vector components given";

}  // namespace

void load_F(const char* fileName, QXApproxModelData** model, int* errorCode, int* messageLength,
            char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  if (!model) {
    // The code is -2 because model is the second argument here. fileName is not checked and goes
    // to load as it is.
    o.fail(-2, "NULL pointer to the pointer to model ID given");
  } else {
    *model = load(fileName, o.slot());
    // *model has been overwritten even when loading failed, so a model it pointed to before must
    // be released by the caller beforehand.
    ok = *model != nullptr;
  }
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

void memoryLoad_F(const void* data, const int* size, QXApproxModelData** model, int* errorCode, int* messageLength,
                  char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  // The checks run in argument order, and *size is read only once all three pointers have passed.
  if (!data)
    o.fail(-1, "NULL pointer to the model binary data given");
  else if (!size)
    o.fail(-2, "NULL pointer to size of the model binary data given");
  else if (!model)
    o.fail(-3, "NULL pointer to the pointer to model ID given");
  else {
    *model = memoryLoad(data, *size, o.slot());
    ok = *model != nullptr;
  }
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

void calc_F(QXApproxModelData** model, const double* x, const int* incX, double* f, const int* incF, int* errorCode,
            int* messageLength, char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  // The pointers are read only after their checks. If one fails, calc is not called and ok stays
  // false, but deliver still runs and reports the failed check.
  if (checkPoint(o, model, x, incX, f)) {
    if (!incF)
      o.fail(-5, kNullIncF);
    else
      ok = calc(*model, x, *incX, f, *incF, o.slot()) != 0;
  }
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

void calcAE_F(QXApproxModelData** model, const double* x, const int* incX, double* ae, const int* incAE, int* errorCode,
              int* messageLength, char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  if (checkPoint(o, model, x, incX, ae)) {
    if (!incAE)
      o.fail(-5, kNullIncF);
    else
      ok = calcAE(*model, x, *incX, ae, *incAE, o.slot()) != 0;
  }
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

void grad_F(QXApproxModelData** model, const double* x, const int* incX, double* dfdx, const int* incAlongF,
            const int* incAlongX, int* errorCode, int* messageLength, char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  // checkMatrix covers all six pointers, so nothing is left to test before they are read.
  // incAlongF comes before incAlongX both in the codes, -5 and -6, and in the call.
  if (checkMatrix(o, model, x, incX, dfdx, incAlongF, incAlongX))
    ok = grad(*model, x, *incX, dfdx, *incAlongF, *incAlongX, o.slot()) != 0;
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

void gradAE_F(QXApproxModelData** model, const double* x, const int* incX, double* daedx, const int* incAlongF,
              const int* incAlongX, int* errorCode, int* messageLength, char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  if (checkMatrix(o, model, x, incX, daedx, incAlongF, incAlongX))
    ok = gradAE(*model, x, *incX, daedx, *incAlongF, *incAlongX, o.slot()) != 0;
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

namespace {

// The queries that write one integer.
template <class Query>
void queryInt(QXApproxModelData** model, int* result, const char* nullResult, Query&& query, int* errorCode,
              int* messageLength, char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  if (checkModel(o, model)) {
    if (!result) {
      o.fail(-2, nullResult);
    } else {
      *result = query(*model, o.slot());
      // The integer itself cannot signal failure, since 0 is a valid answer of hasAE, for example.
      // Success is therefore the absence of an error object, and *result is written in either
      // case.
      ok = !*o.slot();
    }
  }
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

}  // namespace

void hasAE_F(QXApproxModelData** model, int* result, int* errorCode, int* messageLength, char* messageBuffer) noexcept {
  queryInt(model, result, "NULL pointer to integer to write AE feature indicator to given", hasAE, errorCode,
           messageLength, messageBuffer);
}

void inputSize_F(QXApproxModelData** model, int* result, int* errorCode, int* messageLength,
                 char* messageBuffer) noexcept {
  queryInt(model, result, "NULL pointer to integer to write model input size to given", inputSize, errorCode,
           messageLength, messageBuffer);
}

void outputSize_F(QXApproxModelData** model, int* result, int* errorCode, int* messageLength,
                  char* messageBuffer) noexcept {
  queryInt(model, result, "NULL pointer to integer to write model output size to given", outputSize, errorCode,
           messageLength, messageBuffer);
}

void free_F(QXApproxModelData** model, int* errorCode, int* messageLength, char* messageBuffer) noexcept {
  Outcome o;
  bool ok = false;
  // This is the free of the model API, which takes a model and returns a success flag; inside the
  // namespace its name hides the C library function.
  if (checkModel(o, model)) ok = free(*model) != 0;
  o.deliver(ok, errorCode, messageLength, messageBuffer);
}

// size and buffer serve two purposes: they receive the description on success and the error
// message on failure. Both successful ways out return early, without deliver.
void description_F(QXApproxModelData** model, int* errorCode, int* size, char* buffer) noexcept {
  // Set first because the early returns below never reach deliver, which writes the code
  // otherwise.
  if (errorCode) *errorCode = 0;
  Outcome o;
  if (checkModel(o, model)) {
    // Without size there is nowhere to report a length, so deliver writes the code alone and
    // leaves buffer untouched.
    if (!size) {
      o.fail(-3, "NULL pointer to the output buffer size variable given");
    } else {
      const char* text = description(*model, o.slot());
      if (!*o.slot()) {
        const size_t length = std::strlen(text);
        const int need = static_cast<int>(std::min<size_t>(length + 1, INT32_MAX));
        const int capacity = *size;
        // A capacity of zero or less asks for the size: the length with its terminator is written
        // and buffer is not touched, even if one is given.
        if (capacity <= 0) {
          *size = need;
          return;
        }
        if (buffer) {
          // Unlike an error message, a cut description reports the full size needed. A text of 20
          // characters with a capacity of 8 gives 7 characters and a terminator, while *size
          // becomes 21, which tells the caller that the text was cut.
          const size_t copied = std::min(need, capacity) - 1;
          std::memcpy(buffer, text, copied);
          buffer[copied] = '\0';
          *size = need;
          return;
        }
        // Reached with a positive capacity but no buffer, which counts as an error and not as a
        // request for the size.
        char message[160];
        std::snprintf(message, sizeof message,
                      "NULL pointer to the message buffer given while message buffer size is %d", capacity);
        o.fail(-4, message);
      }
    }
  }
  // Only failures get here, hence the fixed false. After the missing-buffer error, *size receives
  // the length of the error message plus one, not the size of the description.
  o.deliver(false, errorCode, size, buffer);
}

}  // namespace qxmodel
}  // namespace k4core
}  // namespace qv
