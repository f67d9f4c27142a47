/*
 * Generates the C# methods that convert between raw and normalized values: the input, the output,
 * AE and the gradients of both. generateLinearTransformMethod picks the kind, has a
 * TransformWriter build the body and defines it through the generator. With v = indices[p], the
 * input side is z[p] = bias[p] + (X[v] - shift[v]) * scale[v] and the output side F[v] = shift[v]
 * + scale[v] * (Y[p] - bias[p]). Small outputs and gradients are written out cell by cell with
 * literals; larger ones become loops over member arrays.
 */
#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/LinearTransforms.h"

#include "tarn/codegen/Loops.h"
#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using linalg::IndexVector;
using linalg::Vector;
using toolbox::exception::ErrMessage;

namespace {

// An empty vector counts as all zero, so an absent shift or bias passes; a NaN entry fails the
// comparison and makes the vector count as non-zero.
bool allZero(const Vector& v) {
  for (int64_t i = 0; i < v.size; ++i)
    if (!(v[i] == 0)) return false;
  return true;
}

std::string num(int64_t v) { return std::to_string(v); }

// Builds the body of one method.
class TransformWriter {
 public:
  TransformWriter(AlienCodeGenerator& g, const ScalingTransform& in, const ScalingTransform& out)
      : g_(g), in_(in), out_(out) {}

  std::string normalizeInput();
  std::string transformOutput();
  std::string transformAE();
  std::string transformGradient(bool ae, const IndexVector& undefinedInputs);

 private:
  std::string lit(double v) const { return g_.formatDouble(v); }
  // Declares the scale (per position) and, for a non-identity map, the index map of a
  // transform as class fields; true when the map was declared.
  bool declareScale(const ScalingTransform& t, const char* scaleName, const char* mapName);
  // A loop over [0, end) writing line(index) per iteration at the loop's indentation.
  void loop(const char* variable, int64_t end, const std::function<std::string(const std::string&)>& line);

