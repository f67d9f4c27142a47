#pragma once
// The error object handed to callers of the C interface: a code and a message.

#include <string>

struct QXErrorDescriptionImpl {
  short code = 0;
  std::string message;
};
