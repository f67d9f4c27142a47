// The radial-basis kernels of an initial pool: candidates, forward selection, the width
// rule, coverage and tuning, and the width-only view of a collection.

#include "tarn/hda/training/RBFCollectionFactory.h"

#include "linalg/Exceptions.h"
#include "linalg/Kernels.h"
#include "linalg/MatrixCache.h"
#include "linalg/ParallelLoop.h"
#include "linalg/ScaledSquares.h"
#include "tarn/common/numerics/CART.h"
#include "tarn/hda/training/LinearRegressionTrainer.h"
#include "tarn/hda/training/RegressorsMatrix.h"
#include "tarn/model/TrainingHelpers.h"
#include "tarn/model/WeightedStatistics.h"
#include "tarn/statistics/ComponentwiseStatistics.h"
#include "tarn/train/framework/HDAOptions.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

// A point at the centre adds exp(0) = 1 and no point adds more, so a single training point can't
// reach 1.2. A second point must add at least 0.2, which needs width * distance of at most sqrt(ln
// 5), about 1.27.
constexpr double kCoverageThreshold = 1.2;
// The step starts at half the width and halves each time, so the tenth step is width / 1024. Even
// when every step lowers the width, a positive width ends at width / 1024 and not at zero.
constexpr int kBisectionSteps = 10;
// At this radius a point adds exp(-3), about 0.05. Cutting off there stops a crowd of distant
// points from adding up to the threshold by themselves.
const double kCoverageRadius = std::sqrt(3.0);

// |x - c| over d coordinates by the overflow-safe scaled sum of squares.
double distance(const double* x, int64_t incX, const double* c, int64_t d) {
  double s = 0.0, q = 1.0;
  for (int64_t j = 0; j < d; ++j) {
    const double a = std::fabs(x[j * incX] - c[j]);
    // Zero differences are skipped, so s stays 0 only when the points coincide, and the return
    // then gives exactly 0. Differences 3 and 4 give scale 4 and sum 1 + 9/16, so 4 * 1.25 = 5.
    if (a != 0.0) linalg::details::foldScaledSquare(a, s, q);
  }
  return s == 0.0 ? 0.0 : s * std::sqrt(q);
}

// The distances of the inputs to one centre, each worked out the first time a coverage
// sum reaches its point and kept for the other widths tried for that centre.
struct CentreDistances {
  // Holds a reference to the inputs and a bare pointer to the centre's row, so both must outlive
  // the object. The distances don't depend on the width, which is why one object serves all the
  // widths tried for a centre.
  CentreDistances(const Matrix& inputs, const double* centre)
      : inputs(inputs), centre(centre), values(static_cast<std::size_t>(inputs.rows)),
        known(static_cast<std::size_t>(inputs.rows), 0) {}
  double at(int64_t i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (!known[k]) {
      values[k] = distance(inputs.rowPtr(i), 1, centre, inputs.cols);
      known[k] = 1;
    }
    return values[k];
  }
  const Matrix& inputs;
  const double* centre;
  std::vector<double> values;
  // One char per point, because parallel blocks set flags of neighbouring points at the same time.
  // Packed bits, as in std::vector<bool>, would share bytes between threads and race.
  std::vector<char> known;
};

// The summed kernel value over the inputs, points beyond the coverage radius left out,
// capped at the threshold. Blocks of points are summed in parallel, each stopping at the
// threshold, and added in block order until the total reaches it; the capped result does
// not depend on the blocking. A block touches only its own points' distances.
double coverage(CentreDistances& distances, double width) {
  const Matrix& inputs = distances.inputs;
  const int64_t n = inputs.rows, d = inputs.cols;
  if (n == 0) return 0.0;
  const int64_t wanted = std::max<int64_t>(2 * linalg::details::threadsNumber(), 32);
  // Both divisions round up. With 100 points and 32 blocks wanted, the length is 4 and 25 blocks
  // result; with 10 points, the length is 1 and there are 10 blocks. The last block may be
  // shorter, hence the std::min below.
  const int64_t length = (n + wanted - 1) / wanted;
  const int64_t blocks = (n + length - 1) / length;
  std::vector<double> sums(static_cast<std::size_t>(blocks), 0.0);
  linalg::details::parallelFor(
      blocks,
      [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
          double sum = 0.0;
          const int64_t last = std::min(n, (k + 1) * length);
          // The terms are never negative, so a block that stops early has already brought the
          // total to the threshold, and the terms it leaves out can't change the capped result.
          for (int64_t i = k * length; i < last && sum < kCoverageThreshold; ++i) {
            const double t = width * distances.at(i);
            if (t <= kCoverageRadius) sum += std::exp(-(t * t));
          }
          sums[static_cast<std::size_t>(k)] = sum;
        }
      },
      linalg::details::planStatic(blocks, length * d));
  double total = 0.0;
  for (int64_t k = 0; k < blocks && total < kCoverageThreshold; ++k) total += sums[static_cast<std::size_t>(k)];
  // Once the threshold is reached the result is exactly kCoverageThreshold, so callers can test
  // with >= but can't tell by how much it was passed.
  return std::min(total, kCoverageThreshold);
}

