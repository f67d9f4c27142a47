#pragma once
// The process-wide error holder of the evaluation library: layers that answer with integer
// codes (the standard-stream file object above all) register a message and return its
// code; the caller reads the text of the code and releases it. Every module of a process
// built from these sources shares one holder, found through a named shared-memory object
// whose name carries the process id, so a code registered in one module reads in another.
//
// The shared object is created exclusively with mode 0600. A module attaches to an
// existing one only when it belongs to the effective user, has exactly the segment size
// and records this process's own start time; otherwise (or when the object never
// completes) it keeps a holder of its own, so no pointer is ever taken from a segment
// that was not created within this process. Nothing here throws.

#include <cstdint>
#include <string>
#include <utility>

namespace vex {
namespace qx {
namespace qxerrors {

class CErrHolder;

// The fixed texts.
extern const char* const kNoErrorsText;     // code 0
extern const char* const kUnspecifiedText;  // code -1
extern const char* const kUnknownCodeText;  // a code the holder does not know

// The 40-byte shared segment, little-endian, natural alignment.
struct HolderSegment;

// One module's link to the holder: the object's name, its mapping and the open object.
class ErrorHolderLink {
 public:
  // How long an opener waits for a segment under construction: rounds of roundMs.
  struct Wait {
    int rounds;
    int roundMs;
  };

  // Attaches to the holder of the named object or creates it; without shared memory
  // (or with a segment it must not trust) the link keeps a holder of its own.
  explicit ErrorHolderLink(std::string name) : ErrorHolderLink(std::move(name), Wait{100, 100}) {}
  ErrorHolderLink(std::string name, Wait wait);
  ~ErrorHolderLink();
  ErrorHolderLink(const ErrorHolderLink&) = delete;
  ErrorHolderLink& operator=(const ErrorHolderLink&) = delete;

  // The holder, or null when none could be made at all.
  CErrHolder* holder() const { return holder_; }
  // True when the holder lives in the shared segment.
  bool isShared() const { return segment_ != nullptr; }
  const std::string& name() const { return name_; }

  int registerText(const std::string& text);
  const char* text(int code) const;
  bool release(int code);

 private:
  enum class Attachment { Attached, Missing, Refused };
  Attachment attach();
  bool create();
  void detach(bool remove);

  std::string name_;
  Wait wait_;
  int fd_ = -1;
  HolderSegment* segment_ = nullptr;
  CErrHolder* holder_ = nullptr;
  bool ownsPrivate_ = false;
  long processId_ = 0;  // a forked child's copy of the link lets the parent's segment be
};

// The name of this process's shared object (without the leading slash).
std::string holderObjectName();
// The start time of this process as the holder records it.
uint64_t processStartTime();

// The module's link, created on first use (once, also under concurrent first uses).
ErrorHolderLink& errorHolder();

// Formats a message (printf style; a format without "%" is the text itself) and registers
// it; its code, or -1 when there is no holder or registration fails.
int registerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of a code, valid until the code is released; fixed texts for 0, -1 and
// unknown codes.
const char* errorText(int code);
// Forgets a code: true when it was known (and for 0 and -1).
bool releaseError(int code);

}  // namespace qxerrors
}  // namespace qx
}  // namespace vex
