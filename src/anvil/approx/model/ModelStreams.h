#pragma once
// The argument checks of the stored-model readers and writers, shared by the model kinds
// kept in model files.

#include "core/IFile.h"
#include "core/PortableComPtr.h"
#include "tarn/statistics/ValidationResult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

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

}  // namespace qxapprox
}  // namespace k4core
}  // namespace qv