// The Euclidean norm of n values a stride apart, without overflow of the squares.
double twoNorm(double* v, int64_t n, int64_t stride) { return linalg::cblas_dnrm2(Vector(n, v, stride)); }

// Takes the vector by value because it sorts it. An even count averages the two middle values: 1,
// 2, 4, 10 gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The deviation of all output values taken as one population, from the counts, means and
// deviations of the columns.
double pooledDeviation(const Matrix& outputs) {
  const int64_t n = outputs.rows, m = outputs.cols;
  if (m == 1) {
    Vector s;
    model::calculateStatistic(statistics::Std, outputs, Vector(), s, linalg::CblasRowwise, nullptr);
    return s[0];
  }
  if (n <= 1) return 0.0;
  std::vector<Vector> st;
  statistics::calculateComponentwiseStatistics({statistics::Std, statistics::Mean}, outputs, Vector(), st,
                                               linalg::CblasRowwise, nullptr);
  // The sum of squares around the grand mean is split into the part within the columns and the
  // part between their means, the latter from all pairs of columns divided by the total count.
  // Columns {0, 2} and {4, 6}: within = 2 + 2 = 4, between = 4 * 16 = 64, total = 4, so the
  // variance is (4 + 64 / 4) / 3 = 20 / 3, the same as for 0, 2, 4, 6 directly.
  const double count = static_cast<double>(n), total = count * static_cast<double>(m);
  double within = 0.0, between = 0.0;
  for (int64_t j = 0; j < m; ++j) {
    within += (count - 1) * st[0][j] * st[0][j];
    for (int64_t i = 0; i < j; ++i) between += count * count * (st[1][i] - st[1][j]) * (st[1][i] - st[1][j]);
  }
  return std::sqrt((within + between / total) / (total - 1));
}

void swapRows(Matrix& a, int64_t i, int64_t j) {
  if (i == j) return;
  for (int64_t c = 0; c < a.cols; ++c) std::swap(a(i, c), a(j, c));
}

// The candidates, the selected ones moved to the tail, and the residuals of the outputs
// after the fit of the selected ones.
class KernelSelection {
 public:
  // The centres and widths passed in share their storage with the members, so the row swaps made
  // by select show up in the caller's matrices. create relies on this to read the selected tail.
  KernelSelection(const ApproximationProblemDefinition& problem, const Matrix& centres, const Vector& widths)
      : problem_(problem), centres_(centres), widths_(widths) {
    const Sample& s = problem.samples.trainSample;
    const int64_t N = centres.rows, n = s.inputs.rows, m = s.outputs.cols;
    {
      const RBFCollection all(centres_, widths_);
      // Gives one row per candidate and one column per training point, the layout the centring,
      // the scoring and the refit below depend on.
      calculateFunctionValues(all, s.inputs, true, values_);
    }
    norms_ = Vector(N);
    linalg::details::parallelFor(
        N,
        [&](int64_t b, int64_t e) {
          for (int64_t a = b; a < e; ++a) {
            double* row = values_.rowPtr(a);
            double mean = 0.0;
            // Each row is centred with a running mean before its norm is taken. A kernel that is
            // constant over the points gets norm 0, or nearly so after rounding.
            for (int64_t i = 0; i < n; ++i) mean += (row[i] - mean) / static_cast<double>(i + 1);
            for (int64_t i = 0; i < n; ++i) row[i] -= mean;
            norms_[a] = twoNorm(row, n, 1);
          }
        },
        linalg::details::planStatic(N, n));
    means_ = Vector(m);
    calculateWeightedMean(Vector(), s.outputs, means_, std::numeric_limits<double>::quiet_NaN());
    resetResiduals();
  }

