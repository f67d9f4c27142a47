/*
 * Keeps generated files in memory and hands out streams that append to them. Opening a file adds a
 * File record and a Stream under the same handle; get returns that stream while the file is open,
 * and closing only clears a flag. Text, name and size live in the File records, so what a stream
 * writes is visible through files() at once.
 */
#include "tarn/codegen/MultifileProject.h"

#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {
namespace model {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

// Refers to its file by index, not by pointer, because opening another file can move the elements
// of files_.
class MemoryMultifileProject::Stream : public SequentialCodeStream {
 public:
  Stream(MemoryMultifileProject& owner, unsigned long long handle) : owner_(owner), index_(handle - 1) {}
  void write(const char* data, std::size_t length) override { owner_.files_[index_].text.append(data, length); }
  uint64_t size() const override { return owner_.files_[index_].text.size(); }
  std::string name() const override { return owner_.files_[index_].name; }
  void setName(const std::string& name) override { owner_.files_[index_].name = name; }

 private:
  MemoryMultifileProject& owner_;
  std::size_t index_;
};

MemoryMultifileProject::MemoryMultifileProject() = default;
MemoryMultifileProject::~MemoryMultifileProject() = default;

bool MemoryMultifileProject::isOpen(const unsigned long long& handle) const {
  // Handles start at 1, so 0 never names an open file.
  return handle >= 1 && handle <= files_.size() && files_[handle - 1].open;
}

unsigned long long MemoryMultifileProject::open(const std::string& initialText) {
  // The file is appended first, so its new count is the handle.
  files_.push_back(File{std::string(), initialText, true});
  const unsigned long long handle = files_.size();
  streams_[handle] = std::make_unique<Stream>(*this, handle);
  return handle;
}

void MemoryMultifileProject::close(const unsigned long long& handle) {
  // Closing an unknown or already closed handle has no effect. Text and stream are kept.
  if (isOpen(handle)) files_[handle - 1].open = false;
}

SequentialCodeStream& MemoryMultifileProject::get(const unsigned long long& handle) {
  if (!isOpen(handle)) QV_THROW(WrongArgumentException() << ErrMessage("Invalid stream encountered."));
  return *streams_[handle];
}

// Unlike get, this also accepts files that have been closed.
const MemoryMultifileProject::File& MemoryMultifileProject::file(unsigned long long handle) const {
  if (handle < 1 || handle > files_.size())
    QV_THROW(WrongArgumentException() << ErrMessage("Invalid stream encountered."));
  return files_[handle - 1];
}

}  // namespace model
}  // namespace k4core
}  // namespace qv
