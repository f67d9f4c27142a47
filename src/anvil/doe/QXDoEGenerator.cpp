// The generator and sample functions of the C interface.

#include <cstring>

#include "anvil/QXDoE.h"
#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/doe/DoEFrame.h"
#include "anvil/doe/Generator.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

using namespace qv::k4core::qxdoe;
namespace ex = qv::toolbox::exception;
namespace qx = qv::k4core::qx;

namespace {

// Exposes generators and samples as opaque handles with plain C functions, which check pointers
// and sizes, convert raw arrays into boxes and matrices, and pass the work to the generator or
// sample object. A generator is created, configured and then asked for a batch, a sequence or an
// adaptive batch; the sample that comes back is queried, read row by row and released by the
// caller. Simple accessors answer a null handle with 0, null or a fixed status, while calls that
// take an error argument throw inside doeFrame.
const char* const kUsage = "The library cannot solve the problem given by the method requested.";

// Since it never returns, the entry points can dereference a pointer straight after testing it
// this way.
[[noreturn]] void usage(const char* message) { QV_THROW(ex::WrongUsageException(kUsage) << ex::ErrMessage(message)); }

// The most values a design holds: its 8-byte values stay below 2^63 bytes, the largest
// object an address space can hold.
constexpr uint64_t kMaxDesignValues = (uint64_t(1) << 60) - 1;

// A count that the techniques can honour: at most 2^32 - 1, or the sequence marker; and a
// design of count points of that dimension that memory could hold (a dimension beyond
// its own limit is refused with the box, before the box is built).
void checkCount(uint64_t count, uint64_t dimension) {
  // UINT64_MAX is exempt because it is the sequence marker, not a count.
  if (count != UINT64_MAX && count > 4294967295ull) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("The number of points requested (" + std::to_string(count) +
                                                            ") exceeds the largest count of 4294967295."));
  }
  // Dividing avoids overflow of count * dimension, and the zero test avoids a division by zero. As
  // count is at most 2^32 - 1 here, the limit can bite only above 2^28 dimensions: 2^29 would
  // allow 2^31 - 1 points.
  if (count != UINT64_MAX && dimension != 0 && dimension <= kMaxDimension && count > kMaxDesignValues / dimension) {
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 "The design requested (" + std::to_string(count) + " points of " + std::to_string(dimension) +
                 " variables) exceeds the largest size of " + std::to_string(kMaxDesignValues) + " values."));
  }
}

// The initial points and, when given, their responses; both empty without initial points.
void readInitialSample(uint64_t initialCount, uint64_t dimension, const double* initialX, uint64_t xRowStride,
                       uint64_t xColumnStride, uint64_t outputCount, const double* initialY, uint64_t yRowStride,
                       uint64_t yColumnStride, StridedMatrix& x, StridedMatrix& y) {
  // x and y are left as passed, so callers hand in fresh matrices. Responses given without initial
  // points are ignored.
  if (initialCount == 0) return;
  x = readSparseMatrix(initialCount, dimension, initialX, xRowStride, xColumnStride, "initial DoE (X)");
  // Responses are optional: without initialY, y stays empty and outputCount is not used here.
  if (initialY)
    y = readSparseMatrix(initialCount, outputCount, initialY, yRowStride, yColumnStride, "initial DoE response (Y)");
}

BoxDefinition boxOf(uint64_t dimension, const QXDoEBounds& b) {
  return makeBoxDefinition(dimension, b.lower, b.lowerStride, b.upper, b.upperStride);
}

// The caller's responses as a blackbox.
struct BlackboxImpl : qx::Blackbox {
  BoxDefinition bounds;
  uint64_t responses;
  // The callback and userData are kept as plain pointers, so both must stay usable for as long as
  // this blackbox can be evaluated.
  QXDoEResponseCallback callback;
  void* userData;

