#pragma once
// The working state of one adaptive design run: every point in compressed coordinates
// (the free variables only; a fixed variable takes its lower bound, kept in the base
// point), the responses known for them, the evaluation budget and the bookkeeping of
// invalid (NaN or infinite) responses with the models that impute them.
//
// ContinuousProblem: the free space is a box whose variables move continuously, by
// rounding, by level steps or among categories. DiscreteProblem: the free space is a grid
// and each node is used at most once.
//
// Stores are reserved once (allocate) and never grow past their capacity; views share
// their memory. Appends, masks and models belong to the generation loop's thread;
// perturbPoint and randomSpacedPoint serialise on the problem's mutex.

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "anvil/doe/techniques/adaptive/GridState.h"
#include "linalg/Matrix.h"

namespace qv {
namespace k4core {
namespace model {
class SomeFunction;
}
namespace qxdoe {
namespace adaptive {

// The NaN that marks a response never evaluated (not the default quiet NaN).
double notEvaluatedMarker();
// |a - b| <= 2^-52 * (min(|a|, |b|) + 1).
bool nearlyEqual(double a, double b);
// True for NaN and the infinities.
inline bool isInvalid(double value) { return !(value - value == 0.0); }

// A fixed-capacity row store; rows are addressed modulo the rows in use, so -1 is the last.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  // Every row holds fill when it is appended without values; the reserve is written only as
  // rows are appended, so that a large one costs no more than the rows used.
  SampleBuffer(int64_t width, int64_t capacity, double fill);

  int64_t width() const { return width_; }
  int64_t capacity() const { return capacity_; }
  int64_t size() const { return size_; }
  double* row(int64_t i) const { return rows_.rowPtr(((i % size_) + size_) % size_); }
  int64_t stride() const { return rows_.ld; }
  // Writes row size() from values (width of them) and returns it; a full buffer raises
  // GeneralAlgorithmError, so that nothing is written past the reserve.
  double* append(const double* values);
  // Rows first .. size()-1 as a matrix sharing the buffer (0 rows, width columns when empty).
  linalg::Matrix view(int64_t first) const;
  // Keeps the first n rows (n <= size()).
  void truncate(int64_t n) { size_ = n < size_ ? n : size_; }
  // Appends n rows holding fill.
  void appendFilled(int64_t n, double fill);
  // Keeps the rows for which keep(row) is true, in order.
  void compact(const std::function<bool(const double*)>& keep);

 private:
  int64_t width_ = 0;
  int64_t capacity_ = 0;
  int64_t size_ = 0;
  double fill_ = 0.0;
  linalg::Matrix rows_;
};

// Trains a model of one response on (inputs, one-column outputs); null when none is made.
using ModelTrainer =
    std::function<std::unique_ptr<model::SomeFunction>(const linalg::Matrix& inputs, const linalg::Matrix& outputs)>;

class AdaptiveProblem {
 public:
  explicit AdaptiveProblem(const std::vector<std::pair<double, double>>& bounds);
  virtual ~AdaptiveProblem();
  AdaptiveProblem(const AdaptiveProblem&) = delete;
  AdaptiveProblem& operator=(const AdaptiveProblem&) = delete;

  // How many more points may be placed.
  virtual uint64_t freePointsCount() const = 0;
  // Compresses and appends a full-dimension point with its responses (NaN without them).
  virtual void appendFullVector(const double* point, const double* responses);
  // Appends a compressed point (NaN responses) and writes its expansion when asked.
  virtual void appendCompressedVector(const double* point, double* fullPoint) = 0;

  // Reserves the stores: capacity points of the free variables and, for responses > 0,
  // as many response rows; the budget starts at limit.
  void allocate(int64_t responses, int64_t capacity, uint64_t limit);

  int64_t freeVariablesCount() const { return static_cast<int64_t>(freeIndices_.size()); }
  int64_t pointsCount() const { return points_.size(); }
  int64_t responsesCount() const { return responses_.width(); }
  uint64_t evaluationsLimit() const { return evaluationsLimit_; }
  uint64_t evaluationsLeft() const { return evaluationsLeft_; }
  uint64_t evaluationsUsed() const { return evaluationsLimit_ - evaluationsLeft_; }
  // Spends n evaluations, never below 0.
  void spendEvaluations(uint64_t n) { evaluationsLeft_ -= std::min(n, evaluationsLeft_); }
  int64_t pointsCapacity() const { return points_.capacity(); }

