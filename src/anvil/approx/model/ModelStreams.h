#pragma once
// The argument checks of the stored-model readers and writers, shared by the model kinds
// kept in model files.

#include "core/IFile.h"
#include "core/PortableComPtr.h"
#include "tarn/statistics/ValidationResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace qv {
namespace k4core {
namespace qxapprox {

// WrongArgumentException for a null stream or one not opened in binary mode.
void checkInputStream(vex::qx::IFile* stream);
void checkOutputStream(vex::qx::IFile* stream);
// A read-only stream over a caller's stored model, read in place; WrongArgumentException
// for empty or null data.
vex::qx::PortableComPtr<vex::qx::IFile> readOnlyModelStream(const void* data, uint64_t size);
// Writes the number of results whose kind pick accepts (u32), then each of them as its i32
// kind and its stored result list, in the order of the kinds.
void writeValidationEntries(
    vex::qx::IFile* f, const std::map<int32_t, std::shared_ptr<const qv::k4core::model::ValidationResult>>& results,
    const std::function<bool(int32_t)>& pick);

// A chunk that marks a section: its name, the section's bit and the label it is validated by.
using ChunkSection = std::pair<const char*, std::pair<uint32_t, const char*>>;
// The bits of the sections present in the chunks that follow at the stream's position, up
// to the end chunk: a named section counts when its chunk validates (or validate is false);
// the internal validation bit when the validation chunk holds an entry of validationKind.
// The chunks of passed are only validated when validate is true.
uint32_t availableSections(vex::qx::IFile* stream, bool validate, const ChunkSection* sections, size_t sectionCount,
                           const char* validationChunk, int32_t validationKind, uint32_t validationBit,
                           std::initializer_list<const char*> passed, const char* endChunk);

// Refuses stored data that end before their end chunk when the load wants the whole model
// or a requested section may have been lost. order holds the known chunks in the writer's
// order; sectionLast pairs a section's bit with the last chunk that may hold it; reached is
// the latest place in order of a chunk read whole (-1 for none).
using SectionChunk = std::pair<uint32_t, const char*>;
void refuseCutData(uint32_t requested, bool whole, int reached, const char* const* order, size_t orderCount,
                   const SectionChunk* sectionLast, size_t sectionCount);
// The place of name in order, -1 for another name.
int chunkPlace(const std::string& name, const char* const* order, size_t orderCount);

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
