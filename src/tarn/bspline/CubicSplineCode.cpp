// Source code of cubic B-splines: the regressors at a point (C99, through the support
// routine) or at a row of points (Octave, a sparse matrix), the C# regressors method, and
// the Octave function of a whole model.

#include "tarn/bspline/CubicSplineCalculator.h"
#include "tarn/bspline/CubicSplineRegressors.h"
#include "tarn/codegen/AlienCodeGenerator.h"
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/HRFWriter.h"
#include "toolbox/exception/Exception.h"

#include <iomanip>
#include <sstream>

namespace qv {
namespace k4core {
namespace model {
namespace BSpline {

namespace ex = qv::toolbox::exception;

namespace {

// t(0) four times, t(1) .. t(n - 2), t(n - 1) four times.
linalg::Vector knotData(const CubicSplineRegressors& r) { return r.extendedKnots().clone(); }

// Writes the body for a whole row of points at once. K names the extended knots, whose fourfold
// ends leave length(K) - 7 intervals: 6 knots become 12 entries and 5 intervals. Point x belongs
// to interval i (from 1) when K(i + 3) < x <= K(i + 4). Points in no interval keep 0 in
// point_interval and are dropped before the arithmetic, leaving empty columns in the result; if
// none remain, an empty sparse matrix of the same size is returned.
void writeOctaveRegressors(std::ostream& b, const std::string& K, int64_t m) {
  // B1, B2 and B3 are the B-splines of degree 1, 2 and 3 from the usual recurrence. Halfway
  // between evenly spaced knots they are (1/2, 1/2), (1/8, 3/4, 1/8) and (1/48, 23/48, 23/48,
  // 1/48). No divisor is zero, since each knot span contains the point's own nonempty interval.
  // Interval i feeds regressors i - 3 to i, and imag_idxs removes those outside 1 to m: interval 2
  // with m = 5 keeps 1 and 2. Despite its name, column_idxs becomes the row index of the output,
  // so each point is a column.
  b << "  assert(size(input,1) == 1);\n"
    << "  \n  n_points = size(input, 2);\n"
    << "  \n  % find intervals which contain points from input \n"
    << "  point_interval = zeros(n_points, 1);\n"
    << "  [col, row] = find(  repmat(input', 1, length(" << K << ") - 7) >  repmat(" << K
    << "(4 : end - 4)', n_points, 1) ...\n"
    << "                    & repmat(input', 1, length(" << K << ") - 7) <= repmat(" << K
    << "(5 : end - 3)', n_points, 1) );\n"
    << "  point_interval(reshape(col, prod(size(col)), 1)) = reshape(row, prod(size(row)), 1);\n"
    << "  \n  nonzero_idxs = find(point_interval);\n"
    << "  X = input(:,nonzero_idxs)';\n  point_interval = point_interval(nonzero_idxs); \n"
    << "  \n  if isempty(X)\n"
    << "    output = sparse([], [], [], " << m << ", n_points);\n"
    << "  else\n    factors = cell(3, 1);\n    \n"
    << "    factors{1} = [ 1 ./ (" << K << "(point_interval + 4) - " << K << "(point_interval + 3)) ];\n    \n"
    << "    factors{2} = [ 1 ./ (" << K << "(point_interval + 4) - " << K << "(point_interval + 2)), ...\n"
    << "                   1 ./ (" << K << "(point_interval + 5) - " << K << "(point_interval + 3)) ];\n    \n"
    << "    factors{3} = [ 1 ./ (" << K << "(point_interval + 4) - " << K << "(point_interval + 1)), ...\n"
    << "                   1 ./ (" << K << "(point_interval + 5) - " << K << "(point_interval + 2)), ...\n"
    << "                   1 ./ (" << K << "(point_interval + 6) - " << K << "(point_interval + 3)) ];\n"
    << "    \n    delta = cell(6, 1);\n    \n"
    << "    delta{1} = X - " << K << "(point_interval + 1);\n"
    << "    delta{2} = X - " << K << "(point_interval + 2);\n"
    << "    delta{3} = X - " << K << "(point_interval + 3);\n"
    << "    \n"
    << "    delta{4} = " << K << "(point_interval + 4) - X;\n"
    << "    delta{5} = " << K << "(point_interval + 5) - X;\n"
    << "    delta{6} = " << K << "(point_interval + 6) - X;\n"
    << "    \n    B1 = [delta{4} .* factors{1}(:,1), ...\n          delta{3} .* factors{1}(:,1)];\n"
    << "  \n    B2 = [delta{4} .* factors{2}(:,1) .* B1(:, 1), ...\n"
    << "          delta{2} .* factors{2}(:,1) .* B1(:, 1) + delta{5} .* factors{2}(:,2) .* B1(:, 2), ...\n"
    << "          delta{3} .* factors{2}(:,2) .* B1(:, 2)];\n"
    << "  \n    B3 = [delta{4} .* factors{3}(:,1) .* B2(:, 1), ...\n"
    << "          delta{1} .* factors{3}(:,1) .* B2(:, 1) + delta{5} .* factors{3}(:,2) .* B2(:, 2), ...\n"
    << "          delta{2} .* factors{3}(:,2) .* B2(:, 2) + delta{6} .* factors{3}(:,3) .* B2(:, 3), ...\n"
    << "          delta{3} .* factors{3}(:,3) .* B2(:, 3)];\n"
    << "  \n    row_idxs = repmat(nonzero_idxs, 1, 4);\n"
    << "    column_idxs = repmat(point_interval, 1, 4) + repmat(-3:0, length(nonzero_idxs), 1);\n"
    << "    imag_idxs = (column_idxs(:) < 1) | (column_idxs(:) > " << m << ");\n  \n"
    << "    output = sparse(column_idxs(~imag_idxs), ...\n                    row_idxs(~imag_idxs), ...\n"
    << "                    B3(~imag_idxs)', ...\n                    " << m << ", n_points);\n"
    << "  end\n";
}

}  // namespace

std::string CubicSplineRegressors::writeHRF(HRFWriter& writer) const {
  writer.setFunctionDescription("calculate non-zero coefifcients of cubic splines");
  // The returned name is what the generated body must use for the knots, in both languages.
  const std::string K = writer.declareConstant("knots", knotData(*this), 6, nullptr);
  model::codegen::CodeStream b;
  b << std::scientific << std::setprecision(17);
  using A = HRFWriter::ArgumentType;
  // Mode 1 is the Octave form, which takes many points in one matrix; the C99 form takes a single
  // point and returns only the nonzero terms with their position.
  if (writer.mode == 1) {
    writer.declareFunctionArgument(HRFWriter::Output, "output", A::make(A::MatrixPointer, -1, -1), "");
    writer.declareFunctionArgument(HRFWriter::Input, "input", A::make(A::MatrixPointer, -1, -1), "");
    writeOctaveRegressors(b, K, regressorsCount());
  } else if (writer.isC99()) {
    // The body below spells these argument names literally, so a renamed argument must be changed
    // in both places.
    writer.declareFunctionArgument(HRFWriter::Input, "x", A::make(A::ScalarDouble, -1, -1), "input point");
    writer.declareFunctionArgument(
        HRFWriter::Output, "nonzeroStart", A::make(A::ScalarInt, -1, -1),
        "index of the first non-zero term (only non-zero terms will be written to vector F)");
    writer.declareFunctionArgument(HRFWriter::Output, "nonzeroLength", A::make(A::ScalarInt, -1, -1),
                                   "the number of non-zero terms (actual number of elements written to F)");
    writer.declareFunctionArgument(HRFWriter::Output, "F", A::vector(-1),
                                   "non-zero part of cubic spline terms (max. 4 elements)");
    writer.declareFunctionArgument(HRFWriter::Output, "gradF", A::vector(-1),
                                   "derivative of the vector F with respect to x (dF/dX, max. 4 elements)");
    // The count passed is that of the extended knots, repeats included: 10 knots give 16.
    b << "  aux_bspline(" << K << ", " << extendedKnots().size
      << ", x, nonzeroStart, nonzeroLength, F, incF, gradF, incGradF);\n";
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

std::string CubicSplineRegressors::exportCalculateRegressors(AlienCodeGenerator& generator,
                                                             const std::string& name) const {
  // Tested first, so that an unsupported language fails before anything is declared in the
  // generator.
  if (generator.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(ex::NotImplementedException() << ex::ErrMessage("The model supports export to C# only."));
  // declare returns text that must stay ahead of the call using BSplineKnots, so the rest of the
  // body is appended to it.
  std::string body =
      generator.declare("BSplineKnots", knotData(*this), AlienCodeGenerator::Member, "Cubic spline knots", "");
  // C# requires the out keyword at the call as well as in the signature, so this text and the "out
  // int" arguments below go together.
  body += "BLASX.bspline(BSplineKnots, x, out nonzeroStart, out nonzeroLength, F, dFdX);\n";
  body += "return true; /* intentionally ignore result of the BLASX.bspline call */\n";
  const AlienCodeGenerator::MethodArgument result{"bool", name, "", ""};
  // The order here is the parameter order of the generated method, which callers passing arguments
  // by position depend on.
  const std::vector<AlienCodeGenerator::MethodArgument> arguments = {
      {"double", "x", "", "test point"},
      {"out int", "nonzeroStart", "",
       "index of the first non-zero term (only non-zero terms will be written to vector F)"},
      {"out int", "nonzeroLength", "", "the number of non-zero terms (actual number of elements written to F)"},
      {"double[]", "F", "", "Optional buffer for non-zero regressors"},
      {"double[]", "dFdX", "",
       "Optional buffer for partial derivatives of the non-zero regressors w.r.t input points"}};
  return generator.defineMethod(result, arguments, body, "calculate non-zero coefifcients of cubic splines", false);
}

std::string CubicSplineCalculator::writeHRF(HRFWriter& writer) const {
  writer.declareStandardArguments(1, coefficients_.rows);
  writer.setFunctionDescription("approximation based on cubic splines");
  const std::string A = writer.declareConstant("alpha", coefficients_, 6, nullptr);
  // The base class name is required: a plain writeHRF(w) would find this very method and call
  // itself without end. The returned string is the name under which the body calls the nested
  // function.
  const std::string G = writer.writeNestedFunction("calculateRegressors",
                                                   [this](HRFWriter& w) { return CubicSplineRegressors::writeHRF(w); });
  model::codegen::CodeStream b;
  b << std::scientific << std::setprecision(17);
  if (writer.mode == 1) {
    // alpha is outputs x regressors and the nested result regressors x points, so 2 outputs, 6
    // regressors and 100 points give 2 x 6 times 6 x 100 = 2 x 100. A point outside the knots has
    // an empty column and yields zeros, as in calculate.
    b << "  assert(size(input,1) == 1);\n  output = " << A << " * " << G << "(input, varargin{:});\n";
  } else if (writer.isC99()) {
    // The regressors alone can be written in C99, so the nested function above succeeds and the
    // refusal has to be made here for the whole model.
    QV_THROW(ex::NotImplementedException() << ex::ErrName("cubic splines export to C"));
  } else {
    QV_THROW(ex::NotImplementedException());
  }
  writer.setFunctionBody(b.str());
  return writer.finishFunction();
}

}  // namespace BSpline
}  // namespace model
}  // namespace k4core
}  // namespace qv