  const std::vector<int64_t>& freeIndices() const { return freeIndices_; }
  const std::vector<double>& basePoint() const { return basePoint_; }
  const std::vector<std::pair<double, double>>& freeBounds() const { return freeBounds_; }
  linalg::Matrix pointsView(int64_t first) const { return points_.view(first); }
  linalg::Matrix responsesView(int64_t first) const { return responses_.view(first); }
  // The stored response row i (negative counts from the end).
  double* responseRow(int64_t i) const { return responses_.row(i); }
  double* pointRow(int64_t i) const { return points_.row(i); }

  // The compressed form of a full point, and the full form of a compressed one.
  void compress(const double* full, double* compressed) const;
  void expand(const double* compressed, double* full) const;

  // Marks the invalid values of the response rows added since the last scan and imputes
  // them where a model exists; new valid values make a response's model stale.
  void updateInvalidMasks();
  // Trains the imputation models that are missing and can be trained; the number of
  // valid points the run still needs.
  uint64_t requiredValidPoints(const ModelTrainer& trainer);
  // The training sample of the final model (free inputs, responses); false when the
  // responses must be modelled one by one.
  bool extractTrainingSample(linalg::Matrix& inputs, linalg::Matrix& outputs);

  // The distance to the nearest stored point, each free variable scaled by its range (a
  // variable with nearly equal bounds weighs nothing): exact when not below threshold,
  // otherwise some value below it; +inf without stored points. With up to three weighted
  // variables the stored points are kept in a grid of cells, each listing the points that
  // can be nearest from inside it, and the search scans the list of the point's cell (or,
  // from outside the box, visits the cells around the point); otherwise (or for a point
  // with a non-finite coordinate) it scans every stored point on the worker pool. The value
  // is the same either way.
  double minimumDistance(const double* point, int64_t stride, double threshold) const;

  // minimumDistance(point, 1, 0.0) in two steps: bounds on it first, from the squared
  // distances, and its bits on demand. It refers to the point and the stored points, which
  // must not change before exact().
  class NearestDistance {
   public:
    // lower() <= exact() <= upper(); equal once the bits are known.
    double lower() const { return lower_; }
    double upper() const { return upper_; }
    bool known() const { return listed_ == nullptr; }
    // The bits of minimumDistance(point, 1, 0.0).
    double exact();

   private:
    friend class AdaptiveProblem;
    // The bound on the relative difference of the square root of the least squared
    // distance from the distance (a few rounding errors are all there is).
    static constexpr double kRelative = 1e-13;
    double lower_ = 0.0;
    double upper_ = 0.0;
    const std::vector<uint32_t>* listed_ = nullptr;
    const double* base_ = nullptr;
    int64_t ld_ = 0;
    const double* point_ = nullptr;
    const double* weights_ = nullptr;
    int64_t d_ = 0;
    double limit_ = 0.0;
  };
  // The point has one value per free variable, unit stride.
  NearestDistance nearestDistance(const double* point) const;

  const std::vector<std::vector<bool>>& invalidMasks() const { return invalidMasks_; }
  const model::SomeFunction* imputationModel(int64_t response) const {
    return imputationModels_[static_cast<std::size_t>(response)].get();
  }

 protected:
  // Appends the compressed row and a NaN response row (when there are responses).
  void appendRow(const double* compressed);
  void addFree(int64_t index, double lower, double upper) {
    freeIndices_.push_back(index);
    freeBounds_.emplace_back(lower, upper);
  }

 private:
  void impute(int64_t response);
  double scanMinimumDistance(const double* point, int64_t stride, double threshold) const;

  struct NearestGrid;

