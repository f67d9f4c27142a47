// The exported functions of the model composers: creation, the parts and the training
// sample of the composed model, its options and comment, the flush that makes it, and the
// last-error text of every failed call.

#include "anvil/QXApprox.h"
#include "anvil/approx/composer/ModelComposer.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <memory>
#include <string>
#include <type_traits>

namespace qa = qv::k4core::qxapprox;
namespace ex = qv::toolbox::exception;
namespace linalg = qv::k4core::linalg;

namespace {

// A refusal whose text is the whole last error.
struct Refusal {
  // Stored as it stands in lastError, so it must read as a complete message by itself.
  std::string text;
};

// Throws a type that the catch in composerCall singles out, so it works only inside work run by
// that function. Other exceptions go on to the surrounding error frame.
[[noreturn]] void refuse(const std::string& text) { throw Refusal{text}; }

// Checks a pointer for null before it is read. The argument name is passed as text and may differ
// from the C++ parameter's name, as with "evaluationModel" for model.
void requireArgument(const void* p, const char* function, const char* argument) {
  if (!p) refuse(qv::k4core::qx::nullArgumentText(function, argument));
}

// Runs work on the composer in the last-error frame; a success empties the last error. A
// NULL composer fails at once and reports nothing.
template <class F>
short composerCall(ApproximationModelComposerImpl* handle, const char* function, F&& work) noexcept {
  // Without a composer there is no lastError to write to, so 0 is all the caller gets here;
  // QXApproxComposerGetLastError supplies the text for that case.
  if (!handle || !handle->composer) return 0;
  qa::ApproximationModelComposerImpl& c = *handle->composer;
  // The Refusal is caught inside the frame, before the frame can see it, and its text becomes the
  // last error unchanged. The return value of work is ignored: not throwing is what counts as
  // success.
  return qv::k4core::qx::objectLastErrorFrame(function, c.lastError, [&]() -> short {
    try {
      work(c);
    } catch (const Refusal& r) {
      c.lastError = r.text;
      return 0;
    }
    // Reached only when work has returned normally, so text left by an earlier failed call does
    // not outlive a later success.
    c.lastError.clear();
    return 1;
  });
}

// The composer as one that takes linear dependencies between outputs; the others refuse.
qa::LinearDependenciesModelsComposerImpl& linearDependencies(qa::ApproximationModelComposerImpl& c) {
  // The cast looks at the real type of the composer, so the answer depends on the
  // linearDependencies flag given at creation and not on anything set since.
  auto* composer = dynamic_cast<qa::LinearDependenciesModelsComposerImpl*>(&c);
  if (!composer) refuse("The model composer does not support partial linear dependencies between outputs.");
  return *composer;
}

// An owned rows x cols copy of the caller's matrix, element (i, j) at data[i * ld + j * inc];
// empty when either count is 0.
linalg::Matrix copyStridedMatrix(size_t rows, size_t cols, const double* data, size_t ld, size_t inc) {
  // Returns before data is touched, so the pointer is not read for an empty matrix.
  if (rows == 0 || cols == 0) return linalg::Matrix();
  linalg::Matrix m(static_cast<int64_t>(rows), static_cast<int64_t>(cols));
  // Both storage orders fit the two steps. For a 2 x 3 matrix stored by rows, ld = 3 and inc = 1
  // put element (1, 2) at data[5]; stored by columns, ld = 1 and inc = 2 put it at 1 * 1 + 2 * 2 =
  // 5 as well.
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) m(static_cast<int64_t>(i), static_cast<int64_t>(j)) = data[i * ld + j * inc];
  return m;
}

// V is named by the caller and T is deduced from the pointer, which lets one template turn size_t
// indices into an IndexVector and doubles into a Vector. With count = 3 and inc = 2 it reads
// data[0], data[2] and data[4]; with count = 0 it reads nothing.
template <class V, class T>
V copyStridedVector(size_t count, const T* data, size_t inc) {
  V v(static_cast<int64_t>(count));
  for (size_t k = 0; k < count; ++k)
    v[static_cast<int64_t>(k)] = static_cast<std::decay_t<decltype(v[0])>>(data[k * inc]);
  return v;
}