  AlienCodeGenerator& g_;
  const ScalingTransform& in_;
  const ScalingTransform& out_;
  // Text is appended and not reset between methods, so a second call on the same writer would
  // return the first body in front of its own.
  model::codegen::CodeStream body_;
};

// -1 at every raw variable that no position maps to, else the position.
std::vector<int64_t> inverseMap(const ScalingTransform& t) {
  // Sized by scale, which has one entry per raw variable, while indices has one per position:
  // indices {2, 0} over three variables give {1, -1, 0}. A repeated index keeps its last position.
  std::vector<int64_t> q(static_cast<std::size_t>(t.scale.size), -1);
  for (int64_t p = 0; p < t.indices.size; ++p) q[static_cast<std::size_t>(t.indices[p])] = p;
  return q;
}

// False has two meanings: an identity transform declares nothing, while identity indices leave out
// just the map. The loops of transformOutput and transformAE name dFdY regardless, so
// generateLinearTransformMethod must turn the identity away first.
bool TransformWriter::declareScale(const ScalingTransform& t, const char* scaleName, const char* mapName) {
  if (t.isIdentity) return false;
  Vector s(t.indices.size);
  // Reorders the scale from raw variables to positions, so the generated loops read it with the
  // plain loop index: indices {2, 0} and scale {5, 6, 7} give {7, 5}.
  for (int64_t p = 0; p < t.indices.size; ++p) s[p] = t.scale[t.indices[p]];
  body_ << g_.declare(scaleName, s, AlienCodeGenerator::Member, "", "");
  if (t.hasIdentityIndices) return false;
  body_ << g_.declare(mapName, t.indices, AlienCodeGenerator::Member, "", "", "");
  return true;
}

void TransformWriter::loop(const char* variable, int64_t end,
                           const std::function<std::string(const std::string&)>& line) {
  CSIncrementalLoop l(variable, 0, end, 1, LoopUnwind::Auto);
  auto scope = openLoop(body_, l, "");
  while (l.nextUnwoundIteration()) body_ << l.indent << line(l.indexExpression());
}

// Emits one element per position, so raw inputs without a position are ignored. Bias 0.5, variable
// 3, shift 2 and scale 4 give (0.5 + (X[3] - 2) * 4), with the numbers formatted by lit.
std::string TransformWriter::normalizeInput() {
  const ScalingTransform& t = in_;
  body_ << "return new double[" << t.indices.size << "] {\n";
  for (int64_t p = 0; p < t.indices.size; ++p) {
    const int64_t v = t.indices[p];
    const bool hasB = t.bias.size > 0 && t.bias[p] != 0;
    const bool hasC = t.shift.size > 0 && t.shift[v] != 0;
    const double k = t.scale[v];
    std::string e;
    if (k == 0) {
      e = lit(hasB ? t.bias[p] : 0.0);
    } else {
      if (hasB) e += "(" + lit(t.bias[p]) + " + ";
      if (hasC) {
        const double c = t.shift[v];
        e += c > 0 ? "(X[" + num(v) + "] - " + lit(c) + ")" : "(X[" + num(v) + "] + " + lit(-c) + ")";
      } else {
        e += "X[" + num(v) + "]";
      }
      if (k != 1) e += " * " + lit(k);
      if (hasB) e += ")";
    }
    body_ << "  " << e << ",\n";
  }
  body_ << "};\n";
  return body_.str();
}

std::string TransformWriter::transformOutput() {
  const ScalingTransform& o = out_;
  if (o.scale.size <= loopUnwindLimit()) {
    const Vector fc = o.shift.size > 0 ? o.shift : Vector(o.scale.size, 0.0);
    const Vector yc = o.bias.size > 0 ? o.bias : Vector(o.indices.size, 0.0);
    const std::vector<int64_t> q = inverseMap(o);
    for (int64_t i = 0; i < o.scale.size; ++i) {
      const int64_t p = q[static_cast<std::size_t>(i)];
      const double k = o.scale[i];
      body_ << "F[" << i << "] = ";
      if (p < 0 || k == 0) {
        body_ << lit(fc[i]);
      } else {
        // A zero shift is left out; otherwise the sign of the scale becomes the operator: shift 1,
        // scale -2 and bias 3 at position 0 give 1 - 2 * (Y[0] - 3).
        body_ << (fc[i] == 0 ? lit(k) : lit(fc[i]) + (k < 0 ? " - " : " + ") + lit(std::fabs(k)));
        const double c = yc[p];
        if (c == 0) {
          body_ << " * Y[" << p << "]";
        } else if (c > 0) {
          body_ << " * (Y[" << p << "] - " << lit(c) << ")";
        } else {
          body_ << " * (Y[" << p << "] + " << lit(-c) << ")";
        }
      }
      body_ << ";\n";
    }
    return body_.str();
  }
  const bool mapped = declareScale(o, "dFdY", "F_map");
  const bool fBias = o.shift.size > 0 && !allZero(o.shift);
  if (fBias) body_ << g_.declare("F_bias", o.shift, AlienCodeGenerator::Member, "", "");
  const bool yBias = o.bias.size > 0 && !allZero(o.bias);
  // With a real map the last loop adds with += and reaches just the mapped outputs, so F must
  // first hold the shift or zero; otherwise its old contents would enter the sum.
  if (!o.hasIdentityIndices) {
    loop("i", o.scale.size,
         [&](const std::string& i) { return fBias ? "F[" + i + "] = F_bias[" + i + "];\n" : "F[" + i + "] = 0.0;\n"; });
    body_ << "\n";
  }
  // The centered model value.
  std::function<std::string(const std::string&)> centered = [](const std::string& i) { return "Y[" + i + "]"; };
  if (yBias) {
    bool equal = true;
    for (int64_t p = 1; p < o.bias.size; ++p) equal = equal && o.bias[p] == o.bias[0];
    // A bias of one entry skips the comparison loop, so equal stays true even for NaN; comparing
    // the value with itself sends a NaN to the Y_bias array.
    if (equal && o.bias[0] == o.bias[0]) {
      const double c = o.bias[0];
      const std::string tail = c >= 0 ? " - " + lit(c) + ")" : " + " + lit(-c) + ")";
      centered = [tail](const std::string& i) { return "(Y[" + i + "]" + tail; };
    } else {
      body_ << g_.declare("Y_bias", o.bias, AlienCodeGenerator::Member, "", "");
      centered = [](const std::string& i) { return "(Y[" + i + "] - Y_bias[" + i + "])"; };
    }
  }
  const std::string head = !o.hasIdentityIndices ? " += " : fBias ? " = F_bias[%1%] + " : " = ";
  loop("i", o.indices.size, [&](const std::string& i) {
    std::string h = head;
    const std::size_t at = h.find("%1%");
    if (at != std::string::npos) h.replace(at, 3, i);
    return (mapped ? "F[F_map[" + i + "]]" : "F[" + i + "]") + h + centered(i) + " * dFdY[" + i + "];\n";
  });
  return body_.str();
}

// AE is just scaled: shift and bias are additive constants and take no part. An output that no
// position maps to gets NaN, where transformOutput gives it a constant.
std::string TransformWriter::transformAE() {
  const ScalingTransform& o = out_;
  if (o.scale.size <= loopUnwindLimit()) {
    const std::vector<int64_t> q = inverseMap(o);
    for (int64_t i = 0; i < o.scale.size; ++i) {
      const int64_t p = q[static_cast<std::size_t>(i)];
      body_ << "AE[" << i << "] = ";
      if (p < 0) {
        body_ << "Double.NaN;\n";
      } else {
        body_ << lit(o.scale[i]) << " * Y[" << p << "];\n";
      }
    }
    return body_.str();
  }
  if (declareScale(o, "dFdY", "F_map")) {
    std::vector<int64_t> sorted;
    for (int64_t p = 0; p < o.indices.size; ++p) sorted.push_back(o.indices[p]);
    std::sort(sorted.begin(), sorted.end());
    for (int64_t i = 0; i < o.scale.size; ++i)
      if (!std::binary_search(sorted.begin(), sorted.end(), i)) body_ << "AE[" << i << "] = Double.NaN;\n";
    body_ << "\n";
    loop("i", o.indices.size,
         [](const std::string& i) { return "AE[F_map[" + i + "]] = Y[" + i + "] * dFdY[" + i + "];\n"; });
  } else {
    loop("i", o.scale.size, [](const std::string& i) { return "AE[" + i + "] = Y[" + i + "] * dFdY[" + i + "];\n"; });
  }
  return body_.str();
}

// Applies the chain rule: output scale times dYdZ times input scale, with a further 0.5 for AE.
// Shift and bias vanish in the derivative. Cells without a position on either side take the
// default D, unless their input is marked undefined.
std::string TransformWriter::transformGradient(bool ae, const IndexVector& undefinedInputs) {
  const std::string G = ae ? "dAEdX" : "dFdX";
  const std::string D = ae ? "Double.NaN" : "0.0";
  const int64_t nIn = in_.scale.size;
  const int64_t nOut = out_.scale.size;
  const int64_t limit = loopUnwindLimit();
  // Loops start above the squared limit: with a limit of 5, a 5 by 5 gradient is still written out
  // and 2 by 13 is not. Undefined inputs force the written-out form, since the loops cannot give
  // single columns a NaN.
  if (nIn * nOut > limit * limit && undefinedInputs.size == 0) {
    body_ << "BLASX.initialize(" << nIn << ", " << G << ", " << D << ");\n\n";
    const bool rowMap = declareScale(out_, "dFdY", "F_map");
    const bool colMap = declareScale(in_, "dZdX", "X_map");
    std::string factors;
    if (ae) factors += " * 0.5";
    if (!out_.isIdentity) factors += " * dFdY[%1%]";
    if (!in_.isIdentity) factors += " * dZdX[%2%]";
    CSIncrementalLoop outer("i", 0, out_.indices.size, 1, LoopUnwind::Auto);
    auto outerScope = openLoop(body_, outer, "");
    while (outer.nextUnwoundIteration()) {
      const std::string i = outer.indexExpression();
      CSIncrementalLoop inner("j", 0, in_.indices.size, 1, LoopUnwind::Auto);
      auto innerScope = openLoop(body_, inner, outer);
      while (inner.nextUnwoundIteration()) {
        const std::string j = inner.indexExpression();
        std::string f = factors;
        for (std::size_t at; (at = f.find("%1%")) != std::string::npos;) f.replace(at, 3, i);
        for (std::size_t at; (at = f.find("%2%")) != std::string::npos;) f.replace(at, 3, j);
        body_ << inner.indent << G << (rowMap ? "[F_map[" + i + "]]" : "[" + i + "]")
              << (colMap ? "[X_map[" + j + "]]" : "[" + j + "]") << " = dYdZ[" << i << "][" << j << "]" << f << ";\n";
      }
    }
    // Must be released before str() is called, because the returned text is taken before local
    // objects are destroyed.
    outerScope.reset();  // the closing brace of the loop over outputs
    return body_.str();
  }
  const std::vector<int64_t> qo = inverseMap(out_);
  const std::vector<int64_t> qi = inverseMap(in_);
  std::vector<bool> marked(static_cast<std::size_t>(nIn), false);
  for (int64_t k = 0; k < undefinedInputs.size; ++k) marked[static_cast<std::size_t>(undefinedInputs[k])] = true;
  const double w = ae ? 0.5 : 1.0;
  for (int64_t i = 0; i < nOut; ++i) {
    // A row left empty stands for all zeros: it later yields a bare array allocation, which C#
    // fills with zeros, and plain 0.0 assignments for an existing row.
    std::vector<std::string> row;
    const int64_t po = qo[static_cast<std::size_t>(i)];
    if (po < 0) {
      if (ae) {
        row.assign(static_cast<std::size_t>(nIn), D);
      } else if (undefinedInputs.size > 0) {
        for (int64_t v = 0; v < nIn; ++v) row.push_back(marked[static_cast<std::size_t>(v)] ? "Double.NaN" : "0.0");
      }
    } else {
      for (int64_t v = 0; v < nIn; ++v) {
        const int64_t pi = qi[static_cast<std::size_t>(v)];
        if (marked[static_cast<std::size_t>(v)]) {
          row.push_back("Double.NaN");
        } else if (pi < 0) {
          row.push_back(D);
        } else {
          // Scales and weight are multiplied now, leaving one literal: weight 0.5, output scale 4
          // and input scale 3 give the factor 6. A zero product writes 0.0 and does not read dYdZ.
          const double c = w * out_.scale[i] * in_.scale[v];
          row.push_back(c == 0 ? std::string("0.0") : lit(c) + " * dYdZ[" + num(po) + "][" + num(pi) + "]");
        }
      }
    }
    // A row the caller left null is allocated with its values; an existing row is overwritten in
    // place, so the caller's array is reused.
    body_ << "if (" << G << "[" << i << "] == null) {\n";
    body_ << "  " << G << "[" << i << "] = new double[" << nIn << "]";
    if (!row.empty()) {
      body_ << " {\n";
      for (const auto& e : row) body_ << "    " << e << ",\n";
      body_ << "  }";
    }
    body_ << ";\n} else {\n";
    for (int64_t v = 0; v < nIn; ++v)
      body_ << "  " << G << "[" << i << "][" << v << "] = " << (row.empty() ? "0.0" : row[static_cast<std::size_t>(v)])
            << ";\n";
    body_ << "}\n";
  }
  return body_.str();
}

}  // namespace

