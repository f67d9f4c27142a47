/*
 * Moves the signature text that opens a stored object to or from a stream, and refuses input that
 * would cost too much derived work or nest too deeply. The stream checks test for null first
 * because the binary mode is asked through the pointer.
 */
#include "tarn/model/ObjectHeader.h"

#include "core/IFile.h"
#include "core/IFileUtils.h"
#include "toolbox/exception/Exception.h"

namespace qv {
namespace k4core {

using namespace qv::toolbox::exception;

void beginObjectSave(vex::qx::IFile* stream, const std::string& signature) {
  if (!stream) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to output stream given!"));
  if (!stream->isBinary()) QV_THROW(BinaryModeRequired());
  vex::qx::ifile::save(stream, signature);
}

void beginObjectLoad(vex::qx::IFile* stream) {
  if (!stream) QV_THROW(NullPointerException() << ErrMessage("NULL pointer to the input stream given!"));
  if (!stream->isBinary()) QV_THROW(BinaryModeRequired());
}

namespace model {
namespace details {

void readObjectSignature(vex::qx::IFile* stream, std::string& signature) {
  if (!stream) QV_THROW(NullPointerException());
  if (!stream->isBinary()) QV_THROW(BinaryModeRequired());
  vex::qx::ifile::load(stream, signature);
}

void requireJustifiedWork(double derived, double justified, const std::string& what) {
  // Written as a negated test so that a NaN `derived` is refused too. With `justified` at 2560000
  // (10000 elements at ratio 256), 4000000 still passes under the floor, while 5000000 fails both
  // tests.
  if (!(derived <= kJustifiedWorkFloor || derived <= justified)) QV_THROW(IOStreamReadError() << ErrMessage(what));
}

namespace {
thread_local int nestedLoads = 0;
}  // namespace

NestedLoadGuard::NestedLoadGuard() {
  // Tested before the count rises: a constructor that throws gets no destructor call, so the count
  // must be left as it was.
  if (nestedLoads >= kMaxNestedLoads)
    QV_THROW(IOStreamReadError() << ErrMessage(
                 "Stored objects are nested too deeply: the input stream contains invalid or damaged data."));
  ++nestedLoads;
}

NestedLoadGuard::~NestedLoadGuard() { --nestedLoads; }

}  // namespace details
}  // namespace model
}  // namespace k4core
}  // namespace qv
