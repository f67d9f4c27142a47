#pragma once
// Fixed texts and text templates of generated C99 code: the include and guard blocks,
// the small BLAS and BLAS-like routines generated code calls, vector operations that are
// written out or become routine calls, triangular solves, array definitions and snippets.
// Every function is pure: texts in, a new text out.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {

namespace codegen {

// A field of the calculation-options record that generated functions take: its C name
// and the C text of the value it has when no options are given.
struct CalculationOptionsField {
  std::string name;
  std::string defaultText;
};

// The fields by key: 0 "_gradientMatrixFMajor" (default 1), 1 "_estimateError" (default 0).
const std::map<int, CalculationOptionsField>& calculationOptionsFields();

}  // namespace codegen

// Test of the options field with the given key that holds when no options are given:
// "(0 == options || options->FIELD)". Fails for a key that is not a field.
std::string hrfOptionGuard(int fieldKey);

namespace CCodeTemplates {

extern const char* const includesBlock;
extern const char* const mathBlock;
extern const char* const linkageGuardOpening;
extern const char* const linkageGuardClosing;
extern const char* const externalCblasGuard;
extern const char* const localCblasGuard;
extern const char* const cblasGuardEnd;
extern const char* const cblasDeclarationBlock;
extern const char* const cblasDeclarationBlockEnd;
extern const char* const optionsRecordType;
extern const char* const optionsPointerType;
extern const char* const staticStorageClass;
extern const char* const conditionalStorageClass;

// One small routine that generated code may call; written by the code module.
struct InternalRoutine {
  const char* name;
  const char* cblasPrototype;  // nullptr: none
  const char* localHead;       // nullptr: none
  const char* body;
  std::vector<std::string> pulledInBy;
};
const std::vector<InternalRoutine>& internalRoutineTable();

// A block of type definitions written into a file whose code mentions one of the triggers.
struct TypedefSnippet {
  std::vector<std::string> triggers;
  const char* text;
};
const std::vector<TypedefSnippet>& typedefSnippets();

// The names of the dot (base 0) and scaled-addition (base 4) routines, indexed by
// base + 2 * (Y is float) + (X is float).
extern const char* const blasRoutineNames[8];

// True when the expression can stand unparenthesised in front of a subscript.
bool isSimpleOperand(const std::string& expression);
// Dot product of n elements, written out up to the unwind limit (twice that with a float
// operand), else a call.
std::string dotProduct(int64_t n, const std::string& x, const std::string& xOffset, const std::string& xStride,
                       const std::string& y, const std::string& yOffset, const std::string& yStride, bool xIsFloat,
                       bool yIsFloat);
std::string blasDotCall(const std::string& n, const std::string& x, const std::string& xOffset,
                        const std::string& xStride, const std::string& y, const std::string& yOffset,
                        const std::string& yStride, bool xIsFloat, bool yIsFloat);
// Dot product of n doubles summed as the library sums it: the products one after another,
// or with lanes in four lanes (see laneDot); written out up to the unwind limit, else a
// call of the generated routine.
std::string orderedDotProduct(int64_t n, const std::string& x, const std::string& xOffset, const std::string& xStride,
                              const std::string& y, const std::string& yOffset, const std::string& yStride, bool lanes);
// y += alpha x as a comma expression of at most the unwind limit items, else a call; an
// empty alpha means 1.
std::string scaledAddition(int64_t n, const std::string& alpha, const std::string& x, const std::string& xOffset,
                           const std::string& xStride, const std::string& y, const std::string& yOffset,
                           const std::string& yStride, bool xIsFloat, bool yIsFloat);
std::string scaledAddition(int64_t n, const std::string& alpha, const std::string& x, const std::string& xOffset,
                           int64_t xStride, const std::string& y, const std::string& yOffset, int64_t yStride,
                           bool xIsFloat, bool yIsFloat);
std::string reciprocalScaleCall(int64_t n, const std::string& alpha, const std::string& x, const std::string& xOffset,
                                const std::string& xStride, bool xIsFloat);

// In-place solves with a lower-triangular matrix of non-unit diagonal: a CBLAS call under
// QV_CBLAS, an inline implementation otherwise.
std::string packedTriangularSolve(int64_t n, const std::string& A, const std::string& x, const std::string& incX,
                                  const std::string& indent);
std::string packedTriangularSolveTransposed(int64_t n, const std::string& A, const std::string& x,
                                            const std::string& incX, const std::string& indent);
std::string stridedTriangularSolve(int64_t n, const std::string& A, const std::string& lda, const std::string& x,
                                   const std::string& incX, const std::string& indent);
std::string arrayTriangularSolve(int64_t n, const std::string& A, const std::string& x, const std::string& indent);
std::string arrayTriangularSolveTransposed(int64_t n, const std::string& A, const std::string& x,
                                           const std::string& indent);

// Test that the options ask for accuracy estimates (off when no options are given):
// "(0 != options && options->_estimateError)".
std::string optionsFlagCondition();
// Test of a flag that is on when no options are given: "(0 == options || options->FIELD)".
std::string optionsDefaultOnCondition(const std::string& field);

// Assignments of every options field to a local record, for code that passes options on
// to an inner function: "INDENT PREFIX FIELD = EXPRESSION;\n" per field in key order. Each
// field starts as the source's value, "(SOURCE)? (SOURCE)->FIELD : DEFAULT", or as its
// default when the source text is empty; set replaces the expression of one field.
class OptionsFieldExpression {
 public:
  OptionsFieldExpression(const std::string& indent, const std::string& targetPrefix, const std::string& source);
  OptionsFieldExpression& set(int fieldKey, const std::string& expression);
  // Fails when set stored a key that is not a field.
  std::string str() const;

 private:
  std::string indent_;
  std::string targetPrefix_;
  std::map<int, std::string> expressions_;
};

std::string defineDoubleArray(const std::string& prefix, const std::string& name, int64_t rows, int64_t cols,
                              double value);
// "INDENT double NAME[LENGTH];" and a line end, with " = {FILL, ...}" before the semicolon
// unless fill is NaN.
std::string declareDoubleArray(const std::string& indent, const std::string& name, int64_t length, double fill);
// One line "PREFIX FIELD = VALUE;" per field of the calculation-options record in key
// order: text for the field of the key, the field's default for the others.
std::string assignCalculationOptions(const std::string& prefix, int fieldKey, const std::string& text);
std::string writeErrorPredictionNaNStub(int64_t sizeX, int64_t sizeF, const std::string& indent, const std::string& F,
                                        const std::string& incF, const std::string& dFdX, const std::string& ld,
                                        const std::string& optionsName);
std::string lowerBoundSearch(int64_t n, const std::string& value, const std::string& array, const std::string& result,
                             const std::string& indent);
std::string declareInputGradientStride(const std::string& name, const std::string& ld, const std::string& options);
std::string declareOutputGradientStride(const std::string& name, const std::string& ld, const std::string& options);

}  // namespace CCodeTemplates
}  // namespace model
}  // namespace k4core
}  // namespace qv