// hasIdentityIndices is cleared here but not set, so it relies on starting out true. Indices {0,
// 2} over three variables differ in size from scale and clear both flags; ordered indices with a
// scale other than 1 lose isIdentity alone.
ScalingTransform::ScalingTransform(const IndexVector& idx, const Vector& sh, const Vector& sc, const Vector& b)
    : indices(idx), bias(b), shift(sh), scale(sc) {
  if (scale.size != indices.size) {
    isIdentity = hasIdentityIndices = false;
    return;
  }
  bool unitScales = true;
  for (int64_t k = 0; k < indices.size; ++k) {
    if (indices[k] != k) {
      isIdentity = hasIdentityIndices = false;
      return;
    }
    unitScales = unitScales && scale[k] == 1;
  }
  isIdentity = unitScales && allZero(shift) && allZero(bias);
}

// Returns false, with name untouched and no method defined, when the transforms concerned are the
// identity. On success name is replaced by the one defineMethod returns, which callers must use.
bool generateLinearTransformMethod(AlienCodeGenerator& g, TransformMethod kind, std::string& name,
                                   const ScalingTransform& input, const ScalingTransform& output,
                                   const IndexVector& undefinedInputs) {
  if (g.language() != AlienCodeGenerator::kCSharp)
    QV_THROW(toolbox::exception::NotImplementedException() << ErrMessage("The model supports export to C# only."));
  const auto arg = [](const char* type, const char* n, const char* description) {
    return AlienCodeGenerator::MethodArgument{type, n, "", description};
  };
  AlienCodeGenerator::MethodArgument result{"void", name, "", ""};
  std::vector<AlienCodeGenerator::MethodArgument> arguments;
  const char* description = nullptr;
  TransformWriter w(g, input, output);
  std::string body;
  switch (kind) {
    case TransformMethod::NormalizeInput:
      if (input.isIdentity) return false;
      result.type = "double[]";
      result.description = "transformed input";
      arguments = {arg("double[]", "X", "input point")};
      description = "normalize input";
      body = w.normalizeInput();
      break;
    case TransformMethod::TransformOutput:
      if (output.isIdentity) return false;
      arguments = {arg("double[]", "Y", "input point"), arg("double[]", "F", "transformed point")};
      description = "transform output";
      body = w.transformOutput();
      break;
    case TransformMethod::TransformAE:
      if (output.isIdentity) return false;
      arguments = {arg("double[]", "Y", "input point"), arg("double[]", "AE", "transformed point")};
      description = "transform AE";
      body = w.transformAE();
      break;
    case TransformMethod::TransformGradient:
      if (input.isIdentity && output.isIdentity) return false;
      arguments = {arg("double[][]", "dYdZ", "gradient of transformed output w.r.t transformed input"),
                   arg("double[][]", "dFdX", "gradient of output w.r.t input")};
      description = "transform gradient";
      body = w.transformGradient(false, undefinedInputs);
      break;
    case TransformMethod::TransformAEGradient:
      // There is no identity shortcut here, because the factor 0.5 applies even when both
      // transforms are the identity.
      arguments = {arg("double[][]", "dYdZ", "gradient of transformed AE w.r.t transformed input"),
                   arg("double[][]", "dAEdX", "gradient of AE w.r.t input")};
      description = "transform AE gradient";
      body = w.transformGradient(true, undefinedInputs);
      break;
    default:
      QV_THROW(toolbox::exception::WrongArgumentException() << ErrMessage("Invalid or unsupported kind of export"));
  }
  name = g.defineMethod(result, arguments, body, description, false);
  return true;
}