  std::vector<int64_t> freeIndices_;
  std::vector<double> basePoint_;
  std::vector<std::pair<double, double>> freeBounds_;
  uint64_t evaluationsLimit_ = 0;
  uint64_t evaluationsLeft_ = 0;
  SampleBuffer points_;
  SampleBuffer responses_;
  uint64_t checkedResponses_ = 0;
  std::vector<std::vector<bool>> invalidMasks_;
  std::vector<std::shared_ptr<model::SomeFunction>> imputationModels_;
  std::unique_ptr<NearestGrid> nearest_;
};

// The annealing's acceptance of a worse value (u < 1 / (1 + exp(difference / t))) when the
// difference of the value from the current one is known only to lie in [low, high]:
// exact() answers where the bounds leave it open. The probability p at low / t bounds the
// one at the difference from above, and from below within exp(-width) of itself (the
// logarithm of p falls by less than its argument rises), beside a margin for the
// roundings of exp and the division; from 710 on exp overflows, so that p is 0 for every
// difference in the bounds. (The division and the subtraction round monotonically, so
// that the bounds' quotients bound the one of the bits.)
template <class Exact>
inline bool acceptsWorse(double u, double low, double high, double t, Exact exact) {
  if (low != high && u > 0.0) {
    const double xLow = low / t, xHigh = high / t, width = xHigh - xLow;
    if (xLow >= 710.0) return false;
    if (std::isfinite(xLow) && std::isfinite(xHigh) && width <= 1e-6) {
      const double p = 1.0 / (1.0 + std::exp(xLow));
      if (p > 1e-280) {
        if (u < p * (1.0 - 2.0 * width - 1e-12)) return true;
        if (u >= p * (1.0 + 1e-12)) return false;
      }
    }
  }
  return exact();
}

class ContinuousProblem : public AdaptiveProblem {
 public:
  enum VariableKind : int32_t { Continuous = 0, Rounded = 1, Stepped = 2, Categorical = 3 };

  ContinuousProblem(const std::vector<std::pair<double, double>>& bounds, unsigned int seed);

  uint64_t freePointsCount() const override;
  void appendCompressedVector(const double* point, double* fullPoint) override;

  // A free variable without levels (continuous or integer), as the set-up decides.
  void addVariable(int64_t index, double lower, double upper, VariableKind kind);
  // A free variable among the distinct values (sorted); fewer than two leave it fixed.
  void addCategoricalVariable(int64_t index, const linalg::Vector& values);
  void addDiscreteVariable(int64_t index, const linalg::Vector& values, bool rounded);

  // A random neighbour of current: each free variable moves by up to scale[k] of its range.
  std::vector<double> perturbPoint(const std::vector<double>& scale, const std::vector<double>& current);
  // The same neighbour written to x (one value per free variable, apart from current),
  // without an allocation.
  void perturbPoint(const double* scale, const double* current, double* x);
  // A random point that keeps its distance from the stored points.
  std::vector<double> randomSpacedPoint();
  // A uniform number in [0, 1) from the problem's generator, under its lock.
  double drawUniform();

  // The problem's lock held for a run of draws (an annealing's): the same draws as
  // perturbPoint and drawUniform, without a lock for each. randomSpacedPoint, perturbPoint
  // and drawUniform must not be called while it lives.
  class HeldDraws {
   public:
    explicit HeldDraws(ContinuousProblem& problem) : problem_(problem), lock_(problem.mutex_) {}
    void perturbPoint(const double* scale, const double* current, double* x) {
      problem_.perturbHeld(scale, current, x);
    }
    double drawUniform();

   private:
    ContinuousProblem& problem_;
    std::lock_guard<std::mutex> lock_;
  };

  const std::vector<linalg::Vector>& levels() const { return levels_; }
  const std::vector<VariableKind>& kinds() const { return kinds_; }

 private:
  double normalDeviate();
  void perturbHeld(const double* scale, const double* current, double* x);

  std::vector<linalg::Vector> levels_;
  std::vector<VariableKind> kinds_;
  Engine random_;
  std::mutex mutex_;
  bool haveSpare_ = false;
  double spare_ = 0.0;
};

class DiscreteProblem : public AdaptiveProblem {
 public:
  // The free variables are the map's keys in increasing order, each with its levels.
  DiscreteProblem(const std::vector<std::pair<double, double>>& bounds, const std::map<int64_t, linalg::Vector>& levels,
                  unsigned int seed);

  uint64_t freePointsCount() const override;
  // A point on the grid occupies its node; one off the grid is stored and occupies nothing.
  void appendFullVector(const double* point, const double* responses) override;
  // Raises GeneralAlgorithmError "Point is out of discrete grid." (before storing
  // anything) for a point that is not a node.
  void appendCompressedVector(const double* point, double* fullPoint) override;
  void appendNode(uint64_t node, double* fullPoint);
  void appendRandomNode(double* fullPoint);

  const GridState& grid() const { return grid_; }

 private:
  GridState grid_;
};

}  // namespace adaptive
}  // namespace qxdoe
}  // namespace k4core
}  // namespace qv
