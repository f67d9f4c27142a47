// The exports that need no solver (or only its time limit): markers and infinities, row
// sorting of strided matrices, the optimal-set filter of an evaluated sample, and the
// validation and normalisation of option values and names.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "anvil/QXOpt.h"
#include "anvil/opt/Markers.h"
#include "anvil/opt/Options.h"
#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "opt/common/ProblemArchive.h"
#include "opt/common/SampleFiltering.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/options/OptionBase.h"
#include "toolbox/options/Registry.h"

namespace cb = qv::k4core::qx;
namespace qxopt = qv::k4core::qxopt;
namespace ex = qv::toolbox::exception;

namespace {

// The element at a byte offset; strides need not be multiples of the element size.
double elementAt(const char* data, size_t offset) {
  double v;
  // Copying the bytes keeps the read defined when the address is not aligned for a double.
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}

// Recurses one dimension per level, advancing both pointers by byte strides, and writes one char
// of 0 or 1 per element at the innermost level. Needs dim < ndim, so a caller starts at 0 with at
// least one dimension.
void markerWalk(size_t dim, size_t ndim, const size_t* extents, const size_t* strides, const char* data,
                const size_t* outStrides, char* out) {
  for (size_t i = 0; i < extents[dim]; ++i) {
    const char* d = data + i * strides[dim];
    char* o = out + i * outStrides[dim];
    if (dim + 1 == ndim) {
      *o = qxopt::isHoleMarker(elementAt(d, 0)) ? 1 : 0;
    } else {
      markerWalk(dim + 1, ndim, extents, strides, d, outStrides, o);
    }
  }
}

// Rows ordered by their columns from the last to the first, NaN before every number; rows
// equal in a column (two NaN included) are ordered by the next column, then by index.
struct LexLess {
  const char* data;
  // Byte strides between rows (s0) and between columns (s1): column c of row a lies at a * s0 + c
  // * s1.
  size_t s0, s1, columns;
  bool operator()(uint64_t a, uint64_t b) const {
    // The last column decides first: of the rows (1, 5) and (2, 3) the second sorts ahead, because
    // 3 < 5. Testing before the decrement lets the unsigned counter stop at 0 without wrapping.
    for (size_t c = columns; c-- > 0;) {
      const double x = elementAt(data, a * s0 + c * s1), y = elementAt(data, b * s0 + c * s1);
      const bool nx = std::isnan(x), ny = std::isnan(y);
      if (nx && ny) continue;
      // A NaN compares false with everything, so without its own place the order would not be a
      // strict weak one, which std::sort requires.
      if (nx != ny) return nx;
      if (x != y) return x < y;
    }
    // The index as last resort makes the result deterministic although std::sort is not stable:
    // equal rows keep their original order.
    return a < b;
  }
};

// Sorts row indices already present in order; the data itself is not moved. A one-dimensional
// array is treated as a single column with stride 0. Only the first two dimensions are looked at,
// so callers refuse ndim > 2.
template <class Index>
short lexSort(size_t ndim, const size_t* extents, const size_t* strides, const double* data,
              std::vector<Index>& order) {
  LexLess less{reinterpret_cast<const char*>(data), strides[0], ndim > 1 ? strides[1] : 0, ndim > 1 ? extents[1] : 1};
  std::sort(order.begin(), order.end(), [&less](Index a, Index b) { return less(a, b); });
  return 1;
}

}  // namespace

