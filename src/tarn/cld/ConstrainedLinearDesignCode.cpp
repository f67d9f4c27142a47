// Source code of constrained linear designs for the C99 and Octave writers: the routine
// evaluates the explanatory model's routine, clips the explanatory values, corrects them
// group by group with the damped update loop of the library's evaluation and maps them to
// the outputs; in C99 also the gradients, the clipping routine and the accuracy routine.
// Every sparse row and column is written out as explicit terms.

#include "tarn/cld/ConstrainedLinearDesign.h"
#include "tarn/cld/ConstrainedLinearDesignDetails.h"
#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "tarn/codegen/LoopTexts.h"
#include "tarn/codegen/Loops.h"
#include "tarn/codegen/Literals.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <cmath>
#include <ios>
#include <sstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace ex = ::qv::toolbox::exception;
using CLoop = CCodeTemplates::IncrementalLoop;
using linalg::IndexVector;
using linalg::Matrix;
using linalg::SparseMatrix;
using linalg::SparseVector;
using linalg::Vector;
using Constraints = ConstrainedLinearDesign::Constraints;

using cld::isEmpty;
using cld::rowOf;

namespace {

// Builds a loop over 0..end-1 in steps of one and leaves the choice of unwinding to the loop
// object. Callers must ask unwound() before declaring the C loop variable, since an unwound loop
// writes its indexes as text and needs no variable.
CLoop automatic(const std::string& variable, int64_t end) {
  return CLoop(variable, 0, end, 1, CCodeTemplates::LoopUnwindMode{-1});
}

// Shorthand for the text of constant + multiplier * (terms · name), with offset added to the index
// of each term. A constraint residual b - a·Z is E(row, "Z", 0, b, -1.0), and an offset of x * d
// reads the slice of input x from an x-major gradient array.
std::string E(const SparseVector& terms, const std::string& name, int64_t offset, double constant, double multiplier) {
  return ConstrainedLinearDesign::linearExpressionText(terms, name, offset, constant, multiplier);
}

// Puts the group number into a name, so "active%1%" with k = 2 gives "active2". Constants and
// flags of different groups therefore do not collide within one written routine.
std::string numbered(const char* format, std::size_t k) { return (codegen::codeFormat(format) % k).str(); }

// The Euclidean norm of the first m residuals.
std::string residualNorm(int64_t m) {
  // The emitted norm runs over all m entries, inactive constraints included. It is right only
  // because resid is set to zero for inactive constraints and the update steps then skip them.
  if (m == 1) return "fabs(resid[0])";
  if (m == 2) return "hypot(resid[0], resid[1])";
  return "cblas_dnrm2(" + std::to_string(m) + ", resid, 1)";
}

// Sets the body stream to write numbers in scientific form with 17 digits after the point.
void setBodyNumbers(std::ostream& body) {
  // 17 digits after the point make 18 significant digits, enough for a double to survive the trip
  // through text unchanged. Integers such as indexes and array sizes are not affected by these
  // flags.
  body.setf(std::ios::scientific, std::ios::floatfield);
  body.precision(17);
}

// "short NAME[m] = {1, 1, ...};" with every constraint active.
std::string activeFlags(const std::string& name, int64_t m) {
  // The first 1 is written before the loop, so m must be at least 1. For m = 3 and name "active0"
  // the initializer reads {1, 1, 1}. The flags are locals of the emitted routine, so every call
  // starts with all constraints switched on.
  std::string text = "  short " + name + "[" + std::to_string(m) + "] = {1";
  for (int64_t j = 1; j < m; ++j) text += ", 1";
  return text + "}; /* indicates whether constraint is active */\n";
}

// The squares of the entries of s, zeros left out.
SparseMatrix squared(const SparseMatrix& s) {
  // Squared coefficients are what carries variances through a linear map: the variance of a sum of
  // independent terms is the sum of c² times each variance. A row (3, -4) becomes (9, 16).
  Matrix dense = s.dense();
  for (int64_t i = 0; i < dense.rows; ++i)
    for (int64_t j = 0; j < dense.cols; ++j) dense(i, j) *= dense(i, j);
  SparseMatrix r(dense.rows, dense.cols, SparseMatrix::CompressedRows);
  r.init(dense);
  return r;
}

// Both callers run this before they declare anything on the writer, so a wrong format throws while
// the writer is still untouched.
void requireC99(const HRFWriter& writer) {
  if (!writer.isC99())
    QV_THROW(ex::WrongArgumentException()
             << ex::ErrMessage("Invalid exported code format is requested: C99 is the only format supported."));
}

}  // namespace