  uint32_t defineNumberOfFunctions() override { return static_cast<uint32_t>(responses); }
  uint32_t defineNumberOfVariables() override { return static_cast<uint32_t>(bounds.size()); }
  void defineFunctions(uint64_t count, const double* x, uint64_t ldx, double* f, uint64_t ldf) override {
    // An empty request succeeds without reaching the callback, even with null x or f.
    if (count == 0) return;
    if (!x) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("NULL pointer to the input vectors is given"));
    if (!f) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("NULL pointer to the response vectors is given"));
    // Starts at 0, so a callback that returns nonzero but never sets this flag still counts as
    // failed. Both values must be nonzero for the responses to be accepted.
    short succeeded = 0;
    const short r = callback(count, x, ldx, userData, &succeeded, f, ldf, nullptr, nullptr, 0, 0, 0);
    if (r == 0 || succeeded == 0)
      QV_THROW(ex::InterruptedException()
               << ex::ErrMessage("An unidentified error has occurred in the external black box."));
  }
  // Both arrays need room for as many values as defineNumberOfVariables reports.
  void defineVariablesBounds(double* lower, double* upper) override {
    for (size_t i = 0; i < bounds.size(); ++i) {
      lower[i] = bounds[i].first;
      upper[i] = bounds[i].second;
    }
  }
};

}  // namespace

