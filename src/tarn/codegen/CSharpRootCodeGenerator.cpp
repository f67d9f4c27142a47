/*
 * Turns a model into C# source spread over one or more files: a static class for the model, one
 * for each nested model, and at the end a support class with the numeric routines in use. The
 * model fills the root and its nested generators first, and only then is text written. One store
 * maps model keys and method keys to the names already given, so equal parts are made once.
 * Offered method bodies also collect the required routines, which is why the support class comes
 * last. The handle of the current file passes from step to step, as each may move on to a new
 * file.
 */
#include "tarn/codegen/CSharpCodeGenerator.h"
#include "tarn/codegen/Literals.h"
#include "tarn/codegen/MultifileProject.h"
#include "tarn/codegen/StandardMethods.h"
#include "tarn/model/FunctionInterfaces.h"
#include "toolbox/exception/Exception.h"

#include <zlib.h>

#include <new>

namespace qv {
namespace k4core {
namespace model {
namespace codegen {

using toolbox::exception::ErrMessage;
using toolbox::exception::WrongArgumentException;

// The three routines listed are written to every output, whether or not a body names them.
CSharpRootCodeGenerator::CSharpRootCodeGenerator(const std::string& className, bool hasErrorPrediction)
    : CSharpCodeGenerator(className, this),
      hasErrorPrediction_(hasErrorPrediction),
      requiredRoutines_{"BLASX.fill", "BLASX.initialize", "BLASX.transpose"} {
  // Reserving the name here keeps nested classes from taking it: a request for "Model" gets
  // "Model0001".
  uniqueName(*this, "Model");
}

CSharpRootCodeGenerator::~CSharpRootCodeGenerator() = default;

// The feature number is ignored, so every number gets the same answer.
bool CSharpRootCodeGenerator::isFeatureEnabled(int) const { return hasErrorPrediction_; }

// A null result means that a class for this key exists and className now holds its name, so there
// is nothing to fill. Otherwise the caller fills the returned generator, which stays owned by
// nested_.
AlienCodeGenerator* CSharpRootCodeGenerator::createSubgenerator(std::string& className,
                                                                const std::vector<char>& modelKey) {
  if (!modelKey.empty()) {
    if (const std::string* found = codeStore_.find(modelKey)) {
      className = *found;
      return nullptr;
    }
  }
  className = uniqueName(*this, className);
  nested_.push_back(std::make_shared<CSharpCodeGenerator>(className, this));
  // The name is recorded before the caller fills the class, so the same key met during the filling
  // already finds it.
  codeStore_.record(modelKey, className);
  return nested_.back().get();
}

// Returns the name of an equal method already written, or an empty string after the producer has
// written this one.
std::string CSharpRootCodeGenerator::offerMethod(const MethodArgument& r, const std::vector<MethodArgument>& arguments,
                                                 const std::string& body,
                                                 const std::function<std::string(bool)>& producer) {
  // The key leaves out the method name but holds the argument names, because the body refers to
  // them. Two arguments give, for example, "void (double[] X ,out double[] Y ,)".
  std::string head = r.type + " " + r.extra + "(";
  for (const auto& a : arguments) head += a.type + " " + a.name + " " + a.extra + ",";
  head += ")";
  std::vector<char> key(head.begin(), head.end());
  if (key.size() + body.size() <= 1024) {
    key.insert(key.end(), body.begin(), body.end());
  } else {
    // The bound is the largest size the packed body can have, so the buffer is never too small.
    // The length goes in as the capacity and comes back as the bytes used.
    uLongf length = compressBound(static_cast<uLong>(body.size()));
    std::vector<char> packed(length);
    const int rc = compress(reinterpret_cast<Bytef*>(packed.data()), &length,
                            reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()));
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) {
      // A body that cannot be packed is kept as it is.
      key.insert(key.end(), body.begin(), body.end());
    } else {
      key.insert(key.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(length));
    }
  }
  // A hit can skip the scan below, since the first offer of the same body has already added its
  // routines.
  if (const std::string* found = codeStore_.find(key)) return *found;
  codeStore_.record(key, producer(true));
  // The needs of a row are added but not followed further, so a row has to list its indirect needs
  // too.
  for (const auto& row : blasxCatalogue()) {
    if (!containsIdentifier(row.name, body)) continue;
    requiredRoutines_.insert(row.name);
    requiredRoutines_.insert(row.needs.begin(), row.needs.end());
  }
  return std::string();
}

namespace {

// The files of one class: the current main section, the current data section, and the
// counts of what each section holds. Walking without a project counts the sections.
struct ClassSections {
  ClassSections(MultifileProject* p, unsigned long long l) : project(p), limit(l) {}
  MultifileProject* project;  // null: count only
  unsigned long long limit;
  std::string mainHeader;
  std::string dataHeader;
  unsigned long long mainFile = 0;
  unsigned long long dataFile = 0;
  bool dataOpen = false;
  // Characters written to the current main section, without its header; D is the same for the data
  // section.
  uint64_t S = 0;
  uint64_t D = 0;
  // Main sections opened after the first one, whereas dataSections counts the first as well.
  int newMain = 0;
  int dataSections = 0;

