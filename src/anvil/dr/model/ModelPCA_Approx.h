/*
 * Leaves the numeric work to one transform held by value and the storage of texts to the
 * ModelTexts base. An object is filled either by building through transform() or by one of the
 * static readers. The readers return a raw pointer owned by the caller, or null when the data
 * cannot be read.
 */
#pragma once
// The principal-components model kind: a reduction transform with one fixed compressed
// dimension, its information text (JSON) and its comment, annotations and metainformation.

#include "anvil/dr/model/IModel.h"
#include "anvil/dr/transform/CBasicTrf.h"

namespace qv {
namespace k4core {
namespace qxdr {

class ModelPCA_Approx final : public ModelTexts {
 public:
  // Written at the head of the saved data and registered for createFull. Changing it would make
  // data already stored unreadable.
  static constexpr const char* kIdentifier = "{1F1455DC-94EA-4F18-80CF-D59003A190FD}";
  // Registered for createFromInfoOnly and used for reading only, since save writes kIdentifier.
  static constexpr const char* kInfoOnlyIdentifier = "{C5CA8486-1DAD-4dbb-96FA-20E3582081C8}";

  ModelPCA_Approx();

  uint64_t getOriginalDimension() const override;
  uint64_t getCompressedDimension() const override;
  void compress(const double* x, uint64_t incX, double* y, uint64_t incY, uint64_t compressedDimension) const override;
  void decompress(const double* y, uint64_t incY, double* x, uint64_t incX,
                  uint64_t compressedDimension) const override;
  void compressBatch(uint64_t count, const double* x, uint64_t xPoint, uint64_t incX, double* y, uint64_t yPoint,
                     uint64_t incY, uint64_t compressedDimension) const override;
  void decompressBatch(uint64_t count, const double* y, uint64_t yPoint, uint64_t incY, double* x, uint64_t xPoint,
                       uint64_t incX, uint64_t compressedDimension) const override;
  void gradCompress(const double* x, uint64_t incX, double* grad, uint64_t ldGrad, uint64_t compressedDimension,
                    int32_t order) const override;
  void gradDecompress(const double* y, uint64_t incY, double* grad, uint64_t ldGrad, uint64_t compressedDimension,
                      int32_t order) const override;
  bool save(vex::qx::IFile* file) const override;
  IModel* clone() const override;
  bool hasFeature(int32_t) const override { return false; }
  std::string writeHRF(int32_t function, uint64_t compressedDimension, model::HRFWriter& writer) const override;

  // Gives write access to the transform: the readers load into it and a new model is built through
  // it.
  DR::CBasicTrf& transform() { return transform_; }
  const DR::CBasicTrf& transform() const { return transform_; }

  // The readers of the current layout and of the older one (information text only).
  static IModel* createFull(vex::qx::IFile* file);
  static IModel* createFromInfoOnly(vex::qx::IFile* file);

 private:
  // Throws WrongArgumentException unless the argument equals getCompressedDimension().
  void checkCompressedDim(uint64_t compressedDimension) const;

  DR::CBasicTrf transform_;
};

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
