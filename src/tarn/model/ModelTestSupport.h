#pragma once
// Streams for the tests of the model base: bytes written to and read from memory, and a
// wrapper that counts the stream calls and can pretend to be in text mode.

#include "core/ByteVectorFile.h"
#include "core/IFile.h"
#include "core/ILog.h"
#include "core/PortableComPtr.h"
#include "linalg/Vector.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

using Bytes = std::vector<uint8_t>;

inline vex::qx::PortableComPtr<vex::qx::IFile> writer(Bytes& out) {
  vex::qx::PortableComPtr<vex::qx::IFile> f;
  f.attach(qv::toolbox::ByteVectorWriter::create(out));
  return f;
}

inline vex::qx::PortableComPtr<vex::qx::IFile> reader(const Bytes& in) {
  vex::qx::PortableComPtr<vex::qx::IFile> f;
  f.attach(qv::toolbox::ByteVectorReader::create(in));
  return f;
}

// The bytes a writer puts into a fresh stream.
inline Bytes bytesOf(const std::function<void(vex::qx::IFile*)>& write) {
  Bytes b;
  auto w = writer(b);
  write(w.get());
  return b;
}

inline uint64_t position(vex::qx::IFile* f) {
  uint64_t p = 0;
  f->getPosition(&p);
  return p;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Bytes le(uint64_t v, int n) {
  Bytes b;
  for (int k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  return b;
}

// Passes every call on to another stream and counts the calls that move bytes or the
// position; binary reports what it is told.
class CountingStream : public vex::qx::IFile {
 public:
  explicit CountingStream(vex::qx::IFile* inner, bool binary = true) : inner_(inner), binary_(binary) {}

  int calls = 0;

  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  void clearError() override { inner_->clearError(); }
  int32_t isEof() override { return inner_->isEof(); }
  int32_t error() override { return inner_->error(); }
  int32_t flush() override { return inner_->flush(); }
  int32_t getPosition(uint64_t* p) override { return inner_->getPosition(p); }
  int32_t setPosition(const uint64_t* p) override {
    ++calls;
    return inner_->setPosition(p);
  }
  int32_t read(void* d, int32_t size, int32_t count) override {
    ++calls;
    return inner_->read(d, size, count);
  }
  int32_t write(const void* s, int32_t size, int32_t count) override {
    ++calls;
    return inner_->write(s, size, count);
  }
  int32_t seek(int32_t offset, int32_t origin) override {
    ++calls;
    return inner_->seek(offset, origin);
  }
  int32_t tell() override { return inner_->tell(); }
  int32_t isBinary() override { return binary_ ? 1 : 0; }

 private:
  vex::qx::IFile* inner_;
  bool binary_;
};

// A fresh unit-stride vector of the values, and the values of a vector.
inline linalg::Vector vec(std::initializer_list<double> values) {
  linalg::Vector v(static_cast<int64_t>(values.size()));
  int64_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

inline std::vector<double> values(const linalg::Vector& v) {
  std::vector<double> out;
  for (int64_t i = 0; i < v.size; ++i) out.push_back(v[i]);
  return out;
}

// Keeps the level and text of every line it is given; lives on the stack of the test.
class RecordingLog : public vex::qx::ILog {
 public:
  std::vector<ELogLevel> levels;
  std::vector<std::string> lines;
  int32_t QueryInterface(const vex::qx::PortableGuid&, void** out) override {
    *out = nullptr;
    return -1;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  int32_t minimumLevel() override { return Debug; }
  int32_t levelMask() override { return -1; }
  void flush() override {}
  void log(ELogLevel level, const char* text) override {
    levels.push_back(level);
    lines.push_back(text);
  }
  void log(ELogLevel, const wchar_t*) override {}
  void debug(const wchar_t*) override {}
  void info(const wchar_t*) override {}
  void warn(const wchar_t*) override {}
  void error(const wchar_t*) override {}
};

// A RecordingLog that worker threads may call at once.
class LockedLog : public RecordingLog {
 public:
  void log(ELogLevel level, const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordingLog::log(level, text);
  }
  using RecordingLog::log;
  bool has(const std::string& line) const {
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }

 private:
  std::mutex mutex_;
};

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
