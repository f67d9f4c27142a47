// The term lists of polynomial response surfaces, their categorical levels, the surface
// type, and the evaluation of a regression matrix over a set of points.

#include "tarn/hda/DesignMatrixFactory.h"

#include "tarn/hda/CategoricalInputsOption.h"
#include "tarn/hda/DesignMatrix.h"
#include "tarn/hda/HdaDetails.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/parallel/ThreadJobs.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {

namespace rsm_options {
const toolbox::options::DiscreteTrainingAffectedVector<toolbox::options::OptionVector<unsigned int>, 0>
    CategoricalVariables(toolbox::options::OptionVector<unsigned int>("/RSM/CategoricalVariables", "[]"));
}  // namespace rsm_options

namespace HDA2 {

namespace ex = ::qv::toolbox::exception;
using linalg::Matrix;
using linalg::Vector;

namespace {

[[noreturn]] void wrongArgument(const std::string& message) {
  QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(message));
}

// The range is half open. Callers run this before they read a column or store a key, so baseTerm
// can use the keys as positions without a check.
void checkIndex(int64_t index, int64_t inputs) {
  if (index < 0 || index >= inputs)
    wrongArgument(
        (qv::toolbox::text::classicFormat("Invalid index of categorical variable given: %1%. Valid range is [0, %2%)") %
         index % inputs)
            .str());
}

// The distinct values, ascending; NaN (a missing value) is no level.
std::vector<double> distinctValues(std::vector<double> values) {
  // NaN has to go before the sort, which needs a consistent order, and the sort before unique,
  // which merges only neighbours. The values 3, NaN, 1, 3 become 1, 3.
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

std::vector<double> columnValues(const Matrix& m, int64_t column) {
  std::vector<double> values(static_cast<std::size_t>(m.rows));
  for (int64_t i = 0; i < m.rows; ++i) values[static_cast<std::size_t>(i)] = m(i, column);
  return values;
}

Vector toVector(const std::vector<double>& values) {
  Vector v(static_cast<int64_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int64_t>(i)] = values[i];
  return v;
}

// "[ a b c ]" with the values each followed by one blank, at the stream's precision.
std::string valueList(const std::vector<double>& values, int precision) {
  qv::toolbox::text::ClassicStringStream s;
  if (precision > 0) s << std::setprecision(precision);
  s << "[ ";
  for (double v : values) s << v << " ";
  s << "]";
  return s.str();
}

}  // namespace

// Fills the table of term kinds, each with its flag, generator and name. The generators hold this
// and read categorical_ when they run, so the categorical inputs may be set after construction but
// must be set before createModel. The order of the table is the order of the term groups in the
// model.
DesignMatrixFactory::DesignMatrixFactory(const Matrix& inputs) : inputs_(inputs) {
  const int64_t nx = inputs_.cols;
  kinds_.push_back({kConstant, [this](TermQueue& q) { q.push_back(baseTerm()); }, "constant"});
  kinds_.push_back({kLinear,
                    [this, nx](TermQueue& q) {
                      // A continuous input gives one term with exponent 1, a categorical one a
                      // term for each level after the first. With x0 continuous and levels 1, 2, 3
                      // for x1 the terms are x0, x1==2 and x1==3.
                      for (int64_t i = 0; i < nx; ++i)
                        for (double s : settings(i)) {
                          q.push_back(baseTerm());
                          q.back()[static_cast<std::size_t>(i)] = s;
                        }
                    },
                    "linear"});
  kinds_.push_back({kInteraction,
                    [this, nx](TermQueue& q) {
                      // Takes each pair once with i < j and lets the settings of i run fastest.
                      // Levels 1, 2, 3 for x0 and 5, 6, 7 for x1 give the pairs (2,6), (3,6),
                      // (2,7), (3,7).
                      for (int64_t i = 0; i < nx; ++i)
                        for (int64_t j = i + 1; j < nx; ++j)
                          for (double sj : settings(j))
                            for (double si : settings(i)) {
                              q.push_back(baseTerm());
                              q.back()[static_cast<std::size_t>(i)] = si;
                              q.back()[static_cast<std::size_t>(j)] = sj;
                            }
                    },
                    "interaction"});
  kinds_.push_back({kSquared,
                    [this, nx](TermQueue& q) {
                      for (int64_t i = 0; i < nx; ++i) {
                        // The square of an indicator is the indicator itself, and a 2.0 in a
                        // categorical row would be read as a level.
                        if (categorical_.count(i)) continue;
                        q.push_back(baseTerm());
                        q.back()[static_cast<std::size_t>(i)] = 2.0;
                      }
                    },
                    "squared"});
}

// The term in which no input enters: 0 for a continuous input, NaN for a categorical one, where 0
// could be a level. The generators start from it and overwrite the inputs they use.
std::vector<double> DesignMatrixFactory::baseTerm() const {
  std::vector<double> base(static_cast<std::size_t>(inputs_.cols), 0.0);
  for (const auto& entry : categorical_) base[static_cast<std::size_t>(entry.first)] = details::kNaN;
  return base;
}

// The first level gets no indicator, because the indicators of all the levels add up to the
// constant term and the regressors would be linearly dependent. An input with a single level thus
// adds no terms.
std::vector<double> DesignMatrixFactory::settings(int64_t input) const {
  const auto found = categorical_.find(input);
  if (found == categorical_.end()) return {1.0};
  std::vector<double> levels;
  for (int64_t l = 1; l < found->second.size; ++l) levels.push_back(found->second[l]);
  return levels;
}

// Takes the levels from the values found in each column and replaces all earlier settings. A
// repeated index stores the same levels again.
void DesignMatrixFactory::initCategoricalVariables(const std::vector<unsigned int>& indices) {
  categorical_.clear();
  for (const unsigned int a : indices) {
    checkIndex(static_cast<int64_t>(a), inputs_.cols);
    categorical_[a] = toVector(distinctValues(columnValues(inputs_, a)));
  }
}

void DesignMatrixFactory::initCategoricalVariables(const toolbox::options::OptionsMap& options) {
  const auto& option = rsm_options::CategoricalVariables;
  const std::vector<unsigned int> indices = option.parse(toolbox::options::valueToString(option.readValue(options)));
  // An empty list skips the call and with it the clearing, so categorical inputs set earlier stay
  // in force.
  if (!indices.empty()) initCategoricalVariables(indices);
}

void DesignMatrixFactory::initCategoricalVariables(const std::map<int64_t, Vector>& levels) {
  categorical_.clear();
  for (const auto& [a, given] : levels) {
    checkIndex(a, inputs_.cols);
    std::vector<double> declared(static_cast<std::size_t>(given.size));
    for (int64_t i = 0; i < given.size; ++i) declared[static_cast<std::size_t>(i)] = given[i];
    const std::vector<double> distinct = distinctValues(declared);
    // A shorter list means that distinctValues dropped an entry, and the declaration is refused.
    if (distinct.size() != declared.size())
      wrongArgument("The categorical variable #" + std::to_string(a) +
                    " contains duplicated values: " + valueList(distinct, 0));
    for (int64_t i = 0; i < inputs_.rows; ++i) {
      const double x = inputs_(i, a);
      // NaN must be tested first: its comparisons are all false, so binary_search would report it
      // as found in a list that is not empty.
      if (!std::isnan(x) && std::binary_search(distinct.begin(), distinct.end(), x)) continue;
      qv::toolbox::text::ClassicStringStream value;
      value << std::setprecision(15) << x;
      wrongArgument("The dataset given contains invalid value of categorical variable #" + std::to_string(a) + ": " +
                    value.str() + "\nValid values are: " + valueList(distinct, 15));
    }
    categorical_[a] = toVector(distinct);
  }
}

// Runs the generators in table order, whatever the flags, and collects the known bits on the way.
// Unknown bits raise the exception before results or terms_ is changed.
void DesignMatrixFactory::createModel(int flags, toolbox::options::OptionsMap& results) {
  TermQueue queue;
  int known = 0;
  for (const TermKind& kind : kinds_) {
    known |= kind.flag;
    if (flags & kind.flag) kind.generate(queue);
  }
  if ((flags & ~known) != 0) {
    std::string message =
        (qv::toolbox::text::classicFormat("Can't create design model requested: 0x%1$X (0x%2$X flags are unknown)") %
         flags % (flags & ~known))
            .str() +
        "\nKnown flags are:";
    for (const TermKind& kind : kinds_)
      message += (qv::toolbox::text::classicFormat(" 0x%1$x(%2%)") % kind.flag % kind.name).str();
    wrongArgument(message);
  }
  // Each queued term becomes a column, with one row per input, the layout DesignMatrix expects.
  Matrix terms(inputs_.cols, static_cast<int64_t>(queue.size()));
  for (std::size_t t = 0; t < queue.size(); ++t)
    for (int64_t i = 0; i < inputs_.cols; ++i)
      terms(i, static_cast<int64_t>(t)) = queue[t][static_cast<std::size_t>(i)];
  const std::unique_ptr<DesignMatrix> model(DesignMatrix::create(terms, categorical_));
  results["/RSM/SurfaceType"] = surfaceTypeName(surfaceType(*model));
  if (!categorical_.empty()) {
    std::string list = "[";
    // The map is ordered, so inputs 0 and 3 are listed as "[0, 3]". A length above 1 shows that an
    // entry already follows the bracket.
    for (const auto& entry : categorical_) list += (list.size() > 1 ? ", " : "") + std::to_string(entry.first);
    results[rsm_options::CategoricalVariables.name()] = list + "]";
  }
  // Stored last, so an exception on the way leaves the previous terms in place.
  terms_ = terms;
}

// The type is the index into names, so the table must follow the order of the enumeration. A
// number outside its range is returned as digits.
std::string DesignMatrixFactory::surfaceTypeName(int type) {
  static const char* const names[] = {"constant", "linear", "interaction", "quadratic", "purequadratic"};
  if (type < 0 || type > PureQuadratic) return std::to_string(type);
  return names[type];
}

// Sorts each term by how many inputs enter it and by its highest exponent, an indicator counting
// as degree 1. The scan stops early once all four kinds have been seen.
int DesignMatrixFactory::surfaceType(const DesignMatrix& model) {
  const Matrix& terms = model.terms();
  bool linear = false, interaction = false, squared = false, constant = false;
  for (int64_t k = 0; k < terms.cols && !(linear && interaction && squared && constant); ++k) {
    int taking = 0;
    double degree = 0.0;
    for (int64_t j = 0; j < terms.rows; ++j) {
      const double e = terms(j, k);
      if (model.isCategorical(j)) {
        if (std::isnan(e)) continue;
        ++taking;
        degree = std::max(degree, 1.0);
      } else if (e != 0.0) {
        ++taking;
        degree = std::max(degree, e);
      }
    }
    if (taking == 0)
      constant = true;
    else if (taking == 1)
      (degree == 1.0 ? linear : squared) = true;
    else
      interaction = true;
  }
  // The terms x0, x0*x1 and x0^2 make a quadratic surface; without x0*x1 it is pure quadratic, and
  // without x0^2 it is an interaction surface.
  if (interaction) return squared ? Quadratic : Interaction;
  return squared ? PureQuadratic : Linear;
}

Matrix evaluateDesignMatrix(const Matrix& points, int flags, const std::map<int64_t, Vector>& categorical) {
  DesignMatrixFactory factory(points);
  // The levels must be set before createModel, whose generators read them. This also checks the
  // points against the declared levels. The results map is needed only for the call.
  factory.initCategoricalVariables(categorical);
  toolbox::options::OptionsMap results;
  factory.createModel(flags, results);
  return evaluateDesignMatrix(points, factory);
}

Matrix evaluateDesignMatrix(const Matrix& points, const DesignMatrixFactory& factory) {
  // The terms come from the factory, so its createModel must have run before. The points may
  // differ from those it was built on, but need the same number of columns.
  const std::unique_ptr<DesignMatrix> model(DesignMatrix::create(factory.terms(), factory.categoricalVariables()));
  const int64_t t = model->sizeF();
  Matrix values(points.rows, t);
  // The threads share the model, whose calc is const, and each writes only its own rows of values,
  // so no locking is needed. The null gradient asks for values alone, and the work estimate grows
  // with the terms and inputs of a row.
  toolbox::parallel::parallelFor(
      points.rows,
      [&](int64_t begin, int64_t end) {
        for (int64_t r = begin; r < end; ++r)
          model->calc(points.rowPtr(r), 1, values.rowPtr(r), 1, nullptr, 0, GradientFMajor);
      },
      toolbox::parallel::planStaticParFor(points.rows, t * (points.cols + 1)));
  return values;
}

}  // namespace HDA2
}  // namespace model
}  // namespace k4core
}  // namespace qv
