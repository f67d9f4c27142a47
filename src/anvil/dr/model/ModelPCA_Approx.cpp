/*
 * Puts a stored or freshly built reduction transform behind the IModel interface. Two readers are
 * registered during static initialisation, one per stored layout. Each reads the transform first
 * and then the text sections, in the order in which save writes them. Numeric calls compare the
 * requested compressed dimension with the transform's own and then go straight to the transform.
 * Readers and clone return a raw pointer that the caller owns.
 */
#include "anvil/dr/model/ModelPCA_Approx.h"

#include "core/IFileUtils.h"
#include "toolbox/exception/Exception.h"

#include <memory>

namespace qv {
namespace k4core {
namespace qxdr {

namespace ex = qv::toolbox::exception;

namespace {

// The marks in front of the text sections. Letter case counts: data whose information section is
// marked with 408C in place of 408c is refused on load.
const char* const kInfoSection = "{BBA85D2D-EEE6-408c-AD48-C7A05D21350C}";
const char* const kCommentSection = "{7D9EF334-3D44-475B-8EAE-21F752353D75}";
const char* const kAnnotationsSection = "{FE7177D8-1F12-4240-A135-18F2902750B1}";
const char* const kMetainfoSection = "{F2E85AD6-CC07-4A64-9922-88478FFEBF19}";

// The constant exists for its side effect: initialising it registers both readers. Until the
// static initialisation of this file has run, IModel does not know these two identifiers.
const bool kRegistered = [] {
  IModel::registerKind(ModelPCA_Approx::kInfoOnlyIdentifier, &ModelPCA_Approx::createFromInfoOnly);
  IModel::registerKind(ModelPCA_Approx::kIdentifier, &ModelPCA_Approx::createFull);
  return true;
}();

using details::readTextSection;

// Runs a reader; any failure inside (or a false result) becomes "Failed to load model!".
template <class F>
IModel* readModel(vex::qx::IFile* file, F&& read) {
  // Until release the unique_ptr owns the half-read model, so a false result and an exception both
  // free it. Exceptions not derived from std::exception pass through to the caller.
  try {
    std::unique_ptr<ModelPCA_Approx> model(new ModelPCA_Approx());
    // The stored identifier must already be consumed here: save writes it first and the transform
    // right behind it, before any text section.
    model->transform().Load(file, false);
    if (!read(*model)) return nullptr;
    return model.release();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

ModelPCA_Approx::ModelPCA_Approx() = default;

uint64_t ModelPCA_Approx::getOriginalDimension() const { return static_cast<uint64_t>(transform_.inputSize()); }
uint64_t ModelPCA_Approx::getCompressedDimension() const { return static_cast<uint64_t>(transform_.compressedSize()); }

// The transform has one fixed size, so the argument must equal it exactly. With a compressed
// dimension of 2, both 1 and 3 throw. The transform's own calls therefore need no dimension
// argument.
void ModelPCA_Approx::checkCompressedDim(uint64_t compressedDimension) const {
  if (compressedDimension != getCompressedDimension())
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("Technique doesn't support variable size compress!"));
}

void ModelPCA_Approx::compress(const double* x, uint64_t incX, double* y, uint64_t incY,
                               uint64_t compressedDimension) const {
  checkCompressedDim(compressedDimension);
  transform_.Compress(x, incX, y, incY);
}

void ModelPCA_Approx::decompress(const double* y, uint64_t incY, double* x, uint64_t incX,
                                 uint64_t compressedDimension) const {
  checkCompressedDim(compressedDimension);
  transform_.DeCompress(y, incY, x, incX);
}

void ModelPCA_Approx::compressBatch(uint64_t count, const double* x, uint64_t xPoint, uint64_t incX, double* y,
                                    uint64_t yPoint, uint64_t incY, uint64_t compressedDimension) const {
  // An empty batch returns before the dimension check, so a wrong compressedDimension goes
  // unreported when count is 0.
  if (count == 0) return;
  checkCompressedDim(compressedDimension);
  transform_.CompressBatch(count, x, xPoint, incX, y, yPoint, incY);
}

void ModelPCA_Approx::decompressBatch(uint64_t count, const double* y, uint64_t yPoint, uint64_t incY, double* x,
                                      uint64_t xPoint, uint64_t incX, uint64_t compressedDimension) const {
  if (count == 0) return;
  checkCompressedDim(compressedDimension);
  transform_.DeCompressBatch(count, y, yPoint, incY, x, xPoint, incX);
}

void ModelPCA_Approx::gradCompress(const double* x, uint64_t incX, double* grad, uint64_t ldGrad,
                                   uint64_t compressedDimension, int32_t order) const {
  checkCompressedDim(compressedDimension);
  transform_.gradCompress(x, incX, grad, ldGrad, order);
}

void ModelPCA_Approx::gradDecompress(const double* y, uint64_t incY, double* grad, uint64_t ldGrad,
                                     uint64_t compressedDimension, int32_t order) const {
  checkCompressedDim(compressedDimension);
  transform_.gradDecompress(y, incY, grad, ldGrad, order);
}

std::string ModelPCA_Approx::writeHRF(int32_t function, uint64_t compressedDimension, model::HRFWriter& writer) const {
  checkCompressedDim(compressedDimension);
  return transform_.writeHRF(function, writer);
}

bool ModelPCA_Approx::save(vex::qx::IFile* file) const {
  if (!file) QV_THROW(ex::NullPointerException());
  if (!file->isBinary()) QV_THROW(ex::BinaryModeRequired());
  // kIdentifier is written even for a model that came from createFromInfoOnly, so saving an older
  // model stores it in the current layout. The sections below must keep the order in which
  // createFull reads them.
  vex::qx::ifile::save(file, kIdentifier);
  transform_.Save(file);
  details::writeTextSection(file, kInfoSection, *info_);
  details::writeTextSection(file, kCommentSection, *comment_);
  details::writeTextSection(file, kAnnotationsSection, *annotations_);
  details::writeTextSection(file, kMetainfoSection, *metainfo_);
  // Write errors are gathered by the stream and reported once as false, which QXDRModelImpl::save
  // turns into an exception.
  return file->error() == 0;
}

// The transform is copied, while the texts are taken over from this model. Setting a comment on
// the copy afterwards leaves the comment of the source unchanged.
IModel* ModelPCA_Approx::clone() const {
  std::unique_ptr<ModelPCA_Approx> copy(new ModelPCA_Approx());
  copy->transform_.clone(transform_);
  copy->shareTexts(*this);
  return copy.release();
}

IModel* ModelPCA_Approx::createFull(vex::qx::IFile* file) {
  return readModel(file, [file](ModelPCA_Approx& model) {
    std::string info, comment, annotations, metainfo;
    // The texts go to the model only after all four sections were read. One that is missing or out
    // of order fails the whole load.
    if (!readTextSection(file, kInfoSection, info) || !readTextSection(file, kCommentSection, comment) ||
        !readTextSection(file, kAnnotationsSection, annotations) || !readTextSection(file, kMetainfoSection, metainfo))
      return false;
    model.takeTexts(std::move(info), std::move(comment), std::move(annotations), std::move(metainfo));
    return true;
  });
}

IModel* ModelPCA_Approx::createFromInfoOnly(vex::qx::IFile* file) {
  return readModel(file, [file](ModelPCA_Approx& model) {
    std::string info;
    if (!readTextSection(file, kInfoSection, info)) return false;
    // This layout stores no other texts, so the comment of such a model reads as an empty string.
    model.setInfo(info);
    return true;
  });
}

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