extern "C" {

// The caller owns the generator and ends it with QXDoEGeneratorAPIFree.
QX_API QXDoEGeneratorAPI* QXDoEGeneratorAPINew(QXDoECallbackEnter callbackEnter, QXDoECallbackLeave callbackLeave) {
  return qx::catchAllFrame<QXDoEGeneratorAPI*>(nullptr,
                                               [&] { return new QXDoEGeneratorAPI(callbackEnter, callbackLeave); });
}

// A null generator gives 0. Any options manager pointer obtained from this generator is dead
// afterwards.
QX_API short QXDoEGeneratorAPIFree(QXDoEGeneratorAPI* generator) {
  if (!generator) return 0;
  delete generator;
  return 1;
}

// Hands out the address of the generator's own manager, not a copy: the caller must not free it or
// use it after the generator is freed.
QX_API short QXDoEGeneratorAPIGetOptionsManager(QXDoEGeneratorAPI* generator, QXOptionsManagerImpl** manager) {
  if (!generator || !manager) return 0;
  *manager = &generator->optionsManager;
  return 1;
}

QX_API short QXDoEGeneratorAPISetLogger(QXDoEGeneratorAPI* generator, QXDoELogCallback callback, void* userData) {
  if (!generator) return 0;
  // The assignment is passed as a lambda with the generator's mutex and busyCount, the same pair
  // that the watcher setter uses, so both replacements follow one lock and one count. The helper's
  // result goes back to the caller, who should check it.
  return qx::replaceWhenIdle(generator->mutex, generator->busyCount,
                             [&] { generator->logger = qx::hookedLogger(generator, callback, userData); });
}

QX_API short QXDoEGeneratorAPISetWatcher(QXDoEGeneratorAPI* generator, QXDoEWatcherCallback callback, void* userData) {
  if (!generator) return 0;
  return qx::replaceWhenIdle(generator->mutex, generator->busyCount,
                             [&] { generator->watcher = qx::hookedWatcher<int16_t>(generator, callback, userData); });
}

QX_API short QXDoEGeneratorAPISetValidationMode(QXDoEGeneratorAPI* generator, short mode) {
  if (!generator) return 0;
  // Any nonzero value turns validation on. The batch calls load the flag once when they start
  // generating, so a change counts for calls that have not yet reached that point.
  generator->validationMode = mode != 0;
  return 1;
}

QX_API QXDoESampleAPI* QXDoEGeneratorAPIBatch(QXDoEGeneratorAPI* generator, uint64_t count, uint64_t dimension,
                                              const QXDoEBounds* bounds, uint64_t initialCount, const double* initialX,
                                              uint64_t xRowStride, uint64_t xColumnStride, uint64_t outputCount,
                                              const double* initialY, uint64_t yRowStride, uint64_t yColumnStride,
                                              QXErrorDescriptionImpl** error) {
  return doeFrame<QXDoESampleAPI*>(error, nullptr, [&] {
    if (!generator) usage("NULL pointer to the QXDoE generator is given.");
    if (!bounds) usage("NULL pointer to the DoE bounding box is given.");
    // Runs before any array is read, so an impossible size is refused ahead of the work on the
    // initial points.
    checkCount(count, dimension);
    StridedMatrix x, y;
    readInitialSample(initialCount, dimension, initialX, xRowStride, xColumnStride, outputCount, initialY, yRowStride,
                      yColumnStride, x, y);
    // Built after the initial points are read, so when both are bad the initial points are
    // reported first.
    const BoxDefinition box = boxOf(dimension, *bounds);
    // The sample returned belongs to the caller, who ends it with QXDoESampleRelease.
    return generator->generate(count, box, x, y, generator->validationMode.load());
  });
}

QX_API QXDoESampleAPI* QXDoEGeneratorAPISequence(QXDoEGeneratorAPI* generator, uint64_t dimension,
                                                 const QXDoEBounds* bounds, QXErrorDescriptionImpl** error) {
  return doeFrame<QXDoESampleAPI*>(error, nullptr, [&] {
    if (!generator) usage("NULL pointer to the QXDoE generator is given.");
    if (!bounds) usage("NULL pointer to the DoE bounding box is given.");
    // A sequence has no count and no initial points, so checkCount and readInitialSample are not
    // needed.
    return generator->createSequence(boxOf(dimension, *bounds));
  });
}

QX_API QXDoESampleAPI* QXDoEGeneratorAPIAdaptiveBatch(
    QXDoEGeneratorAPI* generator, uint64_t count, uint64_t dimension, const QXDoEBounds* bounds, short flag,
    QXDoEResponseCallback callback, void* userData, const QXDoEBounds* blackboxBounds, uint64_t initialCount,
    const double* initialX, uint64_t xRowStride, uint64_t xColumnStride, uint64_t outputCount, const double* initialY,
    uint64_t yRowStride, uint64_t yColumnStride, QXErrorDescriptionImpl** error) {
  (void)flag;
  return doeFrame<QXDoESampleAPI*>(error, nullptr, [&] {
    if (!generator) usage("NULL pointer to the QXDoE generator is given.");
    if (!callback) usage("NULL pointer to the response callback is given.");
    // outputCount is both the number of responses the callback delivers and the number of columns
    // in initialY, so it must be nonzero even when no initial responses are given.
    if (outputCount == 0) {
      QV_THROW(ex::InvalidProblem() << ex::ErrMessage(
                   "Adaptive Design of Experiments cannot be used because the problem given does not have adaptive "
                   "responses."));
    }
    if (!bounds) usage("NULL pointer to the DoE bounding box is given.");
    checkCount(count, dimension);
    StridedMatrix x, y;
    readInitialSample(initialCount, dimension, initialX, xRowStride, xColumnStride, outputCount, initialY, yRowStride,
                      yColumnStride, x, y);
    const BoxDefinition box = boxOf(dimension, *bounds);
    if (!blackboxBounds) usage("NULL pointer to the blackbox bounds is given.");
    auto blackbox = std::make_shared<BlackboxImpl>();
    // Two boxes of the same dimension are in play: bounds goes to generate as the design box,
    // while this one is what the blackbox reports through defineVariablesBounds.
    blackbox->bounds = boxOf(dimension, *blackboxBounds);
    blackbox->responses = outputCount;
    blackbox->callback = callback;
    blackbox->userData = userData;
    return generator->generate(count, box, x, y, generator->validationMode.load(), blackbox);
  });
}

// A nonzero responses flag asks about the attached response sample instead of the points. A result
// of 0 may therefore mean a null sample or one without responses.
QX_API uint64_t QXDoESampleDimensionality(const QXDoESampleAPI* sample, uint64_t responses) {
  if (!sample) return 0;
  if (!responses) return sample->dimensionality();
  return sample->responses() ? sample->responses()->dimensionality() : 0;
}

QX_API uint64_t QXDoESampleMaximalSize(const QXDoESampleAPI* sample, uint64_t responses) {
  if (!sample) return 0;
  if (!responses) return sample->maximalSize();
  return sample->responses() ? sample->responses()->maximalSize() : 0;
}

QX_API short QXDoESampleHasResponses(const QXDoESampleAPI* sample) { return sample && sample->responses() ? 1 : 0; }

QX_API short QXDoESampleIsSequential(const QXDoESampleAPI* sample) { return sample && sample->isSequential() ? 1 : 0; }

// The text belongs to the sample and must not be freed or used after release. Empty text is
// reported as null, so callers need a null test.
QX_API const char* QXDoESampleInfo(const QXDoESampleAPI* sample) {
  return sample && !sample->info.empty() ? sample->info.c_str() : nullptr;
}

QX_API const char* QXDoESampleBuildLog(const QXDoESampleAPI* sample) {
  return sample && !sample->buildLog.empty() ? sample->buildLog.c_str() : nullptr;
}

QX_API int32_t QXDoESampleStatus(const QXDoESampleAPI* sample) { return sample ? sample->status : 3; }

QX_API struct QXApproxModelImpl* QXDoESampleModel(const QXDoESampleAPI* sample) {
  // A copy each call, so that the caller frees it with QXApproxModelFree, also after the
  // sample is released.
  if (!sample || !sample->model()) return nullptr;
  // Cloning may throw, and the frame keeps that from crossing the C boundary.
  return qx::catchAllFrame<QXApproxModelImpl*>(nullptr, [&] { return sample->model()->clone(); });
}

// Reading moves on through the sample: a batch keeps a cursor, so a second call continues after
// the rows already delivered. Strides count doubles, not bytes.
QX_API short QXDoESampleRead(QXDoESampleAPI* sample, uint64_t responses, uint64_t* count, double* data,
                             uint64_t vectorStride, uint64_t componentStride, QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() -> short {
    if (!sample) QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the design is given."));
    QXDoESampleAPI* target = sample;
    if (responses) {
      target = sample->responses();
      if (!target)
        QV_THROW(ex::FeatureNotSupported() << ex::ErrMessage("The design given does not have assosiated responses."));
    }
    if (!count)
      QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the number of vectors is given."));
    const uint64_t available = target->maximalSize();
    // Null data makes this a size query, which delivers no rows and leaves the read position
    // alone.
    if (!data) {
      *count = available;
      return 1;
    }
    // The request must be taken from *count before it is reset below. Asking for 100 rows where 40
    // are available gives n = 40.
    const uint64_t n = std::min(*count, available);
    // Whole rows at a time; *count follows every row delivered, also when a fault raises.
    *count = 0;
    // *count is passed by reference as the running total. Fewer than n rows may arrive, for
    // instance once a batch has been read, and the call still returns 1, so the caller must look
    // at *count.
    target->readRows(data, n, vectorStride, componentStride, *count);
    return 1;
  });
}