  // Moves the best unselected candidate to the front of the selected tail; k are selected.
  void select(int64_t k, int64_t count) {
    // Rows 0 .. f are still unselected and rows f + 1 .. N - 1 hold the k selected ones. With N =
    // 5 and k = 1, f is 3: the winner among rows 0 .. 3 moves to row 3, next to the earlier one in
    // row 4. Calls must pass k = 0, 1, 2, ... in order.
    const int64_t N = centres_.rows, f = N - k - 1, n = residuals_.rows, m = residuals_.cols;
    std::vector<double> r(static_cast<std::size_t>(m));
    // The matrix is stored by rows, so column j starts at data + j and steps by ld.
    for (int64_t j = 0; j < m; ++j) r[static_cast<std::size_t>(j)] = twoNorm(residuals_.data + j, n, residuals_.ld);
    const Matrix unselected = values_.subarray(0, f, 0, n - 1);
    // f shrinks from call to call, so the first call allocates the largest block needed and later
    // calls reuse its leading rows.
    if (work_.rows < f + 1 || work_.cols < m) work_ = Matrix(f + 1, m);
    Matrix P = work_.subarray(0, f, 0, m - 1);
    linalg::cblas_dgemm(false, false, 1.0, unselected, residuals_, 0.0, P);
    std::vector<double> score(static_cast<std::size_t>(f + 1), 0.0);
    linalg::details::parallelFor(
        f + 1,
        [&](int64_t b, int64_t e) {
          for (int64_t a = b; a < e; ++a) {
            // A constant candidate explains nothing; an output already fitted adds nothing.
            if (norms_[a] == 0.0) continue;
            // Both the kernel row and the residuals are divided by their norms, so each output
            // contributes the absolute correlation of the two, whatever its scale. A kernel that
            // matches with the opposite sign counts as much, since the fit may give it a negative
            // weight.
            double sum = 0.0;
            for (int64_t j = 0; j < m; ++j)
              if (r[static_cast<std::size_t>(j)] > 0.0) sum += std::fabs(P(a, j)) / r[static_cast<std::size_t>(j)];
            score[static_cast<std::size_t>(a)] = sum / norms_[a];
          }
        },
        linalg::details::planStatic(f + 1, m));
    int64_t winner = 0;
    // The strict comparison keeps the lowest row on a tie, so the choice doesn't depend on the
    // threads. If all scores are 0, row 0 is taken, and a selection still happens.
    for (int64_t a = 1; a <= f; ++a)
      if (score[static_cast<std::size_t>(a)] > score[static_cast<std::size_t>(winner)]) winner = a;
    // Centres, widths, norms and values must move together, since a row number stands for the same
    // candidate in all four.
    swapRows(centres_, winner, f);
    std::swap(widths_[winner], widths_[f]);
    std::swap(norms_[winner], norms_[f]);
    swapRows(values_, winner, f);
    // The residuals serve only the next selection, so the last one skips the fit. With count = 3
    // the refit runs after k = 0 and k = 1.
    if (k + 1 != count) refit(f);
  }

 private:
  void resetResiduals() {
    const Matrix& Y = problem_.samples.trainSample.outputs;
    residuals_ = Matrix(Y.rows, Y.cols);
    linalg::details::parallelFor(
        Y.rows,
        [&](int64_t b, int64_t e) {
          for (int64_t i = b; i < e; ++i)
            for (int64_t j = 0; j < Y.cols; ++j) residuals_(i, j) = Y(i, j) - means_[j];
        },
        linalg::details::planStatic(Y.rows, Y.cols));
  }

