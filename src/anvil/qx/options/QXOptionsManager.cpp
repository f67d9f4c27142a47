// Exported functions of the options managers. Argument checks come first, in the order
// manager, name, size; then the manager's operation runs, whose own failures of the
// library's family are recorded by the manager (codes 1 and 2). Any other failure gives
// 0 without a record.

#include "anvil/QXOptionsManager.h"

#include <boost/format.hpp>

#include <cstring>
#include <exception>

#include "anvil/qx/CBoundary.h"
#include "anvil/qx/options/QXJsonUtilities.h"
#include "anvil/qx/options/QXOptionsManagerImpl.h"
#include "toolbox/options/EchoedName.h"
#include "toolbox/text/ClassicFormat.h"

namespace {

const char* const kNullName = "NULL option name given.";
const char* const kNullSize = "NULL option to the 'size' output variable given.";
const char* const kNullArgument = "NULL pointer to the required argument is given.";

// Runs the work; any std::exception gives 0. The manager has recorded what it records.
template <class F>
short managerFrame(F&& work) noexcept {
  // This function is noexcept, so an exception that got past the handlers would end the program
  // instead of reaching the C caller as 0.
  try {
    return work();
  } catch (const std::exception&) {
    return 0;
  } catch (...) {
    return 0;
  }
}

// Records an argument failure; never throws.
short argumentFailure(QXOptionsManagerImpl* manager, int code, const char* text) noexcept {
  // Building the message string can itself fail for lack of memory; the record is then lost, but
  // the caller still gets its 0.
  try {
    manager->recordError(code, text);
  } catch (...) {
  }
  return 0;
}

// Copies a text out; succeeds whether or not the buffer received it.
short copyOut(const std::string& text, char* buffer, size_t* size) {
  qv::k4core::qx::copyOutText(text, buffer, size);
  return 1;
}

// The names, each followed by a zero byte.
std::string zeroSeparated(const std::vector<std::string>& names) {
  // The names "A" and "BC" give the five bytes A, 0, B, C, 0. An empty list gives a single zero
  // byte.
  std::string out;
  for (const std::string& n : names) {
    out += n;
    out += '\0';
  }
  if (names.empty()) out += '\0';
  return out;
}

// The common frame of the functions that copy out one text computed from a name.
template <class F>
short namedTextFunction(QXOptionsManagerImpl* manager, const char* name, char* buffer, size_t* size, F&& text) {
  // Without a manager there is nowhere to record a failure, so this case is a bare 0. The
  // remaining checks run outside the frame because argumentFailure cannot throw.
  if (!manager) return 0;
  if (!name) return argumentFailure(manager, QXOptionsManagerImpl::kNameError, kNullName);
  if (!size) return argumentFailure(manager, QXOptionsManagerImpl::kArgumentError, kNullSize);
  // The name is turned into a string inside the frame, so a failed allocation there also ends as
  // 0.
  return managerFrame([&]() -> short { return copyOut(text(std::string(name)), buffer, size); });
}

}  // namespace