QX_API short QXDoESampleRelease(QXDoESampleAPI* sample) {
  if (!sample) return 0;
  // Responses owned by the sample go with it, as do the info and build log texts; models obtained
  // from QXDoESampleModel are separate copies and stay valid.
  delete sample;
  return 1;
}

QX_API short QXDoEDefaultOptionValue(const char* name, char* buffer, uint64_t* size, QXErrorDescriptionImpl** error) {
  return doeFrame<short>(error, 0, [&]() -> short {
    if (!name || !*name) QV_THROW(ex::NullPointerException() << ex::ErrMessage("No option name is given"));
    const std::string given(name);
    std::string text;
    bool found = false;
    // One name can match several options. Their defaults are compared as text, and a value is
    // returned only if they all agree.
    for (const auto* option : qv::toolbox::options::Registry::instance()->find(given)) {
      if (!option) continue;
      const std::string t = option->toString(option->defaultValue());
      if (!found) {
        text = t;
        // A separate flag is needed because an empty default is a valid result and would otherwise
        // look like an unknown name.
        found = true;
      } else if (t != text) {
        QV_THROW(qv::toolbox::options::optionFailure(given)
                 << ex::ErrWhat("The option given affects multiple parameters and has different default values.")
                 << ex::ErrMessage("The option `" + given +
                                   "` affects multiple parameters and has different default values."));
      }
    }
    if (!found) {
      QV_THROW(qv::toolbox::options::optionFailure(given)
               << ex::ErrWhat("Unknown option name specified")
               << ex::ErrMessage("Unknown option name is given: " + qv::toolbox::options::echoedName(given)));
    }
    if (!size) QV_THROW(std::logic_error("no size"));
    // The size includes the terminating zero, so "true" needs 5 bytes.
    const uint64_t needed = text.size() + 1;
    const uint64_t passed = *size;
    *size = needed;
    // Too small a size is no failure: the call returns 1 with *size updated and the buffer
    // untouched. Passing 0 is thus a pure size query, for which buffer may be null, and the caller
    // must compare sizes to know whether text was copied.
    if (passed < needed) return 1;
    if (!buffer) QV_THROW(std::logic_error("no buffer"));
    std::memcpy(buffer, text.c_str(), needed);
    return 1;
  });
}

}  // extern "C"
