#pragma once
// Prefixing of log messages: every line of a message starts with the component's prefix.

#include "anvil/qx/storage/LoggerInterface.h"

#include <memory>
#include <string>

namespace qv {
namespace k4core {
namespace qx {

// "<name> >>> " for a name, the empty text for an empty name.
std::string formatLogPrefix(const std::string& name);

// Calls target->log once with every line of text prefixed; an empty prefix passes the
// text unchanged, an empty text becomes the prefix alone, and a final line feed adds no
// prefixed empty line. Nothing happens without a target.
void logWithPrefix(LoggerInterface* target, const std::string& prefix, int level, const std::string& text);

// Forwards prefixed messages to a logger it does not keep alive; once the target is gone
// messages are dropped.
class PrefixedLogger : public LoggerInterface {
 public:
  PrefixedLogger(std::weak_ptr<LoggerInterface> target, std::string prefix)
      : target_(std::move(target)), prefix_(std::move(prefix)) {}

  void log(int level, const std::string& text) override;

 private:
  std::weak_ptr<LoggerInterface> target_;
  std::string prefix_;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
