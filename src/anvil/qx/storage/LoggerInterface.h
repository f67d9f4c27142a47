#pragma once
// A sink for leveled log messages. Levels are QXLogLevel values: Debug 0, Info 1,
// Warn 2, Error 3, Fatal 4.

#include <string>

namespace qv {
namespace k4core {
namespace qx {

class LoggerInterface {
 public:
  virtual void log(int level, const std::string& text) = 0;
  virtual ~LoggerInterface() = default;
};

}  // namespace qx
}  // namespace k4core
}  // namespace qv
