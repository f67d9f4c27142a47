/*
 * Builds a sparse preconditioner factor from a row-stored matrix or an operator, and applies,
 * grows or shrinks it. For the one-sided types a factor Z makes the rows or columns of A nearly
 * orthonormal; for the symmetric type the factor is a lower triangular, possibly incomplete,
 * Cholesky factor. construct settles the type and build fills a level of vectors; one-sided levels
 * are reduced recursively until a bottom factorization takes over, and the factors are merged on
 * the way back. Factorizing uses up a level, so each pass of build starts with a new one. The
 * member dropTolerance is shared by all stages and becomes zero after an exact dense
 * factorization.
 */
#include "opt/linsolve/SAINV.h"

#include "opt/common/EigenDecompositions.h"
#include "opt/common/LoggerManager.h"
#include "opt/linsolve/SparseVectors.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <list>

namespace qx {
namespace opt {

namespace {

using PT = LSSolverEnums::PreconditionerTypeEnum;
// Serves both as the absolute bound below which a norm or pivot counts as zero and as the weight
// of the small identity term in the sparse orthogonalization.
constexpr double kEps = 2.220446049250313e-12;
// Stands in for a vanished pivot. Its root is about 3.5e-4, so such a column of the factor is
// enlarged about 2,900 times instead of being divided by nearly zero.
constexpr double kTinyPivot = 1.1920928955078125e-07;
constexpr int kParallelMinimum = 64;

double entryAt(const SparseVector& v, int index) { return v.coeff(index); }

// Multiplying an operator by this vector reads out one column, which is how operators are turned
// into stored vectors here.
SparseVector unit(int n, int i) {
  SparseVector e(n);
  e.insert(i) = 1.0;
  return e;
}

// v += c w.
void addScaled(SparseVector& v, double c, const SparseVector& w) { v = v + c * w; }

// w = sum over the stored entries (j, zeta) of z of zeta v_j.
template <class Vectors>
SparseVector image(const SparseVector& z, const Vectors& v, int length) {
  // This is the product V z, with the vectors v_j as the columns of V. Starting from an explicit
  // length keeps the result well sized when z has no entries.
  SparseVector w(length);
  for (SparseVector::InnerIterator it(z); it; ++it) addScaled(w, it.value(), v[static_cast<size_t>(it.index())]);
  return w;
}

// The count index of the coupling graph: vertices ordered by their number of strong
// couplings, a vertex placed behind those of an equal count when it enters or grows.
class CountIndex {
 public:
  // No vertex is in the order at first: end() marks absence, and it stays valid while the list
  // changes.
  explicit CountIndex(int n) : count_(static_cast<size_t>(n), 0) {
    where_.assign(static_cast<size_t>(n), order_.end());
  }
  // Enters a vertex with its count, behind the vertices of an equal count.
  void insert(int id, int count) {
    count_[static_cast<size_t>(id)] = count;
    where_[static_cast<size_t>(id)] = order_.insert(positionAfter(order_.begin(), count), id);
  }
  // One more coupling: the vertex moves behind all vertices of at most its new count
  // unless the next one already has at least that count.
  void grow(int id) {
    // The vertex must already be in the order. With counts a:1, b:2, c:2, d:4, growing a to 2
    // leaves it in front, since b is not below 2; growing it to 3 moves it behind c and before d.
    auto it = where_[static_cast<size_t>(id)];
    const int c = ++count_[static_cast<size_t>(id)];
    auto next = std::next(it);
    if (next == order_.end() || count(*next) >= c) return;
    // Erasing a list node leaves other iterators valid, so next can still serve as the start of
    // the search.
    order_.erase(it);
    where_[static_cast<size_t>(id)] = order_.insert(positionAfter(next, c), id);
  }
  void remove(int id) {
    // Requires a vertex that is present, because erasing end() is undefined; callers check
    // contains() or take the vertex from front().
    order_.erase(where_[static_cast<size_t>(id)]);
    where_[static_cast<size_t>(id)] = order_.end();
  }
  bool contains(int id) const { return where_[static_cast<size_t>(id)] != order_.end(); }
  bool empty() const { return order_.empty(); }
  int front() const { return order_.front(); }