  void write(unsigned long long h, const std::string& text) {
    if (project) project->get(h).write(text);
  }
  void closeSection(unsigned long long h) {
    write(h, std::string("  }\n") + submodelsRegionClosing);
    if (project) project->close(h);
  }
  unsigned long long openSection(const std::string& header) {
    if (!project) return 0;
    const unsigned long long h = project->open(std::string());
    write(h, std::string(submodelsRegionOpening) + header);
    return h;
  }
  void newMainSection() {
    closeSection(mainFile);
    mainFile = openSection(mainHeader);
    S = 0;
    ++newMain;
  }
  void newDataSection() {
    if (dataOpen) closeSection(dataFile);
    dataFile = openSection(dataHeader);
    dataOpen = true;
    D = 0;
    ++dataSections;
  }
};

// A brace before the first semicolon marks a literal list; a brace in a trailing comment comes
// after the semicolon and does not count.
bool isDataField(const std::string& head, const std::string& initializer, unsigned long long limit) {
  const std::size_t brace = initializer.find('{');
  const std::size_t semicolon = initializer.find(';');
  if (brace == std::string::npos || (semicolon != std::string::npos && semicolon < brace)) return false;
  return head.size() + initializer.size() >= limit;
}

}  // namespace

// Writes one class and returns the handle of its last main section, which is left open for the
// next class.
unsigned long long CSharpRootCodeGenerator::writeClass(CSharpCodeGenerator& g, MultifileProject& project,
                                                       unsigned long long h, unsigned long long limit) {
  if (project.get(h).size() >= limit) {
    project.close(h);
    h = project.open(std::string());
  }
  std::string dataName;
  bool dataNamed = false;
  // Class names are shared by the whole file, so the data class takes its name from the set of the
  // root.
  CSharpCodeGenerator& names = g.root() ? static_cast<CSharpCodeGenerator&>(*g.root()) : g;
  const auto body = [&](ClassSections& c) {
    for (const auto& d : g.delegates()) {
      const std::string line = "    public delegate " + d.second.declaration + ";\n";
      c.write(c.mainFile, line);
      c.S += line.size();
    }
    for (const auto& m : g.members()) {
      // The size is tested before an item is written, so a section may pass the limit by one item
      // but no item is split.
      if (c.S >= limit) c.newMainSection();
      const std::string head = fieldPrefix + m.type + " " + m.name;
      if (isDataField(head, m.initializer, limit)) {
        if (!dataNamed) {
          dataName = uniqueName(names, g.className() + "_DATA");
          dataNamed = true;
        }
        if (!c.dataOpen || c.D >= limit) c.newDataSection();
        // The alias keeps the field reachable under its usual class, so generated methods need not
        // know that the literal was moved.
        const std::string alias = head + " = " + dataName + "." + m.name + ";\n";
        c.write(c.mainFile, alias);
        c.write(c.dataFile, head + m.initializer);
        c.D += head.size() + m.initializer.size();
        c.S += alias.size();
      } else {
        c.write(c.mainFile, head + m.initializer);
        c.S += head.size() + m.initializer.size();
      }
    }
    for (const auto& method : g.methods()) {
      if (c.S >= limit) c.newMainSection();
      c.write(c.mainFile, "\n" + method);
      c.S += method.size() + 1;
    }
  };

  // The first pass writes nothing and only counts the sections, because "partial" must stand in
  // the first header already. It also settles the data class name, which the second pass reuses.
  ClassSections count{nullptr, limit};
  body(count);

  ClassSections c{&project, limit};
  c.mainHeader =
      std::string("  internal static ") + (count.newMain > 0 ? "partial " : "") + "class " + g.className() + " {\n";
  c.dataHeader =
      std::string("  internal static ") + (count.dataSections > 1 ? "partial " : "") + "class " + dataName + " {\n";
  c.mainFile = h;
  if (!g.description().empty()) c.write(h, commentBlock(g.description(), 2, -1) + "\n");
  c.write(h, submodelsRegionOpening + c.mainHeader);
  body(c);
  // Only the class and the region end here. The file stays open, unlike in closeSection.
  c.write(c.mainFile, std::string("  }\n") + submodelsRegionClosing);
  if (c.dataOpen) c.closeSection(c.dataFile);
  return c.mainFile;
}

// The loop runs over the catalogue and not over the set, so the routines keep the order of the
// table.
void CSharpRootCodeGenerator::writeSupportClass(MultifileProject& project, unsigned long long h) const {
  std::string text = supportClassOpening;
  for (const auto& row : blasxCatalogue())
    if (requiredRoutines_.count(row.name)) text += row.code;
  text += supportClassClosing;
  project.get(h).write(text);
}

// A handle that is not open gets a new file, and a limit of 0 means 0x80000, that is 524288
// characters. The last file is returned still open.
unsigned long long CSharpRootCodeGenerator::generate(const SomeFunction& model, const std::string& className,
                                                     MultifileProject& project, const unsigned long long& handle,
                                                     unsigned long long sizeLimit) {
  const auto* alienable = dynamic_cast<const AlienableFunction*>(&model);
  if (!alienable) QV_THROW(WrongArgumentException() << ErrMessage("The model given does not support export to C#"));
  CSharpRootCodeGenerator root(className, dynamic_cast<const SomeFunctionWithErrorPrediction*>(&model) != nullptr);
  alienable->exportModel(root);
  // A model without error prediction still gets this method, with a body that returns false.
  if (!root.hasErrorPrediction_) generateStandardMethod(StandardMethod::CalcAEAlways, root, "return false;\n");
  unsigned long long h = handle;
  if (!project.isOpen(h)) h = project.open(std::string());
  const unsigned long long limit = sizeLimit ? sizeLimit : 0x80000ull;
  h = root.writeClass(root, project, h, limit);
  for (const auto& g : root.nested_) {
    project.get(h).write("\n");
    h = root.writeClass(*g, project, h, limit);
  }
  root.writeSupportClass(project, h);
  return h;
}

}  // namespace codegen
}  // namespace model
}  // namespace k4core
}  // namespace qv
