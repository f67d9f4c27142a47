#include "tarn/model/StreamCopy.h"

#include "toolbox/exception/Exception.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <string>

namespace qv {
namespace k4core {

namespace {

constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

// Makes a bad state of the stream raise while it lives, then restores the old mask.
class BadStateRaises {
 public:
  explicit BadStateRaises(std::ostream& s) : stream_(s), mask_(s.exceptions()) {
    try {
      stream_.exceptions(mask_ | std::ios::badbit);
    } catch (...) {
      // A stream that is bad already raises at once: no destructor will restore the mask.
      restore();
      throw;
    }
  }
  ~BadStateRaises() { restore(); }
  BadStateRaises(const BadStateRaises&) = delete;
  BadStateRaises& operator=(const BadStateRaises&) = delete;

 private:
  void restore() noexcept {
    try {
      stream_.exceptions(mask_);
    } catch (...) {
      // The old mask raises for the stream's present state; the copy's own failure is on
      // its way already.
    }
  }

  std::ostream& stream_;
  std::ios::iostate mask_;
};

}  // namespace

uint64_t copyStreamBytes(uint64_t count, std::istream& input, std::ostream& output, std::vector<char>* buffer) {
  using namespace qv::toolbox::exception;
  if (count == 0) return 0;
  BadStateRaises raises(output);
  std::vector<char> own;
  std::vector<char>& block = buffer ? *buffer : own;
  if (block.empty()) block.assign(kBlockBytes, '\0');
  uint64_t copied = 0;
  while (copied < count) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count - copied, block.size()));
    input.read(block.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(input.gcount()) != n)
      QV_THROW(
          IOStreamReadError() << ErrMessage("Failed to read " + std::to_string(n) + " bytes from the input stream."));
    output.write(block.data(), static_cast<std::streamsize>(n));
    copied += n;
  }
  return count;
}

}  // namespace k4core
}  // namespace qv
