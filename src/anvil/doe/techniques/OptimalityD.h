#pragma once
// The D-optimality criterion on regression rows: a design (rows of a regression matrix)
// is improved by exchanging its free rows for rows of a finite candidate set while the
// determinant of the information matrix A = X'X grows. A design with fewer rows than
// columns uses det(X X') and the pseudo-inverse of A instead. The criterion knows nothing
// of the design space; its callers map candidate indices back to points.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace qxdoe {
namespace optimaldesign {

class OptimalityX {
 public:
  virtual ~OptimalityX() = default;
  // Improves the design by exchanges, leaving freeIndices, the design and the value consistent.
  virtual void optimize() = 0;
  // The value of the current design; smaller is better.
  virtual double criterion() const = 0;

  // Called once per exchange pass with the progress fraction and a message; false stops.
  std::function<bool(double, const std::string&)> progress = [](double, const std::string&) { return true; };
  // N x p candidate rows, row-major, shared read-only among criterion objects.
  std::shared_ptr<const std::vector<double>> candidates;
  int64_t terms = 0;  // p, the columns of every row
  // n x p design rows, row-major: fixedCount fixed rows, then freeCount free ones.
  std::vector<double> design;
  int64_t fixedCount = 0;
  int64_t freeCount = 0;
  uint32_t maxIterations = 10;
  // The candidate index of each free row; -1 for a row that equals no candidate.
  std::vector<int64_t> freeIndices;

 protected:
  int64_t candidateCount() const { return candidates ? static_cast<int64_t>(candidates->size()) / terms : 0; }
  int64_t rowCount() const { return fixedCount + freeCount; }
  const double* candidateRow(int64_t i) const { return candidates->data() + i * terms; }
};

class OptimalityD : public OptimalityX {
 public:
  void optimize() override;
  double criterion() const override { return -logDet; }

  // Builds the design from the seed's candidate rows, keeps the first nFixed of them fixed,
  // exchanges the others and returns the smallest over the leave-one-out sub-designs of
  // -logDet (or -logDet itself when repeated rows were dropped). Raises
  // WrongArgumentException for an empty seed and NonSPDMatrix when no leave-one-out
  // sub-design has a finite value.
  double generate2(std::vector<int64_t> seed, int64_t nFixed);

  // ln det(X'X) (ln det(X X') with fewer rows than columns) after raising diagonal entries
  // of the triangular factor below max |r| 2^-26 to that bound; -infinity when all are 0.
  double logDet = -std::numeric_limits<double>::infinity();

 protected:
  void locateDesign();
  // Factorises the design and refreshes logDet; criterionOnly skips what the maps need.
  void factorize(bool criterionOnly);
  // z with z_x . z_y = x' A+ y for the current factorisation; z has factorRank() entries.
  void transformVector(const double* x, double* z) const;
  int64_t factorRank() const { return rank_; }
  void exchange(const std::vector<double>& weights);
  // Drops repeated candidates among the free rows, leaving them in ascending index order.
  bool removeDuplicates();

  std::vector<double> factor_;  // rank x rank upper triangular factor, row-major
  std::vector<double> q_;       // p x rank orthonormal columns (fewer rows than columns)
  bool wide_ = false;
  int64_t rank_ = 0;
  std::vector<double> transformed_;  // N x rank mapped candidates
};

// The I-optimality criterion: the prediction variance averaged over the candidate set,
// trace(M A+) with M = K'K / N the candidate moment matrix, times the number of free rows.
class OptimalityV : public OptimalityD {
 public:
  void optimize() override;
  double criterion() const override { return iValue; }

  // M and the transpose of its Cholesky factor, M regularised by the smallest 10^k I
  // (k = -15 .. 306) that lets the factorisation succeed. Raises WrongDataException
  // "Candidates set for I-optimal design is rank deficient" when none does.
  void calculateCandidatesCovariance();

  double iValue = 0;
  std::vector<double> candidatesCovariance;        // p x p, full
  std::vector<double> candidatesCovarianceFactor;  // p x p, upper triangle L'

 private:
  void computeIValue();
};

}  // namespace optimaldesign
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
