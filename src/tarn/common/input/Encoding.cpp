/*
 * Replaces chosen columns of a sample by numeric codes and returns the mapping table, whose
 * leading columns hold the distinct value combinations and whose trailing columns hold their
 * codes. collectCombinations builds the combinations and notes which one each sample row has. The
 * binary and dummy mappings give one code to a whole combination, keeping the codes of an initial
 * mapping when these are usable, while the ordinal mapping codes each column separately. Each
 * finally expands the code columns to one row per sample row with selectRows. Rows of an initial
 * mapping enter the table first, because their codes are copied by row number.
 */
#include "tarn/common/input/Encoding.h"

#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace qv {
namespace k4core {
namespace linalg {

// Row i of the result is a copy of row rows[i] of m, so a row may be repeated or left out. An
// index out of range raises, and the partial result is discarded.
Matrix selectRows(const IndexVector& rows, const Matrix& m) {
  Matrix r(rows.size, m.cols);
  for (int64_t i = 0; i < rows.size; ++i) {
    if (rows[i] < 0 || rows[i] >= m.rows) QV_THROW(IndexOutOfBounds());
    r.row(i).inject(m.row(rows[i]));
  }
  return r;
}

}  // namespace linalg

namespace model {
namespace Encoding {

namespace {

namespace ex = ::qv::toolbox::exception;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::Vector;

// -1, 0 or 1; NaN after every number, two NaN equal, -0 equal to +0.
int compareLevels(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // NaN is settled before the ordinary comparisons, because both a < b and b < a are false for it.
  // It would otherwise count as equal to every number and break the strict weak order that the
  // maps and the sort rely on.
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

struct LevelLess {
  bool operator()(double a, double b) const { return compareLevels(a, b) < 0; }
};

// Lexicographic order of two combinations of the same length; b is read up to the size of a. Two
// empty combinations are equal, so without categorical columns all sample rows share one table
// row.
struct CombinationLess {
  bool operator()(const std::vector<double>& a, const std::vector<double>& b) const {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int c = compareLevels(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return false;
  }
};

// Level vectors of the variables of a full factorial grid; the last varies fastest.
class FactorialGenerator {
 public:
  void appendVariable(const Vector& levels) {
    // The sort works in place, so it runs on a clone and the caller's declared levels keep their
    // order. The ordinal mapping depends on that order for its codes.
    Vector sorted = levels.clone();
    std::sort(sorted.data, sorted.data + sorted.size, LevelLess());
    const auto n = static_cast<uint64_t>(sorted.size);
    // Zero means that no variable has been added yet, so the first one sets the total instead of
    // multiplying it. This relies on non-empty level vectors, which collectCombinations passes.
    if (total_ == 0) {
      total_ = n;
    } else {
      // The limit is divided by n before multiplying, so the product itself cannot overflow. For n
      // = 2 a total of 2^61 - 1 is already refused.
      if (n != 0 && total_ >= ((uint64_t(1) << 62) - 2) / n)
        QV_THROW(ex::OutOfMemoryException() << ex::ErrMessage("Too many unique values for target encoding"));
      total_ *= n;
    }
    variables_.push_back(sorted);
  }
  uint64_t total() const { return total_; }
  // Combination j as rows of a total x variables matrix.
  Matrix grid() const {
    const auto c = static_cast<int64_t>(variables_.size());
    Matrix g(static_cast<int64_t>(total_), c);
    // Reads j as a number with mixed radices, where after is the product of the level counts to
    // the right. With 2 and 3 levels, j = 4 gives index (4 / 1) % 3 = 1 in the last variable and
    // (4 / 3) % 2 = 1 in the first.
    for (uint64_t j = 0; j < total_; ++j) {
      uint64_t after = 1;
      for (int64_t i = c - 1; i >= 0; --i) {
        const auto count = static_cast<uint64_t>(variables_[static_cast<std::size_t>(i)].size);
        g(static_cast<int64_t>(j), i) =
            variables_[static_cast<std::size_t>(i)][static_cast<int64_t>((j / after) % count)];
        after *= count;
      }
    }
    return g;
  }

 private:
  std::vector<Vector> variables_;
  uint64_t total_ = 0;
};

void checkColumns(const Matrix& sample, const IndexVector& columns) {
  for (int64_t i = 0; i < columns.size; ++i)
    if (columns[i] < 0 || columns[i] >= sample.cols)
      QV_THROW(
          ex::WrongArgumentException() << ex::ErrMessage(
              (qv::toolbox::text::classicFormat("Invalid categorical column index %1% (the sample has %2% columns)") %
               columns[i] % sample.cols)
                  .str()));
}

void checkInitialWidth(const Matrix& initial, int64_t c) {
  // Extra columns are accepted here, since they hold the codes. A mapping without rows passes with
  // any width.
  if (initial.rows > 0 && initial.cols < c)
    QV_THROW(
        ex::WrongArgumentException() << ex::ErrMessage(
            (qv::toolbox::text::classicFormat("The initial mapping has %1% columns for %2% categorical variables") %
             initial.cols % c)
                .str()));
}

// The code columns of the result (after the c combination columns).
Matrix codeBlock(const Matrix& table, int64_t c) {
  // The bounds of subarray are inclusive. The block shares storage with the table, so codes
  // written through it appear in the mapping that is returned.
  return table.cols > c ? table.subarray(0, table.rows - 1, c, table.cols - 1) : Matrix(table.rows, 0);
}

// Codes of the initial mapping when every row decodes to a distinct code below size: they
// are copied into the leading rows of the result's code block and their set is returned.
bool applyInitialCodes(const Matrix& initial, int64_t c, Matrix& codes, uint64_t size,
                       const std::function<uint64_t(const double*, int64_t)>& decode, std::set<uint64_t>& used) {
  used.clear();
  const int64_t initialCodes = initial.cols - c;
  if (initial.rows == 0 || initialCodes <= 0 || size == 0) return false;
  std::vector<uint64_t> decoded;
  for (int64_t r = 0; r < initial.rows; ++r) {
    const uint64_t code = decode(initial.rowPtr(r) + c, initialCodes);
    // One code that is out of range or repeated rejects the initial codes as a whole. The set is
    // emptied too, so the caller can number the rows from zero as if no codes had been given.
    if (code >= size || !used.insert(code).second) {
      used.clear();
      return false;
    }
  }
  // The initial mapping may be narrower than the new code block. The columns it lacks stay zero,
  // which in the binary coding leaves the code unchanged.
  const int64_t width = std::min(initialCodes, codes.cols);
  for (int64_t r = 0; r < initial.rows && r < codes.rows; ++r)
    for (int64_t j = 0; j < width; ++j) codes(r, j) = initial(r, c + j);
  return true;
}

// The code of every table row: the initial codes for the initial rows, then the smallest
// codes not taken; without initial codes row r has code r.
std::vector<uint64_t> assignCodes(int64_t rows, int64_t initialRows, bool withInitial, std::set<uint64_t> used) {
  std::vector<uint64_t> codes(static_cast<std::size_t>(rows));
  uint64_t next = 0;
  for (int64_t r = 0; r < rows; ++r) {
    if (!withInitial) {
      codes[r] = static_cast<uint64_t>(r);
      continue;
    }
    // The entries of initial rows stay 0 in the returned vector and are not codes; callers start
    // after them. With 4 rows, 2 of them initial, and codes 0 and 2 taken, rows 2 and 3 get 1 and
    // 3.
    if (r < initialRows) continue;
    while (used.count(next)) ++next;
    codes[r] = next;
    used.insert(next);
  }
  return codes;
}

// The table of the combinations in the first c columns of a rows x (c + codes) matrix.
Matrix tableWithCodes(const Matrix& combinations, int64_t codes) {
  Matrix result(combinations.rows, combinations.cols + codes, 0.0);
  // Without combination columns the last index would be -1, so the copy is skipped.
  if (combinations.cols > 0) result.subarray(0, result.rows - 1, 0, combinations.cols - 1).inject(combinations);
  return result;
}

}  // namespace

std::string typeName(Type type) {
  switch (type) {
    case Auto:
      return "auto";
    case Dummy:
      return "dummy";
    case Binary:
      return "binary";
    case Target:
      return "target";
    case Ordinal:
      return "ordinal";
    default:
      return "none";
  }
}

std::pair<IndexVector, Matrix> collectCombinations(const Matrix& sample, const IndexVector& columns,
                                                   const Matrix& initial, const DeclaredLevels& levels) {
  checkColumns(sample, columns);
  const int64_t c = columns.size;
  checkInitialWidth(initial, c);
  std::map<std::vector<double>, int64_t, CombinationLess> seen;
  std::vector<std::vector<double>> table;
  // Returns the table row of a combination and appends it on first sight. Rows are therefore
  // numbered by first appearance, not by value, and repeats from the initial mapping, the grid and
  // the sample collapse into one.
  auto insert = [&](std::vector<double> combination) {
    const auto it = seen.find(combination);
    if (it != seen.end()) return it->second;
    const auto row = static_cast<int64_t>(table.size());
    seen.emplace(combination, row);
    table.push_back(std::move(combination));
    return row;
  };
  // Only the first c columns are read, as the rest are codes. If the initial combinations are
  // distinct, each keeps its row number in the new table.
  for (int64_t r = 0; r < initial.rows; ++r) insert(std::vector<double>(initial.rowPtr(r), initial.rowPtr(r) + c));
  if (!levels.empty()) {
    FactorialGenerator grid;
    for (int64_t i = 0; i < c; ++i) {
      const auto declared = levels.find(columns[i]);
      if (declared != levels.end() && declared->second.size > 0) {
        grid.appendVariable(declared->second);
      } else {
        // A column without declared levels adds a single level to the grid, taken from the first
        // sample row, or NaN for an empty sample. Its other values come in with the sample rows
        // below. Levels {0, 1, 2} beside an undeclared column starting with 5 give (0, 5), (1, 5)
        // and (2, 5).
        const double first = sample.rows > 0 ? sample(0, columns[i]) : std::numeric_limits<double>::quiet_NaN();
        grid.appendVariable(Vector(1, first));
      }
    }
    const Matrix rows = grid.grid();
    for (int64_t j = 0; j < rows.rows; ++j) insert(std::vector<double>(rows.rowPtr(j), rows.rowPtr(j) + c));
  }
  IndexVector rowToCombination(sample.rows);
  std::vector<double> view(static_cast<std::size_t>(c));
  for (int64_t r = 0; r < sample.rows; ++r) {
    for (int64_t i = 0; i < c; ++i) view[i] = sample(r, columns[i]);
    rowToCombination[r] = insert(view);
  }
  Matrix combinations(static_cast<int64_t>(table.size()), c);
  for (std::size_t r = 0; r < table.size(); ++r)
    for (int64_t i = 0; i < c; ++i) combinations(static_cast<int64_t>(r), i) = table[r][i];
  return {rowToCombination, combinations};
}

Matrix getBinaryMapping(const Matrix& sample, const IndexVector& columns, const Matrix& initial, Matrix& encoded,
                        const DeclaredLevels& levels) {
  const auto [rowToCombination, combinations] = collectCombinations(sample, columns, initial, levels);
  const int64_t c = columns.size, t = combinations.rows;
  // Finds the smallest width, at least 1, with 2^bits greater than t. The comparison is strict: 3
  // combinations need 2 bits, but 4 need 3.
  int64_t bits = 1;
  while (bits < 63 && (int64_t(1) << bits) <= t) ++bits;
  Matrix result = tableWithCodes(combinations, bits);
  Matrix codes = codeBlock(result, c);
  std::set<uint64_t> used;
  const bool withInitial = applyInitialCodes(
      initial, c, codes, uint64_t(1) << bits,
      [](const double* row, int64_t n) {
        // Column j holds bit j, the least significant first, and any nonzero entry counts as set:
        // (1, 0, 1) decodes to 5.
        uint64_t code = 0;
        for (int64_t j = 0; j < n; ++j)
          if (row[j] != 0) code += j < 64 ? uint64_t(1) << j : std::numeric_limits<uint64_t>::max();
        return code;
      },
      used);
  const std::vector<uint64_t> assigned = assignCodes(t, initial.rows, withInitial, used);
  // Initial rows already have their codes in place and are skipped. Code 5 in three columns is
  // written as 1, 0, 1, matching the decoding above.
  for (int64_t r = withInitial ? initial.rows : 0; r < t; ++r)
    for (int64_t j = 0; j < bits; ++j) codes(r, j) = (assigned[r] >> j) & 1 ? 1.0 : 0.0;
  encoded = linalg::selectRows(rowToCombination, codes);
  return result;
}

Matrix getDummyMapping(const Matrix& sample, const IndexVector& columns, const Matrix& initial, Matrix& encoded,
                       const DeclaredLevels& levels, bool referenceLevel) {
  const auto [rowToCombination, combinations] = collectCombinations(sample, columns, initial, levels);
  const int64_t c = columns.size, t = combinations.rows;
  const int64_t reference = referenceLevel ? 1 : 0;
  // With a reference level one combination is coded by zeros alone and needs no column, but at
  // least one column is kept. Three combinations then use k = 2 columns: (1, 0), (0, 1) and (0,
  // 0).
  const int64_t k = t - reference >= 2 ? t - reference : 1;
  Matrix result = tableWithCodes(combinations, k);
  Matrix codes = codeBlock(result, c);
  std::set<uint64_t> used;
  const bool withInitial = applyInitialCodes(
      initial, c, codes, static_cast<uint64_t>(k + reference),
      [k](const double* row, int64_t n) {
        // The code is the position of the first nonzero column, and a row of zeros decodes to k.
        // The size passed above is k + 1 with a reference level and k without, so a row of zeros
        // is accepted just in the first case.
        for (int64_t j = 0; j < n; ++j)
          if (row[j] != 0) return static_cast<uint64_t>(j);
        return static_cast<uint64_t>(k);
      },
      used);
  const std::vector<uint64_t> assigned = assignCodes(t, initial.rows, withInitial, used);
  // The code block starts as zeros, so one entry per row is enough. Code k belongs to the
  // reference level and writes nothing.
  for (int64_t r = withInitial ? initial.rows : 0; r < t; ++r)
    if (assigned[r] < static_cast<uint64_t>(k)) codes(r, static_cast<int64_t>(assigned[r])) = 1.0;
  encoded = linalg::selectRows(rowToCombination, codes);
  return result;
}

Matrix getOrdinalMapping(const Matrix& sample, const IndexVector& columns, const Matrix& initial, Matrix& encoded,
                         const DeclaredLevels& levels) {
  const int64_t c = columns.size;
  // Each categorical column has exactly one code column here, so the width must be 2 * c. This is
  // stricter than the check in collectCombinations.
  if (initial.rows > 0 && initial.cols != 2 * c)
    QV_THROW(ex::WrongArgumentException() << ex::ErrMessage(
                 (qv::toolbox::text::classicFormat(
                      "Invalid `%1%` encoding of the initial mapping is given: %2% columns encountered (%3% "
                      "columns expected)") %
                  "ordinal" % initial.cols % (2 * c))
                     .str()));
  const auto [rowToCombination, combinations] = collectCombinations(sample, columns, initial, levels);
  const int64_t t = combinations.rows;
  Matrix result = tableWithCodes(combinations, c);
  // Codes belong to the values of one column, so combinations that share a value in column d share
  // its code. Declared levels are coded first, then values of the initial mapping, then the rest.
  for (int64_t d = 0; d < c; ++d) {
    // Values entered without a code have none yet.
    std::map<double, std::optional<int64_t>, LevelLess> code;
    std::set<int64_t> used;
    int64_t next = 0;
    auto fresh = [&] {
      while (used.count(next)) ++next;
      used.insert(next);
      return next;
    };
    const auto declared = levels.find(columns[d]);
    if (declared != levels.end())
      for (int64_t i = 0; i < declared->second.size; ++i) {
        // A declared level gets its position in the list as code. If a level is repeated, emplace
        // keeps its first position, and the later position is still marked as used.
        code.emplace(declared->second[i], i);
        used.insert(i);
      }
    for (int64_t r = 0; r < initial.rows; ++r) {
      const double value = initial(r, d), stored = initial(r, c + d);
      if (code.count(value)) continue;
      // Truncated toward zero; NaN and values beyond the range give its most negative value.
      const int64_t given = stored >= -9223372036854775808.0 && stored < 9223372036854775808.0
                                ? static_cast<int64_t>(stored)
                                : std::numeric_limits<int64_t>::min();
      // A stored code is kept only if it is still free. With 10 declared and coded 0, an initial
      // row mapping 20 to 0 finds the code taken, so 20 is entered without one.
      if (used.insert(given).second)
        code.emplace(value, given);
      else
        code.emplace(value, std::nullopt);
    }
    // Values not seen so far take their codes in this pass, before those whose stored code was
    // taken get theirs in the next. Continuing the example, a sample value 30 gets 1 here and 20
    // then gets 2.
    for (int64_t r = 0; r < t; ++r)
      if (!code.count(combinations(r, d))) code.emplace(combinations(r, d), fresh());
    for (int64_t r = 0; r < t; ++r) {
      std::optional<int64_t>& assigned = code[combinations(r, d)];
      if (!assigned) assigned = fresh();
      result(r, c + d) = static_cast<double>(*assigned);
    }
  }
  // Runs after the loop over the columns, because selectRows copies the codes and would miss later
  // changes.
  encoded = linalg::selectRows(rowToCombination, codeBlock(result, c));
  return result;
}

}  // namespace Encoding
}  // namespace model
}  // namespace k4core
}  // namespace qv