// The two-term sum is parenthesized so that it can stand inside a larger product. A count of 0
// goes to BLASX.ddot, as do 3 and more.
std::string dotProduct(int64_t count, const std::string& left, const std::string& right) {
  if (count == 1) return left + "[0] * " + right + "[0]";
  if (count == 2) return "(" + left + "[0] * " + right + "[0] + " + left + "[1] * " + right + "[1])";
  return "BLASX.ddot(" + std::to_string(count) + ", " + left + ", " + right + ")";
}

// Later elements start new lines, indented by the prefix length so that each comma stands under
// the opening brace; this needs a prefix without line breaks. A count of 0 gives empty braces.
std::string arrayInitializer(const std::string& prefix, const std::string& suffix, int64_t count,
                             const std::function<std::string(int64_t)>& element) {
  std::string s = prefix + "{ ";
  const std::string separator = "\n" + std::string(prefix.size(), ' ') + ", ";
  for (int64_t i = 0; i < count; ++i) {
    if (i) s += separator;
    s += element(i);
  }
  return s + " }" + suffix;
}

// Blank lines are indented too, and nothing is added after a final newline. A last line without a
// newline is copied up to the end of the text.
std::string indentText(const std::string& text, int count) {
  if (count <= 0) return text;
  const std::string prefix(static_cast<std::size_t>(count), ' ');
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
    out += prefix;
    out.append(text, start, stop - start);
    start = stop;
  }
  return out;
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
