/*
 * Builds the prefix from a component name and puts it in front of each line before the whole
 * message goes to the target logger in one call.
 */
#include "anvil/qx/callback/PrefixedLogger.h"
#include "toolbox/text/ClassicFormat.h"
#include "toolbox/text/ClassicStream.h"

#include <boost/format.hpp>

#include <sstream>

namespace qv {
namespace k4core {
namespace qx {

std::string formatLogPrefix(const std::string& name) {
  if (name.empty()) return std::string();
  return (qv::toolbox::text::classicFormat("%1% >>> ") % name).str();
}

void logWithPrefix(LoggerInterface* target, const std::string& prefix, int level, const std::string& text) {
  if (!target) return;
  if (prefix.empty()) {
    target->log(level, text);
    return;
  }
  qv::toolbox::text::ClassicStringStream out;
  std::string::size_type b = 0;
  // The loop body runs at least once, so an empty text still yields the prefix. Each piece keeps
  // its line feed: "a\nb" is cut into [0, 2) and [2, 3).
  do {
    out << prefix;
    const std::string::size_type lf = text.find('\n', b);
    const std::string::size_type e = lf == std::string::npos ? text.size() : lf + 1;
    out.write(text.data() + b, static_cast<std::streamsize>(e - b));
    b = e;
  } while (b < text.size());
  target->log(level, out.str());
}

void PrefixedLogger::log(int level, const std::string& text) {
  // The locked pointer keeps the target alive until its log returns.
  if (std::shared_ptr<LoggerInterface> target = target_.lock()) logWithPrefix(target.get(), prefix_, level, text);
}

}  // namespace qx
}  // namespace k4core
}  // namespace qv
