#pragma once
// The discrete classes of a model with categorical inputs. The categorical inputs are
// grouped into factors, each with a list of distinct levels (one row per level, one column
// per input of the factor, sorted ascending with the factor's last input most significant).
// A class is one level per factor, numbered in mixed radix with the first factor least
// significant: l_0 + L_0 (l_1 + L_1 (l_2 + ..)). Immutable after create.

#include "linalg/IndexVector.h"
#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;

namespace TA {

class DiscreteClassSelector : public SavableObject {
 public:
  // Checks that the lists have equal length, that each factor's inputs match its level
  // columns, and that every factor has inputs and levels (WrongArgumentException); the
  // selector shares the given vectors and matrices.
  static DiscreteClassSelector* create(const std::vector<linalg::IndexVector>& inputs,
                                       const std::vector<linalg::Matrix>& levels);

  // The class of x (input i at x[i incx]); the class count when some factor's values match
  // none of its levels (exact comparison, NaN matches nothing).
  uint64_t discreteClassIndex(const double* x, uint64_t incx) const;
  // The level values of a class, factor after factor; WrongArgumentException
  // "The categoria index given is out of valid range" past the last class.
  linalg::Vector discreteClassValues(uint64_t index) const;
  uint64_t discreteClassesCount() const;
  // The inputs of all factors in factor order.
  linalg::IndexVector discreteInputIndices() const;

  const std::vector<linalg::IndexVector>& inputs() const { return factorInputs_; }
  const std::vector<linalg::Matrix>& levels() const { return factorLevels_; }

  // The routine that finds the class of a point (C99: the class count for a point of no
  // class; Octave: -1, over the columns of a matrix of points); its name.
  // NotImplementedException for another writer.
  std::string writeHRF(HRFWriter& writer) const;

  void save(vex::qx::IFile* file) const override;
  // Reads the record after its signature; a record that create refuses fails with the
  // stream read error.
  static DiscreteClassSelector* loadVersion1(vex::qx::IFile* file);

 private:
  DiscreteClassSelector() = default;
  // The level of factor f for x, or the level count when none matches.
  int64_t factorLevel(std::size_t f, const double* x, uint64_t incx, double* key) const;

  std::vector<linalg::IndexVector> factorInputs_;
  std::vector<linalg::Matrix> factorLevels_;
  int64_t maxFactorInputs_ = 0;
};

}  // namespace TA
}  // namespace model
}  // namespace k4core
}  // namespace qv
