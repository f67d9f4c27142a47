#pragma once
// Input limits: the elementary regions of a model's input domain, boxes and ellipsoids.
// A limited-input function joins them by a logical formula. A limit never changes after it
// is made and is shared between models through shared pointers; its hash is computed when
// it is made, so concurrent evaluations only read it.
//
// An input component of a tested point that is NaN never puts the point outside a limit.
// A limit that constrains no input contains every point.

#include "linalg/Matrix.h"
#include "linalg/Vector.h"
#include "tarn/model/SavableObject.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class AlienCodeGenerator;

namespace model_domain {

class InputLimit : public SavableObject {
 public:
  // The input dimension.
  virtual int64_t sizeX() const = 0;
  // Whether the point with components x[i * incx] lies inside.
  virtual bool contains(const double* x, int64_t incx) const = 0;
  // Exact equality with another limit.
  virtual bool isEqual(const InputLimit& other) const = 0;
  // Consistent with isEqual; never 0.
  virtual uint64_t hash() const = 0;
  // The test as an Octave expression giving one flag per column of the matrix variable
  // name; preparing statements may go to statements, names invented begin with prefix.
  virtual std::string writeOctaveCondition(HRFWriter& writer, const std::string& name, const std::string& prefix,
                                           std::ostream& statements) const = 0;
  // The test as a C expression over the array variable name, elements stride apart (the
  // stride text may be empty); routines invented end with suffix.
  virtual std::string writeCCondition(HRFWriter& writer, const std::string& name, const std::string& stride,
                                      const std::string& suffix) const = 0;
  // The test as a C# expression over the array variable name.
  virtual std::string writeCSharpCondition(AlienCodeGenerator& generator, const std::string& name,
                                           const std::string& suffix) const = 0;
  // The limit as polynomial constraints: exponents (monomials x inputs; a NaN column marks
  // an input not involved), coefficients (constraints x monomials), lower <= sum <= upper,
  // and the postfix conjunction of the constraints. All empty when no input is
  // constrained.
  virtual void polynomialConstraints(linalg::Matrix& exponents, linalg::Matrix& coefficients, linalg::Vector& lower,
                                     linalg::Vector& upper, linalg::IndexVector& formula) const = 0;

  // A box from its bounds (same sizes): reversed bounds are put in order, an input with a
  // NaN bound is left unconstrained. The caller owns the result.
  static InputLimit* createBox(const linalg::Vector& lower, const linalg::Vector& upper);
  // The ellipsoid (x - c)^T A (x - c) <= 1 over the inputs whose center component is
  // finite; A, symmetric positive semi-definite on those inputs, is kept as its factor.
  // The caller owns the result.
  static InputLimit* createUnitEllipsoid(const linalg::Vector& center, const linalg::Matrix& A);
};

class BoxInputLimit : public InputLimit {
 public:
  // Takes the bounds as given (sizes must match); the factory puts them in order first.
  BoxInputLimit(const linalg::Vector& lowerBounds, const linalg::Vector& upperBounds);

  const linalg::Vector& lowerBounds() const { return lowerBounds_; }
  const linalg::Vector& upperBounds() const { return upperBounds_; }

  void save(vex::qx::IFile* stream) const override;
  int64_t sizeX() const override { return lowerBounds_.size; }
  bool contains(const double* x, int64_t incx) const override;
  bool isEqual(const InputLimit& other) const override;
  uint64_t hash() const override { return hash_; }
  std::string writeOctaveCondition(HRFWriter& writer, const std::string& name, const std::string& prefix,
                                   std::ostream& statements) const override;
  std::string writeCCondition(HRFWriter& writer, const std::string& name, const std::string& stride,
                              const std::string& suffix) const override;
  std::string writeCSharpCondition(AlienCodeGenerator& generator, const std::string& name,
                                   const std::string& suffix) const override;
  void polynomialConstraints(linalg::Matrix& exponents, linalg::Matrix& coefficients, linalg::Vector& lower,
                             linalg::Vector& upper, linalg::IndexVector& formula) const override;

  // An input takes part in tests when at least one of its bounds is finite.
  bool constrains(int64_t i) const;

 private:
  linalg::Vector lowerBounds_;
  linalg::Vector upperBounds_;
  uint64_t hash_;
};

class EllipsoidInputLimit : public InputLimit {
 public:
  // Takes the center and the factor U as given (U n x n, upper triangular on the inputs
  // with a finite center, zero elsewhere); the factory computes U from A.
  EllipsoidInputLimit(const linalg::Vector& center, const linalg::Matrix& sqrtQ);

  const linalg::Vector& center() const { return center_; }
  const linalg::Matrix& sqrtQ() const { return sqrtQ_; }

  void save(vex::qx::IFile* stream) const override;
  int64_t sizeX() const override { return center_.size; }
  bool contains(const double* x, int64_t incx) const override;
  bool isEqual(const InputLimit& other) const override;
  uint64_t hash() const override { return hash_; }
  std::string writeOctaveCondition(HRFWriter& writer, const std::string& name, const std::string& prefix,
                                   std::ostream& statements) const override;
  std::string writeCCondition(HRFWriter& writer, const std::string& name, const std::string& stride,
                              const std::string& suffix) const override;
  std::string writeCSharpCondition(AlienCodeGenerator& generator, const std::string& name,
                                   const std::string& suffix) const override;
  void polynomialConstraints(linalg::Matrix& exponents, linalg::Matrix& coefficients, linalg::Vector& lower,
                             linalg::Vector& upper, linalg::IndexVector& formula) const override;

 private:
  linalg::Vector center_;
  linalg::Matrix sqrtQ_;
  uint64_t hash_;
};

// 64-bit FNV-1a of the bytes of a text, with 0 and 1 stored as 1.
uint64_t limitHash(const std::string& text);

}  // namespace model_domain
}  // namespace model
}  // namespace k4core
}  // namespace qv