// Writes code that clears the flag of every constraint using a non-finite Z value. It never sets a
// flag back to 1, so the flags must be initialized by activeFlags first, and Z must already be
// evaluated and clipped when the emitted code runs. Take constraint 0 on Z[0], Z[1] and constraint
// 1 on Z[1], Z[2]: column 1 is shared and gets its own test clearing both flags, while Z[0] and
// Z[2] are tested per constraint afterwards.
void ConstrainedLinearDesign::collectActiveConstraintsC99(std::ostream& body, const std::string& indent,
                                                          const std::string& activeName, const Constraints& group) {
  const SparseMatrix& A = group.leftSide;
  const int64_t m = A.rows, d = A.cols;
  // With no constraints or no stored coefficients no text is written, and the flags keep their
  // initial values.
  if (m == 0 || d == 0 || A.nnz() == 0) return;
  body << indent
       << "/* Collect active constraints. Note the inner model can return NaNs and we must disable the affected "
          "constraints. */\n";
  // own[r] gathers the columns that occur in constraint r alone, so that their tests can be joined
  // into one condition. touched[r] records that an earlier test may already have cleared flag r;
  // the second loop relies on the first having filled both.
  std::vector<std::vector<int64_t>> own(static_cast<std::size_t>(m));
  std::vector<bool> touched(static_cast<std::size_t>(m), false);
  for (int64_t c = 0; c < d; ++c) {
    const SparseVector column = A.readColumn(c);
    const int64_t count = column.values.size;
    if (count == 1) {
      own[static_cast<std::size_t>(column.indices[0])].push_back(c);
    } else if (count > 1) {
      body << indent << "if (!isfinite(Z[" << c << "])) {\n";
      for (int64_t k = 0; k < count; ++k) {
        body << "    " << activeName << "[" << column.indices[k] << "] = 0;\n";
        touched[static_cast<std::size_t>(column.indices[k])] = true;
      }
      body << "  }\n";
    }
  }
  for (int64_t r = 0; r < m; ++r) {
    const std::vector<int64_t>& columns = own[static_cast<std::size_t>(r)];
    if (columns.empty()) continue;
    // For a constraint that may already be off, the flag is tested first so that the remaining
    // isfinite calls are skipped. The extra parentheses keep the || chain together under the &&.
    const bool t = touched[static_cast<std::size_t>(r)];
    body << indent << "if (";
    if (t) body << activeName << "[" << r << "] && (";
    for (std::size_t k = 0; k < columns.size(); ++k) body << (k ? " || " : "") << "!isfinite(Z[" << columns[k] << "])";
    if (t) body << ")";
    body << ") {\n" << indent << "  " << activeName << "[" << r << "] = 0;\n" << indent << "}\n";
  }
  body << "\n";
}

