#pragma once
// The term list of a polynomial response surface over a sample's inputs: the constant
// term, linear terms, pairwise interactions and squares, chosen by flags. A categorical
// input contributes one term per level but its first (the reference level) where a
// continuous one contributes its first power, and no square. The factory's term matrix
// and categorical map are what DesignMatrix::create takes.
//
// Calling order: construct, optionally initCategoricalVariables, createModel, then
// DesignMatrix::create(terms(), categoricalVariables()).

#include "linalg/Matrix.h"
#include "toolbox/options/OptionValue.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace HDA2 {

class DesignMatrix;

class DesignMatrixFactory {
 public:
  // Term kinds (flags of createModel).
  static constexpr int kConstant = 0x1;
  static constexpr int kLinear = 0x2;
  static constexpr int kInteraction = 0x4;
  static constexpr int kSquared = 0x8;

  // Surface types, as the results record them under "/RSM/SurfaceType".
  enum SurfaceType : int { Constant = 0, Linear = 1, Interaction = 2, Quadratic = 3, PureQuadratic = 4 };

  // The sample's inputs, one point per row (shared).
  explicit DesignMatrixFactory(const linalg::Matrix& inputs);

  // The listed inputs are categorical, their levels the distinct values of their columns.
  void initCategoricalVariables(const std::vector<unsigned int>& indices);
  // The inputs of the map are categorical with the levels given (checked: no repeats,
  // every value of the column among them).
  void initCategoricalVariables(const std::map<int64_t, linalg::Vector>& levels);
  // The inputs listed in "/RSM/CategoricalVariables" of the options are categorical, their
  // levels the distinct values of their columns; nothing is marked when the list is empty.
  void initCategoricalVariables(const toolbox::options::OptionsMap& options);

  // Fills the term matrix with the terms of the kinds flagged, in the order constant,
  // linear, interaction, squared; records the name of the surface type under "/RSM/SurfaceType" and, with categorical
  // inputs, "/RSM/CategoricalVariables" in results.
  void createModel(int flags, toolbox::options::OptionsMap& results);

  // The surface type of a design matrix's terms.
  static int surfaceType(const DesignMatrix& model);
  // The enumerator name of a surface type ("linear"), as the results record it.
  static std::string surfaceTypeName(int type);

  const linalg::Matrix& terms() const { return terms_; }
  const std::map<int64_t, linalg::Vector>& categoricalVariables() const { return categorical_; }

 private:
  using TermQueue = std::deque<std::vector<double>>;
  struct TermKind {
    int flag;
    std::function<void(TermQueue&)> generate;
    std::string name;
  };

  std::vector<double> baseTerm() const;
  // Per input: the values that its set entry takes in the terms (1 for a continuous
  // input, the levels but the first for a categorical one).
  std::vector<double> settings(int64_t input) const;

  std::vector<TermKind> kinds_;
  linalg::Matrix inputs_;
  linalg::Matrix terms_;
  std::map<int64_t, linalg::Vector> categorical_;
};

// The regression matrix of the points (one row per point): the values of the terms of the
// flagged kinds, evaluated on the worker pool. The categorical levels are checked as
// initCategoricalVariables checks them.
linalg::Matrix evaluateDesignMatrix(const linalg::Matrix& points, int flags,
                                    const std::map<int64_t, linalg::Vector>& categorical);
// The same for a prepared factory (createModel done): its design matrix at every point.
linalg::Matrix evaluateDesignMatrix(const linalg::Matrix& points, const DesignMatrixFactory& factory);

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
