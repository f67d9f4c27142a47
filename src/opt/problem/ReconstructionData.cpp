#include "opt/problem/ReconstructionData.h"

#include "opt/common/Numerics.h"

#include <Eigen/QR>
#include <Eigen/SparseQR>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qx {
namespace opt {

namespace {

bool finiteValue(double v) { return Numerics::isFinite(v); }

// Steps of refinement of a fit's least-squares solution.
constexpr int kRefinementSteps = 2;

class CachedProblemVisitor : public DesignArchiveVisitorInterface {
 public:
  CachedProblemVisitor(const UserCachedProblem::ReconstructionData& model,
                       std::vector<Eigen::Triplet<double, int32_t>>& design, Eigen::MatrixXd& rightHandSides,
                       const int32_t* gradientRows)
      : model_(model), design_(design), rightHandSides_(rightHandSides), gradientRows_(gradientRows) {}

  void visit(const DesignArchiveEntry& entry) override {
    const int32_t n = model_.variablesCount;
    if (entry.f.size() > 0) {
      const Eigen::VectorXd terms = model_.basis(entry.x.data());
      for (int32_t t = 0; t < model_.termsCount; ++t) {
        if (terms[t] != 0.0) design_.emplace_back(nextRow_, t, terms[t]);
      }
      rightHandSides_.row(nextRow_) = entry.f.transpose();
      ++nextRow_;
      ++valuePoints_;
    }
    if (entry.c.size() > 0) {
      for (int32_t i = 0; i < n; ++i) {
        model_.forEachDerivativeTerm(entry.x.data(), i,
                                     [&](int32_t t, double v) { design_.emplace_back(nextRow_ + i, t, v); });
        rightHandSides_.row(nextRow_ + i).setZero();
        const auto entries = model_.gradientEntries.find(i);
        if (entries == model_.gradientEntries.end()) continue;
        for (int32_t p : entries->second) {
          rightHandSides_(nextRow_ + i, model_.responseRows.at(gradientRows_[p])) = entry.c[p];
        }
      }
      nextRow_ += n;
      gradientPoints_.push_back(entry.x);
    }
  }

  int32_t valuePoints() const { return valuePoints_; }
  const std::vector<Eigen::VectorXd>& gradientPoints() const { return gradientPoints_; }

