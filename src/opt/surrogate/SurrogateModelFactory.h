#pragma once
// The one place where the optimizer's own surrogate models are made.

#include "opt/common/EnumWrapper.h"
#include "opt/common/Logger.h"
#include "opt/surrogate/Preprocessor.h"

#include <array>
#include <memory>

namespace qx::opt {

class OptionsList;
class SurrogateModelInterface;
class SurrogateModelResponseTraits;

class SurrogateModelFactory {
 public:
  enum SurrogateModelTypeEnum : int32_t { HQFT_APPROX_MODEL = 0, QFT_APPROX_MODEL };
  using Type = EnumWrapper<SurrogateModelTypeEnum>;

  // A new model of the type over n inputs and the given outputs, with the preprocessor type
  // given or, in the second form, chosen by the model. A type without a model throws
  // Exception "Invalid type [<name>] of surrogate model".
  static std::shared_ptr<SurrogateModelInterface> create(
      const Type& type, std::shared_ptr<OptionsList> options, int n, int outputs,
      std::shared_ptr<const SurrogateModelResponseTraits> traits,
      const EnumWrapper<Preprocessor::PreprocessorTypeEnum>& preprocessor, LoggerDataPtr loggerData);
  static std::shared_ptr<SurrogateModelInterface> create(const Type& type, std::shared_ptr<OptionsList> options, int n,
                                                         int outputs,
                                                         std::shared_ptr<const SurrogateModelResponseTraits> traits,
                                                         LoggerDataPtr loggerData);
};

template <>
struct EnumNames<SurrogateModelFactory::SurrogateModelTypeEnum> {
  static constexpr const char* shortName = "SurrogateModelType";
  static constexpr std::array<const char*, 2> names = {"HQFT_APPROX_MODEL", "QFT_APPROX_MODEL"};
};

}  // namespace qx::opt
