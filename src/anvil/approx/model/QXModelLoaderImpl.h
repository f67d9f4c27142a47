#pragma once
// The model loader handle: the status of the last load and the text of the last failure.

#include <cstdint>
#include <string>

struct QXModelLoaderImpl {
  int32_t status = 0;
  std::string lastError;
};