// The static string lives on after the return, so handing out a reference to it is valid.
const std::string& nullComposerText() {
  static const std::string text = "NULL pointer to the composite model composer is given";
  return text;
}

}  // namespace

// Each failure gives a null pointer without a text, because no composer exists yet that could hold
// a last error. On success the caller owns the handle and releases it with
// QXApproxFreeModelComposer.
QX_API ApproximationModelComposerImpl* QXApproxCreateCategoricalModelComposer(size_t inputSize, size_t count,
                                                                              const size_t* indices,
                                                                              QXApproxComposerLogCallback log) {
  // At least one input must be categorical, and all of them may be. For inputSize = 3 the indices
  // {0, 2} pass, while {3} and {2, 2} are turned down by the loop below.
  if (count == 0 || count > inputSize || !indices) return nullptr;
  for (size_t k = 0; k < count; ++k) {
    if (indices[k] >= inputSize) return nullptr;
    // A repeated index would make every flush fail.
    for (size_t j = 0; j < k; ++j)
      if (indices[j] == indices[k]) return nullptr;
  }
  try {
    // The indices are copied into signed 64-bit elements. The range check above has already
    // bounded them by inputSize.
    linalg::IndexVector categorical(static_cast<int64_t>(count));
    for (size_t k = 0; k < count; ++k) categorical[static_cast<int64_t>(k)] = static_cast<int64_t>(indices[k]);
    // The unique_ptr holds the handle until release, so an exception while the inner composer is
    // built frees it instead of leaking it.
    auto handle = std::make_unique<ApproximationModelComposerImpl>();
    handle->composer = std::make_unique<qa::CategoricalModelsComposerImpl>(inputSize, categorical, log);
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

QX_API ApproximationModelComposerImpl* QXApproxCreateComponentwiseModelComposer(size_t inputSize,
                                                                                QXApproxComposerLogCallback log,
                                                                                short linearDependencies) {
  if (inputSize == 0) return nullptr;
  try {
    auto handle = std::make_unique<ApproximationModelComposerImpl>();
    // The choice is final for this handle: the evaluation model and a non-empty set of constraints
    // are accepted only by the kind made for a non-zero flag.
    if (linearDependencies != 0)
      handle->composer = std::make_unique<qa::LinearDependenciesModelsComposerImpl>(inputSize, log);
    else
      handle->composer = std::make_unique<qa::ComponentwiseModelsComposerImpl>(inputSize, log);
    return handle.release();
  } catch (...) {
    return nullptr;
  }
}

QX_API short QXApproxFreeModelComposer(ApproximationModelComposerImpl* composer) {
  if (!composer) return 0;
  // The handle is invalid from here on, and so is its last error; read the text before freeing.
  delete composer;
  return 1;
}

QX_API short QXApproxComposerAppendModel(ApproximationModelComposerImpl* composer,
                                         const struct QXApproxModelImpl* model) {
  static const char* const name = "QXApproxComposerAppendModel";
  return composerCall(composer, name, [&](qa::ApproximationModelComposerImpl& c) {
    requireArgument(model, name, "model");
    if (auto* categorical = dynamic_cast<qa::CategoricalModelsComposerImpl*>(&c)) return categorical->append(*model);
    if (auto* componentwise = dynamic_cast<qa::ComponentwiseModelsComposerImpl*>(&c))
      return componentwise->append(*model);
    QV_THROW(ex::WrongUsageException() << ex::ErrMessage("The model composer given does not support models append"));
  });
}

QX_API short QXApproxComposerTrainingSample(ApproximationModelComposerImpl* composer, int type, int ndim,
                                            const int* shape, const double* data, const int* strides) {
  static const char* const name = "QXApproxComposerTrainingSample";
  return composerCall(composer, name, [&](qa::ApproximationModelComposerImpl& c) {
    // Valid types are 0 to 3; the number is passed on unchanged to appendTrainingSampleComponent.
    if (type < 0 || type > 3)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Invalid or unsupported sample type is given."));
    // The cast turns a negative count into a huge one, so a single comparison refuses both ends:
    // -1 becomes 4294967295, which is above 2. The message still prints the signed value.
    if (static_cast<unsigned>(ndim) > 2)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                   (qv::toolbox::text::classicFormat("%1%-dimensional samples are not supported.") % ndim).str()));
    // A sample without dimensions is passed on as a 0 x 0 matrix before shape, strides and data
    // are looked at, so all three may be null here.
    if (ndim == 0) return c.appendTrainingSampleComponent(type, linalg::Matrix(0, 0));
    requireArgument(shape, name, "shape");
    requireArgument(strides, name, "strides");
    // One dimension means a single column. The second entries of shape and strides are then not
    // read, so arrays of one element are enough.
    const int rows = shape[0], cols = ndim == 1 ? 1 : shape[1];
    const int rowStride = strides[0], colStride = ndim == 1 ? 1 : strides[1];
    if (rows < 0 || cols < 0 || rowStride < 0 || colStride < 0)
      QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("Negative sample shape or strides are given"));
    // An empty sample keeps its shape, such as 0 x 4, and needs no data pointer.
    if (rows == 0 || cols == 0) return c.appendTrainingSampleComponent(type, linalg::Matrix(rows, cols));
    if (!data) throw std::bad_alloc();
    // The matrix constructor takes one stride, the distance between rows, so elements of a row
    // must be adjacent, or there must be only one per row. Shape {3, 2} with strides {4, 1} goes
    // this way; strides {1, 3}, which is column order, need the rearranged copy below.
    if (cols == 1 || colStride == 1)
      return c.appendTrainingSampleComponent(type, linalg::Matrix(rows, cols, const_cast<double*>(data), rowStride));
    linalg::Matrix copy(rows, cols);
    // The products are formed in 64 bits, since int could overflow on a large sample: row 70000
    // with a stride of 40000 is offset 2800000000, above the int limit of 2147483647.
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j)
        copy(i, j) = data[static_cast<int64_t>(i) * rowStride + static_cast<int64_t>(j) * colStride];
    c.appendTrainingSampleComponent(type, copy);
  });
}

