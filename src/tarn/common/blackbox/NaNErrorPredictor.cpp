#include "tarn/common/blackbox/NaNErrorPredictor.h"

#include "core/IFileUtils.h"
#include "core/RawIO.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "toolbox/exception/Exception.h"

#include <limits>

namespace qv {
namespace k4core {
namespace model {
namespace details {

namespace ex = ::qv::toolbox::exception;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const ObjectLoader<SomeErrorPredictor> registration(signatures::NaNErrorPredictor_V1, &NaNErrorPredictor::loadVersion1);

}  // namespace

NaNErrorPredictor::NaNErrorPredictor(int64_t sizeX, int64_t sizeF, const std::string& name,
                                     const std::string& description, int flags)
    : sizeX_(sizeX), sizeF_(sizeF), name_(name), description_(description), flags_(flags) {}

NaNErrorPredictor* NaNErrorPredictor::create(int64_t sizeX, int64_t sizeF, const std::string& name,
                                             const std::string& description, int flags) {
  if (sizeX < 1 || sizeF < 1)
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("The error predictor needs at least one input and one output."));
  return new NaNErrorPredictor(sizeX, sizeF, name, description, flags);
}

void NaNErrorPredictor::calc(const double*, int64_t, double* errors, int64_t incErrors, double* gradients,
                             int64_t ldGradients, GradientOutputOrder order) const {
  if (errors)
    for (int64_t k = 0; k < sizeF_; ++k) errors[k * incErrors] = kNaN;
  if (gradients) {
    const int64_t rows = order == GradientFMajor ? sizeF_ : sizeX_;
    const int64_t cols = order == GradientFMajor ? sizeX_ : sizeF_;
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) gradients[r * ldGradients + c] = kNaN;
  }
}

void NaNErrorPredictor::calcWithBlackbox(const SomeFunction*, const double* x, int64_t incx, double* errors,
                                         int64_t incErrors, double* gradients, int64_t ldGradients,
                                         GradientOutputOrder order) const {
  calc(x, incx, errors, incErrors, gradients, ldGradients, order);
}

void NaNErrorPredictor::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, registration.signature);
  const uint32_t sizes[2] = {static_cast<uint32_t>(sizeX_), static_cast<uint32_t>(sizeF_)};
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &sizes[0]);
  vex::qx::ifile::raw_save<uint32_t>(stream, 1, &sizes[1]);
  vex::qx::ifile::save(stream, name_);
  vex::qx::ifile::save(stream, description_);
  // Sign-extended, so that negative flags come back as they were.
  const uint64_t flags = static_cast<uint64_t>(static_cast<int64_t>(flags_));
  vex::qx::ifile::raw_save<uint64_t>(stream, 1, &flags);
}

SomeErrorPredictor* NaNErrorPredictor::loadVersion1(vex::qx::IFile* stream) {
  beginObjectLoad(stream);
  uint32_t sizeX = 0, sizeF = 0;
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &sizeX);
  vex::qx::ifile::raw_load<uint32_t>(stream, 1, &sizeF);
  std::string name, description;
  vex::qx::ifile::load(stream, name);
  vex::qx::ifile::load(stream, description);
  uint64_t flags = 0;
  vex::qx::ifile::raw_load<uint64_t>(stream, 1, &flags);
  return create(sizeX, sizeF, name, description, static_cast<int>(static_cast<uint32_t>(flags)));
}

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
