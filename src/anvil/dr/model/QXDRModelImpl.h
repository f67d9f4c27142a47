#pragma once
// The object behind a dimension-reduction model handle: one model of a concrete kind (or
// none while its data did not load) and the build log. Every operation refuses while no
// model is held; the evaluation operations check their pointers first. The reading
// operations may run on several threads at once; the setters and load need the object
// to themselves.

#include "anvil/approx/model/QXApproxModelImpl.h"
#include "anvil/dr/model/IModel.h"

#include <cstdint>
#include <memory>
#include <string>

struct QXDRModelImpl : QXModelImpl {
  using Text = qv::k4core::qxdr::IModel::Text;

  QXDRModelImpl() = default;
  // Takes the model (may be null: the object is then not loaded).
  explicit QXDRModelImpl(qv::k4core::qxdr::IModel* trained);

  void compress(const double* x, uint64_t incX, double* y, uint64_t incY, uint64_t compressedDimension) const;
  void decompress(const double* y, uint64_t incY, double* x, uint64_t incX, uint64_t compressedDimension) const;
  // compress or decompress of count points (point p at x + p * xPoint, its result at
  // y + p * yPoint), as the one-point calls point by point.
  void compressBatch(uint64_t count, const double* x, uint64_t xPoint, uint64_t incX, double* y, uint64_t yPoint,
                     uint64_t incY, uint64_t compressedDimension) const;
  void decompressBatch(uint64_t count, const double* y, uint64_t yPoint, uint64_t incY, double* x, uint64_t xPoint,
                       uint64_t incX, uint64_t compressedDimension) const;
  void gradCompress(const double* x, uint64_t incX, double* grad, uint64_t ld, uint64_t compressedDimension,
                    int32_t order) const;
  void gradDecompress(const double* y, uint64_t incY, double* grad, uint64_t ld, uint64_t compressedDimension,
                      int32_t order) const;
  bool hasFeature(int32_t feature) const;
  uint64_t getOriginalDimension() const;
  uint64_t getCompressedDimension() const;
  std::string getInfo() const;
  const std::string& getComment() const;
  const std::string& getAnnotations() const;
  const std::string& getMetainfo() const;
  void setComment(const Text& text);
  void setAnnotations(const Text& text);
  void setMetainfo(const Text& text);

  // A new object with a copy of the model and of the build log, owned by the caller.
  QXDRModelImpl* clone() const;
  // *size: the capacity on entry, the length of the model data on return; the bytes are
  // copied only when the capacity suffices. A failure leaves *size 0.
  void save(unsigned char* buffer, uint64_t* size) const;
  // Replaces the model by the one stored in the data; bytes behind the build log are
  // ignored. A failure leaves the object not loaded.
  void load(const unsigned char* data, uint64_t size);

  const qv::k4core::qxdr::IModel& model() const;
  bool loaded() const { return loaded_; }

 private:
  void checkLoaded() const;
  // The model for a Jacobian: the pointers checked, then the model held, then the order.
  const qv::k4core::qxdr::IModel& gradientModel(const double* point, const double* grad, int32_t order) const;

  bool loaded_ = false;
  std::unique_ptr<qv::k4core::qxdr::IModel> model_;
};