  // The residuals of the outputs after a ridge fit on the selected candidates f .. N - 1.
  void refit(int64_t f) {
    // Each refit starts again from the centred outputs and fits all selected kernels together, so
    // the weights of earlier kernels are also revised when a new one joins.
    resetResiduals();
    const int64_t N = centres_.rows, n = residuals_.rows, m = residuals_.cols;
    const Matrix selected = values_.subarray(f, N - 1, 0, n - 1);
    Sample sample = problem_.samples.trainSample;
    sample.outputs = residuals_;
    linalg::MatrixCache cache;
    RegressorsMatrix statistics(sample, N - f, cache, problem_.options, problem_.generator);
    statistics.init(RegressorsMatrix::Extended, selected, true, nullptr);
    double level = -10.0;
    Matrix B;
    Vector c0;
    statistics.calc(statistics, TargetErrorType::RoughGCV, level, B, c0, nullptr, nullptr);
    Matrix fitted(n, m);
    // selected has one row per kernel and B one row per output, so both are transposed to give
    // points by outputs. Kernel rows and outputs are both centred, so no constant term is added.
    linalg::cblas_dgemm(true, true, 1.0, selected, B, 0.0, fitted);
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j < m; ++j) residuals_(i, j) -= fitted(i, j);
  }

  const ApproximationProblemDefinition& problem_;
  Matrix centres_;
  Vector widths_;
  Matrix values_;
  Vector norms_;
  Vector means_;
  Matrix residuals_;
  Matrix work_;
};

// The input means of the leaves of a regression tree of the outputs on the inputs.
Matrix leafMeans(const Sample& s, int threshold) {
  CartTreeBuilder::SETTINGS settings;
  settings.minLeafSize = 1;
  // Rounds the half up and keeps at least one leaf: a threshold of 1000 allows 500 leaves, and 0
  // allows 1.
  settings.maxLeaves = static_cast<uint64_t>(std::max(1, (threshold + 1) / 2));
  std::unique_ptr<CartTreeBuilder::PARTITION> partition(CartTreeBuilder::buildPartition(s.inputs, s.outputs, settings));
  const int64_t leaves = static_cast<int64_t>(partition->leaves.size()), d = s.inputs.cols;
  Matrix centres(leaves, d);
  linalg::details::parallelFor(
      leaves,
      [&](int64_t b, int64_t e) {
        for (int64_t l = b; l < e; ++l) {
          // Each leaf is a start and a count within partition->order, which lists the row numbers
          // of the points leaf by leaf.
          const auto [begin, count] = partition->leaves[static_cast<std::size_t>(l)];
          double* c = centres.rowPtr(l);
          for (int64_t t = 0; t < count; ++t) {
            const double* x = s.inputs.rowPtr(partition->order[static_cast<std::size_t>(begin + t)]);
            // The first point is assigned and later ones update a running mean, so the initial
            // contents of the row don't matter. Values 2, 4, 9 pass through 2, 3, 5.
            for (int64_t j = 0; j < d; ++j) c[j] = t == 0 ? x[j] : c[j] + (x[j] - c[j]) / static_cast<double>(t + 1);
          }
        }
      },
      linalg::details::planStatic(leaves, d));
  return centres;
}

}  // namespace

// Odd iterations give factors above 1 and even ones start from 0.2, so successive runs alternate
// between two ranges. For D = 5, iterations 1 to 5 give 1.5, 0.2, 2, 0.7, 2.5. The halvings are
// integer divisions done before the conversion to double.
double RBFCollectionFactory::multistartFactor(int maxIterations, int iteration) {
  const int D = maxIterations, E = iteration;
  if (D <= 1 || E < 1) return 1.0;
  if (E % 2) return 1.0 + static_cast<double>((E + 1) / 2) / static_cast<double>(D / 2);
  // Two runs have no even iteration but the first; a further one would divide by zero.
  if ((D - 1) / 2 == 0) return 0.2;
  return 0.2 + static_cast<double>((E - 2) / 2) / static_cast<double>((D - 1) / 2);
}

