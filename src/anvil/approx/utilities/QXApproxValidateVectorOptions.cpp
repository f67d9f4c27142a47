// The exported check that the per-output options of an options manager fit the number of
// outputs of the caller's data, with the failure training would give.

#include "anvil/QXApprox.h"
#include "anvil/approx/options/Options.h"
#include "anvil/approx/utilities/UtilityArguments.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "toolbox/exception/Exception.h"
#include "toolbox/text/ClassicFormat.h"

#include <boost/format.hpp>

#include <cstdint>
#include <string>

namespace ex = qv::toolbox::exception;
namespace opt = qv::toolbox::options;
namespace ut = qv::k4core::qxapprox::utilities;
namespace option = qv::k4core::qxapprox::option;

namespace {

// A list of `length` values of the option, whose text is `text`, must be empty or hold one
// value per output.
void checkLength(const opt::OptionBase& o, const std::string& text, std::size_t length, uint64_t outputs) {
  if (length == 0 || length == outputs) return;
  QV_THROW(ex::WrongOptionException() << ex::ErrName(o.name()) << ex::ErrValue(text)
                                      << ex::ErrMessage(
                                             (qv::toolbox::text::classicFormat(
                                                  "Invalid \"%3%\"=\"%4%\" vector option length: %1% (%2% expected)") %
                                              length % outputs % o.name() % text)
                                                 .str()));
}

}  // namespace

QX_API short QXApproxUtilitiesValidateVectorOptions(QXOptionsManagerImpl* manager, uint64_t /*inputs*/,
                                                    uint64_t outputs, QXErrorDescriptionImpl** error) {
  return ut::utilityFrame<short>(error, 0, [&]() -> short {
    if (!manager) ut::throwNullPointer("NULL pointer to the options manager is given");
    const opt::OptionsMap options = manager->snapshot();
    {
      const auto& o = option::OutputTransformation;
      const std::string text = o.effectiveText(options);
      const auto value = o.parse(text);
      if (value.isList()) checkLength(o, text, value.values->size(), outputs);
    }
    {
      const auto& o = option::GPMeanValue;
      const std::string text = o.effectiveText(options);
      checkLength(o, text, o.parse(text).size(), outputs);
    }
    return 1;
  });
}
