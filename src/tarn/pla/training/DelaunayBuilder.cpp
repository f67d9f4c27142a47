// Building a Delaunay triangulation with Qhull: the run itself (its state, messages and
// stop requests), the tables read from Qhull's facets, the merging of the responses of
// duplicate and coplanar points, and the projection simplices for extrapolation.

#include "linalg/Exceptions.h"
#include "linalg/ParallelLoop.h"
#include "tarn/common/training/SelectionPreparation.h"
#include "tarn/pla/Delaunay.h"
#include "tarn/pla/training/QhullCommand.h"
#include "tarn/train/framework/ProgressCallback.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/LocaleFreeNumbers.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

namespace {

using toolbox::exception::ErrMessage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void wrongData(const std::string& message) {
  QV_THROW(toolbox::exception::WrongDataException() << ErrMessage(message));
}

[[noreturn]] void illFormulated(const std::string& message) {
  QV_THROW(toolbox::exception::InvalidProblem() << ErrMessage(message));
}

// The log level of a Qhull message by its code.
vex::qx::ILog::ELogLevel levelOf(int code) {
  if (code >= 7000 && code <= 7999) return vex::qx::ILog::Warn;
  if (code >= 10000) return vex::qx::ILog::Error;
  if (code < 1000) return vex::qx::ILog::Info;
  return vex::qx::ILog::Debug;
}

// The text of a message without its line ends; nothing is logged for an empty one.
void logText(vex::qx::ILog* log, vex::qx::ILog::ELogLevel level, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (log && !text.empty()) log->log(level, text.c_str());
}

}  // namespace

// The state of one Qhull run. Qhull's record comes first: the message routine receives
// its address and reaches the rest through it.
struct QhullState {
  qhT qh;
  std::shared_ptr<ProgressCallback> progress;
  bool interrupted = false;
  // The error stream handed to Qhull: the messages Qhull writes to it as text (when its
  // own message routine is bound instead of the library's) arrive in the log all the same.
  FILE* err = nullptr;
  std::string pending;
  bool released = false;
  // Set while qh_triangulate runs: Qhull's recovery is armed there only to keep a Qhull
  // error from ending the process, and a stop request waits for the run's end.
  bool triangulating = false;

  explicit QhullState(const DelaunaySettings& settings);
  ~QhullState();
  QhullState(const QhullState&) = delete;
  QhullState& operator=(const QhullState&) = delete;

  vex::qx::ILog* log() const { return progress ? progress->rootLog() : nullptr; }
  // Frees Qhull's memory; a leak fails when nothing else is failing, and is logged
  // otherwise.
  void release(bool failing);
  // A message of this run; the result is the exit code that ends the run, or 0.
  int onMessage(int code, const char* format, va_list args) noexcept;
  void onStreamText(const char* data, std::size_t size) noexcept;
};

namespace {

// The run of this thread, whose messages the library's message routine takes.
thread_local QhullState* currentRun = nullptr;

class CurrentRun {
 public:
  explicit CurrentRun(QhullState* state) : saved_(currentRun) { currentRun = state; }
  ~CurrentRun() { currentRun = saved_; }
  CurrentRun(const CurrentRun&) = delete;
  CurrentRun& operator=(const CurrentRun&) = delete;