 private:
  int count(int id) const { return count_[static_cast<size_t>(id)]; }
  // Stops at the first count greater than c. The <= passes over equal counts, which gives first
  // come, first served among ties.
  std::list<int>::iterator positionAfter(std::list<int>::iterator from, int c) {
    while (from != order_.end() && count(*from) <= c) ++from;
    return from;
  }
  // A list and not a vector, because where_ holds iterators that must survive insertions and
  // removals elsewhere.
  std::list<int> order_;
  std::vector<std::list<int>::iterator> where_;
  std::vector<int> count_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Levels

void SAINV::LevelData::clear() {
  columns.clear();
  scale.clear();
  remaining.clear();
  nextIndex.clear();
  density = 0.0;
  factor = Factor();
  fine = true;
}

void SAINV::LevelData::initialize(IterativeLinearSolverInterface* op, const RowMatrix* matrix, int rows, int cols,
                                  PT type) {
  // A level holds n vectors of the given length: the rows of A for the left type, its columns
  // otherwise. A 4 x 9 matrix of left type gives 4 vectors of length 9.
  const int n = type == LSSolverEnums::LEFT_PRECONDITIONER ? rows : cols;
  const int length = type == LSSolverEnums::LEFT_PRECONDITIONER ? cols : rows;
  clear();
  columns.assign(static_cast<size_t>(n), SparseVector(length));
  scale.assign(static_cast<size_t>(n), 0.0);
  factor = Factor(n, n);
  const bool symmetric = type == LSSolverEnums::SYMMETRIC_PRECONDITIONER;
  // An operator can only be read one product per vector. The left type comes here with a stored
  // matrix too, since its vectors are the rows that the row storage offers directly.
  if (op || type == LSSolverEnums::LEFT_PRECONDITIONER) {
    for (int i = 0; i < n; ++i) {
      SparseVector v;
      if (type == LSSolverEnums::LEFT_PRECONDITIONER) {
        if (op) {
          op->multiplyTransposed(v, unit(n, i));
        } else {
          v = matrix->row(i).transpose();
        }
      } else {
        op->multiply(v, unit(n, i));
      }
      if (symmetric) {
        SparseVector lower(v.size());
        for (SparseVector::InnerIterator it(v); it; ++it) {
          // The symmetric type keeps only the lower triangle, so column i starts at its diagonal.
          // insertBack needs rising indices, which the iterator supplies.
          if (it.index() >= i) lower.insertBack(it.index()) = it.value();
        }
        v = lower;
      }
      columns[static_cast<size_t>(i)] = v;
    }
  } else {
    // One sweep over the rows spreads the entries to their columns. As r only rises, each column
    // is filled in index order, as insertBack demands.
    for (int r = 0; r < matrix->rows(); ++r) {
      for (RowMatrix::InnerIterator it(*matrix, r); it; ++it) {
        if (symmetric && it.index() > r) continue;
        columns[static_cast<size_t>(it.index())].insertBack(r) = it.value();
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    const SparseVector& v = columns[static_cast<size_t>(i)];
    // The density is the mean share of stored entries per vector: two vectors of length 10 with 2
    // and 4 entries give (0.2 + 0.4) / 2 = 0.3.
    if (v.size() > 0) density += static_cast<double>(v.nonZeros()) / static_cast<double>(v.size());
    double s = symmetric ? entryAt(v, i) : v.norm();
    // Written as a negation so that a NaN on the diagonal is rejected together with zero and
    // negative values.
    if (symmetric && !(s > 0.0)) throw NotSPDMatrix("Negative diagonal element");
    // A vector of almost no length is left unscaled and marks the level as not fine; its inverse
    // would be huge or infinite.
    if (std::fabs(s) <= kEps) {
      fine = false;
      s = 1.0;
    }
    // The symmetric scale is applied from both sides, hence the root: a diagonal of 4 gives 0.5,
    // and 0.5 * 4 * 0.5 = 1. The others are applied once, so a norm of 5 gives 0.2.
    scale[static_cast<size_t>(i)] = symmetric ? std::sqrt(1.0 / s) : 1.0 / s;
  }
  if (n > 0) density /= n;
}

// ---------------------------------------------------------------------------------------
// Construction

SAINV::SAINV(const RowMatrix& A, MatrixType matrixType, PreconditionerType requested, LoggerDataPtr data,
             double tolerance, double maximalNnzRatio, double requiredNnzRatio, int denseMaximalSize,
             int maximalReductionDepth, double minimalFactorizationEfficiency, double toleranceReductionFactor)
    : rows(static_cast<int>(A.rows())),
      cols(static_cast<int>(A.cols())),
      type(requested),
      loggerData(std::move(data)),
      dropTolerance(tolerance) {
  // The braces fill Parameters by position, so their order has to follow its declaration.
  construct(nullptr, &A, matrixType,
            {maximalNnzRatio, requiredNnzRatio, denseMaximalSize, maximalReductionDepth, minimalFactorizationEfficiency,
             toleranceReductionFactor});
}

SAINV::SAINV(IterativeLinearSolverInterface& op, PreconditionerType requested, LoggerDataPtr data, double tolerance,
             double maximalNnzRatio, double requiredNnzRatio, int denseMaximalSize, int maximalReductionDepth,
             double minimalFactorizationEfficiency, double toleranceReductionFactor)
    : rows(op.rows()), cols(op.columns()), type(requested), loggerData(std::move(data)), dropTolerance(tolerance) {
  // The matrix type comes from the operator here, while the constructor above is told it by the
  // caller.
  construct(&op, nullptr, op.matrixType(),
            {maximalNnzRatio, requiredNnzRatio, denseMaximalSize, maximalReductionDepth, minimalFactorizationEfficiency,
             toleranceReductionFactor});
}

int SAINV::factorDimension() const { return type == LSSolverEnums::LEFT_PRECONDITIONER ? rows : cols; }

void SAINV::construct(IterativeLinearSolverInterface* op, const RowMatrix* matrix, MatrixType matrixType,
                      const Parameters& given) {
  logger = LoggerManager::getLogger(LoggingFacilityEnum::LSSolver);
  Parameters p = given;
  bool factorize = true;
  if (type == LSSolverEnums::SYMMETRIC_PRECONDITIONER) {
    // A Cholesky factor needs a square matrix, so other shapes fall back to a one-sided type: 12 x
    // 5 becomes right, 4 x 9 becomes left.
    if (rows != cols) {
      type = rows >= cols ? LSSolverEnums::RIGHT_PRECONDITIONER : LSSolverEnums::LEFT_PRECONDITIONER;
    } else if (matrixType == LSSolverEnums::SQUARE_SYMMETRIC) {
      // Symmetric alone does not promise positive pivots, so no factor is built; it stays empty
      // and apply then passes vectors through unchanged.
      factorize = false;
    }
  }
  if (factorize) {
    // The ratio in build is not negative, so a required value of zero rules out a costly second
    // construction for large matrices.
    if (std::max(rows, cols) >= 3000) p.requiredNnzRatio = 0.0;
    build(op, matrix, p);
  }
  const int n = factorDimension();
  double z = static_cast<double>(factor.nonZeros());
  // An empty factor acts as the identity and is reported as having n entries. This count is used
  // for the log line only.
  if (factor.cols() == 0 || factor.nonZeros() == 0) z = n;
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("%1% status %2%, sparsity %3%") %
                 (type == LSSolverEnums::SYMMETRIC_PRECONDITIONER ? "RIC" : "SAINV") % (fine ? "FINE" : "DIRTY") %
                 (z / ((n + 1) * 0.5 * n)));
}

void SAINV::build(IterativeLinearSolverInterface* op, const RowMatrix* matrix, const Parameters& p) {
  bool accept = true;
  while (true) {
    fine = true;
    LevelData level;
    // The tolerance may differ from the previous pass and the old vectors have been consumed, so
    // the level is read again from the matrix or operator.
    level.initialize(op, matrix, rows, cols, type);
    if (!level.fine) fine = false;
    // Saved now, because the factorization clears or overwrites the density of the level.
    const double d0 = level.density;
    if (type == LSSolverEnums::SYMMETRIC_PRECONDITIONER) {
      factorizeLevelRIC(level, 0, dropTolerance, p.denseMaximalSize);
    } else {
      reduceRecursively(level, 0, dropTolerance, p);
    }
    // A tolerance of zero means an exact factor, either requested or set by the dense branch, and
    // then the entry count says nothing about quality.
    if (dropTolerance > 0.0) {
      const double n = factorDimension();
      const double z = level.factor.cols() == 0 ? 0.0 : static_cast<double>(level.factor.nonZeros());
      // The share of a full triangle that is filled, relative to the density of the input. With n
      // = 10, 11 entries and density 0.5 it is 11 / 55 / 0.5 = 0.4.
      const double ratio = z / (n * 0.5 * (n + 1)) / d0;
      if (p.requiredNnzRatio > ratio) {
        logWarning(
            logger, loggerData,
            qv::toolbox::text::classicFormat("Too small nnz ratio %1%, preconditioner is to be reconstructed") % ratio);
        dropTolerance *= p.toleranceReductionFactor;
        // The flag flips, so one low ratio asks for another pass, and a second low one directly
        // after it is accepted.
        accept = !accept;
      } else {
        accept = true;
      }
    }
    if (accept) {
      factor = std::move(level.factor);
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Independent-set reduction

void SAINV::reduceRecursively(LevelData& level, int depth, double tau, const Parameters& p) {
  // Leaves in level.factor a K x K factor for all K vectors of this level. One level eliminates a
  // set of mutually uncoupled vectors, the rest goes one level deeper, and the two factors are
  // combined on return.
  const int K = static_cast<int>(level.columns.size());
  const int L = level.columns.empty() ? 0 : static_cast<int>(level.columns.front().size());
  const bool left = type == LSSolverEnums::LEFT_PRECONDITIONER;
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: rows %2%, cols %3%, nnz %4%") % depth %
                 (left ? K : L) % (left ? L : K) % level.density);
  // Recursion pays off only while the vectors are sparse, since dense ones nearly all couple and
  // little could be split off. At the depth limit or above that density the level is factorized as
  // a whole.
  if (depth >= p.maximalReductionDepth || level.density > p.maximalNnzRatio) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: %2%, would not recurse") % depth %
                   (depth < p.maximalReductionDepth ? "too dense input matrix" : "maximal allowed depth reached"));
    factorizeLevelSAINV(level, depth, tau, p.denseMaximalSize);
    return;
  }
  LevelData next;
  reduceLevel(level, next, tau);
  const int r = static_cast<int>(level.remaining.size());
  // The share of vertices eliminated here: 30 left over from 100 give 0.7. An empty level counts
  // as fully efficient and avoids the division by zero.
  const double efficiency = K > 0 ? 1.0 - static_cast<double>(r) / K : 1.0;
  logTrace(logger, loggerData,
           qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: factorized %2% vertices, efficiency %3%") % depth %
               (K - r) % efficiency);
  // Nothing left over means that no pair was coupled, so the factor is diagonal and already
  // complete.
  if (r == 0) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: got full factorization") % depth);
    return;
  }
  int nextDepth = depth + 1;
  if (p.minimalFactorizationEfficiency > efficiency) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat(
                   "Recursive SAINV [%1%]: too small efficiency %2% [required %3%], force premature "
                   "termination") %
                   depth % efficiency % p.minimalFactorizationEfficiency);
    // Jumping to the depth limit makes the next call factorize the rest at once instead of peeling
    // off only a few vertices per level.
    nextDepth = p.maximalReductionDepth;
  }
  reduceRecursively(next, nextDepth, tau, p);
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(
        logger, loggerData,
        qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: accumulating Z factors from deeper levels") % depth);
  // Reads nextIndex and remaining of this level, which map its vectors to those of the next one
  // and so must be untouched since reduceLevel.
  accumulateFactor(level.factor, next.factor, level.nextIndex, level.remaining);
}

// Splits the vectors into an independent set, whose members do not couple with each other, and the
// rest. Each member is projected out of its coupled vectors in one step, which is enough because
// members need no correction among themselves. On return the columns of level are gone and next
// holds the rest.
void SAINV::reduceLevel(LevelData& level, LevelData& next, double tau) {
  const int n = static_cast<int>(level.columns.size());
  const int m = level.columns.empty() ? 0 : static_cast<int>(level.columns.front().size());
  level.remaining.clear();
  // The value -1 marks a vertex eliminated on this level; any other value is its position in next.
  level.nextIndex.assign(static_cast<size_t>(n), -1);
  next.clear();
  std::vector<std::vector<int>> neighbours(static_cast<size_t>(n));
  std::vector<std::vector<double>> couplings(static_cast<size_t>(n));
  CountIndex set(n);
  // The pairs that can couple are those sharing a stored index: vertex lists per index.
  std::vector<std::vector<int>> byIndex(static_cast<size_t>(m));
  std::vector<int> candidates;
  // byIndex holds only earlier vertices, so each pair is examined once, by the later of the two.
  for (int i = 0; i < n; ++i) {
    const SparseVector& vi = level.columns[static_cast<size_t>(i)];
    candidates.clear();
    for (SparseVector::InnerIterator it(vi); it; ++it) {
      for (int j : byIndex[static_cast<size_t>(it.index())]) candidates.push_back(j);
    }
    std::sort(candidates.begin(), candidates.end());
    // Two vectors that share several stored indices would be listed once per index, and their
    // coupling would then be recorded repeatedly.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (int j : candidates) {
      const double h = vi.dot(level.columns[static_cast<size_t>(j)]);
      // The scales are inverse norms, so this is the absolute cosine of the angle. A product of 2
      // between norms 4 and 5 gives 0.1, which couples at tau 0.05 but not at 0.2.
      if (std::fabs(h) * level.scale[static_cast<size_t>(i)] * level.scale[static_cast<size_t>(j)] > tau) {
        neighbours[static_cast<size_t>(i)].push_back(j);
        couplings[static_cast<size_t>(i)].push_back(h);
        neighbours[static_cast<size_t>(j)].push_back(i);
        couplings[static_cast<size_t>(j)].push_back(h);
        set.grow(j);
      }
    }
    // The vertex enters with its full count only after all its earlier partners are known; later
    // partners raise it through grow.
    set.insert(i, static_cast<int>(neighbours[static_cast<size_t>(i)].size()));
    // Registered after its own scan, so a vector never becomes its own candidate.
    for (SparseVector::InnerIterator it(vi); it; ++it) byIndex[static_cast<size_t>(it.index())].push_back(i);
  }
  std::vector<int> selected;
  while (!set.empty()) {
    // Taking the least coupled vertex first tends to keep the set large. In a chain 0-1-2 vertex 0
    // is taken, 1 is put off as its neighbour, and 2 is then free to be taken as well.
    const int k = set.front();
    selected.push_back(k);
    for (int w : neighbours[static_cast<size_t>(k)]) {
      // A neighbour may already have been put off by another member; a second entry in remaining
      // would break the one-to-one numbering.
      if (!set.contains(w)) continue;
      level.nextIndex[static_cast<size_t>(w)] = static_cast<int>(level.remaining.size());
      level.remaining.push_back(w);
      set.remove(w);
    }
    set.remove(k);
  }
  // Brings the updates and factor entries into index order in place of the order of selection.
  std::sort(selected.begin(), selected.end());
  std::vector<Eigen::Triplet<double, int>> entries;
  for (int k : selected) {
    const double sk = level.scale[static_cast<size_t>(k)];
    entries.emplace_back(k, k, sk);
    for (size_t t = 0; t < neighbours[static_cast<size_t>(k)].size(); ++t) {
      const int w = neighbours[static_cast<size_t>(k)][t];
      // This is minus the coupling over the squared norm. For a vector of norm 2 and a product of
      // 3 it is -0.25 * 3 = -0.75, and the new product is 3 - 0.75 * 4 = 0.
      const double c = -sk * sk * couplings[static_cast<size_t>(k)][t];
      entries.emplace_back(k, w, c);
      // A neighbour w of a member is never a member itself, so the vectors being subtracted keep
      // their original values throughout the loop.
      addScaled(level.columns[static_cast<size_t>(w)], c, level.columns[static_cast<size_t>(k)]);
    }
  }
  level.factor = Factor(n, n);
  level.factor.setFromTriplets(entries.begin(), entries.end());
  level.scale.clear();
  level.density = 0.0;
  const int r = static_cast<int>(level.remaining.size());
  if (r > 0) {
    next.scale.assign(static_cast<size_t>(r), 0.0);
    for (int t = 0; t < r; ++t) {
      // Moved in the order of remaining, so vector t of the next level is vertex remaining[t] of
      // this one.
      next.columns.push_back(std::move(level.columns[static_cast<size_t>(level.remaining[static_cast<size_t>(t)])]));
      const SparseVector& v = next.columns.back();
      if (m > 0) next.density += static_cast<double>(v.nonZeros()) / m;
      // The projections change lengths and add entries, so scale and density are computed anew; a
      // vector that has vanished gets scale 1 and marks the result as not fine.
      double s = v.norm();
      if (std::fabs(s) <= kEps) {
        fine = false;
        s = 1.0;
      }
      next.scale[static_cast<size_t>(t)] = 1.0 / s;
    }
    next.density /= r;
  }
  level.columns.clear();
}

void SAINV::accumulateFactor(Factor& F, const Factor& G, const std::vector<int>& nextIndex,
                             const std::vector<int>& remaining) {
  // Composes two steps: G combines the left-over vectors, each of which already carries
  // corrections stored in F. F has no diagonal entry for a left-over column, so that part is added
  // here explicitly.
  const int n = static_cast<int>(F.cols());
  // A dense work array with a list of touched rows: only those are reset after each column, so the
  // cost follows the entries and not n squared.
  std::vector<double> acc(static_cast<size_t>(n), 0.0);
  std::vector<char> used(static_cast<size_t>(n), 0);
  std::vector<int> touched;
  std::vector<Eigen::Triplet<double, int>> entries;
  auto add = [&](int row, double value) {
    if (!used[static_cast<size_t>(row)]) {
      used[static_cast<size_t>(row)] = 1;
      touched.push_back(row);
    }
    acc[static_cast<size_t>(row)] += value;
  };
  for (int j = 0; j < n; ++j) {
    const int q = nextIndex[static_cast<size_t>(j)];
    if (q < 0) {
      // A vertex eliminated on this level is already final, so its column is copied.
      for (Factor::InnerIterator it(F, j); it; ++it) add(it.index(), it.value());
    } else {
      for (Factor::InnerIterator g(G, q); g; ++g) {
        const int col = remaining[static_cast<size_t>(g.index())];
        // With g = 0.5 for a left-over vertex whose column in F holds -0.75 at row k, the result
        // gains 0.5 at the vertex itself and -0.375 at row k.
        add(col, g.value());
        for (Factor::InnerIterator it(F, col); it; ++it) add(it.index(), g.value() * it.value());
      }
    }
    std::sort(touched.begin(), touched.end());
    for (int row : touched) {
      // Sums that cancel to exactly zero are not stored.
      if (acc[static_cast<size_t>(row)] != 0.0) entries.emplace_back(row, j, acc[static_cast<size_t>(row)]);
      acc[static_cast<size_t>(row)] = 0.0;
      used[static_cast<size_t>(row)] = 0;
    }
    touched.clear();
  }
  // Built apart from F, because columns of F are read until the last j is done.
  Factor R(n, n);
  R.setFromTriplets(entries.begin(), entries.end());
  F = std::move(R);
}

// Tries to give vector i a nonzero entry at index i by swapping in a later vector. Afterwards
// permutation[p] is the original number of the vector now at position p, and the return value
// tells whether anything moved.
bool SAINV::structuralPivoting(LevelData& level, std::vector<int>& permutation) {
  const int n = static_cast<int>(level.columns.size());
  const int m = level.columns.empty() ? 0 : static_cast<int>(level.columns.front().size());
  permutation.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) permutation[static_cast<size_t>(i)] = i;
  bool swapped = false;
  for (int i = 0; i < std::min(n, m); ++i) {
    if (entryAt(level.columns[static_cast<size_t>(i)], i) != 0.0) continue;
    // Only later vectors are searched, so the positions already settled stay as they are. If none
    // fits, the position is left without such an entry.
    for (int j = i + 1; j < n; ++j) {
      if (entryAt(level.columns[static_cast<size_t>(j)], i) != 0.0) {
        std::swap(level.columns[static_cast<size_t>(i)], level.columns[static_cast<size_t>(j)]);
        // The scale moves along with its vector, since the caller later looks it up by position.
        std::swap(level.scale[static_cast<size_t>(i)], level.scale[static_cast<size_t>(j)]);
        std::swap(permutation[static_cast<size_t>(i)], permutation[static_cast<size_t>(j)]);
        swapped = true;
        break;
      }
    }
  }
  return swapped;
}

// ---------------------------------------------------------------------------------------
// Bottom-level factorizations

// A-orthogonalizes the columns after k against z_k, in parallel when at least 64 remain;
// the first exception of an iteration is kept and rethrown after the loop.
void SAINV::orthogonalizeRemaining(std::vector<SparseVector>& z, int k, const SparseVector& wk, double pk, double tau,
                                   const std::vector<SparseVector>& v, int length) {
  // Iteration i writes only z_i and reads z_k, w_k and v, so the iterations are independent and
  // may run in any order.
  const int K = static_cast<int>(z.size());
  const SparseVector& zk = z[static_cast<size_t>(k)];
  std::exception_ptr failure;
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer cannot see the OpenMP run time's fork, barriers and join.
  const bool parallel = false;
#else
  const bool parallel = K - k - 1 >= kParallelMinimum;
#endif
#pragma omp parallel for schedule(static) if (parallel)
  for (int i = k + 1; i < K; ++i) {
    try {
      SparseVector& zi = z[static_cast<size_t>(i)];
      // Recomputed from the current z_i at each step; a stored image would no longer match after
      // entries were dropped or rescaled.
      const SparseVector wi = image(zi, v, length);
      // The inner product belongs to V^T V plus a small multiple of the identity, the same one
      // from which the caller computed pk, so z_i and z_k come out orthogonal in it before
      // dropping.
      const double alpha = (kEps * zi.dot(zk) + wi.dot(wk)) / pk;
      zi = zi - alpha * zk;
      const double diagonal = std::fabs(zi.coeff(i));
      SparseVector kept(zi.size());
      double mu = 0.0;
      for (SparseVector::InnerIterator it(zi); it; ++it) {
        // The threshold is relative to the entry of z_i at its own index: 0.5 there and tau 0.1
        // drop what is 0.05 or less. The strict comparison removes zeros even when tau is 0.
        if (std::fabs(it.value()) > tau * diagonal) {
          kept.insertBack(it.index()) = it.value();
          mu = std::max(mu, std::fabs(it.value()));
        }
      }
      // Limits the largest entry to 1 and so stops growth over many steps. The length of z_i does
      // not matter, because it is normalised by its own pivot later.
      if (mu > 1.0) kept /= mu;
      zi = kept;
    } catch (...) {
#pragma omp critical(sainv_failure)
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void SAINV::factorizeLevelSAINV(LevelData& level, int depth, double tau, int denseMaximalSize) {
  const int K = static_cast<int>(level.columns.size());
  const int L = level.columns.empty() ? 0 : static_cast<int>(level.columns.front().size());
  // Both the number of vectors and their length must fit, as the dense copy has L times K entries.
  if (std::max(L, K) <= denseMaximalSize) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: treating as dense with exact QR") % depth);
    Eigen::MatrixXd V = Eigen::MatrixXd::Zero(L, K);
    for (int j = 0; j < K; ++j) V.col(j) = linsolve::denseOf(level.columns[static_cast<size_t>(j)]);
    // The vectors are copied by now, so their storage can go before the QR needs its own.
    level.clear();
    Factor result(K, K);
    // Without vectors or without length the factor keeps its K x K shape but has no entries, which
    // apply treats as the identity.
    if (K > 0 && L > 0) {
      const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(V);
      const auto& perm = qr.colsPermutation().indices();
      const int d = std::min(L, K);
      Eigen::MatrixXd R = qr.matrixQR().topRows(d).triangularView<Eigen::Upper>();
      // Each round replaces the smallest diagonal entry by 1 if it is at most kEps, so after at
      // most d rounds R can be inverted.
      while (true) {
        Eigen::Index at = 0;
        const double smallest = R.diagonal().cwiseAbs().minCoeff(&at);
        if (!(smallest <= kEps)) break;
        R(at, at) = 1.0;
      }
      // With V P = Q R, the product V P W has orthonormal columns in its first d places when no
      // pivot was replaced. The identity supplies the diagonal for the columns beyond d.
      Eigen::MatrixXd W = Eigen::MatrixXd::Identity(K, K);
      const Eigen::MatrixXd R11inv =
          R.topLeftCorner(d, d).triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(d, d));
      W.topLeftCorner(d, d) = R11inv;
      // With more vectors than their length, this block cancels R12: R11 * (-R11^-1 R12) + R12 =
      // 0, so the surplus columns are mapped to zero.
      if (L < K) W.topRightCorner(d, K - d) = -R11inv * R.topRightCorner(d, K - d);
      std::vector<Eigen::Triplet<double, int>> entries;
      // Rows and columns are both renamed by the pivot order, so the factor refers to the original
      // numbering of the level.
      for (int j = 0; j < K; ++j)
        for (int i = 0; i < K; ++i)
          if (W(i, j) != 0.0) entries.emplace_back(perm[i], perm[j], W(i, j));
      result.setFromTriplets(entries.begin(), entries.end());
    }
    level.factor = std::move(result);
    // The result is exact, so build must skip its ratio test, and update and downdate then drop
    // nothing but zeros.
    dropTolerance = 0.0;
    return;
  }
  factorizeSparseSAINV(level, depth, tau);
}

// The sparse bottom level, whose column updates run on an OpenMP team.
void SAINV::factorizeSparseSAINV(LevelData& level, int depth, double tau) {
  const int K = static_cast<int>(level.columns.size());
  const int L = level.columns.empty() ? 0 : static_cast<int>(level.columns.front().size());
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: treating as sparse with %2% SAINV") % depth %
                 (tau == 0.0 ? "exact" : "incomplete"));
  // Unit lengths make tau and kEps mean the same for each vector; the scale is multiplied back
  // into the factor entries below.
  for (int i = 0; i < K; ++i) level.columns[static_cast<size_t>(i)] *= level.scale[static_cast<size_t>(i)];
  std::vector<SparseVector> z(static_cast<size_t>(K));
  for (int i = 0; i < K; ++i) z[static_cast<size_t>(i)] = unit(K, i);
  std::vector<int> permutation;
  // Must follow the scaling and precede the loop: from here on an index of z means a position, not
  // an original number.
  const bool swapped = structuralPivoting(level, permutation);
  // The team reads the level's vectors from storage of this function.
  std::vector<SparseVector> vectors(std::make_move_iterator(level.columns.begin()),
                                    std::make_move_iterator(level.columns.end()));
  level.columns.clear();
  std::vector<Eigen::Triplet<double, int>> entries;
  for (int k = 0; k < K; ++k) {
    // The updates touch only the vectors after k, so this reference stays valid and unchanged
    // during the step.
    const SparseVector& zk = z[static_cast<size_t>(k)];
    const SparseVector wk = image(zk, vectors, L);
    double pk = kEps * zk.squaredNorm() + wk.squaredNorm();
    // The vector depends almost entirely on earlier ones. Its pivot is replaced and the updates
    // are skipped, because dividing by pk would flood the later vectors with rounding noise.
    if (pk <= kEps) {
      pk = kTinyPivot;
      fine = false;
    } else {
      orthogonalizeRemaining(z, k, wk, pk, tau, vectors, L);
    }
    const double root = std::sqrt(pk);
    for (SparseVector::InnerIterator it(zk); it; ++it) {
      // Dividing by the root gives the image V z_k unit length, and the scale turns the
      // combination of scaled vectors into one of the original vectors.
      const double value = it.value() * level.scale[static_cast<size_t>(it.index())] / root;
      if (swapped) {
        // Translates positions back to original numbers for both the row and the column of the
        // factor.
        entries.emplace_back(permutation[static_cast<size_t>(it.index())], permutation[static_cast<size_t>(k)], value);
      } else {
        entries.emplace_back(it.index(), k, value);
      }
    }
    // The finished vector is no longer needed, and releasing it keeps the memory down as later
    // ones fill in.
    z[static_cast<size_t>(k)] = SparseVector();
  }
  // Clearing also resets the factor and the scales, so it has to come after the loop and before
  // the new factor is stored.
  level.clear();
  level.factor = Factor(K, K);
  level.factor.setFromTriplets(entries.begin(), entries.end());
}

void SAINV::factorizeLevelRIC(LevelData& level, int depth, double tau, int denseMaximalSize) {
  // The columns hold just the lower triangle of A. Both branches store L with L L^T close to A, or
  // equal to it when nothing is dropped, and throw NotSPDMatrix if a pivot is not positive.
  const int K = static_cast<int>(level.columns.size());
  if (K <= denseMaximalSize) {
    if (logs(logger, LoggingLevelEnum::Trace, loggerData))
      logTrace(logger, loggerData,
               qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: treating as dense with exact LLT") % depth);
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(K, K);
    for (int j = 0; j < K; ++j) A.col(j) = linsolve::denseOf(level.columns[static_cast<size_t>(j)]);
    level.clear();
    // The Lower argument matters: the upper half of this matrix was never filled in and must not
    // be read.
    const Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(A);
    if (llt.info() != Eigen::Success) throw NotSPDMatrix("Not SPD matrix");
    const Eigen::MatrixXd Lm = llt.matrixL();
    level.factor = Lm.sparseView(0.0, 0.0);
    level.factor.makeCompressed();
    dropTolerance = 0.0;
    return;
  }
  // Two thresholds sort the entries of a column. With tau 0.01, values above 0.01 enter L, those
  // from there down to 0.0001 are kept aside for correction only, and smaller ones go to the
  // diagonal.
  const double tau1 = tau, tau2 = 0.01 * tau;
  const std::vector<double> scale = level.scale;
  for (int i = 0; i < K; ++i) {
    for (SparseVector::InnerIterator it(level.columns[static_cast<size_t>(i)]); it; ++it) {
      // Scaling from both sides gives a unit diagonal, so the thresholds compare entries with 1
      // whatever the units of A.
      it.valueRef() = scale[static_cast<size_t>(it.index())] * it.value() * scale[static_cast<size_t>(i)];
    }
  }
  if (logs(logger, LoggingLevelEnum::Trace, loggerData))
    logTrace(logger, loggerData,
             qv::toolbox::text::classicFormat("Recursive SAINV [%1%]: treating as sparse with %2% RIC") % depth %
                 (tau != 0.0 ? "incomplete" : "exact"));
  // Lc holds the columns of the factor, Rc the middle-sized entries that improve later columns but
  // never reach the result.
  std::vector<SparseVector> Lc(static_cast<size_t>(K)), Rc(static_cast<size_t>(K), SparseVector(K));
  std::vector<Eigen::Triplet<double, int>> entries;
  for (int k = 0; k < K; ++k) {
    SparseVector f = level.columns[static_cast<size_t>(k)];
    // Subtracts L L^T + L R^T + R L^T of the earlier columns. The product R R^T is left out, being
    // of second order in the small entries.
    for (int i = 0; i < k; ++i) {
      const double l = Lc[static_cast<size_t>(i)].coeff(k);
      if (l != 0.0) f = f - l * (Lc[static_cast<size_t>(i)] + Rc[static_cast<size_t>(i)]);
      const double q = Rc[static_cast<size_t>(i)].coeff(k);
      if (q != 0.0) f = f - q * Lc[static_cast<size_t>(i)];
    }
    const double fk = f.coeff(k);
    // The negated comparison also catches a NaN pivot.
    if (f.nonZeros() == 0 || !(fk > 0.0)) throw NotSPDMatrix("Not positive matrix");
    const double m = std::sqrt(fk);
    SparseVector lk(K);
    // The diagonal goes in first and the loop below adds larger indices only, which keeps
    // insertBack in order.
    lk.insertBack(k) = m;
    for (SparseVector::InnerIterator it(f); it; ++it) {
      if (it.index() <= k) continue;
      const int i = it.index();
      const double t = it.value() / m;
      if (std::fabs(t) > tau1) {
        lk.insertBack(i) = t;
      } else if (std::fabs(t) > tau2) {
        Rc[static_cast<size_t>(k)].insertBack(i) = t;
      } else {
        // The size of a discarded entry is added to the diagonal of its row, which enlarges a
        // later pivot and makes breakdown less likely. Column i lies after k, so the change is in
        // time.
        level.columns[static_cast<size_t>(i)].coeffRef(i) += std::fabs(t) * m;
      }
    }
    for (SparseVector::InnerIterator it(lk); it; ++it) {
      // Undoes the scaling for the rows: with scale 0.5 an entry of 1 in the scaled factor is 2 in
      // the factor of A.
      entries.emplace_back(it.index(), k, it.value() / scale[static_cast<size_t>(it.index())]);
    }
    Lc[static_cast<size_t>(k)] = lk;
    level.columns[static_cast<size_t>(k)] = lk;
  }
  level.clear();
  level.factor = Factor(K, K);
  level.factor.setFromTriplets(entries.begin(), entries.end());
}

// ---------------------------------------------------------------------------------------
// Application

void SAINV::apply(SparseVector& out, const SparseVector& in, bool transposed) const {
  const Factor& Z = factor;
  // No factor means no preconditioning: the input is handed on unchanged, whatever its length.
  if (Z.outerSize() == 0 || Z.nonZeros() == 0) {
    out = in;
    return;
  }
  if (in.size() != Z.rows()) throw Exception("SAINV: preconditioner applied to a vector of wrong length");
  switch (type.value()) {
    case LSSolverEnums::LEFT_PRECONDITIONER:
      // Z was built on the rows of A for this type, so Z^T is the plain application and Z the
      // transposed one, the reverse of the right type.
      out = transposed ? SparseVector(Z * in) : SparseVector(Z.transpose() * in);
      return;
    case LSSolverEnums::RIGHT_PRECONDITIONER:
      out = transposed ? SparseVector(Z.transpose() * in) : SparseVector(Z * in);
      return;
    default: {
      // Solves L L^T d = in. That operator is symmetric, so the transposed flag makes no
      // difference here.
      Eigen::VectorXd d = linsolve::denseOf(in);
      const Eigen::Index n = d.size();
      // Forward substitution by columns. With L = (2 0; 1 3) and input (2, 4) it gives d = (1, 1),
      // and the backward sweep below turns that into (1/3, 1/3).
      for (Eigen::Index j = 0; j < n; ++j) {
        if (d[j] == 0.0) continue;
        Factor::InnerIterator it(Z, j);
        while (it && it.index() < j) ++it;
        // A missing diagonal entry would otherwise make an off-diagonal one the divisor.
        if (!it || it.index() != j) throw Exception("SAINV: triangular factor without diagonal entry");
        d[j] /= it.value();
        for (++it; it; ++it) d[it.index()] -= it.value() * d[j];
      }
      // Column j of L is row j of L^T, so the same storage serves the backward sweep, which runs
      // downwards because d[j] needs the later values.
      for (Eigen::Index j = n - 1; j >= 0; --j) {
        double s = d[j], diagonal = 1.0;
        for (Factor::InnerIterator it(Z, j); it; ++it) {
          if (it.index() == j) diagonal = it.value();
          if (it.index() > j) s -= it.value() * d[it.index()];
        }
        d[j] = s / diagonal;
      }
      out = linsolve::sparseOf(d);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Update and downdate of the incomplete Cholesky factor

bool SAINV::update(IterativeLinearSolverInterface& op) {
  // Expects the old matrix with one row and column appended at the end. A return of false or an
  // exception leaves factor, rows and cols as they were, since they are assigned last.
  const int n = cols;
  if (type != LSSolverEnums::SYMMETRIC_PRECONDITIONER || factor.cols() != n) return false;
  if (op.rows() != n + 1 || op.columns() != n + 1) return false;
  SparseVector u;
  // One product with the last unit vector yields the new column; its last entry is the new
  // diagonal element.
  op.multiply(u, unit(n + 1, n));
  if (u.norm() <= kEps) return false;
  const double a = u.coeff(n);
  if (!(a > 0.0)) throw NotSPDMatrix("Not SPD matrix");
  Eigen::VectorXd y = Eigen::VectorXd::Zero(n);
  for (SparseVector::InnerIterator it(u); it; ++it) {
    if (it.index() < n) y[it.index()] = it.value();
  }
  // Forward substitution with L, then dropping relative to the diagonal.
  Eigen::VectorXd diag(n);
  for (int i = 0; i < n; ++i) {
    diag[i] = factor.coeff(i, i);
    if (y[i] == 0.0) continue;
    y[i] /= diag[i];
    for (Factor::InnerIterator it(factor, i); it; ++it) {
      if (it.index() > i) y[it.index()] -= it.value() * y[i];
    }
  }
  for (int j = 0; j < n; ++j) {
    // A tolerance of 0, as after an exact factorization, removes only values that are already
    // zero.
    if (std::fabs(y[j]) <= dropTolerance * diag[j]) y[j] = 0.0;
  }
  Eigen::VectorXd x = y;
  for (int i = n - 1; i >= 0; --i) {
    double s = y[i];
    for (Factor::InnerIterator it(factor, i); it; ++it) {
      if (it.index() > i) s -= it.value() * x[it.index()];
    }
    x[i] = s / diag[i];
  }
  const SparseVector xs = linsolve::sparseOf(x);
  SparseVector ax;
  SparseVector xe(n + 1);
  for (SparseVector::InnerIterator it(xs); it; ++it) xe.insertBack(it.index()) = it.value();
  op.multiply(ax, xe);
  // The new squared pivot is the quadratic form of the grown matrix at (-x, 1), which for an exact
  // factor equals a - |y|^2. With L = (2), new column 2 and a = 5: y = 1, x = 0.5, so 5 - 2 + 1 =
  // 4 and the new diagonal is 2.
  const double d2 = a - 2.0 * y.squaredNorm() + xe.dot(ax);
  // Tested before the root is taken; a value that is zero, negative or NaN means that the grown
  // matrix cannot be factorized this way.
  if (!(d2 > 0.0)) throw NotSPDMatrix("Not SPD matrix");
  std::vector<Eigen::Triplet<double, int>> entries;
  for (int j = 0; j < n; ++j) {
    for (Factor::InnerIterator it(factor, j); it; ++it) entries.emplace_back(it.index(), j, it.value());
    if (y[j] != 0.0) entries.emplace_back(n, j, y[j]);
  }
  entries.emplace_back(n, n, std::sqrt(d2));
  Factor grown(n + 1, n + 1);
  grown.setFromTriplets(entries.begin(), entries.end());
  factor = std::move(grown);
  rows = cols = n + 1;
  return true;
}

// Removes row and column r. Deleting row r from L keeps the product right for the other rows but
// leaves n columns and entries above the diagonal; rotations of neighbouring columns then restore
// the triangle. The operator serves only to check the new size.
bool SAINV::downdate(IterativeLinearSolverInterface& op, int r) {
  const int n = cols;
  if (type != LSSolverEnums::SYMMETRIC_PRECONDITIONER || factor.cols() != n) return false;
  if (n == 1 || op.rows() != n - 1 || op.columns() != n - 1 || r < 0 || r >= n) return false;
  cols = n - 1;
  rows = rows - 1;
  std::vector<Eigen::VectorXd> c(static_cast<size_t>(n), Eigen::VectorXd::Zero(n - 1));
  for (int j = 0; j < n; ++j) {
    for (Factor::InnerIterator it(factor, j); it; ++it) {
      if (it.index() == r) continue;
      // Rows below r move up by one, so with r = 1 the old row 2 becomes row 1.
      c[static_cast<size_t>(j)][it.index() > r ? it.index() - 1 : it.index()] = it.value();
    }
  }
  // Columns before r are still triangular. From r on, the old diagonal entry of column i + 1 now
  // sits in row i, and each round clears it. For r = n - 1 the loop does not run.
  for (int i = r; i <= n - 2; ++i) {
    Eigen::VectorXd& ci = c[static_cast<size_t>(i)];
    Eigen::VectorXd& cn = c[static_cast<size_t>(i + 1)];
    const double q = cn[i];
    if (q != 0.0) {
      const double f = ci[i];
      double cs, sn;
      // Dividing by the larger of the two keeps |t| at 1 or less, so its square cannot overflow.
      if (std::fabs(f) > std::fabs(q)) {
        const double t = q / f;
        double u = std::sqrt(1.0 + t * t);
        if (f < 0.0) u = -u;
        cs = 1.0 / u;
        sn = -t * cs;
      } else {
        const double t = f / q;
        double u = std::sqrt(1.0 + t * t);
        if (q < 0.0) u = -u;
        sn = -1.0 / u;
        cs = -t * sn;
      }
      cn[i] = 0.0;
      // The signs of cs and sn are chosen so that the diagonal comes out positive: f = 3 and q = 4
      // give cs = 0.6, sn = -0.8 and a new diagonal of 5.
      ci[i] = std::sqrt(f * f + q * q);
      // The rotation acts on both columns for the remaining rows. Being orthogonal, it leaves L
      // L^T unchanged up to rounding.
      for (int j = i + 1; j <= n - 2; ++j) {
        const double g = ci[j], h = cn[j];
        ci[j] = g * cs - h * sn;
        cn[j] = h * cs + g * sn;
      }
      const double d = ci[i];
      for (int j = 0; j < n - 1; ++j) {
        // Dropping is relative to the new diagonal, as the rotation can fill in places that were
        // zero.
        if (std::fabs(ci[j]) <= dropTolerance * d) ci[j] = 0.0;
      }
    }
  }
  std::vector<Eigen::Triplet<double, int>> entries;
  // The last of the n columns is skipped: it had an entry in one row only, which was either
  // deleted or rotated away.
  for (int j = 0; j < n - 1; ++j)
    for (int i = 0; i < n - 1; ++i)
      if (c[static_cast<size_t>(j)][i] != 0.0) entries.emplace_back(i, j, c[static_cast<size_t>(j)][i]);
  Factor shrunk(n - 1, n - 1);
  shrunk.setFromTriplets(entries.begin(), entries.end());
  factor = std::move(shrunk);
  return true;
}

}  // namespace opt
}  // namespace qx