 private:
  const UserCachedProblem::ReconstructionData& model_;
  std::vector<Eigen::Triplet<double, int32_t>>& design_;
  Eigen::MatrixXd& rightHandSides_;
  const int32_t* gradientRows_;
  int32_t nextRow_ = 0;
  int32_t valuePoints_ = 0;
  std::vector<Eigen::VectorXd> gradientPoints_;
};

// The dimension of the span of the differences x_j − x_1 of the points, each variable
// measured against its own largest difference (so that no variable's units decide it);
// rounding of points on one line leaves differences that are independent only at the
// rounding's level, far below the threshold.
int32_t spanOfDifferences(const std::vector<Eigen::VectorXd>& points, int32_t n) {
  if (points.size() < 2) return 0;
  Eigen::MatrixXd d(n, Eigen::Index(points.size() - 1));
  for (size_t j = 1; j < points.size(); ++j) d.col(Eigen::Index(j - 1)) = points[j] - points[0];
  for (int32_t i = 0; i < n; ++i) {
    const double largest = d.row(i).cwiseAbs().maxCoeff();
    if (largest > 0.0 && Numerics::isFinite(largest)) d.row(i) /= largest;
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(d);
  qr.setThreshold(1e-9);
  return int32_t(qr.rank());
}

// The basis length: 1 + n, or 1 + n + n(n + 1)/2 with the quadratic terms. A quadratic basis
// beyond the 32-bit range (n above 65534) is never determined, since no run gathers that
// many equations; its length stops there.
int32_t basisLength(int32_t n, bool linear) {
  const int64_t m = n;
  const int64_t terms = linear ? m + 1 : (m + 1) * (m + 2) / 2;
  return int32_t(std::min<int64_t>(terms, std::numeric_limits<int32_t>::max()));
}

}  // namespace

UserCachedProblem::ReconstructionData::ReconstructionData(int32_t n, bool linear)
    : linearOnly(linear),
      variablesCount(n),
      termsCount(basisLength(n, linear)),
      archive(std::make_shared<LightDesignArchive>(n, 100000, 1000)) {}

Eigen::VectorXd UserCachedProblem::ReconstructionData::basis(const double* x) const {
  Eigen::VectorXd terms(termsCount);
  terms[0] = 1.0;
  for (int32_t i = 0; i < variablesCount; ++i) terms[i + 1] = x[i];
  if (!linearOnly) {
    int32_t t = variablesCount + 1;
    for (int32_t k = 0; k < variablesCount; ++k) {
      for (int32_t l = k; l < variablesCount; ++l) terms[t++] = x[k] * x[l];
    }
  }
  return terms;
}

Eigen::SparseVector<double> UserCachedProblem::ReconstructionData::basisDerivative(const double* x, int32_t k) const {
  Eigen::SparseVector<double> d(termsCount);
  d.reserve(linearOnly ? 1 : 1 + variablesCount * (variablesCount + 1) / 2);
  forEachDerivativeTerm(x, k, [&](int32_t t, double v) { d.insert(t) = v; });
  return d;
}

bool UserCachedProblem::ReconstructionData::reconstruct(const double* x, double* out) const {
  if (!ready) return false;
  const Eigen::VectorXd y = coefficients * basis(x);
  for (size_t j = 0; j < responses.size(); ++j) out[responses[j]] = y[Eigen::Index(j)];
  return true;
}

void UserCachedProblem::ReconstructionData::reconstructGradients(const double* x, const int32_t* gradientRows,
                                                                 double* out) const {
  if (!ready) return;
  for (const auto& variable : gradientEntries) {
    const Eigen::SparseVector<double> d = basisDerivative(x, variable.first);
    for (int32_t p : variable.second) {
      const int32_t row = responseRows.at(gradientRows[p]);
      out[p] = coefficients.row(row).dot(d);
    }
  }
}

bool UserCachedProblem::ReconstructionData::acceptsPoint(const double* x, const int32_t* mask,
                                                         bool forGradients) const {
  if (responsesCount == 0 || ready) return false;
  if (mask) {
    for (int32_t r : responses) {
      if (mask[r] == 0) return false;
    }
  }
  const DesignArchiveEntry query(Eigen::Map<const Eigen::VectorXd>(x, variablesCount));
  DesignArchiveEntry nearest;
  if (!archive->nearestPoint(nearest, &query, false)) return true;
  const double rel = (query.x - nearest.x).norm() / std::max({query.x.norm(), nearest.x.norm(), 1.0});
  if (linearOnly) {
    const bool holds = forGradients ? nearest.c.size() > 0 : nearest.f.size() > 0;
    if (rel < 1e-7 && holds) return false;
  } else if (rel < 1e-4) {
    return false;
  }
  return !(rel > 1e8);
}

bool UserCachedProblem::ReconstructionData::addValues(const double* x, const double* values) {
  for (int32_t r : responses) {
    if (!finiteValue(values[r])) return false;
  }
  DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(x, variablesCount));
  DesignArchiveEntry found;
  if (archive->findPoint(found, entry)) {
    if (found.f.size() > 0) return false;
    archive->remove(found);
    entry.c = found.c;
  }
  entry.f.resize(Eigen::Index(responses.size()));
  for (size_t j = 0; j < responses.size(); ++j) entry.f[Eigen::Index(j)] = values[responses[j]];
  archive->insertIfNotFull(entry);
  equationsCount += 1;
  return true;
}

bool UserCachedProblem::ReconstructionData::addGradients(const double* x, const double* gradientValues,
                                                         int32_t entriesCount) {
  if (!Numerics::isFinite(gradientValues, entriesCount)) return false;
  DesignArchiveEntry entry(Eigen::Map<const Eigen::VectorXd>(x, variablesCount));
  DesignArchiveEntry found;
  if (archive->findPoint(found, entry)) {
    if (found.c.size() > 0) return false;
    archive->remove(found);
    entry.f = found.f;
  }
  entry.c = Eigen::Map<const Eigen::VectorXd>(gradientValues, entriesCount);
  archive->insertIfNotFull(entry);
  equationsCount += variablesCount;
  return true;
}

bool UserCachedProblem::ReconstructionData::mayDetermine(int32_t valuePoints, int32_t gradientPoints,
                                                         int32_t spread) const {
  // Each value row adds at most one to the rank of the design. The gradients at g points
  // give g + H x_j: they fix the linear terms and the Hessian H but for the symmetric
  // matrices that vanish on the span of the differences x_j - x_1, of dimension s at most
  // min(g - 1, n) (and at most spread), which leaves (n - s)(n - s + 1) / 2 of its terms free.
  const int64_t n = variablesCount;
  int64_t rank = valuePoints;
  if (gradientPoints > 0) {
    const int64_t s = std::min<int64_t>({gradientPoints - 1, n, spread});
    rank += linearOnly ? n : n + n * (n + 1) / 2 - (n - s) * (n - s + 1) / 2;
  }
  return rank >= termsCount;
}

void UserCachedProblem::ReconstructionData::fit(const int32_t* gradientRows) {
  if (equationsCount < termsCount || !archive) return;
  std::vector<Eigen::Triplet<double, int32_t>> triplets;
  Eigen::MatrixXd rightHandSides = Eigen::MatrixXd::Zero(equationsCount, responsesCount);
  CachedProblemVisitor visitor(*this, triplets, rightHandSides, gradientRows);
  archive->accept(&visitor);
  const auto& gradientPoints = visitor.gradientPoints();
  const int32_t gradientCount = int32_t(gradientPoints.size());
  if (!mayDetermine(visitor.valuePoints(), gradientCount, variablesCount)) return;
  // The span of the gradient points matters only to the Hessian's terms.
  if (!linearOnly &&
      !mayDetermine(visitor.valuePoints(), gradientCount, spanOfDifferences(gradientPoints, variablesCount)))
    return;
  Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t> design(equationsCount, termsCount);
  design.setFromTriplets(triplets.begin(), triplets.end());
  design.makeCompressed();
  // Each term's column is brought to unit length: a variable in other units (x_k = a y_k)
  // scales its columns by a, a², and without the scaling the factorization loses the
  // small ones against the large (and its rank test drops them).
  Eigen::VectorXd columnScales = Eigen::VectorXd::Ones(termsCount);
  for (int32_t t = 0; t < termsCount; ++t) {
    const double norm = design.col(t).norm();
    if (norm > 0.0 && Numerics::isFinite(norm)) columnScales[t] = 1.0 / norm;
  }
  design = design * columnScales.asDiagonal();
  design.makeCompressed();
  Eigen::SparseQR<Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>, Eigen::NaturalOrdering<int32_t>> qr;
  qr.compute(design);
  if (qr.info() != Eigen::Success) return;
  if (qr.rank() < termsCount) return;
  std::vector<Eigen::Triplet<double, int32_t>> solved;
  for (int32_t j = 0; j < responsesCount; ++j) {
    const Eigen::VectorXd column = rightHandSides.col(j);
    Eigen::VectorXd scaled = qr.solve(column);
    if (qr.info() != Eigen::Success) return;
    // The factorization's rounding is relative to the largest equation (a gradient far out
    // along a variable of small units is 1e12 where the values are 1): it leaves the terms
    // that only small equations fix (the constant, fixed by the values alone) wrong by far
    // more than their own rounding. Steps on the residual of the equations take it out.
    for (int step = 0; step < kRefinementSteps; ++step) {
      const Eigen::VectorXd residual = column - design * scaled;
      const Eigen::VectorXd correction = qr.solve(residual);
      if (qr.info() != Eigen::Success || !correction.allFinite()) break;
      scaled += correction;
    }
    const Eigen::VectorXd c = scaled.cwiseProduct(columnScales);
    for (int32_t t = 0; t < termsCount; ++t) {
      if (c[t] != 0.0) solved.emplace_back(j, t, c[t]);
    }
  }
  coefficients.resize(responsesCount, termsCount);
  coefficients.setFromTriplets(solved.begin(), solved.end());
  coefficients.makeCompressed();
  ready = true;
  dropArchive();
}

bool UserCachedProblem::ReconstructionData::fitLinearFromGradients(const double* x, const int32_t* gradientRows,
                                                                   const int32_t* gradientCols,
                                                                   const double* gradientValues,
                                                                   UserProblemInterface& problem,
                                                                   int32_t responsesTotal, bool objectivesSide) {
  std::vector<int32_t> mask(size_t(std::max(responsesTotal, 0)), 0);
  for (int32_t r : responses) mask[size_t(r)] = 1;
  std::vector<double> values(mask.size(), holeMarker());
  if (objectivesSide) {
    problem.evaluateObjectives(x, values.data(), mask.data(), nullptr);
  } else {
    problem.evaluateConstraints(x, values.data(), mask.data(), nullptr);
  }
  for (int32_t r : responses) {
    if (!finiteValue(values[size_t(r)])) return false;
  }
  std::vector<Eigen::Triplet<double, int32_t>> entries;
  for (size_t j = 0; j < responses.size(); ++j) entries.emplace_back(int32_t(j), 0, values[size_t(responses[j])]);
  for (const auto& variable : gradientEntries) {
    for (int32_t p : variable.second) {
      entries.emplace_back(responseRows.at(gradientRows[p]), gradientCols[p] + 1, gradientValues[p]);
    }
  }
  Eigen::SparseMatrix<double, Eigen::RowMajor, int32_t> g(responsesCount, variablesCount + 1);
  g.setFromTriplets(entries.begin(), entries.end());
  Eigen::VectorXd at(variablesCount + 1);
  at[0] = 0.0;
  for (int32_t i = 0; i < variablesCount; ++i) at[i + 1] = x[i];
  const Eigen::VectorXd y = g * at;
  for (int32_t j = 0; j < responsesCount; ++j) g.coeffRef(j, 0) -= y[j];
  g.makeCompressed();
  coefficients = g;
  ready = true;
  dropArchive();
  return true;
}

void UserCachedProblem::ReconstructionData::dropArchive() {
  archive.reset();
  equationsCount = 0;
}

}  // namespace opt
}  // namespace qx
