#pragma once
// The C99 export driver: one module and one top-level writer per export, the model
// writes itself, the top-level routine takes the public name, and the header
// declarations or the complete source go into the project's files (a source longer than
// the size limit is spread over several files).

#include "tarn/codegen/HRFModule.h"
#include "tarn/codegen/MultifileProject.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qv {
namespace k4core {
namespace model {

class HRFWriter;
class SomeFunction;

namespace codegen {

// Frames every file it opens with a header and every file it closes with a footer.
class HeaderFooterMultifileProject : public MultifileProject {
 public:
  HeaderFooterMultifileProject(MultifileProject& inner, std::string header, std::string footer)
      : inner_(inner), header_(std::move(header)), footer_(std::move(footer)) {}
  bool isOpen(const unsigned long long& handle) const override { return inner_.isOpen(handle); }
  unsigned long long open(const std::string& initialText) override;
  void close(const unsigned long long& handle) override;
  SequentialCodeStream& get(const unsigned long long& handle) override { return inner_.get(handle); }

 private:
  MultifileProject& inner_;
  std::string header_;
  std::string footer_;
};

// The includes and the calculation-options record that start every generated C file.
std::string c99Preamble();

// The default largest number of characters of one generated file.
constexpr uint64_t kDefaultSizeLimit = 524288;

// mode 4 writes the header declarations, mode 2 the source. Returns the handle of the file
// that is open at the end (the caller may write more into it and closes it). With
// modelEntry the root is a model routine of the standard arguments, and the public routine
// is an int entry over it: 0 when it computed what was asked, 1 (writing nothing) when
// accuracy estimates were asked of a model whose code has none.
unsigned long long generateC99Code(const std::function<std::string(HRFWriter&)>& writeRoot,
                                   const std::string& moduleName, const std::string& spec, int mode,
                                   MultifileProject& project, const unsigned long long& handle, uint64_t sizeLimit,
                                   bool modelEntry = false);
// The same for a model, with the model entry: its writeHRF writes the root, the module
// name is "k4_" + its hash text + "_".
unsigned long long generateC99FunctionCode(const SomeFunction& model, const std::string& spec, int mode,
                                           MultifileProject& project, const unsigned long long& handle,
                                           uint64_t sizeLimit);
unsigned long long writeC99Header(details::C99Module& module, const std::string& publicName, MultifileProject& project,
                                  unsigned long long handle);
unsigned long long writeC99Source(details::C99Module& module, const std::string& publicName, MultifileProject& project,
                                  unsigned long long handle, uint64_t sizeLimit);

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