QX_API short QXApproxComposerOptions(ApproximationModelComposerImpl* composer, const char* options) {
  static const char* const name = "QXApproxComposerOptions";
  return composerCall(composer, name, [&](qa::ApproximationModelComposerImpl& c) {
    requireArgument(options, name, "options");
    // Parsing fills a separate map first, so options that fail to parse leave the composer's
    // earlier ones in place. A successful call replaces the whole set and does not merge with it.
    qv::toolbox::options::OptionsMap map;
    qv::k4core::qx::readJsonOptions(options, map);
    c.options = std::move(map);
  });
}

QX_API short QXApproxComposerComment(ApproximationModelComposerImpl* composer, const char* comment) {
  static const char* const name = "QXApproxComposerComment";
  return composerCall(composer, name, [&](qa::ApproximationModelComposerImpl& c) {
    requireArgument(comment, name, "comment");
    c.comment = comment;
  });
}

QX_API short QXApproxComposerSetEvaluationModel(ApproximationModelComposerImpl* composer, size_t rows, size_t count,
                                                const size_t* indices, size_t indexInc, const double* model, size_t ld,
                                                size_t inc) {
  static const char* const name = "QXApproxComposerSetEvaluationModel";
  return composerCall(composer, name, [&](qa::ApproximationModelComposerImpl& c) {
    requireArgument(model, name, "evaluationModel");
    requireArgument(indices, name, "explanatoryVariables");
    qa::LinearDependenciesModelsComposerImpl& composer = linearDependencies(c);
    // Each row holds count + 1 numbers, one more than there are indices, so for count = 2 the
    // caller supplies three columns.
    const linalg::Matrix copy = copyStridedMatrix(rows, count + 1, model, ld, inc);
    composer.setEvaluationModel(copyStridedVector<linalg::IndexVector>(count, indices, indexInc), copy);
  });
}

