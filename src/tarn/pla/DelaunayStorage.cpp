// Stored records of the Delaunay triangulation: the current layout is written, the older
// one is still read.

#include "core/RawIO.h"
#include "linalg/MatrixStorage.h"
#include "tarn/model/ObjectHeader.h"
#include "tarn/model/ObjectLoader.h"
#include "tarn/model/Signatures.h"
#include "tarn/pla/Delaunay.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

// The loader takes a function of the stream alone, so each of these two fixes the version number.
Delaunay* loadV1(vex::qx::IFile* stream) { return Delaunay::loadVersionX(stream, 1); }
Delaunay* loadV2(vex::qx::IFile* stream) { return Delaunay::loadVersionX(stream, 2); }

// save() writes the signature of version2, so a record written here comes back through loadV2.
const ObjectLoader<Delaunay> version1(signatures::qhull_Delaunay_V1, &loadV1);
const ObjectLoader<Delaunay> version2(signatures::qhull_Delaunay_V2, &loadV2);

// The triangulation from loaded tables; tables that do not fit together are damaged data.
template <class... Args>
Delaunay* assemble(Args&&... args) {
  try {
    return new Delaunay(std::forward<Args>(args)...);
  } catch (const toolbox::exception::WrongDataException&) {
    QV_THROW(toolbox::exception::IOStreamReadError());
  }
}

}  // namespace

// The order of these writes is the record layout, and loadVersionX reads the fields back in the
// same order; a change to one must be matched in the other.
void Delaunay::save(vex::qx::IFile* stream) const {
  beginObjectSave(stream, version2.signature);
  linalg::saveVector(stream, lowerBound_);
  linalg::saveVector(stream, upperBound_);
  linalg::saveIndexMatrix(stream, simplices_);
  linalg::saveIndexMatrix(stream, neighbors_);
  linalg::saveMatrix(stream, transforms_);
  const int64_t count = boundaryCount_;
  vex::qx::ifile::raw_save<int64_t>(stream, 1, &count);
}

Delaunay* Delaunay::loadVersionX(vex::qx::IFile* stream, int version) {
  beginObjectLoad(stream);
  if (version == 1) return loadLegacy(stream);
  linalg::Vector lower, upper;
  linalg::IndexMatrix simplices, neighbors;
  linalg::Matrix transforms;
  int64_t count = 0;
  linalg::loadVector(stream, lower);
  linalg::loadVector(stream, upper);
  linalg::loadIndexMatrix(stream, simplices);
  linalg::loadIndexMatrix(stream, neighbors);
  linalg::loadMatrix(stream, transforms);
  vex::qx::ifile::raw_load<int64_t>(stream, 1, &count);
  return assemble(lower, upper, simplices, neighbors, count, transforms);
}

// Reads every field of the older layout in stored order, including those it drops, because each
// read moves the stream on to the next field.
Delaunay* Delaunay::loadLegacy(vex::qx::IFile* stream) {
  linalg::Matrix points, unusedMatrix, transforms;
  linalg::Vector lower, upper;
  linalg::IndexMatrix simplices, neighbors;
  double unusedPair[2];
  int64_t unusedCount = 0;
  linalg::loadMatrix(stream, points);
  linalg::loadVector(stream, lower);
  linalg::loadVector(stream, upper);
  vex::qx::ifile::raw_load<double>(stream, 2, unusedPair);
  linalg::loadIndexMatrix(stream, simplices);
  linalg::loadIndexMatrix(stream, neighbors);
  linalg::loadMatrix(stream, unusedMatrix);
  linalg::loadMatrix(stream, transforms);
  vex::qx::ifile::raw_load<int64_t>(stream, 1, &unusedCount);
  // The reordering indexes these tables before the triangulation checks them.
  const int64_t R = neighbors.rows;
  // Only the first R simplices have a row of neighbours; projection simplices follow them without
  // one. A square of two triangles with four projection simplices has R = 2 and six simplex rows.
  if (R < 1 || R > simplices.rows || neighbors.cols != simplices.cols || transforms.rows != simplices.rows)
    QV_THROW(toolbox::exception::IOStreamReadError());
  for (int64_t s = 0; s < simplices.rows; ++s)
    for (int64_t k = 0; k < simplices.cols; ++k) {
      // Vertex numbers can be checked against the points here because the older record stores
      // them; the current one does not.
      if (simplices(s, k) < 0 || simplices(s, k) >= points.rows) QV_THROW(toolbox::exception::IOStreamReadError());
      // -1 marks a face on the hull. With R = 3 the accepted neighbours are -1 to 2.
      if (s < R && (neighbors(s, k) < -1 || neighbors(s, k) >= R)) QV_THROW(toolbox::exception::IOStreamReadError());
    }
  int64_t count = 0;
  // Rearranges the three tables in place, renumbers the neighbours and sets count. If stored
  // simplices 1 and 2 of three touch the hull, order is {1, 2, 0} and count is 2.
  std::vector<int64_t> order = orderBoundaryFirst(simplices, neighbors, transforms, count);
  Delaunay* loaded = assemble(lower, upper, simplices, neighbors, count, transforms);
  // Entry i is the stored row of the simplex now at i. save() writes neither this nor the points,
  // so both are gone once the object is saved and loaded again.
  loaded->legacyOrder_ = std::move(order);
  loaded->legacyPoints_ = points;
  return loaded;
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
