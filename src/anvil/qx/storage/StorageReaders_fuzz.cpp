// Fuzz target for the readers of stored data: chunk walking and validation (nested
// chunks included), typed fields, option-value maps, checked texts and the build-log
// storage. The first byte picks the reader; the rest is the stream. Every input must end
// in a result or one of the library's exceptions, never a crash, hang or huge allocation.

#include "anvil/qx/storage/ChunkReader.h"
#include "anvil/qx/storage/IntermediateLogStorage.h"
#include "anvil/qx/storage/TypedStorage.h"
#include "core/BufferBasedFile.h"
#include "core/IFileUtils.h"
#include "core/PortableComPtr.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace qv::k4core::qx::storage;
using vex::qx::IFile;

void walkChunks(IFile* stream, int depth) {
  ChunkReader reader(stream);
  std::string name;
  for (int k = 0; k < 64 && reader.nextChunk(name); ++k) {
    reader.validate(true, nullptr);
    if (!name.empty() && name[0] == 'n' && depth < 4) walkChunks(reader.body(), depth + 1);
    if (!name.empty() && name[0] == 'f') {
      checkedRead<std::string>(reader.body());
      checkedRead<qv::k4core::linalg::Matrix>(reader.body());
    }
    if (k % 2) reader.skip();
  }
}

void readFields(IFile* stream) {
  for (int k = 0; k < 64; ++k) {
    switch (checkedRead<uint8_t>(stream) % 6) {
      case 0:
        checkedRead<std::string>(stream);
        break;
      case 1:
        checkedRead<qv::k4core::linalg::Matrix>(stream);
        break;
      case 2:
        checkedRead<qv::k4core::linalg::Vector>(stream);
        break;
      case 3:
        checkedRead<qv::k4core::linalg::IndexVector>(stream);
        break;
      case 4: {
        qv::toolbox::options::OptionsMap options;
        checkedReadOptions(stream, options);
        break;
      }
      default: {
        std::string text;
        vex::qx::ifile::load(stream, text);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  vex::qx::PortableComPtr<IFile> stream;
  stream.attach(qv::toolbox::BufferBasedFile::create(bytes.data(), bytes.size(), true));
  try {
    switch (data[0] % 3) {
      case 0:
        walkChunks(stream.get(), 0);
        break;
      case 1:
        readFields(stream.get());
        break;
      default: {
        qv::k4core::qx::IntermediateLogStorage log;
        log.load(stream.get());
        log.text();
      }
    }
  } catch (const std::exception&) {
  }
  return 0;
}
