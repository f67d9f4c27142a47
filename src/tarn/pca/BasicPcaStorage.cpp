/*
 * Writes an analysis cut to k components to a binary stream and reads it back. Both directions
 * share one order: signature, basis, mean, scales, inverse scales, then perhaps eigenvalues. No
 * field carries a name, so a change of order on one side needs the same change on the other. The
 * choice of signature records whether eigenvalues follow.
 */
#include "tarn/pca/BasicPca.h"

#include "linalg/MatrixStorage.h"
#include "toolbox/exception/Exception.h"

#include <cstring>

namespace qv {
namespace k4core {
namespace pca {

namespace la = qv::k4core::linalg;
using namespace qv::toolbox::exception;

namespace {

// Both begin with 0x89 "pca" CR LF 0x1A LF; the second form adds the eigenvalues.
const unsigned char kWithoutEigenvalues[24] = {0x89, 0x70, 0x63, 0x61, 0x0D, 0x0A, 0x1A, 0x0A, 0x28, 0x2F, 0x3F, 0x58,
                                               0x63, 0x58, 0x4F, 0x0A, 0x8B, 0x34, 0x6B, 0x83, 0x1A, 0x2C, 0x21, 0x68};
const unsigned char kWithEigenvalues[24] = {0x89, 0x70, 0x63, 0x61, 0x0D, 0x0A, 0x1A, 0x0A, 0xB5, 0x60, 0x81, 0xA2,
                                            0x97, 0x66, 0x40, 0x6D, 0xA5, 0xB1, 0xB4, 0xE4, 0x43, 0xF8, 0xD7, 0x78};

void checkStream(vex::qx::IFile* file) {
  if (!file) QV_THROW(NullPointerException());
  if (!file->isBinary()) QV_THROW(BinaryModeRequired());
}

}  // namespace

void basic_pca::save(vex::qx::IFile* file, long k) const {
  checkStream(file);
  const int64_t d = mean.size;
  // An empty analysis has d = 0 and so refuses every k before anything is written.
  if (k < 1 || k > d) QV_THROW(GeneralAlgorithmError() << ErrMessage("invalid PCA dimension requested"));
  const bool withEigenvalues = eigenvalues.size != 0;
  if (file->write(withEigenvalues ? kWithEigenvalues : kWithoutEigenvalues, 24, 1) != 1) QV_THROW(IOStreamWriteError());
  const int64_t used = std::min<int64_t>(basis.cols, k);
  // The bounds of subarray include both ends: used = 2 takes columns 0 to 1. With used = 0 the end
  // would be -1, hence the separate d x 0 matrix.
  la::saveMatrix(file, used > 0 ? la::Matrix(basis.subarray(0, d - 1, 0, used - 1)) : la::Matrix(d, 0));
  la::saveVector(file, mean);
  la::saveVector(file, scales);
  la::saveVector(file, inverseScales);
  if (withEigenvalues)
    la::saveVector(file,
                   used > 0 ? la::Vector(eigenvalues.subarray(0, std::min(used, eigenvalues.size) - 1)) : la::Vector());
}

void basic_pca::load(vex::qx::IFile* file, int version) {
  checkStream(file);
  if (version == 0) {
    unsigned char signature[24];
    if (file->read(signature, 24, 1) != 1) QV_THROW(IOStreamReadError());
    if (std::memcmp(signature, kWithoutEigenvalues, 24) == 0)
      version = 1;
    else if (std::memcmp(signature, kWithEigenvalues, 24) == 0)
      version = 2;
    else
      QV_THROW(InvalidSignature());
  }
  la::loadMatrix(file, basis);
  la::loadVector(file, mean);
  la::loadVector(file, scales);
  la::loadVector(file, inverseScales);
  // A version 1 record leaves eigenvalues as they were, and sampleReconstructionErrors is not
  // touched in either case.
  if (version > 1) la::loadVector(file, eigenvalues);
}

}  // namespace pca
}  // namespace k4core
}  // namespace qv
