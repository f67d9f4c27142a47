#pragma once
// The interface of every dimension-reduction model kind: a map of points of R^n to
// compressed vectors of R^k and back, with both Jacobians, its texts, its stored form and
// a copy of itself. Compressed dimensions that a kind does not accept raise
// WrongArgumentException. Jacobian order 0 stores the derivative of output i by input j
// at [i * ld + j], order 1 at [j * ld + i].

#include "core/IFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {
class HRFWriter;
}  // namespace model
namespace qxdr {

class IModel {
 public:
  using Text = std::shared_ptr<const std::string>;

  virtual ~IModel() = default;

  virtual uint64_t getOriginalDimension() const = 0;
  virtual uint64_t getCompressedDimension() const = 0;
  virtual void compress(const double* x, uint64_t incX, double* y, uint64_t incY,
                        uint64_t compressedDimension) const = 0;
  virtual void decompress(const double* y, uint64_t incY, double* x, uint64_t incX,
                          uint64_t compressedDimension) const = 0;
  virtual void gradCompress(const double* x, uint64_t incX, double* grad, uint64_t ldGrad, uint64_t compressedDimension,
                            int32_t order) const = 0;
  virtual void gradDecompress(const double* y, uint64_t incY, double* grad, uint64_t ldGrad,
                              uint64_t compressedDimension, int32_t order) const = 0;
  // Writes the model-kind identifier and the kind's payload; false when the stream failed.
  virtual bool save(vex::qx::IFile* file) const = 0;
  virtual const std::string& getInfo() const = 0;
  virtual const std::string& getComment() const = 0;
  virtual const std::string& getAnnotations() const = 0;
  virtual const std::string& getMetainfo() const = 0;
  // A null text stores an empty one.
  virtual void setComment(const Text& text) = 0;
  virtual void setAnnotations(const Text& text) = 0;
  virtual void setMetainfo(const Text& text) = 0;
  // A new model of the same kind and content, owned by the caller.
  virtual IModel* clone() const = 0;
  // Feature 0: compressed dimensions other than the model's own are accepted.
  virtual bool hasFeature(int32_t feature) const = 0;
  // The compression (function 0) or decompression (function 1) procedure at the
  // compressed dimension as code through the writer; returns the procedure's text.
  virtual std::string writeHRF(int32_t function, uint64_t compressedDimension, model::HRFWriter& writer) const = 0;
  // compress or decompress of count points, point p at x + p * xPoint and its result at
  // y + p * yPoint, with the strides of the one-point calls; the same checks and results
  // as those calls point by point, which is what these do unless a kind does better.
  virtual void compressBatch(uint64_t count, const double* x, uint64_t xPoint, uint64_t incX, double* y,
                             uint64_t yPoint, uint64_t incY, uint64_t compressedDimension) const;
  virtual void decompressBatch(uint64_t count, const double* y, uint64_t yPoint, uint64_t incY, double* x,
                               uint64_t xPoint, uint64_t incX, uint64_t compressedDimension) const;

  // A new model read from stored data (the stream at the model-kind identifier), owned by
  // the caller; the stream is left behind the kind's payload.
  static IModel* load(vex::qx::IFile* file);

  // The reader of one model kind: the stream behind the identifier; a new model owned by
  // the caller, or null when the data are not a model of that kind.
  using Factory = IModel* (*)(vex::qx::IFile* file);
  // Registers a kind; an identifier already present keeps its first factory. Runs while the
  // library loads.
  static void registerKind(const char* identifier, Factory factory);
};

// The four texts every model kind keeps (information, comment, annotations and
// metainformation), each shared by copies until replaced; never null.
class ModelTexts : public IModel {
 public:
  const std::string& getInfo() const override { return *info_; }
  const std::string& getComment() const override { return *comment_; }
  const std::string& getAnnotations() const override { return *annotations_; }
  const std::string& getMetainfo() const override { return *metainfo_; }
  void setComment(const Text& text) override;
  void setAnnotations(const Text& text) override;
  void setMetainfo(const Text& text) override;
  void setInfo(const std::string& info) { info_ = std::make_shared<const std::string>(info); }

 protected:
  ModelTexts();
  // Shares the other's four texts.
  void shareTexts(const ModelTexts& other);
  // Takes four texts read from stored data.
  void takeTexts(std::string info, std::string comment, std::string annotations, std::string metainfo);

  Text info_, comment_, annotations_, metainfo_;
};

// Shared helpers of the model kinds' payloads.
namespace details {
// A null text as an empty one.
IModel::Text orEmpty(const IModel::Text& text);
// Reads a checked text and compares it with the expected identifier; false when it differs.
bool readIdentifier(vex::qx::IFile* file, const char* expected);
// Reads one text section, its identifier and then its text, repaired to JSON where an
// older writer left it almost JSON; a text that no repair makes JSON (a plain comment) is
// kept as stored. False when the identifier differs.
bool readTextSection(vex::qx::IFile* file, const char* identifier, std::string& text);
// Writes one text section.
void writeTextSection(vex::qx::IFile* file, const char* identifier, const std::string& text);
}  // namespace details

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
