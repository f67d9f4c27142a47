/*
 * Creates, copies and prints the trained state. A new record has one empty Sigma per output, a
 * deep copy detaches a record from its source so that it can be changed alone, and the stream
 * operators nest from record to Sigma to level. The printing accepts incomplete records: a missing
 * or mismatched part is reported as ILLEGAL and is not read.
 */
#include "opt/surrogate/HQFTparameters.h"

#include "opt/common/Numerics.h"

#include <cmath>
#include <ostream>

namespace qx::opt {

namespace {

const char* const kI4 = "    ";
const char* const kI6 = "      ";

void summary(std::ostream& out, const Eigen::VectorXd& v) { printVectorSummary(out, v, true); }

// Besides matching sizes this demands a non-empty matrix, because the callers go on to take the
// largest and smallest diagonal entry, which Eigen does not define for an empty vector.
bool squareOf(const Eigen::MatrixXd& whitening, const Eigen::VectorXd& diagonal) {
  return whitening.rows() * whitening.cols() > 0 && whitening.rows() == whitening.cols() &&
         whitening.rows() == diagonal.size();
}

}  // namespace

// The clamp keeps a negative count from turning into a huge size_t; such a count gives a record
// without outputs, as 0 does.
HQFTparameters::HQFTparameters(int outputsCount) : correlationParameters(size_t(std::max(0, outputsCount))) {
  for (int i = 0; i < outputsCount; ++i) sigmas.push_back(std::make_shared<Sigma>());
}

std::shared_ptr<HQFTparameters> HQFTparameters::deepCopy() const {
  // The member-wise copy still shares all pointed-to data with this record; the steps below
  // replace each pointer in turn, and null pointers stay null.
  auto copy = std::make_shared<HQFTparameters>(*this);
  const auto matrix = [](const std::shared_ptr<Eigen::MatrixXd>& m) {
    return m ? std::make_shared<Eigen::MatrixXd>(*m) : nullptr;
  };
  copy->inputs = matrix(inputs);
  copy->outputs = matrix(outputs);
  copy->uncertainties = matrix(uncertainties);
  for (auto& sigma : copy->sigmas) {
    if (!sigma) continue;
    // The Sigma has to be replaced before its levels: assigning levels first would write the new
    // pointers into the Sigma still shared with the source.
    sigma = std::make_shared<Sigma>(*sigma);
    for (auto& level : sigma->levels) {
      if (level) level = std::make_shared<Level>(*level);
    }
  }
  return copy;
}

std::ostream& operator<<(std::ostream& out, const HQFTparameters& p) {
  if (p.sampleSize == 0) return out << "HQFT parameters are yet UNDEFINED";
  if (p.correlationParameters.empty()) return out << "Zero responses count - HQFT parameters are yet UNDEFINED";
  out << "--- BEGIN dump of HQFT parameters, sample size " << p.sampleSize << " ---\n";
  for (size_t i = 0; i < p.correlationParameters.size(); ++i) {
    out << "  --- Parameters specific to " << i << "-th output ---\n";
    out << "  Top level correlation parameters:  ";
    summary(out, p.correlationParameters[i]);
    if (i < p.sigmas.size() && p.sigmas[i]) {
      out << *p.sigmas[i] << "\n";
    } else {
      out << "  ILLEGAL correlation data!\n";
    }
  }
  return out << "--- DONE  dump of HQFT parameters, sample size " << p.sampleSize << " ---\n";
}

std::ostream& operator<<(std::ostream& out, const HQFTparameters::Sigma& s) {
  out << kI4 << "Total correlation matrix:\n";
  if (squareOf(s.whitening, s.inverseDiagonal)) {
    out << kI4 << kI4 << "Diagonals:    ";
    summary(out, s.inverseDiagonal);
    // This is the spread of the pivots in D, for which the inverses serve equally well: inverse
    // entries from 0.5 to 200 print 400.
    out << kI4 << kI4 << "Conditioning: " << s.inverseDiagonal.maxCoeff() / s.inverseDiagonal.minCoeff() << "\n";
  } else {
    out << kI4 << kI4 << "ILLEGAL correlation matrix!\n";
  }
  out << kI4 << "Overall scaling:   " << s.scaling << "\n";
  out << kI4 << "Mean output value: " << s.mean << "\n";
  if (s.levels.empty()) return out << kI4 << "No additional levels\n";
  for (size_t i = 0; i < s.levels.size(); ++i) {
    out << kI4 << "Level " << i << " :\n";
    if (s.levels[i]) {
      out << *s.levels[i];
    } else {
      out << kI4 << "ILLEGAL level!\n";
    }
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const HQFTparameters::Level& l) {
  out << kI6 << "Mixing amplitude       " << l.amplitude << "\n";
  // The threshold serves the printout only; prediction leaves out a level just when its amplitude
  // is exactly 0.
  if (std::fabs(l.amplitude) <= 2.220446049250313e-12) return out << kI6 << "Void level\n";
  out << kI6 << "Number of designs      " << l.designs.size() << "\n";
  if (l.correlationParameters.size() == 0) {
    out << kI6 << "ILLEGAL correlation parameters!\n";
  } else {
    out << kI6 << "Correlation parameters ";
    summary(out, l.correlationParameters);
  }
  if (squareOf(l.whitening, l.inverseDiagonal)) {
    out << kI6 << "Kernel diagonals       ";
    summary(out, l.inverseDiagonal);
    out << kI6 << "Kernel conditioning    " << l.inverseDiagonal.maxCoeff() / l.inverseDiagonal.minCoeff() << "\n";
  } else {
    out << kI6 << "ILLEGAL kernel!\n";
  }
  if (l.overlap.rows() * l.overlap.cols() <= 0) return out << kI6 << "ILLEGAL overlap!\n";
  // The number is the stored share of the matrix, so 1 means completely filled: 30 stored entries
  // for 12 sample points and 4 designs give 30 / 48 = 0.625.
  return out << kI6 << "Overlap sparsity       "
             << double(l.overlap.nonZeros()) / (double(l.overlap.rows()) * double(l.overlap.cols())) << "\n";
}

}  // namespace qx::opt
