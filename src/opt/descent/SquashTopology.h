#pragma once
// The squash topology: simplices of the points a calling algorithm visited, each vertex
// carrying a field vector (the unit squashed KKT residual direction there plus a
// rigidity-weighted pull back toward feasibility). A simplex winds when the field vectors
// of its vertices cancel with non-negative weights: it then encloses a point where the KKT
// residual vanishes. The topology keeps a history simplex of recent points and the current
// winding simplex; the simplex search shrinks a winding simplex onto the enclosed solution.
//
// A topology and its simplices belong to the thread that owns the squash object.

#include "opt/adapter/EigenSystemUpdater.h"
#include "opt/common/Enumerations.h"
#include "opt/descent/Squash.h"

#include <Eigen/Core>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qx::opt {

// Relative violation of constraint values: 0 without values, else the largest over k of
// (c_k − u_k)/max(1, |u_k|) and (l_k − c_k)/max(1, |l_k|).
double relativeConstraintViolation(const Eigen::VectorXd& c, const Eigen::VectorXd& lower,
                                   const Eigen::VectorXd& upper);

class Squash::Simplex {
 public:
  struct Vertex {
    Eigen::VectorXd point;
    Eigen::VectorXd direction;
    Eigen::VectorXd constraintPart;
    // Empty when no constraint values are known.
    Eigen::VectorXd constraintValues;
    bool feasible = false;
    int id = -1;
  };
  struct Edge {
    Vertex* first = nullptr;
    Vertex* second = nullptr;
    double length = 0.0;
    bool bracket = false;
  };
  // An edge of a candidate vertex to a vertex of the simplex.
  struct CandidateEdge {
    const Vertex* other = nullptr;
    double length = 0.0;
    bool bracket = false;
  };
  // Columns of the direction factor: (vertex, column) records.
  using FactorOrder = std::vector<std::pair<const Vertex*, int>>;

  enum SearchPolicy { DIVISION = 0, DRIFT = 1 };
  static const char* searchPolicyName(int policy);

  Simplex(int dimension, int objectives, Squash* owner);
  Simplex(const Simplex&) = delete;
  Simplex& operator=(const Simplex&) = delete;

  int dimension() const { return dimension_; }
  int objectives() const { return objectives_; }
  const std::list<Vertex>& vertices() const { return vertices_; }
  // In insertion order: the first edge with the bracket flag is the first of the bracket
  // order, the first longest edge the first of the length order.
  const std::vector<Edge>& edges() const { return edges_; }
  const Eigen::VectorXd& centroid() const { return centroid_; }
  const Eigen::VectorXd& fieldCentroid() const { return fieldCentroid_; }
  bool feasible() const { return feasible_; }
  bool winding() const { return winding_; }
  void setWinding(bool winding) { winding_ = winding; }
  int age() const { return age_; }
  void setAge(int age) { age_ = age; }
  double rigidity() const { return rigidity_; }
  const std::shared_ptr<EigenSystemUpdater>& updater() const { return updater_; }

  // Half the longest edge; 0 without edges.
  double scale() const;
  Eigen::VectorXd fieldVector(const Vertex& v) const;
  // The first K − 1 eigenvectors of the spread of the field vectors (none for one objective).
  std::vector<Eigen::VectorXd> principalDirections() const;
  // Whether the field vectors of the vertices outside the excluded ids positively span a
  // cone containing the origin (for K objectives, within the complement of the principal
  // directions). Solver trouble counts as no winding.
  bool isWinding(const std::set<int>& excluded = {}) const;

  // R (n × H): the unit directions from x to the vertices, factored by a Householder QR
  // with column pivoting; each record names the pivoted column that holds its vertex's
  // direction. False when x coincides with a vertex (the records so far stay).
  bool directionFactor(const Eigen::VectorXd& x, FactorOrder& order, Eigen::MatrixXd& R) const;
  // The record keys of a column permutation pi (position k holds column pi(k)): the record
  // of list position i names the position k with pi(k) = i.
  static std::vector<int> columnKeys(const std::vector<int>& pi);

  // Appends a vertex with its edges and the running means; false (nothing changed) when its
  // point equals a vertex's point.
  bool addVertex(const Eigen::VectorXd& point, const Eigen::VectorXd& direction, const Eigen::VectorXd& constraintPart,
                 const Eigen::VectorXd& constraintValues, bool feasible, const Eigen::VectorXd& lower,
                 const Eigen::VectorXd& upper);
  // Removes the vertex's column from the factor (a 2 × 2 reflection keeps it triangular);
  // true when the remaining factor is degenerate. position receives the diagonal position
  // of the smallest magnitude (not written for an empty diagonal).
  static bool dropFactorColumn(const Vertex* v, FactorOrder& order, Eigen::MatrixXd& R, int* position = nullptr);
  // Raises the rigidity by at least max(factor, the minimal factor), up to 100; false at 100.
  bool boostRigidity(double factor);
  // False for an empty diagonal, else whether its smallest magnitude is at most 1e-10.
  static bool isDegenerate(const Eigen::VectorXd& diagonal, int* index = nullptr);