extern "C" {

QX_API QXOptionsManagerImpl* QXOptionsManagerNew(const char* prefix) {
  if (!prefix) return nullptr;
  // Covers both the allocation and the constructor. No manager exists to hold an error text, so
  // null is all the caller learns.
  try {
    return new QXOptionsManagerImpl(prefix);
  } catch (...) {
    return nullptr;
  }
}

QX_API short QXOptionsManagerFree(QXOptionsManagerImpl* manager) {
  if (!manager) return 0;
  // The caller owns the manager from QXOptionsManagerNew until this call and must not use the
  // pointer afterwards.
  delete manager;
  return 1;
}

QX_API short QXOptionsManagerGetLastError(QXOptionsManagerImpl* manager, char* buffer, size_t* size) {
  // Bad arguments are not recorded here, since a record would overwrite the very error being asked
  // for.
  if (!manager || !size) return 0;
  return copyOut(manager->lastErrorMessage(), buffer, size);
}

QX_API short QXOptionsManagerGetLastErrorStatus(QXOptionsManagerImpl* manager, int32_t* code) {
  if (!manager || !code) return 0;
  *code = manager->lastErrorCode();
  return 1;
}

QX_API short QXOptionsManagerGetOption(QXOptionsManagerImpl* manager, const char* name, char* buffer, size_t* size) {
  return namedTextFunction(manager, name, buffer, size, [&](const std::string& n) { return manager->getOption(n); });
}

QX_API short QXOptionsManagerGetValidatedOption(QXOptionsManagerImpl* manager, const char* name, char* buffer,
                                                size_t* size) {
  // Differs from QXOptionsManagerGetOption when a value cannot be read: this call then gives 0 and
  // leaves a record, where the other falls back to a text.
  return namedTextFunction(manager, name, buffer, size,
                           [&](const std::string& n) { return manager->getValidatedOption(n); });
}

QX_API short QXOptionsManagerGetOptionInfo(QXOptionsManagerImpl* manager, const char* name, char* buffer,
                                           size_t* size) {
  // An absolute name without a registered option succeeds with an empty text.
  return namedTextFunction(manager, name, buffer, size,
                           [&](const std::string& n) { return manager->getOptionInfo(n); });
}

QX_API short QXOptionsManagerGetOptionsNames(QXOptionsManagerImpl* manager, size_t* count, char* buffer, size_t* size) {
  if (!manager) return 0;
  if (!size) return argumentFailure(manager, QXOptionsManagerImpl::kArgumentError, kNullSize);
  return managerFrame([&]() -> short {
    const std::vector<std::string> names = manager->getOptionsNames();
    // The count is optional and is written before the text is copied, so a call that merely asks
    // for the size receives it too.
    if (count) *count = names.size();
    return copyOut(zeroSeparated(names), buffer, size);
  });
}

QX_API short QXOptionsManagerGetOptionsValues(QXOptionsManagerImpl* manager, char* buffer, size_t* size) {
  if (!manager) return 0;
  if (!size) return argumentFailure(manager, QXOptionsManagerImpl::kArgumentError, kNullSize);
  return managerFrame([&]() -> short { return copyOut(manager->getOptionsValues(), buffer, size); });
}

QX_API short QXOptionsManagerGetOptionsValuesMap(QXOptionsManagerImpl* manager, size_t* count, char* buffer,
                                                 size_t* size) {
  if (!manager) return 0;
  if (!size) return argumentFailure(manager, QXOptionsManagerImpl::kArgumentError, kNullSize);
  return managerFrame([&]() -> short {
    // Taken once, so the size computed below and the bytes written later describe the same values
    // even if another thread sets an option in between.
    const std::map<std::string, std::string> values = manager->getOptionsValuesMap();
    // Starts at 1 for the zero byte that closes the list; each entry adds its two texts and their
    // two zeros. For A=1 and BC=x that is 1 + 4 + 5 = 10 bytes.
    size_t needed = 1;
    for (const auto& entry : values) needed += entry.first.size() + entry.second.size() + 2;
    // A short buffer counts as success: the needed size is reported, while the count and the
    // buffer stay untouched. A caller can therefore pass size 0 first, allocate, and call again.
    if (*size < needed) {
      *size = needed;
      return 1;
    }
    // Checked after the size, so a size query may pass null for both. Here null gives 0 without a
    // record.
    if (!count || !buffer) return 0;
    *count = values.size();
    char* out = buffer;
    for (const auto& entry : values) {
      // The extra byte copies the terminating zero of the string, which separates the name from
      // its value.
      std::memcpy(out, entry.first.c_str(), entry.first.size() + 1);
      out += entry.first.size() + 1;
      std::memcpy(out, entry.second.c_str(), entry.second.size() + 1);
      out += entry.second.size() + 1;
    }
    *out = '\0';
    return 1;
  });
}

QX_API short QXOptionsManagerRearrangeComponentwiseOptionsValues(QXOptionsManagerImpl* manager, size_t count,
                                                                 const size_t* order, char* buffer, size_t* size) {
  if (!manager) return 0;
  // A null order is accepted when the count is 0; the range is then empty.
  if (!size || (count && !order)) return argumentFailure(manager, QXOptionsManagerImpl::kArgumentError, kNullArgument);
  // Does not use managerFrame, because the rearranging operation leaves no record itself; the
  // exception's text is recorded here as an argument error.
  try {
    const std::vector<std::uint64_t> indices(order, order + count);
    return copyOut(manager->rearrangeComponentwiseOptionsValues(indices), buffer, size);
  } catch (const std::exception& e) {
    const char* what = e.what();
    return argumentFailure(manager, QXOptionsManagerImpl::kArgumentError,
                           what && *what ? what : "Failed to read filtered options list.");
  } catch (...) {
    return 0;
  }
}

QX_API short QXOptionsManagerResetOptions(QXOptionsManagerImpl* manager) {
  if (!manager) return 0;
  // Drops the set values; the last error code and message stay as they were.
  manager->resetOptions();
  return 1;
}

QX_API short QXOptionsManagerSetOption(QXOptionsManagerImpl* manager, const char* name, const char* value) {
  if (!manager) return 0;
  if (!name) return argumentFailure(manager, QXOptionsManagerImpl::kNameError, kNullName);
  return managerFrame([&]() -> short {
    // A null value means removal, after which the option reads as unset. The name is still
    // resolved, so an unknown one fails either way.
    if (value)
      manager->setOption(name, value);
    else
      manager->removeOption(name);
    return 1;
  });
}

QX_API short QXOptionsManagerSetOptionJSON(QXOptionsManagerImpl* manager, const char* name, const char* json) {
  if (!manager) return 0;
  if (!name) return argumentFailure(manager, QXOptionsManagerImpl::kNameError, kNullName);
  return managerFrame([&]() -> short {
    // A null pointer removes the option, unlike the JSON text null, which stores an empty text.
    if (!json) {
      manager->removeOption(name);
      return 1;
    }
    qv::toolbox::options::OptionValue value;
    qv::k4core::qx::JsonParseError error;
    if (!qv::k4core::qx::jsonTextToOptionValue(json, value, error)) {
      const std::string text =
          (qv::toolbox::text::classicFormat("The %1% option value given is not valid JSON string: %2% (%3%)") %
           qv::toolbox::options::echoedName(name) % error.message % error.offset)
              .str();
      // Recorded here because the manager is not called for such a text. The name has not been
      // resolved yet, so with both an unknown name and bad JSON the JSON error is the one
      // reported.
      manager->recordError(QXOptionsManagerImpl::kArgumentError, text);
      return 0;
    }
    // The value holds text for each JSON kind: the JSON number 5 arrives as the text 5, as if
    // given to QXOptionsManagerSetOption.
    manager->setOptionValue(name, value);
    return 1;
  });
}

}  // extern "C"