 private:
  QhullState* saved_;
};

// qh_triangulate with Qhull's error recovery armed; the result is Qhull's exit code.
int triangulate(QhullState* state) {
  qhT* qh = &state->qh;
  state->triangulating = true;
  const int code = setjmp(qh->errexit);
  if (code == 0) {
    qh->NOerrexit = False;
    qh_triangulate(qh);
  }
  qh->NOerrexit = True;
  state->triangulating = false;
  return code;
}

ssize_t streamWrite(void* cookie, const char* data, size_t size) {
  static_cast<QhullState*>(cookie)->onStreamText(data, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

QhullState::QhullState(const DelaunaySettings& settings) : progress(settings.progress) {
  cookie_io_functions_t functions{};
  functions.write = &streamWrite;
  err = fopencookie(this, "w", functions);
  if (!err) QV_THROW(toolbox::exception::OutOfMemoryException());
  setvbuf(err, nullptr, _IONBF, 0);
  std::memset(&qh, 0, sizeof qh);
  CurrentRun run(this);
  qh_zero(&qh, err);
  qh_srand(&qh, settings.seed);
}

QhullState::~QhullState() {
  release(true);
  if (err) fclose(err);
}

void QhullState::release(bool failing) {
  if (released) return;
  released = true;
  vex::qx::ILog* sink = log();
  progress.reset();
  int curlong = 0, totlong = 0;
  {
    CurrentRun run(this);
    qh_freeqhull(&qh, qh_ALL);
    qh_memfreeshort(&qh, &curlong, &totlong);
  }
  if (curlong == 0 && totlong == 0) return;
  const std::string text =
      (qv::toolbox::text::classicFormat("Delaunay tesselation failed to free %1% bytes of memory (%2% pieces)") %
       totlong % curlong)
          .str();
  if (failing) {
    logText(sink, vex::qx::ILog::Error, text);
    return;
  }
  QV_THROW(toolbox::exception::GeneralAlgorithmError() << ErrMessage(text));
}

int QhullState::onMessage(int code, const char* format, va_list args) noexcept {
  try {
    if (code >= MSG_ERROR && code < MSG_WARNING) qh.last_errcode = code;
    if (interrupted || !progress) return 0;
    if (!progress->watch(false)) {
      interrupted = true;
      progress.reset();
      return qh.NOerrexit || triangulating ? 0 : qh_ERRqhull;
    }
    vex::qx::ILog* sink = log();
    if (!sink) return 0;
    // Qhull traces every added point: a message the sink drops is not composed.
    const vex::qx::ILog::ELogLevel level = levelOf(code);
    if (!(sink->levelMask() >> level & 1)) return 0;
    // The numbers in the C locale's form, as every other log line of the library.
    logText(sink, level, qv::toolbox::text::formatPrintfList(format, args));
  } catch (...) {
  }
  return 0;
}

void QhullState::onStreamText(const char* data, std::size_t size) noexcept {
  try {
    pending.append(data, size);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Qhull's own routine marks a message with its code: "[QH1234]" or "QH6234 ".
      int code = 1000;
      unsigned consumed = 0;
      if (std::sscanf(line.c_str(), "[QH%4d]%n", &code, &consumed) == 1 && consumed == 8) {
        line.erase(0, consumed);
      } else if (std::sscanf(line.c_str(), "QH%4d %n", &code, &consumed) == 1 && consumed == 7) {
        line.erase(0, consumed);
      }
      if (!interrupted && progress) logText(log(), levelOf(code), std::move(line));
    }
  } catch (...) {
  }
}

namespace {

// Qhull's own message routine, for every Qhull run that is not the library's.
void qhullOwnMessage(qhT* qh, FILE* fp, int msgcode, const char* fmt, va_list args) {
  if (!fp) {
    if (!qh) {
      qh_fprintf_stderr(6241, "qhull internal error (userprintf_r.c): fp and qh not defined for qh_fprintf '%s'\n",
                        fmt);
      qh_exit(qh_ERRqhull);
    }
    qh_fprintf_stderr(6232, "qhull internal error (userprintf_r.c): fp is 0.  Wrong qh_fprintf was called.\n");
    qh->last_errcode = 6232;
    qh_errexit(qh, qh_ERRqhull, nullptr, nullptr);
  }
  if ((qh && qh->ANNOTATEoutput) || msgcode < MSG_TRACE4) {
    std::fprintf(fp, "[QH%.4d]", msgcode);
  } else if (msgcode >= MSG_ERROR && msgcode < MSG_STDERR) {
    std::fprintf(fp, "QH%.4d ", msgcode);
  }
  std::vfprintf(fp, fmt, args);
  if (qh) {
    if (msgcode >= MSG_ERROR && msgcode < MSG_WARNING) qh->last_errcode = msgcode;
  }
}

}  // namespace

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv

// Qhull's replaceable message routine. The library's own runs (on this thread, through
// their state) get their messages routed to the training log and their stop requests
// honoured; every other caller of Qhull in the process gets what Qhull's routine writes.
extern "C" __attribute__((visibility("default"))) void qh_fprintf(qhT* qh, FILE* fp, int msgcode, const char* fmt,
                                                                  ...) {
  namespace q = qv::k4core::model::qhull;
  q::QhullState* run = q::currentRun;
  va_list args;
  va_start(args, fmt);
  if (run && qh == &run->qh) {
    const int exitCode = run->onMessage(msgcode, fmt, args);
    va_end(args);
    if (exitCode != 0 && !qh->NOerrexit) qh_errexit(qh, exitCode, nullptr, nullptr);
    return;
  }
  q::qhullOwnMessage(qh, fp, msgcode, fmt, args);
  va_end(args);
}

namespace qv {
namespace k4core {
namespace model {
namespace qhull {

// The parts of a triangulation that only a Qhull run fills.
class DelaunayBuilder {
 public:
  // poll (may be empty) is called between the steps and while the search grid is made; it
  // throws to end the work.
  static linalg::Matrix initialize(Delaunay& t, const linalg::Matrix& P, const linalg::Matrix& Y,
                                   const linalg::Vector& w, qhT* qh, bool extrapolation,
                                   const std::function<void()>& poll);
  static void addProjectionSimplices(Delaunay& t, linalg::Matrix& Q, linalg::Matrix& Z);
};

namespace {

void computeTransforms(const linalg::IndexMatrix& simplices, int64_t first, const linalg::Matrix& Q,
                       linalg::Matrix& transforms) {
  const int64_t d = Q.cols;
  linalg::details::parallelFor(
      simplices.rows - first,
      [&](int64_t b, int64_t e) {
        for (int64_t s = first + b; s < first + e; ++s) computeTransform(simplices.rowPtr(s), Q, transforms.rowPtr(s));
      },
      linalg::details::planStatic(simplices.rows - first, d * d * d));
}

linalg::Matrix rowsOf(const linalg::Matrix& m, const std::vector<int64_t>& rows, int64_t extra = 0) {
  linalg::Matrix out(static_cast<int64_t>(rows.size()) + extra, m.cols, 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (int64_t j = 0; j < m.cols; ++j) out(static_cast<int64_t>(i), j) = m(rows[i], j);
  return out;
}

}  // namespace

linalg::Matrix DelaunayBuilder::initialize(Delaunay& t, const linalg::Matrix& P, const linalg::Matrix& Y,
                                           const linalg::Vector& w, qhT* qh, bool extrapolation,
                                           const std::function<void()>& poll) {
  const int64_t N = P.rows, d = P.cols;
  const bool withY = Y.rows > 0 && Y.cols > 0;
  // 1. The points as Qhull holds them (joggled, with its extra point), else the input.
  linalg::Matrix Q;
  if (qh->POINTSmalloc && qh->first_point) {
    const int64_t M = qh->num_points, stride = qh->hull_dim, dim = qh->input_dim;
    Q = linalg::Matrix(M, dim);
    for (int64_t i = 0; i < M; ++i)
      for (int64_t j = 0; j < dim; ++j) Q(i, j) = qh->first_point[i * stride + j];
  } else {
    Q = P.clone();
  }
  const int64_t M = Q.rows;
  // 2. The bounding box.
  linalg::Vector lower(d), upper(d);
  for (int64_t j = 0; j < d; ++j) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (int64_t i = 0; i < M; ++i) {
      lo = std::min(lo, Q(i, j));
      hi = std::max(hi, Q(i, j));
    }
    lower[j] = lo;
    upper[j] = hi;
  }
  // 3. The facets that become simplices.
  const int64_t hullDim = qh->hull_dim;
  std::vector<int64_t> simplexOf(static_cast<std::size_t>(qh->facet_id) + 1, -1);
  std::vector<facetT*> selected;
  facetT* facet;
  FORALLfacets {
    if (!qh->UPPERdelaunay || facet->upperdelaunay) {
      const int vertices = qh_setsize(qh, facet->vertices);
      if (!facet->simplicial || vertices != hullDim || qh_setsize(qh, facet->neighbors) != hullDim)
        illFormulated(
            (qv::toolbox::text::classicFormat("Non-simplical facet encountered: %1% vertices") % vertices).str());
    }
    if (static_cast<bool>(facet->upperdelaunay) == static_cast<bool>(qh->UPPERdelaunay)) {
      simplexOf[facet->id] = static_cast<int64_t>(selected.size());
      selected.push_back(facet);
    }
  }
  const int64_t R = static_cast<int64_t>(selected.size());
  if (R == 0) illFormulated("Delaunay tesselation has failed.");
  // 4. Vertices and neighbours; Qhull keeps neighbour j opposite vertex j.
  linalg::IndexMatrix simplices(R, d + 1), neighbors(R, d + 1);
  for (int64_t s = 0; s < R; ++s) {
    facetT* f = selected[static_cast<std::size_t>(s)];
    for (int64_t j = 0; j <= d; ++j) {
      const vertexT* v = static_cast<const vertexT*>(SETelem_(f->vertices, j));
      const int64_t p = qh_pointid(qh, v->point);
      if (p < 0 || p >= M) illFormulated("Delaunay tesselation has failed.");
      simplices(s, j) = p;
      const facetT* n = static_cast<const facetT*>(SETelem_(f->neighbors, j));
      neighbors(s, j) = n->id < simplexOf.size() ? simplexOf[n->id] : -1;
    }
  }
  // 5. The vertex each input point is represented by.
  std::vector<int64_t> rep(static_cast<std::size_t>(M), -1);
  for (int64_t s = 0; s < R; ++s)
    for (int64_t j = 0; j <= d; ++j)
      if (simplices(s, j) < N) rep[static_cast<std::size_t>(simplices(s, j))] = simplices(s, j);
  for (facetT* f : selected) {
    if (!f->coplanarset) continue;
    pointT *point, **pointp;
    FOREACHpoint_(f->coplanarset) {
      const int64_t q = qh_pointid(qh, point);
      if (q < 0 || q >= N || rep[static_cast<std::size_t>(q)] != -1) continue;
      realT dist;
      const vertexT* v = qh_nearvertex(qh, f, point, &dist);
      if (!v) continue;
      const int64_t r = qh_pointid(qh, v->point);
      if (r >= 0 && r < N) rep[static_cast<std::size_t>(q)] = r;
    }
  }
  // 6. The responses of each vertex: the weighted mean of those it represents.
  const int64_t m = withY ? Y.cols : 0;
  linalg::Matrix Z(M, m, 0.0);
  std::vector<double> W(static_cast<std::size_t>(M), 0.0);
  auto weightOf = [&](int64_t i) { return w.size > 0 ? w[i] : 1.0; };
  if (withY) {
    for (int64_t i = 0; i < N; ++i) {
      const int64_t u = rep[static_cast<std::size_t>(i)];
      if (u < 0 || u >= N) continue;
      const double weight = weightOf(i);
      double& Wu = W[static_cast<std::size_t>(u)];
      if (Wu == 0.0) {
        Wu = weight;
        for (int64_t k = 0; k < m; ++k) Z(u, k) = Y(i, k);
      } else if (weight != 0.0) {
        Wu += weight;
        for (int64_t k = 0; k < m; ++k) Z(u, k) += (Y(i, k) - Z(u, k)) * weight / Wu;
      }
    }
  }
  // 7. Qhull's extra point, when it is a vertex: the responses of the points nearest it.
  for (int64_t e = N; e < M; ++e) {
    if (!withY) {
      for (int64_t s = 0; s < R; ++s)
        for (int64_t j = 0; j <= d; ++j)
          if (simplices(s, j) == e) rep[static_cast<std::size_t>(e)] = e;
      continue;
    }
    std::vector<double> D(static_cast<std::size_t>(N), kNaN);
    double S = 0.0;
    std::vector<double> transform(static_cast<std::size_t>(d * (d + 1))), c(static_cast<std::size_t>(d + 1));
    for (int64_t s = 0; s < R; ++s) {
      bool has = false;
      for (int64_t j = 0; j <= d; ++j) has = has || simplices(s, j) == e;
      if (!has) continue;
      rep[static_cast<std::size_t>(e)] = e;
      for (int64_t j = 0; j <= d; ++j) {
        const int64_t o = simplices(s, j);
        if (o != e && o < N && std::isnan(D[static_cast<std::size_t>(o)]))
          D[static_cast<std::size_t>(o)] = scaledNorm(Q.rowPtr(o), Q.rowPtr(e), d);
      }
      if (!computeTransform(simplices.rowPtr(s), Q, transform.data())) continue;
      for (int64_t j = 0; j < N; ++j) {
        if (!std::isnan(D[static_cast<std::size_t>(j)])) continue;
        barycentricFromTransform(d, transform.data(), Q.rowPtr(j), 1, c.data(), 1);
        bool inside = true;
        for (int64_t k = 0; k <= d; ++k)
          inside = inside && c[static_cast<std::size_t>(k)] >= -qh->DISTround &&
                   c[static_cast<std::size_t>(k)] <= 1.0 + qh->DISTround;
        if (!inside) continue;
        D[static_cast<std::size_t>(j)] = scaledNorm(Q.rowPtr(j), Q.rowPtr(e), d);
        S += W[static_cast<std::size_t>(j)];
      }
    }
    if (S > 0) {
      const double h = 10.0 * std::max((S + 1.0) / 1.7976931348623157e308, 2.2250738585072014e-308);
      double total = 0.0;
      for (int64_t j = 0; j < N; ++j) {
        double& Dj = D[static_cast<std::size_t>(j)];
        if (std::isnan(Dj)) continue;
        Dj = W[static_cast<std::size_t>(j)] / std::max(Dj, h);
        total += Dj;
      }
      for (int64_t j = 0; j < N; ++j) {
        const double Dj = D[static_cast<std::size_t>(j)];
        if (std::isnan(Dj)) continue;
        for (int64_t k = 0; k < m; ++k) Z(e, k) += Dj / total * Y(j, k);
      }
    } else if (rep[static_cast<std::size_t>(e)] >= 0) {
      double total = 0.0;
      for (int64_t i = 0; i < N; ++i) total += weightOf(i);
      for (int64_t k = 0; k < m; ++k) {
        double sum = 0.0;
        for (int64_t i = 0; i < N; ++i) sum += weightOf(i) * Y(i, k);
        Z(e, k) = sum / total;
      }
    }
  }
  // 8. Points neither vertex nor coplanar to one are dropped and the rest renumbered.
  if (std::find(rep.begin(), rep.end(), int64_t(-1)) != rep.end()) {
    std::vector<int64_t> kept;
    for (int64_t q = 0; q < M; ++q)
      if (rep[static_cast<std::size_t>(q)] >= 0) {
        rep[static_cast<std::size_t>(q)] = static_cast<int64_t>(kept.size());
        kept.push_back(q);
      }
    Q = rowsOf(Q, kept);
    if (withY) Z = rowsOf(Z, kept);
    for (int64_t s = 0; s < R; ++s)
      for (int64_t j = 0; j <= d; ++j) simplices(s, j) = rep[static_cast<std::size_t>(simplices(s, j))];
  }
  // 9. Boundary simplices first; 10. their transforms.
  if (poll) poll();
  linalg::Matrix none;
  int64_t boundary = 0;
  orderBoundaryFirst(simplices, neighbors, none, boundary);
  linalg::Matrix transforms(R, d * (d + 1));
  computeTransforms(simplices, 0, Q, transforms);
  t.lowerBound_ = lower;
  t.upperBound_ = upper;
  t.simplices_ = simplices;
  t.neighbors_ = neighbors;
  t.boundaryCount_ = boundary;
  t.transforms_ = transforms;
  // 11. The projection simplices.
  if (poll) poll();
  if (extrapolation) addProjectionSimplices(t, Q, Z);
  if (poll) poll();
  t.buildIndex(poll);
  return withY ? Z : linalg::Matrix();
}

void DelaunayBuilder::addProjectionSimplices(Delaunay& t, linalg::Matrix& Q, linalg::Matrix& Z) {
  const int64_t d = Q.cols, R = t.neighbors_.rows, B = t.boundaryCount_;
  // 1. Needed only when some vertex is opposite both a hull facet and an inner face.
  std::vector<int> mark(static_cast<std::size_t>(Q.rows), 0);
  bool needed = false;
  for (int64_t s = 0; s < R && !needed; ++s) {
    if (t.degenerate(s)) continue;
    for (int64_t j = 0; j <= d && !needed; ++j) {
      const int64_t n = t.neighbors_(s, j);
      if (n >= 0 && t.degenerate(n)) continue;
      const int wanted = n < 0 ? -1 : 1;
      int& m = mark[static_cast<std::size_t>(t.simplices_(s, j))];
      if (m == -wanted)
        needed = true;
      else
        m = wanted;
    }
  }
  if (!needed) return;
  // 2. The centroid becomes the last point.
  const int64_t tIndex = Q.rows;
  linalg::Matrix Q2(Q.rows + 1, d);
  for (int64_t i = 0; i < Q.rows; ++i)
    for (int64_t j = 0; j < d; ++j) Q2(i, j) = Q(i, j);
  for (int64_t j = 0; j < d; ++j) {
    double sum = 0.0;
    for (int64_t i = 0; i < Q.rows; ++i) sum += Q(i, j);
    Q2(tIndex, j) = sum / static_cast<double>(Q.rows);
  }
  Q = Q2;
  const bool withZ = Z.cols > 0;
  if (withZ) {
    linalg::Matrix Z2(Z.rows + 1, Z.cols, 0.0);
    for (int64_t i = 0; i < Z.rows; ++i)
      for (int64_t k = 0; k < Z.cols; ++k) Z2(i, k) = Z(i, k);
    Z = Z2;
  }
  // 3. The centroid's response: the mean of the boundary simplices' extrapolations to it.
  int64_t H = 0, count = 0;
  std::vector<double> b(static_cast<std::size_t>(d + 1)), y(static_cast<std::size_t>(withZ ? Z.cols : 0));
  for (int64_t k = 0; k < B; ++k) {
    for (int64_t j = 0; j <= d; ++j) H += t.neighbors_(k, j) < 0 ? 1 : 0;
    if (!withZ || t.degenerate(k)) continue;
    barycentricFromTransform(d, t.transforms_.rowPtr(k), Q.rowPtr(tIndex), 1, b.data(), 1);
    std::fill(y.begin(), y.end(), 0.0);
    for (int64_t v = 0; v <= d; ++v) {
      const double bv = b[static_cast<std::size_t>(v)];
      if (bv == 0.0) continue;
      for (int64_t c = 0; c < Z.cols; ++c) y[static_cast<std::size_t>(c)] += bv * Z(t.simplices_(k, v), c);
    }
    ++count;
    for (int64_t c = 0; c < Z.cols; ++c)
      Z(tIndex, c) += (y[static_cast<std::size_t>(c)] - Z(tIndex, c)) / static_cast<double>(count);
  }
  // 4. One new simplex per hull facet of a boundary simplex: the facet, then the centroid.
  const int64_t S = t.simplices_.rows;
  linalg::IndexMatrix simplices(S + H, d + 1);
  linalg::Matrix transforms(S + H, d * (d + 1));
  for (int64_t s = 0; s < S; ++s) {
    for (int64_t j = 0; j <= d; ++j) simplices(s, j) = t.simplices_(s, j);
    for (int64_t j = 0; j < d * (d + 1); ++j) transforms(s, j) = t.transforms_(s, j);
  }
  int64_t next = S;
  for (int64_t k = 0; k < B; ++k)
    for (int64_t l = 0; l <= d; ++l) {
      if (t.neighbors_(k, l) >= 0) continue;
      int64_t at = 0;
      for (int64_t j = 0; j <= d; ++j)
        if (j != l) simplices(next, at++) = t.simplices_(k, j);
      simplices(next, d) = tIndex;
      ++next;
    }
  // 5. Their transforms; 6. degenerate ones are not kept.
  computeTransforms(simplices, S, Q, transforms);
  int64_t keep = S;
  for (int64_t s = S; s < S + H; ++s) {
    if (std::isnan(transforms(s, 0))) continue;
    if (keep != s) {
      for (int64_t j = 0; j <= d; ++j) simplices(keep, j) = simplices(s, j);
      for (int64_t j = 0; j < d * (d + 1); ++j) transforms(keep, j) = transforms(s, j);
    }
    ++keep;
  }
  t.simplices_ = simplices.subarray(0, keep - 1, 0, d).clone();
  t.transforms_ = transforms.subarray(0, keep - 1, 0, d * (d + 1) - 1).clone();
}

std::pair<std::unique_ptr<Delaunay>, linalg::Matrix> Delaunay::create(const linalg::Matrix& points,
                                                                      const linalg::Matrix& responses,
                                                                      const linalg::Vector& weights,
                                                                      const DelaunaySettings& settings) {
  const int64_t N0 = points.rows, d = points.cols;
  if (N0 == 0 || d == 0) wrongData("No input data given.");
  if (d < 2) wrongData("Delaunay tesselation requires at least 2-D data.");
  const bool withY = responses.rows > 0 && responses.cols > 0;
  if (withY && responses.rows != N0)
    wrongData(
        (qv::toolbox::text::classicFormat("Number of responses must be equal to the number of points: %2% != %1%") %
         N0 % responses.rows)
            .str());
  // Points, responses and weights laid out contiguously, points of weight 0 left out.
  std::vector<int64_t> rows;
  bool compact = false;
  if (weights.size > 0) {
    if (weights.size != N0)
      wrongData(
          (qv::toolbox::text::classicFormat("Number of weights must be equal to the number of points: %2% != %1%") %
           N0 % weights.size)
              .str());
    int64_t smallest = 0;
    for (int64_t i = 1; i < N0; ++i)
      if (weights[i] < weights[smallest]) smallest = i;
    if (weights[smallest] < 0)
      wrongData((qv::toolbox::text::classicFormat(
                     "Invalid value (%1%) encountered in the weights vector: weights must be non-negative.") %
                 weights[smallest])
                    .str());
    if (weights[smallest] == 0) {
      compact = true;
      for (int64_t i = 0; i < N0; ++i)
        if (i < smallest || weights[i] > 0) rows.push_back(i);
      if (rows.empty()) wrongData("All input points have zero weight.");
    }
  }
  if (!compact)
    for (int64_t i = 0; i < N0; ++i) rows.push_back(i);
  const int64_t N = static_cast<int64_t>(rows.size());
  std::vector<double> coordinates(static_cast<std::size_t>(N * d));
  for (int64_t i = 0; i < N; ++i)
    for (int64_t j = 0; j < d; ++j) coordinates[static_cast<std::size_t>(i * d + j)] = points(rows[i], j);
  const linalg::Matrix P(N, d, coordinates.data(), d);
  const linalg::Matrix Y = withY ? rowsOf(responses, rows) : linalg::Matrix();
  linalg::Vector w;
  if (weights.size > 0) {
    w = linalg::Vector(N);
    for (int64_t i = 0; i < N; ++i) w[i] = weights[rows[i]];
  }

  checkQhullOptions("/PLA/QhullOptions", settings.qhullOptions);
  std::string command = composeQhullCommand(settings.qhullOptions, d, settings.furthestSite);

  QhullState state(settings);
  int rc;
  {
    CurrentRun run(&state);
    rc = qh_new_qhull(&state.qh, static_cast<int>(d), static_cast<int>(N), coordinates.data(), False, &command[0],
                      nullptr, state.err);
    if (rc == 0 && !state.interrupted) rc = triangulate(&state);
  }
  if (state.interrupted || (settings.progress && !settings.progress->watch(true)))
    QV_THROW(toolbox::exception::InterruptedException());
  if (rc != 0) illFormulated("Delaunay tesselation has failed.");
  std::unique_ptr<Delaunay> result(new Delaunay());
  linalg::Matrix Z;
  {
    // The tables and the search grid of a large triangulation take longer than Qhull's
    // run: a stop request ends them too.
    std::function<void()> poll;
    if (settings.progress)
      poll = [&settings] {
        if (!settings.progress->watch(false)) QV_THROW(toolbox::exception::InterruptedException());
      };
    CurrentRun run(&state);
    Z = DelaunayBuilder::initialize(*result, P, Y, w, &state.qh, settings.extrapolation, poll);
  }
  state.release(false);
  return {std::move(result), Z};
}

}  // namespace qhull
}  // namespace model
}  // namespace k4core
}  // namespace qv
