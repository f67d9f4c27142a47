/*
 * Turns a model into C99 text, either a header or one or more source files, written through a
 * MultifileProject. The root writer first fills a C99Module with routines, then the public name is
 * settled on an entry routine or on the root itself, and only after that is file text produced.
 * Source output spreads the routines over files by size, then adds the internal routines they
 * used, then the constant pools. The returned handle belongs to the last file, which is left open
 * for the caller.
 */
#include "tarn/codegen/C99Export.h"

#include "tarn/codegen/CCodeTemplates.h"
#include "tarn/codegen/CCodeWriter.h"
#include "tarn/codegen/ModelHash.h"
#include "tarn/model/SomeFunction.h"

#include <algorithm>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using details::C99Module;

// The header follows initialText, so a new file starts with the caller's text and then the shared
// frame.
unsigned long long HeaderFooterMultifileProject::open(const std::string& initialText) {
  const unsigned long long h = inner_.open(initialText);
  if (!header_.empty()) inner_.get(h).write(header_);
  return h;
}

// The footer must go in before the inner close, while the stream can still be written; a handle
// that is not open gets no footer but is passed on to the inner close all the same.
void HeaderFooterMultifileProject::close(const unsigned long long& handle) {
  if (!footer_.empty() && inner_.isOpen(handle)) inner_.get(handle).write(footer_);
  inner_.close(handle);
}

// The options record has its own guard because both headers and sources start with this text: a
// translation unit that meets it twice still defines the record once.
std::string c99Preamble() {
  return std::string(CCodeTemplates::includesBlock) +
         "#ifndef QVCalculationOptions_DECLARED\n#define QVCalculationOptions_DECLARED\n\n" +
         CCodeTemplates::optionsRecordType +
         " {\n  int _gradientMatrixFMajor; /* (boolean) indicates whether gradient matrix should be stored in a "
         "F-major mode */\n                             /* i.e. partial derivative dF_i/dX_j will be stored in j-th "
         "column of i-th row */\n  int _estimateError; /* (boolean) indicates whether approximation error should be "
         "estimated instead of calculation of function value */\n};\n\n#endif /* QVCalculationOptions_DECLARED */\n\n";
}

namespace {

// The public routine over a model's root routine: it reports what it did, 0 when it
// computed what was asked, 1 when accuracy estimates were asked of a model whose code has
// none, and then it writes nothing. Header declarations read the same in both cases.
std::string writeModelEntry(C99Module& module, const std::string& spec, int mode, const details::CCodeWriter& root,
                            const std::string& rootName) {
  details::CCodeWriter entry(&module, spec, mode, 0);
  // The body below passes X, incX, F and the rest by fixed names, so the parameters copied from
  // the root must carry exactly these names.
  entry.copyArguments(root);
  entry.declareFunctionNativeReturnType("int");
  std::string body;
  if (module.accuracyUnavailable) {
    entry.setFunctionDescription(
        "returns 0, or 1 without writing anything when accuracy estimates are asked: this model has none");
    body = "  if (" + CCodeTemplates::optionsFlagCondition() +
           ") {\n    /* this model has no accuracy estimate */\n    return 1;\n  }\n";
  } else {
    entry.setFunctionDescription("returns 0");
  }
  entry.setFunctionBody(body + "  " + rootName + "(X, incX, F, incF, gradF, ldGradF, options);\n  return 0;\n");
  return entry.finishFunction();
}

}  // namespace

unsigned long long generateC99Code(const std::function<std::string(HRFWriter&)>& writeRoot,
                                   const std::string& moduleName, const std::string& spec, int mode,
                                   MultifileProject& project, const unsigned long long& handle, uint64_t sizeLimit,
                                   bool modelEntry) {
  C99Module module(moduleName);
  // With a model entry the declaration words before the name ("static", a calling
  // convention) belong to the entry alone: the model's root routine may end up in another
  // file than the entry that calls it.
  std::string rootSpec = spec;
  if (modelEntry) {
    // Keeps just the last word of spec, ignoring trailing blanks. For "static foo", end is 9 and
    // begin is 6, so substr(7, 3) gives "foo"; a lone "foo" has no blank before it and is taken
    // from 0. A blank spec gives an empty string.
    const std::size_t end = rootSpec.find_last_not_of(" \t\n\r\f\v");
    const std::size_t begin = end == std::string::npos ? 0 : rootSpec.find_last_of(" \t\n\r\f\v", end);
    rootSpec = end == std::string::npos ? std::string()
                                        : rootSpec.substr(begin == std::string::npos ? 0 : begin + 1,
                                                          end - (begin == std::string::npos ? 0 : begin + 1) + 1);
  }
  details::CCodeWriter writer(&module, rootSpec, mode, 0);
  const std::string publicName = writer.functionName();
  // Recorded before writeRoot runs, so the public name already counts as used while the model's
  // routines are generated.
  module.usedNames.insert(publicName);
  const std::string rootName = writeRoot(writer);
  // From here on the public name is the key in module.routines, which both writers below look up.
  // Without a model entry the root routine itself takes that name.
  module.renameFunction(publicName, modelEntry ? writeModelEntry(module, spec, mode, writer, rootName) : rootName);
  if (mode == 4) return writeC99Header(module, publicName, project, handle);
  return writeC99Source(module, publicName, project, handle, sizeLimit);
}