// The emitted routine moves finite values of Z onto their bounds, zeroes the matching gradient
// entries and returns how many values it moved. The correction loop uses that count to decide
// whether its residuals are stale. The bounds matrix is indexed without a check, so it must not be
// empty; writeHRF calls this only after finding a finite bound. The result is the name by which
// the routine is called.
std::string ConstrainedLinearDesign::exportClipExplanatoryVariablesC99(HRFWriter& writer) const {
  requireC99(writer);
  const int64_t d = outputMatrix_.cols, p = explanatoryModel_->sizeX();
  writer.setFunctionDescription("clip function values");
  writer.declareFunctionNativeReturnType("int");
  writer.declareFunctionArgument(HRFWriter::Output, "Z", HRFWriter::ArgumentType::fixedArray(d),
                                 "values vector (required)");
  writer.declareFunctionArgument(HRFWriter::Output, "dZdX", HRFWriter::ArgumentType::fixedArray(p * d),
                                 "optional flatten gradient vector in the x-major order");
  // One finite side is enough to list a variable. Its other side may stay infinite, because a
  // finite value never compares beyond an infinity of that side.
  std::vector<int64_t> bounded;
  for (int64_t j = 0; j < d; ++j)
    if (std::isfinite(explanatoryBounds_(0, j)) || std::isfinite(explanatoryBounds_(1, j))) bounded.push_back(j);
  model::codegen::CodeStream body;
  setBodyNumbers(body);
  if (bounded.empty()) {
    body << "  return 0;\n";
  } else {
    const int64_t b = static_cast<int64_t>(bounded.size());
    // An index table is needed only when some variables have no bound. With d = 4 and bounds on
    // variables 1 and 3, the table is {1, 3} and the loop runs twice, reading z from it; when b
    // equals d the loop index is the variable itself.
    const bool listed = b < d;
    if (listed) {
      IndexVector list(b);
      for (int64_t k = 0; k < b; ++k) list[k] = bounded[static_cast<std::size_t>(k)];
      writer.declareConstant("boundedVariables", list, HRFWriter::kIndexValues, 0);
    }
    writer.declareConstant("lowerBound", rowOf(explanatoryBounds_, 0), 0, nullptr);
    writer.declareConstant("upperBound", rowOf(explanatoryBounds_, 1), 0, nullptr);
    // keep has d entries although the loop may visit fewer, because it is indexed by variable and
    // not by position in the table.
    body << "  double keep[" << d << "] = {1.";
    for (int64_t j = 1; j < d; ++j) body << ", 1.";
    body << "}; /* indicates whether to keep i-th value */\n"
         << "  int n_clips = 0; /* the total number of clipped values */\n";
    CLoop Lb = automatic("i", b), Lp = automatic("j", p);
    if (!Lb.unwound()) body << "  int i;\n";
    if (!Lp.unwound()) body << "  int j;\n";
    if (listed) body << "  int z;\n";
    body << "\n";
    {
      auto open = codegen::openLoop(body, Lb, "  ");
      while (Lb.nextUnwoundIteration()) {
        std::string v = Lb.indexExpression();
        const std::string& s = Lb.indent;
        if (listed) {
          body << s << "z = boundedVariables[" << v << "];\n";
          v = "z";
        }
        // The comparisons are strict, so a value lying exactly on a bound is not counted and keeps
        // its gradient. With a lower bound of 0, Z = -0.5 becomes 0, keep becomes 0 and n_clips
        // grows by one; Z = 0 is left alone. NaN and infinite values are passed over, so they can
        // still switch off their constraints later.
        body << s << "if (isfinite(Z[" << v << "])) {\n"
             << s << "  if (Z[" << v << "] < lowerBound[" << v << "]) {\n"
             << s << "    Z[" << v << "] = lowerBound[" << v << "];\n"
             << s << "    keep[" << v << "] = 0.;\n"
             << s << "    ++ n_clips;\n"
             << s << "  } else if (Z[" << v << "] > upperBound[" << v << "]) {\n"
             << s << "    Z[" << v << "] = upperBound[" << v << "];\n"
             << s << "    keep[" << v << "] = 0.;\n"
             << s << "    ++ n_clips;\n"
             << s << "  }\n"
             << s << "}\n";
      }
    }
    // The derivative of output v by input j is stored at j*d + v, so with d = 3 the text is
    // "dZdX[j*3+v]". For d = 1 the factor is dropped. A clipped output is constant at its bound,
    // which is why its derivative is multiplied by zero.
    const std::string stride = d == 1 ? std::string() : "*" + std::to_string(d);
    body << "\n  if (dZdX) {\n"
         << "    /* Now clip gradient if needed. Simple multiplication by 1 or 0 is faster */\n"
         << "    /* because it is vectorizable and branch prediction friendly.             */\n";
    {
      auto open = codegen::openLoop(body, Lp, "    ");
      while (Lp.nextUnwoundIteration()) {
        body << "\n";
        auto inner = codegen::openLoop(body, Lb, Lp);
        while (Lb.nextUnwoundIteration()) {
          const std::string v = listed ? "boundedVariables[" + Lb.indexExpression() + "]" : Lb.indexExpression();
          body << Lb.indent << "dZdX[" << Lp.indexExpression() << stride << "+" << v << "] *= keep[" << v << "];\n";
        }
      }
    }
    body << "  }\n\n  return n_clips;\n";
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// The emitted routine takes the error estimate of the explanatory model, turns it into variances,
// adds the variance brought in by violated constraints, sums through the squared output matrix and
// takes the root. Terms are added as independent, without covariances. innerName and clipName must
// name routines already written; an empty clipName means there is nothing to clip.
std::string ConstrainedLinearDesign::exportAccuracyEvaluationC99(HRFWriter& writer, const std::string& innerName,
                                                                 const std::string& clipName) const {
  requireC99(writer);
  const int64_t d = outputMatrix_.cols, n = outputMatrix_.rows, p = explanatoryModel_->sizeX();
  writer.declareStandardArguments(-1, -1);
  writer.setFunctionDescription("Accuracy evaluation of the partially dependent outputs");
  // Both limits serve the last step: an output error at or below SFMIN is handled as zero, so that
  // 0.5 is not divided by it, and EPS then decides whether the variance gradient counts as zero.
  writer.declareConstant("EPS", 2.220446049250313e-16, 0, nullptr);
  writer.declareConstant("SFMIN", 4.450147717014403e-308, 0, nullptr);
  CLoop Ld = automatic("i", d), Lp = automatic("j", p), Ln = automatic("i", n);
  model::codegen::CodeStream body;
  setBodyNumbers(body);
  body << "  double AE[" << d << "]; /* predicted AE for explanatory outputs */\n"
       << "  double finalAE[" << n << "]; /* predicted AE for all outputs */\n"
       << "  double dAEdX[" << p * d << "]; /* predicted grad(AE) for explanatory outputs (x-major ordered) */\n"
       << "  " << CCodeTemplates::optionsRecordType << " innerOptions;\n"
       << "  int finite_dAE[] = {";
  // The two flag arrays start at opposite values. finite_dAE is overwritten for every explanatory
  // output, whereas finite_dX[j] starts at 0 and is raised by the first finite derivative found
  // for input j, so it stays 0 when there is none.
  for (int64_t j = 0; j < d; ++j) body << (j ? ", " : "") << 1;
  body << "};\n  int finite_dX[] = {";
  for (int64_t j = 0; j < p; ++j) body << (j ? ", " : "") << 0;
  body << "};\n";
  // The output loop shares the variable.
  if (!Ld.unwound() || !Ln.unwound()) body << "  int i;\n";
  if (!Lp.unwound()) body << "  int j;\n";
  const bool constrained = constraints_.leftSide.rows > 0;
  if (constrained) {
    body << "  double Z[" << d << "]; /* predicted explanatory outputs */\n";
    for (std::size_t k = 0; k < constraintGroups_.size(); ++k) {
      const Constraints& g = constraintGroups_[k];
      writer.declareConstant(numbered("threshold%1%", k), g.convergenceThresholds, 0, nullptr);
      body << activeFlags(numbered("active%1%", k), g.leftSide.rows);
    }
  }
  // Option field 1 is set to "1" here to get the error estimate, against "0" in the calls that
  // fetch values. Passing d as the gradient stride yields the x-major layout used below.
  body << "\n  /* Evaluate inner model AE */\n"
       << CCodeTemplates::OptionsFieldExpression("  ", "innerOptions.", "options").set(0, "0").set(1, "1").str() << "  "
       << innerName << "(X, incX, AE, 1, (gradF ? dAEdX : 0), " << d << ", &innerOptions);\n\n";

  body << "  /* Mark invalid AE values and translate standard deviation to variance */\n  if (gradF) {\n";
  {
    // Non-finite derivatives become zero so that they cannot spoil the sums that follow. This pass
    // must come before the AE pass: that one writes zeros into the gradients of invalid outputs,
    // and those zeros would be taken for finite derivatives and raise finite_dX.
    auto open = codegen::openLoop(body, Lp, "    ");
    while (Lp.nextUnwoundIteration()) {
      auto inner = codegen::openLoop(body, Ld, Lp);
      while (Ld.nextUnwoundIteration()) {
        const std::string& s = Ld.indent;
        const std::string at =
            "dAEdX[" + Lp.indexExpression() + "*" + std::to_string(d) + "+" + Ld.indexExpression() + "]";
        body << s << "if (!isfinite(" << at << ")) {\n"
             << s << "  " << at << " = 0.;\n"
             << s << "} else {\n"
             << s << "  finite_dX[" << Lp.indexExpression() << "] = 1;\n"
             << s << "}\n";
      }
    }
  }
  {
    // The variance is AE² and its derivative is 2·AE·dAE/dx, so the factor has to be read before
    // AE is squared in place. With AE = 2 and a derivative of 3, the factor is 4, the gradient
    // becomes 12 and AE becomes 4. An invalid AE is replaced by 0 and remembered in finite_dAE.
    auto open = codegen::openLoop(body, Ld, "    ");
    while (Ld.nextUnwoundIteration()) {
      const std::string i = Ld.indexExpression();
      const std::string& s = Ld.indent;
      body << s << "if (!(finite_dAE[" << i << "] = isfinite(AE[" << i << "]))) {\n"
           << s << "  AE[" << i << "] = 0.;\n";
      {
        auto inner = codegen::openLoop(body, Lp, Ld);
        while (Lp.nextUnwoundIteration())
          body << Lp.indent << "  dAEdX[" << Lp.indexExpression() << "*" << d << "+" << i << "] = 0.;\n";
      }
      body << s << "} else {\n"
           << s << "  const double dVARdAE = 2. * AE[" << i << "];\n"
           << s << "  AE[" << i << "] *= AE[" << i << "];\n";
      {
        auto inner = codegen::openLoop(body, Lp, Ld);
        while (Lp.nextUnwoundIteration())
          body << Lp.indent << "  dAEdX[" << Lp.indexExpression() << "*" << d << "+" << i << "] *= dVARdAE;\n";
      }
      body << s << "}\n";
    }
  }
  body << "  } else {\n";
  // Without gradients the same marking and squaring fit in one expression: the flag is assigned
  // inside the condition, and invalid entries become 0.
  codegen::overLoop(body, Ld, "    ", "AE[%1%] = !(finite_dAE[%1%] = isfinite(AE[%1%])) ? 0. : (AE[%1%] * AE[%1%]);\n");
  body << "  }\n\n";

  // A group raises the variances only if one of its active constraints is violated by more than
  // its threshold at the current point. The check needs values, not errors, so the explanatory
  // model is called again with no gradient, and the clipping routine gets a null gradient too.
  for (std::size_t k = 0; k < constraintGroups_.size(); ++k) {
    const Constraints& g = constraintGroups_[k];
    const SparseMatrix& A = g.leftSide;
    const SparseMatrix& W = g.squaredCoupling;
    const int64_t m = A.rows;
    const std::string active = numbered("active%1%", k), threshold = numbered("threshold%1%", k);
    body << "\n  /* Evaluate inner model to check and apply constraints*/\n"
         << CCodeTemplates::OptionsFieldExpression("  ", "innerOptions.", "options").set(0, "0").set(1, "0").str()
         << "  " << innerName << "(X, incX, Z, 1, 0, 0, &innerOptions);\n";
    if (!clipName.empty()) body << "  " << clipName << "(Z, 0);\n\n";
    collectActiveConstraintsC99(body, "  ", active, g);
    // The opening "if (" is written together with the first constraint, so a group must have at
    // least one row for the emitted text to be well formed. A switched-off constraint cannot
    // trigger the update because its flag is tested first.
    for (int64_t j = 0; j < m; ++j)
      body << (j == 0 ? "  if (" : "\n   || ") << "(" << active << "[" << j << "] && fabs("
           << E(A.readRow(j), "Z", 0, g.rightSide[j], -1.0) << ") > " << threshold << "[" << j << "])";
    body << ") {\n"
         << "    /* at least one constraint violation is detected: update AE*/\n"
         << "    double aewrk[" << d << "]; /* work buffer for the AE update */\n\n"
         << "    memcpy(aewrk, AE, sizeof(AE));\n";
    // Every sum reads the copy aewrk, so a row does not see variances already raised by the rows
    // before it. Rows without coupling get no statement and keep their variance.
    for (int64_t i = 0; i < W.rows; ++i) {
      const SparseVector row = W.readRow(i);
      if (row.values.size) body << "    AE[" << i << "] += " << E(row, "aewrk", 0, 0.0, 1.0) << ";\n";
    }
    body << "\n    if (gradF) {\n\n";
    // Variances are updated linearly with constant coefficients, so their gradients follow the
    // same sums, one input at a time. With d = 3 the slice of input 1 starts at dAEdX + 3, and
    // output 2 is written to dAEdX[5].
    for (int64_t x = 0; x < p; ++x) {
      bool first = true;
      for (int64_t i = 0; i < W.rows; ++i) {
        const SparseVector row = W.readRow(i);
        if (!row.values.size) continue;
        // The slice is copied just before the first row that needs it; an input with no coupled
        // rows gets no copy at all.
        if (first) body << "      memcpy(aewrk, dAEdX + " << x * d << ", sizeof(double)*" << d << ");\n";
        first = false;
        body << "      dAEdX[" << i + x * d << "] += " << E(row, "aewrk", 0, 0.0, 1.0) << ";\n";
      }
      body << "\n";
    }
    body << "    }\n  }\n\n";
  }

  const SparseMatrix T2 = squared(outputMatrix_);
  std::vector<std::string> Q(static_cast<std::size_t>(n));
  // Builds the validity condition of each output from the explanatory outputs it uses: entries in
  // columns 0 and 2 give "finite_dAE[0] && finite_dAE[2]". It is needed because invalid variances
  // were replaced by 0, and the sum alone would look valid but too small. An output without
  // entries leaves the text empty, so it must not be used for such rows.
  for (int64_t r = 0; r < n; ++r)
    for (int64_t q = outputMatrix_.rowPointers[r]; q < outputMatrix_.rowPointers[r + 1]; ++q)
      Q[static_cast<std::size_t>(r)] += std::string(q == outputMatrix_.rowPointers[r] ? "" : " && ") + "finite_dAE[" +
                                        std::to_string(outputMatrix_.columnIndices[q]) + "]";
  body << "  if (gradF) {\n"
       << "    " << CCodeTemplates::declareInputGradientStride("incDX", "ldGradF", "options") << "\n"
       << "    " << CCodeTemplates::declareOutputGradientStride("incDF", "ldGradF", "options") << "\n"
       << "\n    /* translate variance to standard deviation */\n\n";
  // Each output gets a chain of cases: an invalid source gives NAN, a root at or below SFMIN is
  // handled apart, and otherwise the chain rule applies. The root is assigned to finalAE inside
  // the second condition, so the last case can divide by it.
  for (int64_t r = 0; r < n; ++r) {
    const SparseVector row = T2.readRow(r);
    // The row number is fixed here, while %1% is left in the text for overLoop to replace with the
    // input index.
    const std::string gradientRow = "gradF[incDF*" + std::to_string(r) + "+incDX*%1%] = ";
    if (row.values.size) {
      body << "    if (!(" << Q[static_cast<std::size_t>(r)] << ")) {\n";
      codegen::overLoop(body, Lp, "      ", gradientRow + "NAN;\n");
      body << "      finalAE[" << r << "] = NAN;\n"
           << "    } else if ((finalAE[" << r << "] = sqrt(" << E(row, "AE", 0, 0.0, 1.0) << ")) <= SFMIN) {\n";
      // The derivative of a square root does not exist at zero. A variance gradient above EPS
      // therefore gives NAN, and anything else is reported as a flat 0.
      for (int64_t x = 0; x < p; ++x)
        body << "      gradF[" << r << "*incDF+" << x << "*incDX] = ((" << E(row, "dAEdX", x * d, 0.0, 1.0)
             << ") > EPS) ? NAN : 0.;\n";
      // Goes back from variance to standard deviation with d√v = 0.5/√v · dv. A variance of 4 with
      // gradient 12 gives a root of 2, a factor of 0.25 and a gradient of 3. An input without any
      // finite derivative yields NAN instead of a sum of substituted zeros.
      body << "    } else {\n      double dAEdVAR = 0.5 / finalAE[" << r << "];\n";
      for (int64_t x = 0; x < p; ++x)
        body << "      gradF[" << r << "*incDF+" << x << "*incDX] = finite_dX[" << x << "] ? dAEdVAR*("
             << E(row, "dAEdX", x * d, 0.0, 1.0) << ") : NAN;\n";
      body << "    }\n\n";
    } else {
      // An output that uses no explanatory variable is constant, so its error and gradient are
      // exactly zero.
      codegen::overLoop(body, Lp, "    ", gradientRow + "0.;\n");
      body << "    finalAE[" << r << "] = 0.;\n\n";
    }
  }
  // The gradient branch works from finalAE, so a caller may ask for gradients with F null. Without
  // gradients, the roots go straight to F.
  body << "    if (F) {\n";
  codegen::overLoop(body, Ln, "      ", "F[%1%*incF] = finalAE[%1%];\n");
  body << "    }\n  } else if (F) {\n    /* get valid AE and translate variance back to standard deviation */\n";
  for (int64_t r = 0; r < n; ++r) {
    const SparseVector row = T2.readRow(r);
    if (row.values.size)
      body << "    F[" << r << "*incF] = (" << Q[static_cast<std::size_t>(r)] << ") ? sqrt("
           << E(row, "AE", 0, 0.0, 1.0) << ") : NAN;\n";
    else
      body << "    F[" << r << "*incF] = 0.;\n";
  }
  body << "  }\n";
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

// The explanatory model is written first, through a nested writer, because its routine name is
// needed in the body. The C99 body then evaluates it, clips, corrects Z group by group and maps Z
// to the outputs; the Octave body does the same for a matrix with one point per column. Helper
// routines must likewise be written before the text that calls them, as their final names come
// from the writer.
std::string ConstrainedLinearDesign::writeHRF(HRFWriter& writer) const {
  const int64_t p = sizeX(), n = sizeF(), d = outputMatrix_.cols;
  writer.declareStandardArguments(p, n);
  std::string innerName;
  if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, ""))
    innerName = explanatoryModel_->writeHRF(*nested);
  const bool identity = outputMatrix_.identity();
  // The negated comparison also treats a NaN offset as used, while -0.0 counts as zero. In the
  // Octave text this decides whether a bias is added at all.
  bool offsetUsed = false;
  for (int64_t i = 0; i < outputOffset_.size; ++i) offsetUsed = offsetUsed || !(outputOffset_[i] == 0.0);
  writer.setFunctionDescription("Evaluates partially dependent outputs");
  model::codegen::CodeStream body;
  setBodyNumbers(body);
  const bool bounds = !isEmpty(explanatoryBounds_);
  const bool constrained = !isEmpty(constraints_.leftSide);
  if (writer.mode == 1) {
    body << "  assert(size(input,1) == " << p << ");\n"
         << "  z = " << innerName << "(input, varargin{:});\n";
    // The mask is taken before clipping and marks the entries that take part in clipping and
    // correction; NaN entries keep their value.
    if (bounds || constrained) body << "  az = ~isnan(z); # active explanatory variables\n";
    if (bounds) {
      writer.declareConstant("lbnd", rowOf(explanatoryBounds_, 0), 0, nullptr);
      writer.declareConstant("ubnd", rowOf(explanatoryBounds_, 1), 0, nullptr);
      // max and min in Octave ignore NaN, so clipping the whole matrix would turn a NaN into a
      // bound. Indexing both sides with az writes back just the entries that held a number.
      body << "  z(az) = max(repmat(lbnd, 1, size(z, 2)), min(repmat(ubnd, 1, size(z, 2)), z))(az);\n";
    }
    for (std::size_t k = 0; k < constraintGroups_.size(); ++k) {
      const Constraints& g = constraintGroups_[k];
      const std::string cls = numbered("cls%1%", k), cup = numbered("cup%1%", k), crs = numbered("crs%1%", k),
                        cth = numbered("cth%1%", k);
      writer.declareConstant(cls, g.leftSide.dense(), 0, nullptr);
      writer.declareConstant(cup, g.update.dense(), 0, nullptr);
      writer.declareConstant(crs, g.rightSide, 0, nullptr);
      writer.declareConstant(cth, g.convergenceThresholds, 0, nullptr);
      // For each point the loop computes the residual delta and steps along cup' * delta. A step
      // that does not bring the norm under the penalized earlier norm is shortened by
      // prior/posterior/pass: norms of 1 and 4 give a first downscale of 0.25. If no pass helps,
      // the break comes before z is changed, so the last accepted values remain. The number of
      // rounds grows with the active constraints but has a lower limit.
      body << "  " << cls << " = sparse(" << cls << ");\n"
           << "  " << cup << " = sparse(" << cup << ");\n"
           << "  for i = 1:size(input, 2)\n"
           << "    azi = az(:, i); # active explanatory variables\n"
           << "    acs = ((" << cls << " != 0.) * azi) != 0.; # active constraints\n"
           << "    if any(acs)\n"
           << "      n_iter = max(" << cld::kLeastIterations << ", " << cld::kIterationsPerConstraint
           << " * nnz(acs));\n"
           << "      for k = 1:n_iter\n"
           << "        delta = " << crs << "(acs) - " << cls << "(acs, azi) * z(azi, i);\n"
           << "        if all(abs(delta) < " << cth << "(acs))\n"
           << "          break; # converged\n"
           << "        endif;\n"
           << "        prior_norm = norm(delta)*" << cld::kPriorNormPenalty
           << "; # evaluate residuals norm before update. penalize it to avoid tiny updates\n"
           << "        zup = " << cup << "(acs,azi)' * delta; # update of the explanatory outputs\n"
           << "        if (~nnz(zup))\n"
           << "          break; # failed to converge\n"
           << "        endif\n"
           << "        posterior_norm = norm(delta - " << cls << "(acs, azi) * zup);\n"
           << "        if (posterior_norm > prior_norm)\n"
           << "          # the constraints seems to be ill conditioned. use the smaller update\n"
           << "          downscale = 1.;\n"
           << "          for pass = 1:" << cld::kDownscalePasses << "\n"
           << "            downscale = downscale * prior_norm / posterior_norm / pass;\n"
           << "            posterior_norm = norm(delta - downscale * " << cls << "(acs, azi) * zup);\n"
           << "            if (posterior_norm < prior_norm)\n"
           << "              zup = downscale * zup;\n"
           << "              break;\n"
           << "            endif\n"
           << "          endfor\n"
           << "          if (posterior_norm > prior_norm)\n"
           << "            break; # failed to converge\n"
           << "          endif\n"
           << "        endif\n"
           << "        z(azi, i) += zup;\n";
      // A step may leave the bounds, so the values are clipped again. The next round computes
      // delta from z afresh and therefore sees the clipped values.
      if (bounds) body << "        z(azi, i) = max(lbnd(azi), min(ubnd(azi), z(azi, i)));\n";
      body << "      endfor\n"
           << "    endif\n"
           << "  endfor\n";
    }
    std::string suffix;
    if (offsetUsed) {
      writer.declareConstant("bias", outputOffset_, 0, nullptr);
      suffix = " + repmat(bias, 1, size(input,2))";
    }
    if (identity) {
      body << "  output = z";
    } else {
      writer.declareConstant("model", outputMatrix_.dense(), 0, nullptr);
      body << "  output = sparse(model) * z";
    }
    body << suffix << ";\n";
  } else if (writer.isC99()) {
    body << "  double Z[" << d << "]; /* predicted explanatory outputs */\n";
    if (!constraintGroups_.empty()) body << "  double dZ[" << d << "]; /* update of the explanatory outputs */\n";
    body << "  double dZdX[" << p * d << "]; /* predicted explanatory outputs (x-major ordered) */\n"
         << "  " << CCodeTemplates::optionsRecordType << " innerOptions;\n";
    if (constraints_.leftSide.rows > 0) {
      body << "  int activeConstraintsNumber;\n";
      for (std::size_t k = 0; k < constraintGroups_.size(); ++k) {
        const Constraints& g = constraintGroups_[k];
        writer.declareConstant(numbered("threshold%1%", k), g.convergenceThresholds, 0, nullptr);
        body << activeFlags(numbered("active%1%", k), g.leftSide.rows);
      }
    }
    body << "\n";
    // bounds is part of the loop condition, so an empty bounds matrix is never indexed. If every
    // bound is infinite no clipping routine is written, clipName stays empty, and the later steps
    // test that name to leave the call out.
    bool finiteBound = false;
    for (int64_t r = 0; bounds && r < 2; ++r)
      for (int64_t j = 0; j < d; ++j) finiteBound = finiteBound || std::isfinite(explanatoryBounds_(r, j));
    std::string clipName;
    if (finiteBound)
      clipName = writer.writeNestedFunction("clipOutputs",
                                            [this](HRFWriter& w) { return exportClipExplanatoryVariablesC99(w); });
    if (dynamic_cast<const SomeFunctionWithErrorPrediction*>(this)) {
      std::string aeName = "partialLinearDesignAE";
      if (std::unique_ptr<HRFWriter> nested = writer.createNestedWriter(writer, aeName))
        aeName = exportAccuracyEvaluationC99(*nested, innerName, clipName);
      // The accuracy request is answered first and returns at once, so the values and the
      // correction loop are not computed for it. F and gradF then receive the error estimate and
      // its gradient.
      body << "  if (" << CCodeTemplates::optionsFlagCondition() << ") {\n"
           << "    " << aeName << "(X, incX, F, incF, gradF, ldGradF, options);\n"
           << "    return;\n"
           << "  }\n\n";
    } else if (writer.mode != writer.nestedWriterMode()) {
      body << writer.noAccuracyEstimateStub(p, n) << "\n";
    }
    body << "  /* Evaluate inner model */\n"
         << CCodeTemplates::OptionsFieldExpression("  ", "innerOptions.", "options").set(0, "0").set(1, "0").str()
         << "  " << innerName << "(X, incX, Z, 1, (gradF ? dZdX : 0), " << d << ", &innerOptions);\n";
    if (!clipName.empty()) body << "  " << clipName << "(Z, (gradF ? dZdX : 0));\n\n";
    // Groups are corrected in order, and each starts from the Z and dZdX left by the one before,
    // so changing their order can change the result.
    for (std::size_t k = 0; k < constraintGroups_.size(); ++k) {
      const Constraints& g = constraintGroups_[k];
      const SparseMatrix& A = g.leftSide;
      const SparseMatrix& U = g.update;
      const int64_t m = A.rows;
      const std::string N = residualNorm(m), active = numbered("active%1%", k), threshold = numbered("threshold%1%", k);
      collectActiveConstraintsC99(body, "  ", active, g);
      // Both loops use the variable i but are never nested in each other, so one declaration
      // serves them.
      CLoop Lm = automatic("i", m), Ld = automatic("i", d);
      // The residual b - a·Z of constraint j, or 0 when it is off. That zero keeps a disabled
      // constraint, whose Z may be NaN, out of the norm, the convergence count and the update
      // sums. The same text serves the first evaluation and the one after clipping.
      const auto R = [&](int64_t j) {
        return active + "[" + std::to_string(j) + "] ? (" + E(A.readRow(j), "Z", 0, g.rightSide[j], -1.0) + ") : 0.;\n";
      };
      // The update is the transposed matrix times the residuals, dZ[c] = Σ U(j, c)·resid[j], so
      // each written line needs a column of U.
      std::vector<SparseVector> columns;
      for (int64_t c = 0; c < d; ++c) columns.push_back(U.readColumn(c));
      // The sum of the flags is the number of active constraints. It is assigned inside the
      // condition, which skips the whole block when it is zero and later sets the iteration limit.
      body << "\n  if ((activeConstraintsNumber = " << active << "[0]";
      for (int64_t j = 1; j < m; ++j) body << "+" << active << "[" << j << "]";
      body << ")) {\n"
           << "    double resid[" << m << "]; /* work buffer for the constraints residuals */\n"
           << "    double resid_copy[" << m << "]; /* work buffer for the constraints residuals */\n"
           << "    double gradwrk[" << m << "]; /* work buffer for the gradient update */\n"
           << "    double priorResidNorm = 0.; /* L2-norm of the residuals before update */\n";
      if (!Lm.unwound() || !Ld.unwound()) body << "    int i;\n";
      body << "    int iter, n_iter;\n    \n    /* initialize residuals */\n";
      for (int64_t j = 0; j < m; ++j) body << "    resid[" << j << "] = " << R(j);
      // The stored norm is already multiplied by the penalty, so a step is accepted against this
      // scaled norm and not against the plain one. The same scaling must be applied wherever
      // priorResidNorm is set again.
      body << "    priorResidNorm = " << CCodeTemplates::formatDouble(cld::kPriorNormPenalty) << " * " << N
           << "; /* penalize initial residuals norm2 to avoid tiny updates */\n"
           << "    \n"
           << "    if ((n_iter = " << cld::kIterationsPerConstraint << "*activeConstraintsNumber) < "
           << cld::kLeastIterations << ") {\n"
           << "      n_iter = " << cld::kLeastIterations << ";\n"
           << "    }\n    \n"
           << "    for (iter = 0; iter < n_iter; ++ iter) {\n"
           << "      double posteriorResidNorm; /* L2-norm of the residuals after update */\n"
           << "      double updatesDownscale = 1.;\n"
           << "      int counter = 0;\n\n";
      codegen::overLoop(body, Lm, "      ", "counter += fabs(resid[%1%]) > " + threshold + "[%1%];\n");
      body << "      if (!counter) {\n"
           << "        break; /* converged */\n"
           << "      }\n      \n"
           << "      /* calculate explanatory variables update */\n"
           << "      memset(dZ, 0, sizeof(dZ));\n";
      // Columns without entries get no line and rely on the memset for their zero, so those
      // variables stay as they are. For Z[0] + Z[1] = 1 with Z = (0.2, 0.2) and both update
      // coefficients 0.5, the residual 0.6 gives dZ = (0.3, 0.3).
      for (int64_t c = 0; c < d; ++c)
        if (columns[static_cast<std::size_t>(c)].values.size)
          body << "      dZ[" << c << "] = " << E(columns[static_cast<std::size_t>(c)], "resid", 0, 0.0, 1.0) << ";\n";
      // The residuals before the step are kept because a shortened step has to be measured from
      // them again.
      body << "      memcpy(resid_copy, resid, sizeof(resid));\n";
      // As the constraints are linear, subtracting A·dZ gives the residual at Z + dZ without
      // evaluating it anew; in the example above, 0.6 - 0.6 = 0. Z itself is not changed until the
      // step is accepted.
      for (int64_t j = 0; j < m; ++j)
        body << "      if (" << active << "[" << j << "]) {\n"
             << "        resid[" << j << "] -= " << E(A.readRow(j), "dZ", 0, 0.0, 1.0) << ";\n"
             << "      }\n";
      // The condition is written as a negated <= so that a NaN norm also counts as a failure; the
      // factor then turns NaN too, no attempt passes and the loop ends with Z unchanged. The
      // factor accumulates: with a prior norm of 1 and a posterior of 4 it is 0.25, and if the
      // norm is then 2, the second pass gives 0.25 · 1/2/2 = 0.0625.
      body << "      \n"
           << "      posteriorResidNorm = " << N << ";\n"
           << "      \n"
           << "      /* if we failed to converge then try to fix it */\n"
           << "      if (!(posteriorResidNorm <= priorResidNorm)) {\n"
           << "        for (counter = 1; counter <= " << cld::kDownscalePasses << "; ++ counter) {\n"
           << "          updatesDownscale *= priorResidNorm / posteriorResidNorm / counter;\n"
           << "          memcpy(resid, resid_copy, sizeof(resid));\n";
      // Each attempt starts from the restored residuals and applies the total factor to the
      // unscaled dZ, which is why dZ is not touched inside this loop before success.
      for (int64_t j = 0; j < m; ++j)
        body << "          if (" << active << "[" << j << "]) {\n"
             << "            resid[" << j << "] -= updatesDownscale*(" << E(A.readRow(j), "dZ", 0, 0.0, 1.0) << ");\n"
             << "          }\n";
      body << "          posteriorResidNorm = " << N << ";\n"
           << "          if (posteriorResidNorm <= priorResidNorm) {\n";
      // dZ is scaled once, on acceptance. updatesDownscale keeps its value because the gradient
      // update below needs the same factor.
      codegen::overLoop(body, Ld, "            ", "dZ[%1%] *= updatesDownscale;\n");
      body << "            break;\n"
           << "          }\n"
           << "        }\n\n"
           << "        if (!(posteriorResidNorm <= priorResidNorm)) {\n"
           << "          break; /* convergence failure cannot be fixed */\n"
           << "        }\n"
           << "      }\n"
           << "      \n"
           << "      priorResidNorm = " << CCodeTemplates::formatDouble(cld::kPriorNormPenalty)
           << " * posteriorResidNorm;\n"
           << "      \n"
           << "      /* updates could be too small so we use two-pass logic to check whether variables are really "
              "updated */\n";
      // dZ now holds the new values Z + dZ. Comparing them with Z finds steps lost in rounding: 1
      // + 1e-17 is still 1. If nothing changed, further rounds would only repeat the same step, so
      // the loop stops.
      codegen::overLoop(body, Ld, "      ", "dZ[%1%] += Z[%1%];\n");
      body << "      counter = 0;\n";
      codegen::overLoop(body, Ld, "      ", "counter += (dZ[%1%] != Z[%1%]);\n");
      body << "      if (!counter) {\n"
           << "        break; /* update step is too small */\n"
           << "      }\n"
           << "      memcpy(Z, dZ, sizeof(dZ));\n"
           << "      \n"
           << "      /* optionally update gradient */\n"
           << "      if (gradF) {\n";
      // Differentiates the accepted step Z + s·U'(b - A·Z): b is constant and drops out, leaving
      // dZdX - s·U'(A·dZdX), hence the minus sign. For each input, gradwrk takes A·dZdX over all
      // constraints before any entry of that slice is overwritten.
      for (int64_t x = 0; x < p; ++x) {
        for (int64_t j = 0; j < m; ++j)
          body << "        gradwrk[" << j << "] = " << active << "[" << j << "] ? ("
               << E(A.readRow(j), "dZdX", x * d, 0.0, 1.0) << ") : 0.;\n";
        for (int64_t c = 0; c < d; ++c)
          if (columns[static_cast<std::size_t>(c)].values.size)
            body << "        dZdX[" << c + x * d << "] -= updatesDownscale*("
                 << E(columns[static_cast<std::size_t>(c)], "gradwrk", 0, 0.0, 1.0) << ");\n";
      }
      body << "      }\n";
      // Clipping moves Z away from the point for which the residuals were updated. If the routine
      // reports any clipped value, the residuals and the penalized norm are computed again from Z;
      // otherwise the updated ones still hold and the work is saved.
      if (!clipName.empty()) {
        body << "      \n"
             << "      if (" << clipName << "(Z, (gradF ? dZdX : 0))) {\n"
             << "        /* re-evaluate residuals */\n";
        for (int64_t j = 0; j < m; ++j) body << "        resid[" << j << "] = " << R(j);
        body << "        priorResidNorm = " << CCodeTemplates::formatDouble(cld::kPriorNormPenalty) << " * " << N
             << ";\n"
             << "      }\n";
      }
      body << "    }\n  }\n\n";
    }
    // F and gradF are tested separately, so either may be null.
    body << "  if (F) {\n";
    for (int64_t r = 0; r < n; ++r)
      body << "    F[" << r << "*incF] = " << E(outputMatrix_.readRow(r), "Z", 0, outputOffset_[r], 1.0) << ";\n";
    body << "  }\n\n  if (gradF) {\n"
         << "    " << CCodeTemplates::declareInputGradientStride("incDX", "ldGradF", "options") << "\n"
         << "    " << CCodeTemplates::declareOutputGradientStride("incDF", "ldGradF", "options") << "\n";
    // The output offset is a constant and does not appear in the gradient, so the constant passed
    // here is 0.
    for (int64_t j = 0; j < n; ++j)
      for (int64_t x = 0; x < p; ++x)
        body << "    gradF[" << j << "*incDF+" << x
             << "*incDX] = " << E(outputMatrix_.readRow(j), "dZdX", x * d, 0.0, 1.0) << ";\n";
    body << "  }\n\n";
  } else {
    // Any mode other than Octave and C99 ends here, after the explanatory model has already been
    // passed to its nested writer.
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(body.str());
  return writer.finishFunction();
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