QX_API short QXApproxComposerSetConstraints(ApproximationModelComposerImpl* composer, size_t outputs,
                                            const double* clip, size_t clipLd, size_t clipInc, size_t count,
                                            const double* stdev, size_t stdevInc, const double* left, size_t leftLd,
                                            size_t leftInc, const double* right, size_t rightInc, const double* update,
                                            size_t updateLd, size_t updateInc) {
  static const char* const name = "QXApproxComposerSetConstraints";
  if (count == 0) {
    // No constraints: whatever the composer, nothing to refuse; earlier ones are dropped.
    if (!composer || !composer->composer) return 0;
    if (auto* c = dynamic_cast<qa::LinearDependenciesModelsComposerImpl*>(composer->composer.get()))
      c->setConstraints(linalg::Matrix(), linalg::Vector(), linalg::Matrix(), linalg::Vector(), linalg::Matrix());
    // This path does not go through composerCall, so the last error has to be emptied here to keep
    // the rule that success leaves none.
    composer->composer->lastError.clear();
    return 1;
  }
  return composerCall(composer, name, [&](qa::ApproximationModelComposerImpl& c) {
    // The kind of composer is tested before the pointers, so an unsuitable composer gives that
    // refusal even when arguments are null as well.
    qa::LinearDependenciesModelsComposerImpl& composer = linearDependencies(c);
    requireArgument(clip, name, "explanatoryVariablesClip");
    requireArgument(stdev, name, "constraintsStdev");
    requireArgument(left, name, "constraintsLeftSide");
    requireArgument(right, name, "constraintsRightSide");
    requireArgument(update, name, "constraintsUpdate");
    // The clip always has two rows, whatever the number of constraints. With outputs = 3 and count
    // = 2, clip, left and update are each 2 x 3, while stdev and right have two elements. Every
    // array has its own steps, so their layouts need not agree.
    const linalg::Matrix bounds = copyStridedMatrix(2, outputs, clip, clipLd, clipInc);
    const linalg::Matrix leftSide = copyStridedMatrix(count, outputs, left, leftLd, leftInc);
    const linalg::Matrix updates = copyStridedMatrix(count, outputs, update, updateLd, updateInc);
    const auto scales = copyStridedVector<linalg::Vector>(count, stdev, stdevInc);
    const auto rightSide = copyStridedVector<linalg::Vector>(count, right, rightInc);
    composer.setConstraints(bounds, scales, leftSide, rightSide, updates);
  });
}

QX_API struct QXApproxModelImpl* QXApproxComposerFlush(ApproximationModelComposerImpl* composer) {
  if (composer && composer->composer) composer->composer->lastError.clear();
  // Stays null if flush throws, because the assignment inside the lambda is then not reached. The
  // status from composerCall can be dropped for that reason: the caller sees the null pointer and
  // asks for the last error.
  QXApproxModelImpl* model = nullptr;
  composerCall(composer, "QXApproxComposerFlush",
               [&model](qa::ApproximationModelComposerImpl& c) { model = c.flush(); });
  return model;
}

// Accepts a null composer and answers with a fixed text. It does not go through composerCall,
// which would empty the very text being asked for.
QX_API short QXApproxComposerGetLastError(ApproximationModelComposerImpl* composer, char* buffer, size_t* size) {
  return qv::k4core::qx::copyOutText(
      composer && composer->composer ? composer->composer->lastError : nullComposerText(), buffer, size);
}
