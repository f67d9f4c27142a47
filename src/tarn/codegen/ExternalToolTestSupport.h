#pragma once
// Test helpers for running exported code through outside tools (compilers, interpreters)
// as child processes: a fresh temporary folder, a check that a tool is on the path, a
// command's standard output and writing a file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace qv {
namespace k4core {
namespace model {
namespace testing {

// A new folder under the test framework's temporary folder whose name starts with the
// prefix; empty when none can be made.
inline std::string makeTempDir(const std::string& prefix) {
  std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

inline bool haveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What the command writes to its standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Writes the generated classes (inside namespace Generated) and the program into dir,
// compiles them with mcs, warnings as errors, and returns what the program prints under
// mono; diagnostics receives the compiler's complaints, empty when it compiled.
inline std::string runCSharpProgram(const std::string& dir, const std::string& classes, const std::string& program,
                                    std::string& diagnostics) {
  writeFile(dir + "/model.cs", "using System;\n\nnamespace Generated {\n" + classes + "}\n");
  writeFile(dir + "/main.cs", program);
  diagnostics =
      run("cd " + dir + " && mcs -warnaserror+ -out:main.exe main.cs model.cs 2>&1 | grep -v '^Compilation succeeded'");
  return diagnostics.empty() ? run("cd " + dir + " && mono main.exe") : std::string();
}

}  // namespace testing
}  // namespace model
}  // namespace k4core
}  // namespace qv