double RBFCollectionFactory::initialWidth(const Sample& training, int64_t candidates, int64_t count) {
  const int64_t d = training.inputs.cols;
  // Fewer kernels make g larger and the width value smaller, which means broader kernels. With 100
  // candidates, count 50 and d = 2, g = (4 / 200)^(1/6), about 0.52; if both deviations are 1, the
  // width is 1 / g, about 1.92.
  const double g = std::pow(4.0 / (static_cast<double>(std::min(candidates, count)) * static_cast<double>(d + 2)),
                            1.0 / static_cast<double>(d + 4));
  Vector deviations;
  model::calculateStatistic(statistics::Std, training.inputs, Vector(), deviations, linalg::CblasRowwise, nullptr);
  std::vector<double> sx(static_cast<std::size_t>(deviations.size));
  for (int64_t j = 0; j < deviations.size; ++j) sx[static_cast<std::size_t>(j)] = deviations[j];
  const double p = median(sx) * g * g * pooledDeviation(training.outputs);
  // Constant outputs, or a median input deviation of 0, make p zero, and the fallback of 1 avoids
  // dividing by zero. A NaN also fails the comparison and yields 1.
  return p > 0 ? 1.0 / std::sqrt(p) : 1.0;
}

RBFCollection* RBFCollectionFactory::create(const ApproximationProblemDefinition& problem, int64_t count) {
  if (count <= 0) QV_THROW(ex::WrongArgumentException() << ex::ErrMessage("No radial basis functions requested"));
  const ProgressCallback* callback = problem.progress.get();
  vex::qx::ILog* log = callback ? callback->rootLog() : nullptr;
  vex::qx::IProgress* sink = callback ? callback->rootProgress() : nullptr;
  const char* status = "Creating initial pool for RBF selection";
  if (log) log->log(vex::qx::ILog::Debug, status);
  if (sink) sink->setStatus(status);

  const Sample& training = problem.samples.trainSample;
  const toolbox::options::OptionsMap& options = problem.options;
  const int threshold = hda_options::InitialCollectionSizeThreshold.readAndValidate(options);
  // The clone is needed because the selection swaps candidate rows in place; without it the
  // problem's training inputs would be reordered while their outputs stayed put.
  Matrix candidates = training.inputs.rows > threshold ? leafMeans(training, threshold) : training.inputs.clone();
  const int64_t N = candidates.rows, d = candidates.cols;
  Vector widths(N, initialWidth(training, N, count));
  const double factor = multistartFactor(hda_options::MaxMultistartIterations.readAndValidate(options),
                                         hda_options::CurrentMultistartIteration.readAndValidate(options));
  if (factor != 1.0 && N > 0) linalg::scaleSafely(N, factor, widths.data, widths.stride);

  Matrix centres = candidates;
  Vector selectedWidths = widths;
  // With count at or above N nothing is scored and the pool has N kernels, so the result can be
  // smaller than requested.
  if (count < N) {
    KernelSelection selection(problem, candidates, widths);
    for (int64_t k = 0; k < count; ++k) selection.select(k, count);
    centres = candidates.subarray(N - count, N - 1, 0, d - 1);
    selectedWidths = widths.subarray(N - count, N - 1);
  }

  if (centres.cols != training.inputs.cols || selectedWidths.size != centres.rows)
    QV_THROW(linalg::UnconformedDimensions());
  // This must come before the tuning. A kernel so narrow that it covers only its own centre has a
  // width derivative of 0 there and almost 0 at the other points, so a gradient method would have
  // little to move it with.
  adjustKernelWidths(training.inputs, centres, selectedWidths);
  // The overrides below go into a copy, so the caller's process name and RPROP settings stay as
  // they were.
  ApproximationProblemDefinition tuning(problem);
  tuning.options[hda_options::RPROPTrainProcessName.name()] = toolbox::options::OptionValue(std::string("(RBF width)"));
  tuning.options[hda_options::RpMinDelta.name()] =
      toolbox::options::OptionValue(hda_options::RbfWidthMinDelta.readAndValidate(options));
  tuning.options[hda_options::RpLearningSpeed.name()] =
      toolbox::options::OptionValue(hda_options::RbfWidthLearningSpeed.readAndValidate(options));
  {
    // The tuner shares selectedWidths, so the widths the training writes are there when the block
    // ends. The output map is dropped, and the centres are not among the tuned parameters.
    const auto tuner = std::make_shared<RBFCollectionWidthTuner>(centres, selectedWidths);
    LinearRegressionTrainer trainer(tuning, tuner, false);
    toolbox::options::OptionsMap outputs;
    trainer.trainRPROP(1, outputs);
  }

  const int64_t R = centres.rows;
  Matrix resultCentres(R, d);
  Vector resultWidths(R);
  for (int64_t i = 0; i < R; ++i) {
    // The selection fills the tail from the end, so the first winner sits in the last row, and
    // reading backwards puts it first. When every candidate was taken, this just reverses their
    // order.
    for (int64_t j = 0; j < d; ++j) resultCentres(i, j) = centres(R - 1 - i, j);
    resultWidths[i] = selectedWidths[R - 1 - i];
  }
  return RBFCollection::create(resultCentres, resultWidths);
}