  // Offers one input point; false when it was rejected.
  bool update(const Eigen::VectorXd& point, const Eigen::VectorXd& direction, const Eigen::VectorXd& constraintPart,
              AdapterInterface& adapter, const LoggerPtr& logger, const LoggerDataPtr& loggerData, bool forced);
  void removeVertex(const Vertex* v);
  // Exchanges the vertex's contents with the holders and its edge lengths and bracket flags
  // with the candidate edges (so that the same call again restores the simplex); returns the
  // simplex's feasible flag after the exchange.
  bool swapVertex(const Vertex* v, Eigen::VectorXd& point, Eigen::VectorXd& direction, Eigen::VectorXd& constraintPart,
                  Eigen::VectorXd& constraintValues, bool& feasible, std::vector<CandidateEdge>& candidateEdges);
  // Trace-level dump for plotting.
  void dumpFullDebug(const LoggerPtr& logger, const LoggerDataPtr& loggerData, bool arrows,
                     const std::string& label) const;

  // The next search point: the reflection of a vertex behind the mean drift (DRIFT) or the
  // midpoint of the longest edge (DIVISION, also when no reflection is acceptable).
  Eigen::VectorXd proposePoint(int& policy, AdapterInterface& adapter, std::vector<const Vertex*>& replaced,
                               int skipVertex, Eigen::VectorXd& constraintValues, bool& degenerate) const;

  // Shrinks the simplex onto the KKT point it encloses; leaves the adapter at the point found.
  OptimizerStatusEnum search(const std::shared_ptr<MOPAdapterInterface>& mop,
                             const std::shared_ptr<NLPAdapterInterface>& nlp, GradientTypeEnum type, bool mode,
                             double tolerance, int maximalIterations, const LoggerPtr& logger,
                             const LoggerDataPtr& loggerData, const bool& fullDebug);

  // "'+' 3 (age 2): " and the centroid summary (when there are vertices).
  void describe(std::ostream& out) const;

 private:
  Vertex* find(const Vertex* v);
  void addFieldVector(const Eigen::VectorXd& f, double weight, double coefficient);
  // Vertices to drop from a copy of the factor, starting with first: first itself, then
  // each vertex the drop designates while the factor stays degenerate.
  static std::vector<const Vertex*> collectDrops(const Vertex* first, FactorOrder order, Eigen::MatrixXd R);

  int dimension_;
  int objectives_;
  Squash* owner_;
  std::list<Vertex> vertices_;
  std::vector<Edge> edges_;
  Eigen::VectorXd centroid_;
  bool feasible_ = false;
  Eigen::VectorXd fieldCentroid_;
  std::shared_ptr<EigenSystemUpdater> updater_;
  bool winding_ = false;
  int age_ = 0;
  double rigidity_ = 1.0;
};

struct Squash::Topology {
  // The topology update: takes over the simplices of the previous topology (left without
  // them) and offers the point to the winding simplex, else to the history simplex.
  Topology(const std::shared_ptr<Topology>& previous, Squash& owner, int objectives, const Eigen::VectorXd& x,
           const Eigen::VectorXd& direction, const Eigen::VectorXd& constraintPart, AdapterInterface& adapter,
           const bool* fullDebug, const LoggerPtr& logger, const LoggerDataPtr& loggerData);

  // The simplex a search takes: the winding simplex, or the history simplex when that lies
  // apart from it or is the only one of positive scale; none without either. n is the
  // problem's dimension.
  Simplex* searched(Eigen::Index n) const;
  // Runs the simplex search on the searched simplex; INTERNAL_ERROR without one.
  OptimizerStatusEnum search(const std::shared_ptr<MOPAdapterInterface>& mop,
                             const std::shared_ptr<NLPAdapterInterface>& nlp, GradientTypeEnum type, bool mode,
                             double tolerance, int maximalIterations, const LoggerPtr& logger,
                             const LoggerDataPtr& loggerData);
  // False without a winding simplex; true without a history simplex; else whether their
  // balls of radius scale around the centroids overlap (true for unusable figures).
  bool simplicesOverlap() const;

  const bool* fullDebug = nullptr;
  std::shared_ptr<Simplex> history;
  std::shared_ptr<Simplex> current;
};

}  // namespace qx::opt
