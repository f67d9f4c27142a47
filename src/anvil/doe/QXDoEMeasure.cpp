// The design quality measures of the C interface.

#include <cmath>
#include <limits>
#include <string>

#include <boost/format.hpp>

#include "anvil/QXDoE.h"
#include "anvil/doe/DoEFrame.h"
#include "anvil/doe/Measures.h"
#include "toolbox/text/ClassicFormat.h"

using namespace qv::k4core::qxdoe;
namespace ex = qv::toolbox::exception;

namespace {

// Gives the three pairwise design measures two C forms each, all ending in evaluatePairMeasure.
// The forms with a "2" suffix take byte strides, optional initial points and an error argument,
// and return the value directly. The older-looking short forms take row distances in doubles,
// write through a result pointer and return 1 or 0; measure1 converts their arguments and calls
// measure2, which does the checking for both.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies nothing, so the data must outlive the view. Both strides are in bytes, and strides must
// not be null, which measure2 checks before each call.
ByteStridedMatrix view(const double* data, const uint64_t* strides) {
  ByteStridedMatrix m;
  m.data = data;
  m.rowStride = strides[0];
  m.elementStride = strides[1];
  return m;
}

double measure2(PairMeasure which, double p, uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                uint64_t count, const double* sample, const uint64_t* sampleStrides, uint64_t initialCount,
                const double* initial, const uint64_t* initialStrides, short normalize,
                QXErrorDescriptionImpl** error) {
  return doeFrame<double>(error, kNaN, [&]() -> double {
    // Comes before all checks, so an empty design gives 0 even with null pointers or an unusable
    // p.
    if (count == 0 || dimension == 0) return 0.0;
    // p matters to PhiP alone; the other measures pass 0, which this test would refuse. isfinite
    // also rejects NaN and infinity.
    if (which == PairMeasure::PhiP && !(std::isfinite(p) && p > 0)) {
      QV_THROW(
          ex::WrongArgumentException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Invalid metric parameter p: %1% (finite positive value expected).") %
               p)
                  .str()));
    }
    if (!sample || !sampleStrides)
      QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the sample is given"));
    // Bounds are needed only for normalizing, so without it null bounds are accepted and b stays
    // unused.
    ByteStridedMatrix b;
    if (normalize) {
      if (!bounds || !boundsStrides)
        QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the generation bounds is given"));
      b = view(bounds, boundsStrides);
    }
    ByteStridedMatrix init;
    // With no initial points the default view is passed along with a count of 0, and the two
    // pointers are not examined.
    if (initialCount > 0) {
      if (!initial || !initialStrides)
        QV_THROW(ex::NullPointerException() << ex::ErrMessage("NULL pointer to the initial sample is given"));
      init = view(initial, initialStrides);
    }
    // The bounds pointer is null exactly when normalize is 0. It refers to the local b, which
    // lives until the call has returned.
    return evaluatePairMeasure(which, p, dimension, normalize ? &b : nullptr, count, view(sample, sampleStrides),
                               initialCount, init, normalize != 0);
  });
}

short measure1(PairMeasure which, double p, uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
               const double* sample, uint64_t sampleLd, double* result, short normalize) {
  if (!result) return 0;
  // Converts distances in doubles to the byte strides measure2 expects: a sampleLd of 3 becomes
  // {24, 8}. The stride arrays are never null here, so a missing sample or missing bounds is
  // caught by the data pointer test.
  const uint64_t bs[2] = {boundsLd * 8, 8}, ss[2] = {sampleLd * 8, 8};
  *result = measure2(which, p, dimension, bounds, bs, count, sample, ss, 0, nullptr, nullptr, normalize, nullptr);
  // NaN is the sign of failure in this form, since no error argument is passed on. *result then
  // holds NaN, so callers should test the return value; an empty design gives 0.0 and counts as
  // success.
  return std::isnan(*result) ? 0 : 1;
}

}  // namespace

extern "C" {

// Takes count before dimension, the reverse of measure2 and of the "2" forms, so arguments cannot
// be moved between the forms unchanged. The compiler would not notice a swap, as both are
// uint64_t.
QX_API short QXDoEMeasureMinimaxInterpoint(uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                                           const double* sample, uint64_t sampleLd, double* result, short normalize) {
  return measure1(PairMeasure::MinimaxInterpoint, 0, count, dimension, bounds, boundsLd, sample, sampleLd, result,
                  normalize);
}

QX_API short QXDoEMeasurePhiP(double p, uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                              const double* sample, uint64_t sampleLd, double* result, short normalize) {
  // p goes through unchecked; an unusable value makes measure2 throw, which shows up here as a
  // return of 0.
  return measure1(PairMeasure::PhiP, p, count, dimension, bounds, boundsLd, sample, sampleLd, result, normalize);
}

QX_API short QXDoEMeasurePotential(uint64_t count, uint64_t dimension, const double* bounds, uint64_t boundsLd,
                                   const double* sample, uint64_t sampleLd, double* result, short normalize) {
  return measure1(PairMeasure::Potential, 0, count, dimension, bounds, boundsLd, sample, sampleLd, result, normalize);
}

QX_API double QXDoEMeasureMinimaxInterpoint2(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                             uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                             uint64_t initialCount, const double* initial,
                                             const uint64_t* initialStrides, short normalize,
                                             QXErrorDescriptionImpl** error) {
  // The 0 fills the p parameter, which is not checked for this measure.
  return measure2(PairMeasure::MinimaxInterpoint, 0, dimension, bounds, boundsStrides, count, sample, sampleStrides,
                  initialCount, initial, initialStrides, normalize, error);
}

QX_API double QXDoEMeasurePhiP2(double p, uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                uint64_t initialCount, const double* initial, const uint64_t* initialStrides,
                                short normalize, QXErrorDescriptionImpl** error) {
  // Unlike QXDoEMeasurePhiP, this passes error on, so the reason for a refused p can reach the
  // caller.
  return measure2(PairMeasure::PhiP, p, dimension, bounds, boundsStrides, count, sample, sampleStrides, initialCount,
                  initial, initialStrides, normalize, error);
}

QX_API double QXDoEMeasurePotential2(uint64_t dimension, const double* bounds, const uint64_t* boundsStrides,
                                     uint64_t count, const double* sample, const uint64_t* sampleStrides,
                                     uint64_t initialCount, const double* initial, const uint64_t* initialStrides,
                                     short normalize, QXErrorDescriptionImpl** error) {
  // Same path as the other two "2" forms; only the PairMeasure value and the filler 0 for p tell
  // them apart.
  return measure2(PairMeasure::Potential, 0, dimension, bounds, boundsStrides, count, sample, sampleStrides,
                  initialCount, initial, initialStrides, normalize, error);
}

}  // extern "C"