unsigned long long generateC99FunctionCode(const SomeFunction& model, const std::string& spec, int mode,
                                           MultifileProject& project, const unsigned long long& handle,
                                           uint64_t sizeLimit) {
  // The module name comes from the model's hash, so it depends on the model's content and not on
  // spec or mode.
  const std::vector<unsigned char> image = generateModelHash(model);
  const std::string moduleName = "k4_" + modelHashText(image.data(), image.size()) + "_";
  return generateC99Code([&model](HRFWriter& w) { return model.writeHRF(w); }, moduleName, spec, mode, project, handle,
                         sizeLimit, true);
}

unsigned long long writeC99Header(C99Module& module, const std::string& publicName, MultifileProject& project,
                                  unsigned long long handle) {
  if (project.isOpen(handle)) {
    project.get(handle).write(c99Preamble());
  } else {
    handle = project.open(c99Preamble());
  }
  SequentialCodeStream& s = project.get(handle);
  s.write(std::string(CCodeTemplates::linkageGuardOpening));
  s.write(module.routines[publicName].declaration + ";\n");
  s.write(std::string(CCodeTemplates::linkageGuardClosing));
  return handle;
}

unsigned long long writeC99Source(C99Module& module, const std::string& publicName, MultifileProject& project,
                                  unsigned long long handle, uint64_t sizeLimit) {
  const uint64_t L = sizeLimit == 0 ? kDefaultSizeLimit : sizeLimit;
  unsigned long long current = handle;
  if (!project.isOpen(current)) current = project.open(c99Preamble());
  const unsigned long long first = current;
  // The local routines may be static only while everything stays in the first file.
  bool otherFiles = false;
  std::set<std::size_t> usedInternal;
  std::vector<std::string> batch{publicName};
  // Counts what the file already holds, including text the caller wrote, plus the public routine,
  // which opens the first batch.
  uint64_t running = project.get(current).size() + module.routines[publicName].codeSize;
  auto inBatch = [&](const std::string& n) { return std::find(batch.begin(), batch.end(), n) != batch.end(); };
  while (batch.size() < module.codebase.size()) {
    // The limit is soft, since a batch is flushed only after it has reached L. With L = 1000 and
    // running = 900, a routine of 300 still joins, making 1200, and the next pass starts a new
    // file. The check for an empty batch matters when the preamble alone reaches L: a routine is
    // then still added before the next flush.
    if (running >= L && !batch.empty()) {
      module.writeRoutines(batch, project.get(current), usedInternal, false);
      project.close(current);
      current = project.open(c99Preamble());
      otherFiles = true;
      running = project.get(current).size();
      batch.clear();
    }
    for (const auto& entry : module.codebase) {
      const std::string name = entry.second;
      if (inBatch(name)) continue;
      const uint64_t size = module.routines[name].codeSize;
      // A routine larger than L gets a file to itself; the current file stays open, and running is
      // unchanged because nothing was added to it.
      if (size > L) {
        const unsigned long long own = project.open(c99Preamble());
        module.writeRoutines({name}, project.get(own), usedInternal, false);
        project.close(own);
        otherFiles = true;
        break;
      }
      batch.push_back(name);
      running += size;
      if (running >= L) break;
    }
  }
  // Comparing handles is not enough: an oversized routine leaves current equal to first although
  // its code sits in another file, which otherFiles records.
  const bool singleFile = current == first && !otherFiles;
  module.writeRoutines(batch, project.get(current), usedInternal, singleFile);
  if (!usedInternal.empty()) {
    // The first file takes the internal routines even when it is full; only a later file that has
    // reached L is closed in favour of a new one.
    if (project.get(current).size() >= L && current != first) {
      project.close(current);
      current = project.open(CCodeTemplates::includesBlock);
    }
    SequentialCodeStream& s = project.get(current);
    s.write(std::string(CCodeTemplates::linkageGuardOpening));
    const std::vector<std::size_t> redefined = module.writeInternalRoutines(s, usedInternal, false, singleFile);
    module.writeInternalUndefinitions(s, redefined);
    s.write(std::string(CCodeTemplates::linkageGuardClosing));
  }
  // The current file was opened through project, not framed, so its section title and linkage
  // guard are written by hand. Files that writeConstantPools opens through framed get theirs from
  // the header, and closing through framed adds the matching guard end.
  project.get(current).write(std::string("\n/* Global variables section */\n\n") + CCodeTemplates::linkageGuardOpening);
  HeaderFooterMultifileProject framed(project,
                                      std::string("/* Global variables section */\n\n") + CCodeTemplates::mathBlock +
                                          CCodeTemplates::linkageGuardOpening,
                                      CCodeTemplates::linkageGuardClosing);
  current = module.writeConstantPools(framed, current, L);
  // The last file is still open and has had no footer, so its linkage guard is closed here.
  project.get(current).write(std::string(CCodeTemplates::linkageGuardClosing));
  return current;
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
