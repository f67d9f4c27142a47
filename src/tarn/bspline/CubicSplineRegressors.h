#pragma once
// The cubic B-spline basis over a strictly increasing knot sequence t(0) < ... < t(n - 1)
// of one normalized input: regressor r (0 <= r < n - 4) is the cubic B-spline on t(r) ..
// t(r + 4). The object answers which regressors are non-zero at a point with their values
// and derivatives, builds the banded matrix of the regressors at its sample points (the
// core knots when it has none), expands it, multiplies by it, makes a copy with another
// number of regressors, and carries the two regularization weights of a smoothing spline
// fitted on it. Read-only after construction; any number of threads may use it at once.

#include "linalg/Matrix.h"
#include "tarn/model/SavableObject.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class AlienCodeGenerator;
class HRFWriter;

namespace BSpline {

class CubicSplineRegressors : public SavableObject {
 public:
  // Layouts of a symmetric band matrix A of m rows and band width w.
  enum MatrixStoreScheme : int {
    // m x w: (r, d) = A(r + d, r), LAPACK's lower band storage read with the row stride.
    BandByColumns = 0,
    // w x m: (d, r + d) = A(r + d, r).
    BandByDiagonals = 1,
    // m x m, both triangles.
    Dense = 2,
  };

  // The mean roughness of the smoothed fits of a set of vectors, for a smoothing weight.
  class Variability {
   public:
    // The mean over the vectors v of z' Omega z with (R'R + (base + smoothing) Omega) z =
    // R' v, 0 when it is negative or there are no vectors; NonSPDMatrix when the system is
    // not positive definite.
    double calculate(double smoothing) const;

   private:
    friend class CubicSplineRegressors;
    Variability() = default;
    linalg::Matrix regressorsMatrix_, penaltyMatrix_, covarianceMatrix_, vectors_;
    bool vectorsAreRows_ = true;
    double baseRegularization_ = 0.0;
    int64_t upperBandwidth_ = 0, pointsCount_ = 0;
  };

  // The spectral factorization of the pair (R, S), R the regressors at the points and S a
  // square root of the penalty (S'S = Omega): U' R Q = D1 (0 T), S Q = V D2 (0 T) with T
  // upper triangular of order k + l (the generalized SVD). For full rank (k + l = m) the
  // smoothing fit of weight w is c = Q T^-1 diag(1 / (sigma^2 + w lambda)) D1' U' y.
  struct FactorizationData {
    linalg::Matrix u;            // points x points, orthogonal
    linalg::Vector alpha;        // sigma: the first min(points, m) diagonal entries of D1
    linalg::Vector beta;         // lambda: the squared diagonal of D2, m entries
    linalg::Matrix q;            // m x (k + l): the columns of the orthogonal Q that meet T
    linalg::Matrix rTransposed;  // T', lower triangular
  };

  CubicSplineRegressors() = default;
  // Deep copies of the knots (and of the points, unless they are a view of the knots,
  // which the copy then takes of its own knots).
  CubicSplineRegressors(const CubicSplineRegressors& other);
  CubicSplineRegressors& operator=(const CubicSplineRegressors&) = delete;

  // Knots and points as given (shared); the extended knots are made from the knots.
  CubicSplineRegressors(const linalg::Vector& knots, const linalg::Vector& points, int64_t extraKnotsCount,
                        double smoothing, double baseRegularization);

  int64_t extraKnotsCount() const { return extraKnotsCount_; }
  const linalg::Vector& knots() const { return knots_; }
  const linalg::Vector& extendedKnots() const { return extendedKnots_; }
  const linalg::Vector& points() const { return points_; }
  double smoothing() const { return smoothing_; }
  double baseRegularization() const { return baseRegularization_; }
  // n - 4 regressors for n knots.
  int64_t regressorsCount() const { return knots_.size - 4; }
  // The size of points, or the number of core knots n - 2 e without points.
  int64_t pointsCount() const;
  // At least 2 e knots, and no NaN weight.
  bool isValid() const;
  // The interval the spline is fitted on: the span of the points, or without points the
  // core knots t(e) .. t(n - 1 - e) (all knots when there is no core), kept within
  // [t(0), t(n - 1)).
  void fittedRange(double& lo, double& hi) const;

  // A copy with another smoothing weight, owned by the caller.
  CubicSplineRegressors* withSmoothing(double smoothing) const;
  // A copy with another base regularization, owned by the caller.
  CubicSplineRegressors* withBaseRegularization(double baseRegularization) const;

  // Makes the extended knots (t(0) three more times, the knots, t(n - 1) three more
  // times) unless they are there; the knots become their view.
  void updateExtendedKnots();

