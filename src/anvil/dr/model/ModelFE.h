#pragma once
// The feature-extraction model kind: an affine normalization of the input (shift and
// scale; scale 0 marks a constant input) followed by an orthogonal projection onto
// directions of decreasing importance. Compression keeps the k leading features (any k
// from 1 to the number of directions); decompression maps them back. Both maps are
// linear, so their Jacobians are constant.

#include "anvil/dr/model/IModel.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"

namespace qv {
namespace k4core {
namespace qxdr {

class ModelFE final : public ModelTexts {
 public:
  static constexpr const char* kIdentifier = "{c7289bd1-f6c9-421c-9d80-5dadba5f8bca}";
  static constexpr const char* kFirstIdentifier = "{c62ebc07-a76d-4fb3-b4c9-cdd27fb4ac26}";
  static constexpr const char* kSecondIdentifier = "{338679ca-0787-4fc9-9e0c-08590bc0d020}";

  ModelFE();
  // A trained model: n x c directions (columns), n shifts and scales, the default
  // compressed dimension (-1 for none) and the information text.
  ModelFE(const linalg::Matrix& projection, const linalg::Vector& shift, const linalg::Vector& scale,
          int64_t defaultDimension, const std::string& info);

  uint64_t getOriginalDimension() const override;
  // The default dimension; without one, the number of directions.
  uint64_t getCompressedDimension() const override;
  void compress(const double* x, uint64_t incX, double* z, uint64_t incZ, uint64_t k) const override;
  void decompress(const double* z, uint64_t incZ, double* x, uint64_t incX, uint64_t k) const override;
  void gradCompress(const double* x, uint64_t incX, double* grad, uint64_t ld, uint64_t k,
                    int32_t order) const override;
  void gradDecompress(const double* z, uint64_t incZ, double* grad, uint64_t ld, uint64_t k,
                      int32_t order) const override;
  bool save(vex::qx::IFile* file) const override;
  IModel* clone() const override;
  bool hasFeature(int32_t feature) const override { return feature == 0; }
  std::string writeHRF(int32_t function, uint64_t compressedDimension, model::HRFWriter& writer) const override;

  const linalg::Matrix& projection() const { return projection_; }
  const linalg::Vector& shift() const { return shift_; }
  const linalg::Vector& scale() const { return scale_; }
  int64_t defaultDimension() const { return defaultDimension_; }

  // The readers of the three layouts (the stream behind the model-kind identifier); null
  // when the data are not a complete, consistent model of that layout.
  static IModel* loadVersion1(vex::qx::IFile* file);
  static IModel* loadVersion2(vex::qx::IFile* file);
  static IModel* loadVersion3(vex::qx::IFile* file);
  // Fills an empty model from the payload of the layout (1 to 3); false, the model left
  // empty, when the data are incomplete, damaged or inconsistent.
  bool read(vex::qx::IFile* file, int version);

 private:
  void checkCompressedDim(uint64_t k) const;
  // The compression or decompression procedure at k as code through the writer.
  std::string writeProcedure(bool compress, uint64_t k, model::HRFWriter& writer) const;

  linalg::Matrix projection_;
  linalg::Vector shift_;
  linalg::Vector scale_;
  int64_t defaultDimension_ = -1;
  bool valid_ = false;
};

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
