/*
 * Implements a linear compression model: each input is shifted and scaled, then projected onto the
 * leading k columns of a matrix, and decompression applies the reverse steps. The same arithmetic
 * exists twice, as direct evaluation and as generated source code, and the two must be changed
 * together. Storing writes the newest of three layouts, while static registration makes all three
 * readable through IModel::load. Reading checks everything before it touches the model, and a
 * constant input, marked by scale 0, has its own branch wherever a division by the scale would
 * occur.
 */
#include "anvil/dr/model/ModelFE.h"

#include "core/IFileUtils.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/Loops.h"
#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "toolbox/exception/Exception.h"

#include <boost/format.hpp>

#include <cmath>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace qxdr {

namespace la = qv::k4core::linalg;
namespace ex = qv::toolbox::exception;
namespace ct = qv::k4core::model::CCodeTemplates;

namespace {

// These tags are part of the stored format: save writes each one before its text and read compares
// it exactly. Changing a tag makes models already stored unreadable.
const char* const kInfoSection = "{a23f8989-e6d6-4572-966c-81418e3fda9d}";
const char* const kCommentSection = "{e9225a3d-a228-4359-a293-69d8cc0a69dd}";
const char* const kAnnotationsSection = "{a2475bd4-c0da-4231-bb5a-6200739ab2bd}";
const char* const kMetainfoSection = "{80cdc405-1fa0-4aa7-8fb0-7c6cc360c25c}";

// The initializer runs for its side effect, entering one reader for each layout before any load
// can look it up. The value itself carries no information.
const bool kRegistered = [] {
  IModel::registerKind(ModelFE::kFirstIdentifier, &ModelFE::loadVersion1);
  IModel::registerKind(ModelFE::kSecondIdentifier, &ModelFE::loadVersion2);
  IModel::registerKind(ModelFE::kIdentifier, &ModelFE::loadVersion3);
  return true;
}();

// The gradient methods call this for their input point too, although constant Jacobians do not
// depend on its values.
void checkPointers(const void* in, const void* out) {
  if (!in || !out) QV_THROW(ex::NullPointerException());
}

// The stored position of element (output a, input b) in the layout of order.
uint64_t at(uint64_t a, uint64_t b, uint64_t ld, int32_t order) { return order == 0 ? a * ld + b : a + b * ld; }

// Exceptions thrown while reading become null, like a refused payload, so IModel::load reports
// both in the same way. The unique_ptr frees the partly read model on either path.
IModel* loaded(vex::qx::IFile* file, int version) {
  std::unique_ptr<ModelFE> model(new ModelFE());
  try {
    if (!model->read(file, version)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return model.release();
}

}  // namespace

ModelFE::ModelFE() = default;

ModelFE::ModelFE(const la::Matrix& projection, const la::Vector& shift, const la::Vector& scale,
                 int64_t defaultDimension, const std::string& info) {
  projection_ = projection;
  shift_ = shift;
  scale_ = scale;
  defaultDimension_ = defaultDimension;
  setInfo(info);
  valid_ = true;
}

uint64_t ModelFE::getOriginalDimension() const { return valid_ ? static_cast<uint64_t>(projection_.rows) : 0; }

// A negative default means none was chosen, so all columns count: with 3 columns, -1 gives 3 and a
// default of 2 gives 2. A model that was never filled reports 0.
uint64_t ModelFE::getCompressedDimension() const {
  if (!valid_) return 0;
  return defaultDimension_ < 0 ? static_cast<uint64_t>(projection_.cols) : static_cast<uint64_t>(defaultDimension_);
}

void ModelFE::checkCompressedDim(uint64_t k) const {
  if (k < 1 || k > static_cast<uint64_t>(projection_.cols))
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage((model::codegen::classicFormat("Wrong compressed size %d!") % k).str()));
}

void ModelFE::compress(const double* x, uint64_t incX, double* z, uint64_t incZ, uint64_t k) const {
  checkCompressedDim(k);
  checkPointers(x, z);
  const int64_t n = projection_.rows;
  // The outputs are sums built up input by input, so they must start at zero. They are cleared
  // before x is read, which means x and z must not overlap.
  for (uint64_t j = 0; j < k; ++j) z[j * incZ] = 0;
  for (int64_t i = 0; i < n; ++i) {
    // With shift 1 and scale 2, an input of 5 becomes (5 - 1) / 2 = 2. A constant input cannot be
    // divided by its scale, so its shift is used instead and x[i] has no influence on the result.
    // writeProcedure reproduces this rule through its bias.
    const double u = scale_[i] == 0 ? shift_[i] : (x[uint64_t(i) * incX] - shift_[i]) / scale_[i];
    for (uint64_t j = 0; j < k; ++j) z[j * incZ] += projection_(i, int64_t(j)) * u;
  }
}

void ModelFE::decompress(const double* z, uint64_t incZ, double* x, uint64_t incX, uint64_t k) const {
  checkCompressedDim(k);
  checkPointers(z, x);
  const int64_t n = projection_.rows;
  for (int64_t i = 0; i < n; ++i) {
    double s = 0;
    // Summing over the first k columns treats the features left out as zero. For a constant input
    // the scale of 0 cancels the sum and the shift remains. Results are written while z is still
    // needed for later rows, so the two arrays must not overlap.
    for (uint64_t j = 0; j < k; ++j) s += projection_(i, int64_t(j)) * z[j * incZ];
    x[uint64_t(i) * incX] = scale_[i] * s + shift_[i];
  }
}

void ModelFE::gradCompress(const double* x, uint64_t, double* grad, uint64_t ld, uint64_t k, int32_t order) const {
  checkCompressedDim(k);
  checkPointers(x, grad);
  const int64_t n = projection_.rows;
  // The derivative of feature j by input i is the matrix element divided by the scale. It is 0 for
  // a constant input, because compress ignores that value. Order 0 needs ld of at least n, order 1
  // of at least k.
  for (uint64_t j = 0; j < k; ++j)
    for (int64_t i = 0; i < n; ++i)
      grad[at(j, uint64_t(i), ld, order)] = scale_[i] == 0 ? 0.0 : projection_(i, int64_t(j)) / scale_[i];
}

void ModelFE::gradDecompress(const double* z, uint64_t, double* grad, uint64_t ld, uint64_t k, int32_t order) const {
  checkCompressedDim(k);
  checkPointers(z, grad);
  const int64_t n = projection_.rows;
  // Here the outputs are the n original coordinates, so order 0 needs ld of at least k and order 1
  // of at least n. A scale of 0 makes the whole row zero without a special case.
  for (int64_t i = 0; i < n; ++i)
    for (uint64_t j = 0; j < k; ++j) grad[at(uint64_t(i), j, ld, order)] = projection_(i, int64_t(j)) * scale_[i];
}

bool ModelFE::save(vex::qx::IFile* file) const {
  try {
    // The order of these writes is the layout that read expects for version 3: matrix, shift,
    // scale, a 32-bit dimension, then the four texts. A new field needs a new identifier and
    // reader, or existing data would be misread.
    vex::qx::ifile::save(file, kIdentifier);
    la::saveMatrix(file, projection_);
    la::saveVector(file, shift_);
    la::saveVector(file, scale_);
    const int32_t dimension = static_cast<int32_t>(defaultDimension_);
    vex::qx::ifile::raw_save<int32_t>(file, 1, &dimension);
    details::writeTextSection(file, kInfoSection, *info_);
    details::writeTextSection(file, kCommentSection, *comment_);
    details::writeTextSection(file, kAnnotationsSection, *annotations_);
    details::writeTextSection(file, kMetainfoSection, *metainfo_);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

IModel* ModelFE::clone() const {
  std::unique_ptr<ModelFE> copy(new ModelFE());
  copy->projection_ = projection_;
  copy->shift_ = shift_;
  copy->scale_ = scale_;
  // The texts stay shared with the source until a setter on either model replaces its pointer.
  copy->shareTexts(*this);
  copy->defaultDimension_ = defaultDimension_;
  copy->valid_ = valid_;
  return copy.release();
}

std::string ModelFE::writeHRF(int32_t function, uint64_t compressedDimension, model::HRFWriter& writer) const {
  checkCompressedDim(compressedDimension);
  if (function == 0) return writeProcedure(true, compressedDimension, writer);
  if (function == 1) return writeProcedure(false, compressedDimension, writer);
  QV_THROW(ex::WrongArgumentException("Invalid argument is given")
           << ex::ErrMessage("Unknown function type requested"));
}

std::string ModelFE::writeProcedure(bool compress, uint64_t k, model::HRFWriter& writer) const {
  checkCompressedDim(k);
  const int64_t n = projection_.rows, kk = static_cast<int64_t>(k);
  writer.declareStandardArguments(compress ? n : kk, compress ? kk : n);
  writer.setFunctionDescription(compress ? "PCA-based vector compression function built by FE algorithm"
                                         : "PCA-based vector decompression function built by FE algorithm");
  la::Vector scale(n), bias(n);
  // The emitted compression computes x * scale - bias, so the division is folded into the
  // constants: shift 1 and scale 2 give 0.5 and 0.5, and x = 5 yields 2.5 - 0.5 = 2, as in
  // compress. For a constant input, scale 0 and bias -shift yield 0 * x + shift, the value
  // compress uses.
  for (int64_t i = 0; i < n; ++i) {
    const bool constant = scale_[i] == 0;
    scale[i] = compress ? (constant ? 0.0 : 1.0 / scale_[i]) : scale_[i];
    bias[i] = compress ? (constant ? -shift_[i] : shift_[i] / scale_[i]) : shift_[i];
  }
  // The bounds are inclusive, so this takes all n rows and the first k columns.
  const la::Matrix columns = projection_.subarray(0, n - 1, 0, kk - 1);
  la::Matrix matrix = columns.clone();
  // Compression needs the transpose, k x n. In both directions a row of the emitted matrix then
  // belongs to one output, and each output is a single dot product with that row.
  if (compress) {
    matrix = la::Matrix(kk, n);
    for (int64_t j = 0; j < kk; ++j)
      for (int64_t i = 0; i < n; ++i) matrix(j, i) = columns(i, j);
  }
  const char* const scaleName = compress ? "inputScale" : "outputScale";
  const char* const biasName = compress ? "inputBias" : "outputBias";
  writer.declareConstant(scaleName, scale, 2, nullptr);
  writer.declareConstant(biasName, bias, 2, nullptr);
  writer.declareConstant("projectionMatrix", matrix, 2, nullptr);
  model::codegen::CodeStream body;
  // This form handles many points at once, one per column of input, so repmat widens the scale and
  // bias columns to the number of points. It emits values but no gradient.
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << (compress ? n : kk) << ");\n";
    if (compress)
      body << "  output = projectionMatrix * (input .* repmat(inputScale, 1, size(input,2)) - repmat(inputBias, 1, "
              "size(input,2)));\n";
    else
      body << "  output = (projectionMatrix * input) .* repmat(outputScale, 1, size(input,2)) + repmat(outputBias, 1, "
              "size(input,2));\n";
  } else if (writer.isC99()) {
    // In the emitted code i runs over the procedure's inputs and j over its outputs, so their
    // ranges swap between compression and decompression. An unwound loop has its indices written
    // out as numbers and needs no variable.
    ct::IncrementalLoop i("i", 0, compress ? n : kk, 1, ct::LoopUnwindMode{-1});
    ct::IncrementalLoop j("j", 0, compress ? kk : n, 1, ct::LoopUnwindMode{-1});
    if (!i.unwound()) body << "  int i;\n";
    if (!j.unwound()) body << "  int j;\n";
    body << writer.noAccuracyEstimateStub(compress ? n : kk, compress ? kk : n);
    body << "  \n  if (0 != F) {\n";
    if (compress) {
      // The normalized inputs are computed once into a local array, since each output row reads
      // all of them.
      body << ct::declareDoubleArray("    ", "normalizedX", n, std::nan("")) << "    \n";
      {
        auto loop = model::codegen::openLoop(body, i, "    ");
        while (i.nextUnwoundIteration())
          body << i.indent
               << model::codegen::classicFormat(
                      "normalizedX[%1%] = X[%1% * incX] * inputScale[%1%] - inputBias[%1%];\n") %
                      i.indexExpression();
      }
      body << "    \n";
      auto loop = model::codegen::openLoop(body, j, "    ");
      while (j.nextUnwoundIteration()) {
        const std::string row = "projectionMatrix[" + j.indexExpression() + "]";
        body << j.indent << "F[" << j.indexExpression()
             << "*incF] = " << ct::dotProduct(n, "normalizedX", "", "1", row, "", "1", false, false) << ";\n";
      }
    } else {
      auto loop = model::codegen::openLoop(body, j, "    ");
      while (j.nextUnwoundIteration()) {
        const std::string at = j.indexExpression(), row = "projectionMatrix[" + at + "]";
        body << j.indent << "F[" << at << "*incF] = outputBias[" << at << "] + outputScale[" << at << "] * "
             << ct::dotProduct(kk, "X", "", "incX", row, "", "1", false, false) << ";\n";
      }
    }
    body << "  }\n  \n  if (0 != gradF) {\n";
    body << "    " << ct::declareOutputGradientStride("nextDF", "ldGradF", "options") << "\n";
    body << "    " << ct::declareInputGradientStride("nextDX", "ldGradF", "options") << "\n    \n";
    // The outer loop runs over the n original coordinates in both directions, because the scale
    // belongs to those: it is indexed by input i when compressing and by output j when
    // decompressing. The element itself stays [output][input].
    ct::IncrementalLoop& outer = compress ? i : j;
    ct::IncrementalLoop& inner = compress ? j : i;
    {
      auto first = model::codegen::openLoop(body, outer, "    ");
      while (outer.nextUnwoundIteration()) {
        auto second = model::codegen::openLoop(body, inner, outer);
        while (inner.nextUnwoundIteration())
          body << inner.indent
               << model::codegen::classicFormat(
                      "gradF[%1%*nextDF+%2%*nextDX] = projectionMatrix[%1%][%2%] * %3%[%4%];\n") %
                      j.indexExpression() % i.indexExpression() % scaleName %
                      (compress ? i.indexExpression() : j.indexExpression());
      }
    }
    body << "  }\n  \n";
  } else {
    QV_THROW(ex::WrongArgumentException("Invalid argument is given")
             << ex::ErrMessage("Unknown or unsupported output format"));
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

bool ModelFE::read(vex::qx::IFile* file, int version) {
  // Everything is read into locals and assigned after the last check, so a failure at any point
  // leaves the model as it was.
  la::Matrix projection;
  la::Vector shift, scale;
  la::loadMatrix(file, projection);
  la::loadVector(file, shift);
  la::loadVector(file, scale);
  int64_t dimension = -1;
  // Version 1 has no dimension field and keeps -1. Any negative stored value also becomes -1, so
  // -7 means no default, while 0 is refused by the range check below.
  if (version > 1) {
    int32_t stored = 0;
    vex::qx::ifile::raw_load<int32_t>(file, 1, &stored);
    dimension = stored < 0 ? -1 : stored;
  }
  // The sizes agree with each other: n inputs, 1 <= columns <= n, a default dimension of
  // none or within the columns.
  const int64_t n = projection.rows;
  if (n < 1 || shift.size != n || scale.size != n || projection.cols < 1 || projection.cols > n) return false;
  if (dimension != -1 && (dimension < 1 || dimension > projection.cols)) return false;
  std::string info, comment, annotations, metainfo;
  if (!details::readTextSection(file, kInfoSection, info)) return false;
  // Versions 1 and 2 end after the information text, so their other three texts stay empty. The ||
  // chain reads the sections in stored order and stops at the first wrong tag.
  if (version == 3 && (!details::readTextSection(file, kCommentSection, comment) ||
                       !details::readTextSection(file, kAnnotationsSection, annotations) ||
                       !details::readTextSection(file, kMetainfoSection, metainfo)))
    return false;
  projection_ = projection;
  shift_ = shift;
  scale_ = scale;
  defaultDimension_ = dimension;
  takeTexts(std::move(info), std::move(comment), std::move(annotations), std::move(metainfo));
  valid_ = true;
  return true;
}

IModel* ModelFE::loadVersion1(vex::qx::IFile* file) { return loaded(file, 1); }
IModel* ModelFE::loadVersion2(vex::qx::IFile* file) { return loaded(file, 2); }
IModel* ModelFE::loadVersion3(vex::qx::IFile* file) { return loaded(file, 3); }

}  // namespace qxdr
}  // namespace k4core
}  // namespace qv