bool RBFCollectionFactory::adjustKernelWidths(const Matrix& inputs, const Matrix& centres, Vector& widths) {
  if (centres.cols != inputs.cols || widths.size != centres.rows) QV_THROW(linalg::UnconformedDimensions());
  bool changed = false;
  for (int64_t i = 0; i < centres.rows; ++i) {
    CentreDistances distances(inputs, centres.rowPtr(i));
    const double w = widths[i];
    if (coverage(distances, w) >= kCoverageThreshold) continue;
    // v is always a width that misses the threshold: a lower value that reaches it is undone and a
    // smaller step is tried. This works because coverage can only grow as the width falls. With w
    // = 8 and coverage reached at 5 and below, v goes 4 (undone), 6, 5 (undone), 5.5 and so on,
    // ending near 5.008.
    double v = w, step = w / 2;
    for (int k = 0; k < kBisectionSteps; ++k) {
      v -= step;
      if (coverage(distances, v) >= kCoverageThreshold) v += step;
      step /= 2;
    }
    if (v != w) {
      widths[i] = v;
      changed = true;
    }
  }
  return changed;
}

RBFCollectionWidthTuner::RBFCollectionWidthTuner(const Matrix& centres, const Vector& widths)
    : RBFCollection(centres, widths) {}

SomeFunction* RBFCollectionWidthTuner::clone() const {
  return new RBFCollectionWidthTuner(centres().clone(), widths().clone());
}

// values_ holds the collection's widths and rows_ its centres, so this count leaves the centres
// out of tuning.
int64_t RBFCollectionWidthTuner::tunableParametersCount() const { return values_.size; }

void RBFCollectionWidthTuner::readAllParameters(double* destination, int64_t increment) const {
  if (!destination) QV_THROW(ex::NullPointerException());
  values_.copyTo(destination, increment);
}

void RBFCollectionWidthTuner::writeAllParameters(const double* source, int64_t increment) {
  if (!source) QV_THROW(ex::NullPointerException());
  const int64_t n = values_.size;
  if (n == 0) return;
  // A block copy is right only when both sides are contiguous; otherwise the loop below honours
  // both strides. Either way the values land in the storage shared with the owner of the widths.
  if (increment == 1 && values_.stride == 1) {
    std::memcpy(values_.data, source, static_cast<std::size_t>(n) * sizeof(double));
    return;
  }
  for (int64_t i = 0; i < n; ++i) values_[i] = source[i * increment];
}

void RBFCollectionWidthTuner::calculateParametersJacobian(const double* x, int64_t incX,
                                                          linalg::SparseBlockMatrixCallback& jacobian,
                                                          GradientOutputOrder /*order*/, const double* outputs,
                                                          int64_t incOutputs) const {
  if (!x) QV_THROW(ex::NullPointerException());
  const int64_t d = rows_.cols;
  for (int64_t i = 0; i < rows_.rows; ++i) {
    const double w = values_[i];
    const double rho = distance(x, incX, rows_.rowPtr(i), d);
    // Given outputs must be the kernel values at this x for the current widths, as they replace
    // the exponential. No coverage radius applies here.
    const double h = outputs ? outputs[i * incOutputs] : std::exp(-((rho * w) * (rho * w)));
    // The derivative of exp(-(rho w)^2) by w. With rho = 2 and w = 0.5, h is exp(-1), about 0.368,
    // and the element is -4 * 0.368, about -1.47. At the centre itself it is 0.
    jacobian.processElement(i, i, -2.0 * rho * rho * w * h);
  }
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
