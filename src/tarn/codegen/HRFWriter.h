#pragma once
// The code-writer interface through which every model function writes its evaluation
// routine. A writer assembles exactly one routine; the routines of one export are
// collected by the module the writer belongs to. The target language stays hidden
// behind the interface: models ask indexBase, mode and isC99 where their text differs.

#include "linalg/FNDArray.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter {
 public:
  enum ArgumentDirection : int32_t { Input = 1, Output = 2 };

  struct ArgumentType {
    enum Kind : int32_t {
      MatrixPointer = 1,
      VectorPointer = 2,
      ScalarDouble = 3,
      OptionsPointer = 4,
      ScalarInt = 5,
      FixedArray2D = 6,
      FixedArray1D = 7,
      CustomType = 8,
    };
    std::string customType;
    std::string customSuffix;
    int32_t kind = 0;
    int64_t size1 = -1;
    int64_t size2 = -1;

    static ArgumentType matrix(int64_t rows, int64_t columns) { return make(MatrixPointer, rows, columns); }
    static ArgumentType vector(int64_t length) { return make(VectorPointer, length, -1); }
    static ArgumentType options() { return make(OptionsPointer, -1, -1); }
    static ArgumentType fixedArray(int64_t length) { return make(FixedArray1D, length, -1); }
    static ArgumentType make(int32_t kind, int64_t size1, int64_t size2) {
      ArgumentType t;
      t.kind = kind;
      t.size1 = size1;
      t.size2 = size2;
      return t;
    }
  };

  // Flags of the floating constant declarations.
  static constexpr int kSinglePrecision = 1;
  // The value goes into the module's shared pool; the routine only declares it.
  static constexpr int kPooled = 2;
  // With kPooled: no alias of the requested name; the body uses the returned name.
  static constexpr int kNoAlias = 4;
  // valueKind of the integer declarations: the values are array indices.
  static constexpr int kIndexValues = 1;

  // C99: 2 top-level routine of a source, 3 nested routine, 4 header declarations only.
  // Octave: 1.
  int32_t mode = 0;
  // 0 for the top-level routine; a nested writer carries its parent's depth + 1.
  uint64_t depth = 0;

  virtual ~HRFWriter() = default;

  virtual int indexBase() const = 0;
  virtual std::string functionName() const = 0;
  virtual int nestedWriterMode() const = 0;
  virtual std::string declareConstant(const std::string& name, const linalg::FNDArray& value, int flags,
                                      const char* nanText) = 0;
  virtual std::string declareConstant(const std::string& name, double value, int flags, const char* nanText) = 0;
  virtual std::string declareConstant(const std::string& name, const linalg::IndexMatrix& value, int valueKind,
                                      int flags) = 0;
  virtual std::string declareConstant(const std::string& name, const linalg::IndexVector& value, int valueKind,
                                      int flags) = 0;
  virtual std::string declareConstant(const std::string& name, const linalg::Vector& value, int flags,
                                      const char* nanText) = 0;
  virtual std::string declareConstant(const std::string& name, const linalg::Matrix& value, int flags,
                                      const char* nanText) = 0;
  virtual void setFunctionBody(const std::string& code) = 0;
  virtual std::string finishFunction() = 0;
  virtual void declareFunctionArgument(ArgumentDirection direction, const std::string& name, const ArgumentType& type,
                                       const std::string& description) = 0;
  virtual void updateFunctionArgumentDescription(const std::string& name, const std::string& description) = 0;
  virtual void declareFunctionNativeReturnType(const std::string& type) = 0;
  virtual void setFunctionDescription(const std::string& text) = 0;
  virtual void declareStandardArguments(int64_t sizeX, int64_t sizeF) = 0;
  virtual std::string formatFloat(float value, int flags) const = 0;
  virtual std::string formatDouble(double value, int flags) const = 0;
  virtual std::unique_ptr<HRFWriter> createNestedWriter(const HRFWriter& parent, const std::string& name) = 0;

  // Writes a subroutine through a nested writer and returns its final name; when this
  // writer makes no nested writers (header mode) the requested name is returned.
  std::string writeNestedFunction(const std::string& requestedName,
                                  const std::function<std::string(HRFWriter&)>& generator);
  // True for the C99 modes 2, 3 and 4.
  bool isC99() const { return mode == 2 || mode == 3 || mode == 4; }
  // C99: the branch of a routine without accuracy estimates that answers a request for
  // them (standard arguments: NaN outputs, then return). The export notes that its code
  // lacks estimates, so that its public routine refuses such requests instead of handing
  // out the NaN as values.
  std::string noAccuracyEstimateStub(int64_t sizeX, int64_t sizeF);
  // The same note for a routine that writes such a branch of its own; a writer of a module
  // records it there.
  virtual void markNoAccuracyEstimate() {}
};

}  // namespace model
}  // namespace k4core
}  // namespace qv