  // The four B-splines non-zero on the knot interval of x, from the first that is a
  // regressor on, at values[k * valuesInc] and derivatives[k * derivativesInc] (either
  // may be null), zero-padded. The result s: the regressor of the first B-spline (-3 .. -1
  // when the left-most are not regressors), -4 for x < t(0) and n - 4 for x >= t(n - 1)
  // (nothing written). The non-zero range is [max(s, 0), min(n - 4, s + 4)).
  int64_t calculateNonzeroRegressors(double x, double* values, int64_t valuesInc, double* derivatives,
                                     int64_t derivativesInc) const;
  // The regressors at the points (pointsCount x regressorsCount) in general band storage
  // (row ku + i - r, column r holds R(i, r)); returns ku.
  int64_t calculateRegressorsMatrix(linalg::Matrix& band) const;
  // The band expanded: R, or R' when transposed, zero outside the band.
  void unpackRegressorsMatrix(const linalg::Matrix& band, int64_t ku, bool transposed, linalg::Matrix& out) const;
  // c = alpha op(a) op(R) + beta c; UnconformedDimensions for shapes that do not fit.
  void rightMultiplyByRegressorsMatrix(bool transposeA, bool transposeRegressors, double alpha, const linalg::Matrix& a,
                                       const linalg::Matrix& band, int64_t ku, double beta, linalg::Matrix& c) const;
  // The roughness penalty by diagonals: (d, r) = (1/6) of the integral over [0, 1] of
  // B_r'' B_(r+d)''.
  void calculatePenaltyMatrix(linalg::Matrix& band) const;
  // R'R by diagonals from a regressors band, trailing zero diagonals dropped.
  static void calculateCovariance(const linalg::Matrix& regressorsBand, linalg::Matrix& band);
  // covariance + lambda penalty (both by diagonals) in the layout of the scheme.
  static void calculateRegularizedCovariance(MatrixStoreScheme scheme, double lambda, const linalg::Matrix& covariance,
                                             const linalg::Matrix& penalty, linalg::Matrix& out);
  // The smoothing spline's coefficients (regressors x columns of y, one row of y per
  // point) for the weight base + smoothing; false, leaving coefficients alone, for an
  // invalid object or a system that is not positive definite.
  bool calculateCoefficients(const linalg::Matrix& y, linalg::Matrix& coefficients) const;
  // The variability calculator of the vectors (the rows when rowwise, else the columns;
  // shared unless copy), owned by the caller; WrongDataException for an invalid object.
  Variability* createVariabilityCalculator(const linalg::Matrix& vectors, bool copy, bool rowwise) const;
  // Fills data with the factorization above; FailedToConverge when the eigenvalues of the
  // penalty or the generalized SVD do not converge.
  void calculateFactorization(FactorizationData& data) const;

  // A new object of count regressors over the quantiles of the sample (the points, else
  // the core knots), owned by the caller; a copy for the same count.
  CubicSplineRegressors* resample(int64_t count, const toolbox::options::OptionsMap& options) const;

  // The routine of the non-zero regressors at a point (C99, through aux_bspline) or of the
  // sparse regressors matrix at a row of points (Octave); other writers fail with
  // NotImplementedException. Returns the routine's name.
  std::string writeHRF(HRFWriter& writer) const;
  // The C# method bool name(x, out nonzeroStart, out nonzeroLength, F, dFdX) of the
  // non-zero regressors at a point; returns its name. Other languages fail with
  // NotImplementedException.
  std::string exportCalculateRegressors(AlienCodeGenerator& generator, const std::string& name) const;

  // Writes the current record; an invalid object fails with GeneralAlgorithmError.
  void save(vex::qx::IFile* file) const override;
  // Reads a record of version 1 .. 4. Knots that are not strictly increasing, too few of
  // them for the extra-knot count, or an extra-knot count other than 2 or 3 are damaged
  // data.
  static CubicSplineRegressors* loadVersionX(vex::qx::IFile* file, int version);

 protected:
  bool pointsAreCoreKnots() const;
  // With "/BSpline/ImprovedExtrapolation" set: true, and step is twice
  // "/BSpline/ExtrapolationIndentScale" times hi - lo, the spacing of the extra knots.
  static bool improvedExtrapolationStep(const toolbox::options::OptionsMap& options, double lo, double hi,
                                        double& step);

  // Filled by the factory that trains the spline in place.
  int64_t extraKnotsCount_ = 3;
  linalg::Vector knots_;
  linalg::Vector extendedKnots_;
  linalg::Vector points_;
  double smoothing_ = 0.0;
  double baseRegularization_ = 0.0;
};

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