extern "C" {

QX_API double QXOptSolverHoleMarker(void) { return qxopt::holeMarker(); }
QX_API short QXOptSolverCompareHoleMarker(double value) { return qxopt::isHoleMarker(value) ? 1 : 0; }
QX_API double QXOptNegativeInfinity(void) { return -qxopt::kInfinity; }
QX_API double QXOptPositiveInfinity(void) { return qxopt::kInfinity; }

// Writes 1 for a marker and 0 otherwise, all strides being in bytes. An array with no dimensions
// or an extent of 0 counts as success and leaves the output untouched.
QX_API short QXOptSolverCompareBatchHoleMarker(size_t ndim, const size_t* extents, const size_t* strides,
                                               const double* data, const size_t* outputStrides, char* output) {
  if (ndim == 0) return 1;
  if (!extents || !strides || !data || !outputStrides || !output) return 0;
  for (size_t i = 0; i < ndim; ++i)
    if (extents[i] == 0) return 1;
  bool contiguous = true;
  // A flat walk is possible only if, in both arrays, each stride spans exactly the next inner
  // dimension. Extents {2, 3} with strides {24, 8} and output strides {3, 1} pass (24 = 3 * 8, 3 =
  // 3 * 1), and element k lies at k * 8. With a row stride of 32 the padding would be read as
  // elements, so markerWalk takes over.
  for (size_t i = 1; i < ndim; ++i)
    contiguous = contiguous && strides[i - 1] == extents[i] * strides[i] &&
                 outputStrides[i - 1] == extents[i] * outputStrides[i];
  if (contiguous) {
    size_t total = 1;
    for (size_t i = 0; i < ndim; ++i) total *= extents[i];
    const size_t step = strides[ndim - 1], outStep = outputStrides[ndim - 1];
    const char* d = reinterpret_cast<const char*>(data);
    for (size_t k = 0; k < total; ++k) output[k * outStep] = qxopt::isHoleMarker(elementAt(d, k * step)) ? 1 : 0;
    return 1;
  }
  markerWalk(0, ndim, extents, strides, reinterpret_cast<const char*>(data), outputStrides, output);
  return 1;
}

QX_API short QXOptSolverLexSortMatrix(size_t ndim, const size_t* extents, const size_t* strides, const double* data,
                                      uint64_t* order) {
  if (ndim == 0) return 1;
  if (!extents || !strides || !data || !order) return 0;
  for (size_t i = 0; i < ndim; ++i)
    if (extents[i] == 0) return 1;
  return cb::catchAllFrame<short>(0, [&]() -> short {
    // The identity order is written before the dimension check, so a matrix with more than two
    // dimensions returns 0 but still leaves 0, 1, 2, ... in order.
    std::iota(order, order + extents[0], uint64_t(0));
    if (ndim > 2) return 0;
    // Sorting a copy means order holds the identity, not a half-sorted state, if something throws
    // before the final copy.
    std::vector<uint64_t> v(order, order + extents[0]);
    lexSort(ndim, extents, strides, data, v);
    std::copy(v.begin(), v.end(), order);
    return 1;
  });
}

// The 32-bit counterpart of QXOptSolverLexSortMatrix, with a free byte stride for the output. The
// stride must be at least 4 so that neighbouring indices do not overlap. More than two dimensions
// are refused here before anything is written.
QX_API short QXOptSolverLexSortMatrix2(size_t ndim, const size_t* extents, const size_t* strides, const double* data,
                                       char* output, size_t outputStride) {
  if (ndim == 0) return 1;
  if (!extents || !strides || !data || !output || outputStride < 4) return 0;
  for (size_t i = 0; i < ndim; ++i)
    if (extents[i] == 0) return 1;
  if (ndim > 2) return 0;
  return cb::catchAllFrame<short>(0, [&]() -> short {
    std::vector<uint32_t> v(extents[0]);
    std::iota(v.begin(), v.end(), uint32_t(0));
    lexSort(ndim, extents, strides, data, v);
    // Tightly packed output is copied as one block. With a stride of 8 the indices go to bytes 0,
    // 8, 16 and so on, and the bytes between them stay as they were.
    if (outputStride == 4)
      std::memcpy(output, v.data(), v.size() * 4);
    else
      for (size_t k = 0; k < v.size(); ++k) std::memcpy(output + k * outputStride, &v[k], 4);
    return 1;
  });
}

QX_API short QXOptSolverFilter(int nv, unsigned int nf, unsigned int nc, const double* constraintsLower,
                               const double* constraintsUpper, QXOptionsManagerImpl* options, int* result,
                               const QXOptSampleRecord* sample) {
  // No variables, an empty sample or no response leaves nothing to filter; missing
  // arrays are refused the same way.
  if (nv <= 0 || !sample || !result || sample->count == 0 || nf + nc == 0) return 0;
  if (nc > 0 && (!constraintsLower || !constraintsUpper || !sample->constraints)) return 0;
  if (!sample->variables || (nf > 0 && !sample->objectives)) return 0;
  try {
    std::vector<::qx::opt::filtering::SampleDesign> designs(sample->count);
    // Each design is given addresses inside the caller's row-major arrays: with nv = 3, design 2
    // has its variables at offset 6. Widening k to size_t first keeps the product from overflowing
    // 32 bits. The uncertainties are optional and stay unset when their array is null.
    for (uint32_t k = 0; k < sample->count; ++k) {
      auto& d = designs[k];
      d.x = sample->variables + std::size_t(k) * std::size_t(nv);
      if (nf) {
        d.f = sample->objectives + std::size_t(k) * nf;
        if (sample->objectivesUncertainty) d.df = sample->objectivesUncertainty + std::size_t(k) * nf;
      }
      if (nc) {
        d.c = sample->constraints + std::size_t(k) * nc;
        if (sample->constraintsUncertainty) d.dc = sample->constraintsUncertainty + std::size_t(k) * nc;
      }
    }
    // Without an options manager the three options are read from an empty map by the same code.
    const qv::toolbox::options::OptionsMap values = options ? options->snapshot() : qv::toolbox::options::OptionsMap();
    const double rigor = qxopt::option::OptimalSetRigor.readAndValidate(values);
    const double tolerance = qxopt::option::ConstraintsTolerance.readAndValidate(values);
    int selection = ::qx::opt::OPTIMAL_SELECTION_AUTO;
    switch (qxopt::option::OptimalSetType.readAndValidate(values)) {
      case qxopt::details::QXOptOptimalSetType::Extended:
        selection = ::qx::opt::OPTIMAL_SELECTION_EXTENDED;
        break;
      case qxopt::details::QXOptOptimalSetType::Strict:
        selection = ::qx::opt::OPTIMAL_SELECTION_REDUCED;
        break;
      default:
        break;
    }
    const std::vector<int32_t> out =
        ::qx::opt::filtering::filter(nv, static_cast<int32_t>(nf), static_cast<int32_t>(nc), designs, constraintsLower,
                                     constraintsUpper, tolerance, selection, rigor);
    // Reached only after the filter has returned, so a failure leaves result untouched. The caller
    // must provide room for every entry the filter returns.
    std::copy(out.begin(), out.end(), result);
    return 1;
  } catch (...) {
    if (!options) return 0;
    try {
      // Rethrowing sorts the failure by type in one place. The outer try swallows whatever
      // recordError itself throws, so that no exception leaves this C function.
      try {
        throw;
      } catch (const ex::WrongOptionException& e) {
        options->recordError(2, e.what());
      } catch (const ex::Exception& e) {
        options->recordError(4, e.what());
      } catch (const std::runtime_error& e) {
        options->recordError(2, e.what());
      } catch (...) {
        // Takes what the handlers above do not match; std::bad_alloc, for instance, is no
        // std::runtime_error.
        options->recordError(4, "Unknown fatal error caught!");
      }
    } catch (...) {
    }
    return 0;
  }
}

// Returns 1 only if both the parsing of the JSON text and the registry's validation finish without
// throwing; the parsed map is then discarded.
QX_API short QXOptValidateOptionsValue(const char* json, QXErrorDescriptionImpl** error) {
  if (!json) return cb::wrongUsage<short>(error, 0);
  return cb::standardFrame<short>(error, 0, [&]() -> short {
    qv::toolbox::options::OptionsMap map;
    cb::readJsonOptions(json, map);
    qv::toolbox::options::Registry::instance()->validate(map);
    return 1;
  });
}

// The result reaches the caller only through the memory its own allocator handed out, so the
// allocator has to remember that address; the return value is just a status. An empty name stays
// empty, a known one becomes the name of the first match, and an unknown one is passed through
// unchanged if it starts with '/' and refused otherwise.
QX_API short QXOptNormalizeOptionName2(const char* name, void* (*allocator)(uint64_t), QXErrorDescriptionImpl** error) {
  if (!name || !allocator) return cb::wrongUsage<short>(error, 0);
  return cb::standardFrame<short>(error, 0, [&]() -> short {
    std::string s(name);
    if (!s.empty()) {
      const auto found = qv::toolbox::options::Registry::instance()->find(s);
      if (!found.empty())
        s = found.front()->name();
      else if (s[0] != '/')
        QV_THROW(ex::WrongOptionException()
                 << ex::ErrName(s)
                 << ex::ErrMessage("Unknown option name '" + qv::toolbox::options::echoedName(s) + "'!"));
    }
    // One byte more than the length, for the terminating zero: a name of 5 characters asks for 6
    // bytes.
    void* memory = allocator(s.size() + 1);
    if (!memory)
      QV_THROW(ex::OutOfMemoryException()
               << ex::ErrMessage("Failed to allocate " + std::to_string(s.size() + 1) + " bytes"));
    std::memcpy(memory, s.c_str(), s.size() + 1);
    return 1;
  });
}

}  // extern "C"
