/*
 * Writes the C source of a DLL that Excel can call, with the matching VBA wrapper module in a
 * comment at its head. generate_excel_dll checks the name, then joins text pieces built by the
 * other functions, which return strings and keep no state. In the generated code a call runs from
 * the VBA function to an exported entry point, which reads the VARIANT input into a double vector,
 * turns labels into codes, evaluates the model through a small cache for single elements or
 * directly for whole arrays, and writes numbers, labels or an Excel error to the result.
 */
#include "anvil/approx/export/ExportGenerators.h"

#include "tarn/codegen/CodeStream.h"
#include "tarn/codegen/Literals.h"
#include "toolbox/exception/Exception.h"

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace k4core {
namespace qx {

namespace {

// The match is on the whole word without regard to case, so Date and DATE are refused while Date1
// passes. A new word may be added in any spelling and at any position.
const char* const kReservedWords[] = {"As",
                                      "Binary",
                                      "ByRef",
                                      "ByVal",
                                      "Date",
                                      "Else",
                                      "Empty",
                                      "Error",
                                      "False",
                                      "For",
                                      "Friend",
                                      "Get",
                                      "Input",
                                      "Is",
                                      "Len",
                                      "Let",
                                      "Lock",
                                      "Me",
                                      "Mid",
                                      "New",
                                      "Next",
                                      "Nothing",
                                      "Null",
                                      "On",
                                      "Option",
                                      "Optional",
                                      "ParamArray",
                                      "Print",
                                      "Private",
                                      "Property",
                                      "PtrSafe",
                                      "Public",
                                      "Resume",
                                      "Seek",
                                      "Set",
                                      "Static",
                                      "Step",
                                      "String",
                                      "Then",
                                      "Time",
                                      "To",
                                      "True",
                                      "WithEvents",
                                      "Abs",
                                      "Array",
                                      "Asc",
                                      "Atn",
                                      "CallByName",
                                      "Choose",
                                      "Chr",
                                      "Command",
                                      "Cos",
                                      "CreateObject",
                                      "CurDir",
                                      "CVErr",
                                      "DateAdd",
                                      "DateDiff",
                                      "DatePart",
                                      "DateSerial",
                                      "DateValue",
                                      "Day",
                                      "DDB",
                                      "Exp",
                                      "Fix",
                                      "Int",
                                      "Log",
                                      "Rnd",
                                      "Sgn",
                                      "Sin",
                                      "Sqr",
                                      "Tan",
                                      "Dir",
                                      "DoEvents",
                                      "Environ",
                                      "EOF",
                                      "FileAttr",
                                      "FileDateTime",
                                      "FileLen",
                                      "Filter",
                                      "Format",
                                      "FormatCurrency",
                                      "FormatDateTime",
                                      "FormatNumber",
                                      "FormatPercent",
                                      "FreeFile",
                                      "FV",
                                      "GetAllSettings",
                                      "GetAttr",
                                      "GetObject",
                                      "GetSetting",
                                      "Hex",
                                      "Hour",
                                      "IIf",
                                      "IMEStatus",
                                      "InputBox",
                                      "InStr",
                                      "InStrRev",
                                      "IPmt",
                                      "IRR",
                                      "IsArray",
                                      "IsDate",
                                      "IsEmpty",
                                      "IsError",
                                      "IsMissing",
                                      "IsNull",
                                      "IsNumeric",
                                      "IsObject",
                                      "Join",
                                      "LBound",
                                      "LCase",
                                      "Left",
                                      "Loc",
                                      "LOF",
                                      "LTrim",
                                      "RTrim",
                                      "Trim",
                                      "MacID",
                                      "MacScript",
                                      "Minute",
                                      "MIRR",
                                      "Month",
                                      "MonthName",
                                      "MsgBox",
                                      "Now",
                                      "NPer",
                                      "NPV",
                                      "Oct",
                                      "Partition",
                                      "Pmt",
                                      "PPmt",
                                      "PV",
                                      "QBColor",
                                      "Rate",
                                      "Replace",
                                      "RGB",
                                      "Right",
                                      "Round",
                                      "Second",
                                      "Shell",
                                      "SLN",
                                      "Space",
                                      "Spc",
                                      "Split",
                                      "Str",
                                      "StrComp",
                                      "StrConv",
                                      "StrReverse",
                                      "Switch",
                                      "SYD",
                                      "Tab",
                                      "Timer",
                                      "TimeSerial",
                                      "TimeValue",
                                      "TypeName",
                                      "UBound",
                                      "UCase",
                                      "Val",
                                      "VarType",
                                      "Weekday",
                                      "WeekdayName",
                                      "Year",
                                      "CBool",
                                      "CByte",
                                      "CCur",
                                      "CDate",
                                      "CDec",
                                      "CDbl",
                                      "CInt",
                                      "CLng",
                                      "CLngLng",
                                      "CLngPtr",
                                      "CSng",
                                      "CStr",
                                      "CVar",
                                      "AppActivate",
                                      "Beep",
                                      "Call",
                                      "ChDir",
                                      "ChDrive",
                                      "Close",
                                      "Const",
                                      "Declare",
                                      "DeleteSetting",
                                      "Dim",
                                      "Do",
                                      "Loop",
                                      "End",
                                      "Enum",
                                      "Erase",
                                      "Event",
                                      "Exit",
                                      "FileCopy",
                                      "Each",
                                      "Function",
                                      "Return",
                                      "If",
                                      "Implements",
                                      "Kill",
                                      "Line",
                                      "Load",
                                      "Unlock",
                                      "LSet",
                                      "MkDir",
                                      "Name",
                                      "GoSub",
                                      "GoTo",
                                      "Open",
                                      "Put",
                                      "RaiseEvent",
                                      "ReDim",
                                      "Rem",
                                      "Reset",
                                      "RmDir",
                                      "RSet",
                                      "SaveSetting",
                                      "Select",
                                      "Case",
                                      "SendKeys",
                                      "Stop",
                                      "Sub",
                                      "Type",
                                      "Unload",
                                      "While",
                                      "Wend",
                                      "With",
                                      "Write",
                                      "Deftypes"};

std::string upper(const std::string& s) {
  std::string u = s;
  // toupper is undefined for negative arguments, which a plain char above 127 can be; hence the
  // cast.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

// The checks stop at the first failure, which leaves its reason in message; on success message is
// not touched. The empty test must come first because the first character is read below.
bool validateVisualBasicProcedureName(const std::string& name, std::string& message) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (name.empty()) {
    message = "empty name is given";
    return false;
  }
  if (name.size() > 80) {
    message = "name length (" + std::to_string(name.size()) + ") exceeds 80 characters";
    return false;
  }
  if (!letter(name[0])) {
    message = "name must begin with a letter";
    return false;
  }
  // Digits and underscores are fine after the first character: Model_2 passes, 2Model has already
  // failed above and Model-2 fails here.
  for (char c : name)
    if (!(letter(c) || (c >= '0' && c <= '9') || c == '_')) {
      message = "name should not contain spaces or non-alphanumeric characters";
      return false;
    }
  const std::string u = upper(name);
  for (const char* w : kReservedWords)
    if (u == upper(w)) {
      message = "name should not conflict with the reserved identifiers or keywords";
      return false;
    }
  return true;
}

namespace ExportedFormatGenerators {

namespace {

// The text pieces that differ between the exported functions in the VBA module; the rest of each
// declaration and wrapper is common and written by vbaModule.
struct Entry {
  // Appended to the model name, and also the key by which vbaModule picks the help text and drops
  // the AE functions.
  const char* suffix;
  // These have to agree with the C entry points: a Variant passed by reference arrives as
  // VARIANT*, a ByVal Integer as a 16-bit short.
  const char* vbaParameters;
  const char* sheetParameters;
  // Left open with a trailing comma: vbaModule adds the function's own name as last argument and
  // the closing parenthesis.
  const char* callArguments;
};

// The order here is the order in the module. A suffix that vbaModule does not test for gets the
// help text of Info, its last branch.
const Entry kEntries[] = {
    {"", "(x As Variant, ByVal idx_f As Integer, out As Variant)",
     "(range_x As Range, output_index As Integer) As Variant", "(range_x.Value, output_index, "},
    {"Grad", "(x As Variant, ByVal idx_f As Integer, ByVal idx_x As Integer, out As Variant)",
     "(range_x As Range, output_index As Integer, input_index As Integer) As Variant",
     "(range_x.Value, output_index, input_index, "},
    {"AE", "(x As Variant, ByVal idx_f As Integer, out As Variant)",
     "(range_x As Range, output_index As Integer) As Variant", "(range_x.Value, output_index, "},
    {"GradAE", "(x As Variant, ByVal idx_f As Integer, ByVal idx_x As Integer, out As Variant)",
     "(range_x As Range, output_index As Integer, input_index As Integer) As Variant",
     "(range_x.Value, output_index, input_index, "},
    {"Info", "(info As Variant, out As Variant)", "(info As Variant) As Variant", "(info, "},
};

const char* const kGradientComments =
    "'   input_index - 1-based index of the model input to evaluate gradient with respect to or 0 to get all inputs "
    "for the output_index selected.\n"
    "'   If both input_index and output_index are zero then the full gradient matrix is returned. Gradient matrix "
    "has function-major order,\n"
    "'   i.e. i-th matrix row is related to the i-th model output while j-th matrix column is related to the j-th "
    "model input.\n"
    "'   Use Application.WorksheetFunction.Transpose() function to transpose the array returned.\n";

// Goes over kEntries first for the Declare lines, once for each DLL bitness, then for the public
// functions that call them. For a model named M the DLL function MGrad is declared as MGrad_impl,
// which leaves the plain name MGrad free for the wrapper that formulas call.
std::string vbaModule(const std::string& N, uint64_t n, uint64_t m, bool hasAE, bool exportAE) {
  model::codegen::CodeStream s;
  auto declares = [&](const char* path) {
    for (const Entry& e : kEntries) {
      const std::string S = e.suffix;
      // Without AE export the DLL has no such entry points, so declaring them would give functions
      // that fail when called. The second loop needs the same test.
      if (!exportAE && (S == "AE" || S == "GradAE")) continue;
      s << "  Declare PtrSafe Function " << N << S << "_impl Lib \"" << path << "\" Alias \"" << N << S << "\" "
        << e.vbaParameters << " As Integer\n";
    }
  };
  s << "#If Win64 Then\n";
  declares("<put 64-bit DLL path here>");
  s << "#Else\n";
  declares("<put 32-bit DLL path here>");
  s << "#End If\n\n";
  for (const Entry& e : kEntries) {
    const std::string S = e.suffix;
    if (!exportAE && (S == "AE" || S == "GradAE")) continue;
    if (S.empty()) {
      s << "' Evaluate output_index-th model output\n'   range_x - model input (range object)\n"
        << "'   output_index - 1-based index of the model output to evaluate or 0 to get all outputs as a single "
           "column vector.\n"
        << "'                  Use Application.WorksheetFunction.Transpose() function to transpose the array "
           "returned.\n";
    } else if (S == "Grad") {
      s << "\n' Evaluate gradient of output_index-th model output with respect to input_index-th input variable\n"
        << "'   range_x - model input (range object)\n"
        << "'   output_index - 1-based index of the model output to evaluate gradient or 0 to get all outputs for "
           "the input_index selected.\n"
        << kGradientComments;
    } else if (S == "AE") {
      s << "' Calculate \"accuracy evaluation\" estimate for output_index-th model output\n"
        << "'   range_x - model input (range object)\n"
        << "'   output_index - 1-based index of the model output to evaluate or 0 to get all outputs as single "
           "vector\n"
        << "'                  Use Application.WorksheetFunction.Transpose() function to transpose the array "
           "returned.\n";
    } else if (S == "GradAE") {
      s << "' Calculate gradient of \"accuracy evaluation\" estimate for output_index-th model output\n"
        << "' with respect to input_index-th input variable\n'   range_x - model input (range object)\n"
        << "'   output_index - 1-based index of the model output to evaluate or 0 to get all outputs for the "
           "input_index selected.\n"
        << kGradientComments;
    } else {
      s << "' Read model meta information. The 'info' argument is one of the following strings:\n"
        << "'   \"size_x\" - return length of the model input vector (returns " << n << " for this model)\n"
        << "'   \"size_f\" - return length of the model output vector (returns " << m << " for this model)\n";
      if (exportAE)
        s << "'   \"has_ae\" - indicates whether the model supports accuracy evaluation feature (returns "
          << (hasAE ? "True" : "False") << " for this model)\n";
    }
    // Inside a VBA function its own name is the return variable, so passing it as the last
    // argument lets the DLL write the result into it: Call M_impl(range_x.Value, output_index, M).
    s << "Public Function " << N << S << e.sheetParameters << "\n  Call " << N << S << "_impl" << e.callArguments << N
      << S << ")\nEnd Function\n";
    if (S == "Grad" || S == "AE" || S == "GradAE") s << "\n";
  }
  return s.str();
}

std::string exportLines(const std::string& prefix, const std::string& function, const std::string& parameters) {
  return prefix + "short WINAPI " + function + parameters +
         "\n#if _MSC_VER > 1200\n#pragma comment(linker, \"/EXPORT:\" __FUNCTION__ \"=\" __FUNCDNAME__)\n#else\n"
         "#error Don't panic! It's a warning! Note the " +
         function +
         " function should be exported from DLL using module definition file or somehow else. Please, comment or "
         "remove this line of code once you've done it.\n#endif\n";
}

// The result block: a NaN becomes Excel's #N/A error value.
std::string resultBlock(const std::string& indent, const std::string& T, const std::string& V) {
  // T is the target with its accessor, such as pout-> or an array element and a dot. V is pasted
  // twice, in the test and in the assignment, so it must yield the same number both times.
  return indent + "if (isnan(" + V + ")) {\n" + indent + "  " + T + "vt = VT_ERROR;\n" + indent + "  " + T +
         "ulVal = 2148141050; /* #N/A according to the documentation on accessing DLLs from Excel, section "
         "\"Variant and String Arguments\" */;\n" +
         indent + "} else {\n" + indent + "  " + T + "vt = VT_R8;\n" + indent + "  " + T + "dblVal = " + V + ";\n" +
         indent + "}\n";
}

std::string cNumber(double value) { return model::CCodeTemplates::formatDouble(value); }

// The chain that turns target (a number read from input i) into the code of the numeric
// label with that number, or into the unknown-label code.
std::string numericDecoding(const CategoricalLabels& labels, std::size_t i, const std::string& target,
                            const std::string& indent) {
  // The links are joined by else, so a target that has been rewritten is not tested again. With
  // label 10 for code 1 and label 1 for code 2, an input of 10 becomes 1 and stays there; separate
  // ifs would carry it on to 2.
  model::codegen::CodeStream s;
  s << indent;
  for (const auto& v : numericLabels(labels.inputLabels(i))) {
    s << "if (" << target << " == " << cNumber(v.first) << ") {\n";
    // A label equal to its own code needs no assignment, but its branch has to stay, or the value
    // would fall through to the unknown code.
    if (v.first != v.second) s << indent << "  " << target << " = " << cNumber(v.second) << ";\n";
    s << indent << "} else ";
  }
  s << "{\n" << indent << "  " << target << " = " << cNumber(labels.unknownInputValue(i)) << ";\n" << indent << "}\n";
  return s.str();
}

// The text conversions of labels: a BSTR to UTF-8, the decoding of every labelled input
// and (with output labels) UTF-8 to a BSTR result.
std::string labelRoutines(const std::string& N, const CategoricalLabels& labels) {
  model::codegen::CodeStream s;
  if (labels.hasNonNumericalInputs()) {
    // The copy belongs to the caller, who must release it with LocalFree. The length is one more
    // than SysStringLen, so the terminator is converted too and strcmp works on the result. A null
    // BSTR means the empty string in OLE and yields a single zero byte. WideCharToMultiByte runs
    // twice, first to learn the size.
    s << "static HRESULT _" << N << "ReadMultibyteLabel(BSTR bstrLabel, LPSTR* multibyteLabel) {\n"
      << "  int bstrLabelLength = (int)(1u + SysStringLen(bstrLabel));\n  int bufferLength;\n"
      << "  *multibyteLabel = NULL;\n  if (!bstrLabel) {\n"
      << "    *multibyteLabel = (LPSTR)LocalAlloc(LPTR, 1);\n"
      << "    return *multibyteLabel ? S_OK : HRESULT_FROM_WIN32(GetLastError());\n  }\n"
      << "  bufferLength = WideCharToMultiByte(CP_UTF8, 0/*WC_COMPOSITECHECK*/, bstrLabel, bstrLabelLength, NULL, 0, "
         "NULL, NULL);\n"
      << "  if (bufferLength <= 0) {\n    return HRESULT_FROM_WIN32(GetLastError());\n  }\n"
      << "  *multibyteLabel = (LPSTR)LocalAlloc(LPTR, bufferLength);\n"
      << "  if (!*multibyteLabel) {\n    return HRESULT_FROM_WIN32(GetLastError());\n  }\n"
      << "  if (WideCharToMultiByte(CP_UTF8, 0/*WC_COMPOSITECHECK*/, bstrLabel, bstrLabelLength, *multibyteLabel, "
         "bufferLength, NULL, NULL) <= 0) {\n"
      << "    HRESULT error = HRESULT_FROM_WIN32(GetLastError());\n    LocalFree(*multibyteLabel);\n"
      << "    *multibyteLabel = NULL;\n    return error;\n  }\n  return S_OK;\n}\n\n";
    for (std::size_t i = 0; i < labels.inputCount(); ++i) {
      const LabelMap& map = labels.inputLabels(i);
      if (map.empty()) continue;
      s << "static HRESULT _" << N << "DecodeLabelInput" << i << "(BSTR label, double* value) {\n"
        << "  LPSTR multibyteLabel = NULL;\n  HRESULT error = _" << N << "ReadMultibyteLabel(label, &multibyteLabel);\n"
        << "  if (FAILED(error)) {\n    return error;\n  }\n  ";
      // Text labels are compared first, byte by byte. Labels that read as numbers are left for the
      // numeric test below, where 1, 1.0 and 01 are the same label.
      for (const auto& entry : map) {
        double number;
        if (labelNumber(entry.second, number)) continue;
        s << "if (!strcmp(multibyteLabel, " << toCStringLiteral(entry.second, "")
          << ")) {\n    *value = " << cNumber(entry.first) << ";\n  } else ";
      }
      // The user's locale is tried before the neutral one, so a decimal comma is understood where
      // that is the custom. The parsed number lands in *value, which the nested chain then
      // replaces with the code.
      if (!numericLabels(map).empty())
        s << "if (SUCCEEDED(VarR8FromStr(label, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), 0, value))"
          << " || SUCCEEDED(VarR8FromStr(label, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), 0, value))) {\n"
          << numericDecoding(labels, i, "*value", "    ") << "  } else ";
      // A text that matches nothing is no error: it takes the unknown code and the call succeeds.
      // This block completes the trailing else of the chain above, so it has to follow it
      // directly.
      s << "{\n    *value = " << cNumber(labels.unknownInputValue(i)) << ";\n  }\n"
        << "  LocalFree(multibyteLabel);\n  return S_OK;\n}\n\n";
    }
  }
  if (labels.hasNonNumericalOutputs()) {
    // On success the VARIANT owns the new BSTR; on failure it becomes VT_ERROR with the HRESULT. A
    // length of -1 makes the conversion include the terminator that SysAllocString needs.
    s << "static HRESULT _" << N << "WriteMultibyteLabel(LPCSTR multibyteLabel, VARIANT* pout) {\n"
      << "  OLECHAR* workBuffer;\n  int bufferLength = MultiByteToWideChar(CP_UTF8, 0, multibyteLabel, -1, NULL, 0);\n"
      << "  HRESULT error;\n  if (bufferLength > 0) {\n"
      << "    workBuffer = (OLECHAR*)LocalAlloc(LPTR, sizeof(OLECHAR) * (bufferLength + 1));\n"
      << "    if (workBuffer) {\n"
      << "      if (MultiByteToWideChar(CP_UTF8, 0, multibyteLabel, -1, workBuffer, bufferLength) > 0) {\n"
      << "        pout->vt = VT_BSTR;\n        pout->bstrVal = SysAllocString(workBuffer);\n"
      << "        LocalFree(workBuffer);\n        if (pout->bstrVal) {\n          return S_OK;\n        }\n"
      << "        pout->vt = VT_ERROR;\n        pout->scode = E_OUTOFMEMORY;\n        return E_OUTOFMEMORY;\n"
      << "      }\n      error = HRESULT_FROM_WIN32(GetLastError());\n      LocalFree(workBuffer);\n"
      << "      pout->vt = VT_ERROR;\n      pout->scode = error;\n      return error;\n    }\n  }\n"
      << "  error = HRESULT_FROM_WIN32(GetLastError());\n  pout->vt = VT_ERROR;\n  pout->scode = error;\n"
      << "  return error;\n}\n\n";
  }
  return s.str();
}

// The result of output k at value: its label when the value is one of its codes (compared
// exactly), else the number (#N/A for NaN).
std::string labelledResult(const CategoricalLabels& labels, const std::string& N, std::size_t k,
                           const std::string& indent, const std::string& T, const std::string& pout,
                           const std::string& V) {
  // T and pout name the same VARIANT in two forms, for example pout-> and pout: the number branch
  // needs the member prefix, the label writer the pointer. With codes 0 and 1 labelled no and yes,
  // a value of 1 gives yes and 0.5 gives the number 0.5.
  model::codegen::CodeStream s;
  s << indent;
  for (const auto& entry : labels.outputLabels(k))
    s << "if (" << V << " == " << cNumber(entry.first) << ") {\n"
      << indent << "  _" << N << "WriteMultibyteLabel(" << toCStringLiteral(entry.second, "") << ", " << pout << ");\n"
      << indent << "} else ";
  s << "{\n" << resultBlock(indent + "  ", T, V) << indent << "}\n";
  return s.str();
}

// The cache record, the cache and the cached evaluation of one quantity.
std::string cacheRoutines(const std::string& N, uint64_t n, uint64_t m, bool exportAE) {
  // An entry holds one input vector and, behind separate statuses, the results computed for it so
  // far, so a value and a gradient can be filled at different times. _lock counts the callers
  // using the entry, which is reused for another vector only while that count is 0.
  model::codegen::CodeStream s;
  const std::string size = "_" + N + "_CACHE_SIZE";
  // The #ifndef lets a build define another size; 0 turns the cache off in the routine below.
  s << "\n#ifndef " << size << "\n#define " << size << " 20\n#endif\n\n"
    << "#ifndef _QV_CACHE_ENTRY_DECLARED\n#define _QV_CACHE_ENTRY_DECLARED\n"
    << "typedef struct _QV_CACHE_ENTRY {\n"
    << "  LONG volatile _lock; /* lock the cache entry (variable must be 32-bit aligned in memory) */\n"
    << "  LONG volatile _status_Y; /* Y value status (0 - not calculated; 1 - calculating; 2 - calculated) */\n"
    << "  LONG volatile _status_dYdX; /* dY/dX gradient status */\n";
  // Added under the same flag as the arrays and the status resets below; the three tests must stay
  // in step or the generated C names members that do not exist.
  if (exportAE)
    s << "  LONG volatile _status_AE; /* acuracy evaluation status */\n"
      << "  LONG volatile _status_dAEdX; /* dAE/dX gradient of AE status */\n";
  s << "  LONG volatile _age; /* entry age */\n  LONG _padding[" << (exportAE ? 2 : 3) << "]; /* padding */\n"
    << "  double _X[" << n << "];\n  double _Y[" << m << "];\n  double _dYdX[" << n << "*" << m << "];\n";
  if (exportAE) s << "  double _AE[" << m << "];\n  double _dAEdX[" << n << "*" << m << "];\n";
  s << "} QV_CACHE_ENTRY;\n#endif /* _QV_CACHE_ENTRY_DECLARED */\n\n";

  // Returns an entry for X with its _lock raised, or null when caching is off, the model is 1 by
  // 1, the cache lock stays busy for 100 attempts or all entries are in use; callers then evaluate
  // directly. _lock is raised before the cache lock is released, so nobody can recycle the entry
  // in between. Each search ages the entries and a hit resets its own age, so the largest age
  // marks the entry unused for longest. A vector with a NaN never equals a stored one and so needs
  // a new entry.
  s << "static QV_CACHE_ENTRY* _" << N << "SelectCacheEntry(const double X[" << n << "]) {\n"
    << "#if (0 == " << size << ") || (1 == " << n << " && 1 == " << m << ")\n  (void)X;\n"
    << "  return (QV_CACHE_ENTRY*)0;\n#else\n"
    << "  static short initializeCache = 1;\n  static char lockBuffer[8] = {0};\n"
    << "  static char cacheBuffer[sizeof(QV_CACHE_ENTRY) * " << size << " + 4];\n"
    << "  /* 32-bit aligned pointers are required */\n"
    << "  LONG volatile* cacheLock = (LONG volatile*)(lockBuffer + ((4 - ((size_t)lockBuffer & 3)) & 3));\n"
    << "  QV_CACHE_ENTRY* cache = (QV_CACHE_ENTRY*)(cacheBuffer + ((4 - ((size_t)cacheBuffer & 3)) & 3));\n"
    << "  QV_CACHE_ENTRY* selected = (QV_CACHE_ENTRY*)0;\n  int attempt, entry_index, i;\n  LONG max_age = -1;\n"
    << "  /* try to lock the whole cache index taking no more than 100 milliseconds */\n"
    << "  for (attempt = 0; attempt < 100; ++attempt) {\n"
    << "    if (0 == InterlockedCompareExchange(cacheLock, 1, 0)) {\n      break;\n    }\n    Sleep(1);\n  }\n"
    << "  if (attempt >= 100) {\n    return (QV_CACHE_ENTRY*)0;\n  }\n"
    << "  if (initializeCache) {\n    memset(cache, 0, sizeof(QV_CACHE_ENTRY) * " << size
    << ");\n    initializeCache = 0;\n  }\n"
    << "  for (entry_index = 0; entry_index < " << size << "; ++entry_index) {\n"
    << "    ++cache[entry_index]._age;\n  }\n"
    << "  for (entry_index = 0; entry_index < " << size << "; ++entry_index) {\n"
    << "    for (i = 0; i < " << n << " && cache[entry_index]._X[i] == X[i]; ++i) {\n    }\n"
    << "    if (i == " << n << ") {\n      InterlockedIncrement(&cache[entry_index]._lock);\n"
    << "      cache[entry_index]._age = 0;\n      InterlockedExchange(cacheLock, 0);\n"
    << "      return cache + entry_index;\n    }\n  }\n"
    << "  for (entry_index = 0; entry_index < " << size << " && max_age < " << size << "; ++entry_index) {\n"
    << "    if (0 == InterlockedCompareExchange(&cache[entry_index]._lock, 0, 0) && cache[entry_index]._age > "
       "max_age) {\n"
    << "      selected = cache + entry_index;\n      max_age = cache[entry_index]._age;\n    }\n  }\n"
    << "  if (selected) {\n    memcpy(selected->_X, X, sizeof(selected->_X));\n    selected->_lock = 1;\n"
    << "    selected->_status_Y = 0;\n    selected->_status_dYdX = 0;\n";
  // A recycled entry still holds the numbers of its old vector. Setting each status back to 0 is
  // what marks them as stale; a status left at 2 would hand out results for another input.
  if (exportAE) s << "    selected->_status_AE = 0;\n    selected->_status_dAEdX = 0;\n";
  // The cache lock is released last, once the vector, the statuses and the age belong to the new
  // owner. The scan before it looks for the oldest idle entry, but stops early when it has one
  // whose age reaches the cache size.
  s << "    selected->_age = 0;\n  }\n  InterlockedExchange(cacheLock, 0);\n  return selected;\n#endif\n}\n\n";
  return s.str();
}

// The two flags choose among value, gradient, AE and AE gradient. The generated accessor evaluates
// the complete vector or matrix once and stores it, so later calls for other elements of the same
// input just read the entry. Its indexes are 0-based, while the entry points take them 1-based and
// subtract 1.
std::string cachedRoutine(const std::string& N, uint64_t n, uint64_t m, const std::string& what, bool gradient,
                          bool ae) {
  // These names must match the members that cacheRoutines declares. Both flags set give
  // _status_dAEdX and _dAEdX, both clear give _status_Y and _Y.
  const std::string status = std::string("_status_") + (ae ? (gradient ? "dAEdX" : "AE") : (gradient ? "dYdX" : "Y"));
  const std::string field = ae ? (gradient ? "_dAEdX" : "_AE") : (gradient ? "_dYdX" : "_Y");
  // The gradient is stored with one row of n inputs for each output. With n = 3, index_f 1 and
  // index_x 2 lead to 1*3 + 2 = 5.
  const std::string element = gradient ? "[index_f*" + std::to_string(n) + " + index_x]" : "[index_f]";
  model::codegen::CodeStream s;
  // The exchange from 0 to 1 lets exactly one caller do the evaluation: it sees 0 and enters case
  // 0, while others see 1 or 2. _gradientMatrixFMajor = 1 goes together with the index formula
  // above and the stride of n.
  s << "static double _" << N << what << "(const double X[" << n << "], short index_f"
    << (gradient ? ", short index_x" : "") << ") {\n"
    << "  QV_CACHE_ENTRY* cache = _" << N << "SelectCacheEntry(X);\n  double result;\n"
    << "  struct QVCalculationOptions options;\n  options._gradientMatrixFMajor = 1;\n"
    << "  options._estimateError = " << (ae ? 1 : 0) << ";\n  if (cache) {\n"
    << "    switch (InterlockedCompareExchange(&cache->" << status << ", 1, 0)) {\n    case 0:\n";
  if (gradient)
    s << "      _" << N << "(X, 1, 0, 0, cache->" << field << ", " << n << ", &options);\n";
  else
    s << "      _" << N << "(X, 1, cache->" << field << ", 1, 0, 0, &options);\n";
  // The increment takes the status from 1 to 2 after the array is complete, which releases callers
  // waiting in the default branch. _lock is lowered after result has been copied, because from
  // then on the entry may be given to another vector.
  s << "      InterlockedIncrement(&cache->" << status << ");\n      /* fall through */\n    case 2:\n"
    << "      result = cache->" << field << element << ";\n      break;\n    default:\n"
    << "      while (2 != InterlockedCompareExchange(&cache->" << status << ", 2, 2)) {\n        Sleep(1);\n      }\n"
    << "      result = cache->" << field << element << ";\n      break;\n    }\n"
    << "    InterlockedDecrement(&cache->_lock);\n  } else {\n";
  // Without an entry the same evaluation goes to a local array and nothing is kept, so each such
  // call pays for the full vector or matrix.
  if (gradient)
    s << "    double  gradF[" << m << "*" << n << "];\n    _" << N << "(X, 1, 0, 0, gradF, " << n
      << ", &options);\n    result = gradF" << element << ";\n";
  else
    s << "    double  F[" << m << "];\n    _" << N << "(X, 1, F, 1, 0, 0, &options);\n    result = F[index_f];\n";
  s << "  }\n  return result;\n}\n\n";
  return s.str();
}

// Generates the two readers that turn an Excel argument into the model's input vector: one for the
// data of a locked array, and ReadInput, which the evaluating entry points call first. labels must
// hold at least n input maps, otherwise inputLabels throws std::out_of_range.
std::string readers(const std::string& N, uint64_t n, const CategoricalLabels& labels) {
  model::codegen::CodeStream s;
  const bool labelled = labels.hasNonNumericalInputs();
  // Set when at least one input has a label that reads as a number. Then a plain number in a cell
  // may be a label rather than a code and needs a decoding step after reading.
  bool numeric = false;
  for (uint64_t i = 0; i < n; ++i) numeric = numeric || !numericLabels(labels.inputLabels(i)).empty();
  const std::string markAll = numeric ? "    memset(decode, 1, sizeof(decode));\n" : "";
  // Accepts a row or a column of n cells. effective starts at the last dimension and moves to one
  // with more than one element; a second such dimension is refused. A 3 by 1 range gives count 3,
  // a 1 by 1 range gives 1, and a 2 by 3 range fails. decode is cleared up front, so a path that
  // raises no flag leaves its numbers as they are, such as the NaN values written for VT_EMPTY.
  s << "static HRESULT _" << N << "ReadLockedArray(SAFEARRAY* psa, double input[" << n << "]) {\n"
    << "  UINT nDim = SafeArrayGetDim(psa);\n  UINT dim, effective;\n  LONG lower, upper, count = 0;\n"
    << "  VARTYPE vt;\n  HRESULT error = SafeArrayGetVartype(psa, &vt);\n  int i;\n"
    << (numeric ? "  unsigned char decode[" + std::to_string(n) + "];\n  memset(decode, 0, sizeof(decode));\n" : "")
    << "  if (FAILED(error)) {\n    return error;\n  }\n  if (0 == nDim) {\n    return 0x8000000BL;\n  }\n"
    << "  /* check that we've got a vector (column or row vector) */\n  effective = nDim;\n"
    << "  for (dim = 1; dim <= nDim; ++dim) {\n"
    << "    if (FAILED(error = SafeArrayGetLBound(psa, dim, &lower)) || FAILED(error = SafeArrayGetUBound(psa, dim, "
       "&upper))) {\n      return error;\n    }\n"
    << "    if (upper < lower) {\n      return 0x8000000BL; /* empty array */\n    }\n"
    << "    if (upper > lower) {\n      if (effective != nDim && count > 1) {\n"
    << "        return 0x8000000BL; /* at least 2 dimensions are effective */\n      }\n"
    << "      effective = dim;\n      count = upper - lower + 1;\n    } else if (dim == nDim && effective == nDim) {\n"
    << "      count = 1;\n    }\n  }\n"
    << "  if (count != " << n << ") {\n    return 0x8000000BL;\n  }\n"
    << "  switch (vt) {\n  case VT_EMPTY:\n    for (i = 0; i < " << n << "; ++i) {\n      input[i] = NAN;\n    }\n"
    << "    break;\n  case VT_R8:\n    /* copy direct */\n"
    << "    memcpy(input, psa->pvData, sizeof(double) * " << n << ");\n"
    << markAll << "    break;\n";
  const struct {
    const char* vt;
    const char* type;
    bool isLong;
  } kinds[] = {{"VT_R4", "float", false},
               {"VT_I2", "signed short", false},
               {"VT_UI2", "unsigned short", false},
               {"VT_I4", "signed long", true},
               {"VT_UI4", "unsigned long", true}};
  for (const auto& k : kinds) {
    s << "  case " << k.vt << ":\n";
    // The array elements are 4 bytes wide, so with a longer long the pointer would step past them;
    // the generated code refuses the type then.
    if (k.isLong)
      s << "    if (4 != sizeof(long)) {\n      return HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH);\n    }\n";
    s << "    for (i = 0; i < " << n << "; ++i) {\n      input[i] = (double)((const " << k.type
      << "*)(psa->pvData))[i];\n    }\n"
      << markAll << "    break;\n";
  }
  // An array of strings is accepted only for a model with labelled inputs; otherwise it reaches
  // the default branch and is reported as a type mismatch.
  if (labelled) {
    s << "  case VT_BSTR:\n    if (";
    // The calls are joined with ||, so reading stops at the first element that fails and error
    // keeps its HRESULT.
    for (uint64_t i = 0; i < n; ++i) {
      const std::string element = "((const BSTR*)(psa->pvData))[" + std::to_string(i) + "]";
      s << (i ? "\n        || " : "");
      if (labels.inputLabels(i).empty())
        s << "FAILED((error = VarR8FromStr(" << element << ", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), 0, input + "
          << i << ")))";
      else
        s << "FAILED((error = _" << N << "DecodeLabelInput" << i << "(" << element << ", input + " << i << ")))";
    }
    s << ") {\n      return error;\n    }\n    break;\n";
  }
  // Each cell of a VARIANT array has its own type. buffer serves all the conversions and is
  // cleared on each way out, as it may own a BSTR.
  s << "  case VT_VARIANT: {\n    /* convert variant */\n    VARIANT buffer;\n    VariantInit(&buffer);\n";
  if (!labelled) {
    s << "    for (i = 0; i < " << n << "; ++i) {\n"
      << "      if (FAILED(error = VariantChangeType(&buffer, ((VARIANT*)(psa->pvData)) + i, 0u, VT_R8))) {\n"
      << "        VariantClear(&buffer);\n        return error;\n      }\n      input[i] = buffer.dblVal;\n    }\n";
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      const std::string element = "((VARIANT*)(psa->pvData)) + " + std::to_string(i);
      if (labels.inputLabels(i).empty()) {
        s << "    if (FAILED(error = VariantChangeType(&buffer, " << element << ", 0u, VT_R8))) {\n"
          << "      VariantClear(&buffer);\n      return error;\n    }\n    input[" << i << "] = buffer.dblVal;\n";
        continue;
      }
      // A labelled cell is converted to text and decoded as a label, whatever its type was, so a
      // cell with the number 20 finds the label 20.
      s << "    if (FAILED(error = VariantChangeType(&buffer, " << element << ", 0u, VT_BSTR)) || FAILED(error = _" << N
        << "DecodeLabelInput" << i << "(buffer.bstrVal, input + " << i << "))) {\n";
      // If the text route fails and the input has numeric labels, the cell is read as a number
      // instead and flagged, so that the pass at the end decodes it. With text labels alone there
      // is no second route and the error is returned.
      if (!numericLabels(labels.inputLabels(i)).empty())
        s << "      VariantClear(&buffer);\n"
          << "      if (FAILED(VariantChangeType(&buffer, " << element << ", 0u, VT_R8))) {\n"
          << "        VariantClear(&buffer);\n        return error;\n      }\n"
          << "      input[" << i << "] = buffer.dblVal;\n      decode[" << i << "] = 1;\n    }\n";
      else
        s << "      VariantClear(&buffer);\n      return error;\n    }\n";
      s << "    VariantClear(&buffer);\n";
    }
  }
  s << "    VariantClear(&buffer);\n    break;\n  }\n"
    << "  default:\n    return HRESULT_FROM_WIN32(ERROR_DATATYPE_MISMATCH);\n  }\n";
  // Turns flagged numbers into codes. With labels 10 and 20 for codes 0 and 1, an input of 20
  // becomes 1 and 30 becomes the unknown code 2. The flag matters for elements that a decoder has
  // already handled: decoding the resulting 1 again would match no label and give 2.
  for (uint64_t i = 0; i < n; ++i) {
    if (numericLabels(labels.inputLabels(i)).empty()) continue;
    s << "  if (decode[" << i << "]) {\n"
      << numericDecoding(labels, i, "input[" + std::to_string(i) + "]", "    ") << "  }\n";
  }
  s << "  return S_OK;\n}\n\n";
  // The result is set to E_INVALIDARG before anything else can fail, so an early return leaves an
  // error for Excel; vt is already VT_ERROR and scode tracks the current HRESULT. gate is the
  // caller's range check of its indexes, passed in so that a bad index fails after pout has been
  // prepared. The array stays locked while ReadLockedArray uses pvData, and the unlock runs
  // whether reading worked or not.
  s << "static short _" << N << "ReadInput(VARIANT* pin, VARIANT* pout, short gate, double vectorX[" << n << "]) {\n"
    << "  if (pout) {\n    VariantClear(pout);\n    pout->vt = VT_ERROR;\n    pout->scode = E_INVALIDARG;\n  }\n"
    << "  if (!pout || !pin || !gate) {\n    return 0;\n  }\n"
    << "  if (pin->vt & VT_ARRAY) {\n    pout->scode = SafeArrayLock(pin->parray);\n"
    << "    if (SUCCEEDED(pout->scode)) {\n      pout->scode = _" << N
    << "ReadLockedArray(pin->parray, vectorX);\n      SafeArrayUnlock(pin->parray);\n    }\n"
    << "    if (FAILED(pout->scode)) {\n      return 0;\n    }\n";
  // A single value instead of an array is taken for a model with one input. With labels it goes
  // through text to the decoder of input 0.
  if (n == 1 && !labels.inputLabels(0).empty()) {
    s << "  } else {\n    VARIANT buffer;\n    VariantInit(&buffer);\n"
      << "    pout->scode = VariantChangeType(&buffer, pin, 0u, VT_BSTR);\n"
      << "    if (SUCCEEDED(pout->scode)) {\n      pout->scode = _" << N
      << "DecodeLabelInput0(buffer.bstrVal, vectorX);\n    }\n    VariantClear(&buffer);\n"
      << "    if (FAILED(pout->scode)) {\n      return 0;\n    }\n  }\n";
  } else if (n == 1) {
    s << "  } else {\n    VARIANT buffer;\n    VariantInit(&buffer);\n"
      << "    pout->scode = VariantChangeType(&buffer, pin, 0u, VT_R8);\n"
      << "    if (FAILED(pout->scode)) {\n      VariantClear(&buffer);\n      return 0;\n    }\n"
      << "    vectorX[0] = buffer.dblVal;\n    VariantClear(&buffer);\n  }\n";
  } else {
    // For more inputs a single value cannot fill the vector, so the E_INVALIDARG set at the start
    // stands.
    s << "  } else {\n    return 0;\n  }\n";
  }
  s << "  return 1;\n}\n\n";
  return s.str();
}

// C linkage keeps a C++ compiler from mangling the exported names. Each kOpening needs a kClosing
// after the functions it covers.
const char* const kOpening = "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n";
const char* const kClosing = "#ifdef __cplusplus\n} /* extern \"C\" */\n#endif\n\n";

// The value or AE entry point; its batch result is a column of m values. A result array
// that cannot be created or accessed answers 0, like every other failure.
std::string valueFunction(const std::string& P, const std::string& N, uint64_t n, uint64_t m, bool ae,
                          const CategoricalLabels& labels) {
  model::codegen::CodeStream s;
  // AE results are numbers even when the output itself has labels, so the label branch is for
  // values alone.
  const bool labelled = !ae && labels.hasNonNumericalOutputs();
  // Index 0 asks for all outputs and 1 to m for one. The array elements are VARIANTs when labels
  // are in play, because texts and numbers may then stand side by side.
  s << exportLines(P, N + (ae ? "AE" : ""), "(VARIANT* pin, short index_f, VARIANT* pout) {") << "  double vectorX["
    << n << "];\n"
    << "  if (!_" << N << "ReadInput(pin, pout, (0 <= index_f && " << m << " >= index_f), vectorX)) {\n"
    << "    return 0;\n  }\n"
    << "  if (0 == index_f) {\n    /* batch mode intentionally ignores cache */\n"
    << "    SAFEARRAYBOUND arrayBounds[2];\n    SAFEARRAY* psa;\n"
    << "    arrayBounds[0].lLbound = 1;\n    arrayBounds[0].cElements = " << m << ";\n"
    << "    arrayBounds[1].lLbound = 1;\n    arrayBounds[1].cElements = 1;\n"
    << "    psa = SafeArrayCreate(" << (labelled ? "VT_VARIANT" : "VT_R8") << ", 2, arrayBounds);\n"
    << "    if (!psa) {\n      pout->vt = VT_ERROR;\n      pout->scode = E_OUTOFMEMORY;\n      return 0;\n    }\n";
  if (labelled) {
    // The model writes to a local vector first, since its doubles have to be turned into VARIANTs
    // one by one. pout takes over psa as soon as access succeeds; if it fails, the array is
    // destroyed here instead.
    s << "    {\n      VARIANT* vectorV;\n      if (SUCCEEDED(SafeArrayAccessData(psa, (void**)&vectorV))) {\n"
      << "        struct QVCalculationOptions options;\n        double vectorF[" << m << "];\n"
      << "        int outputIndex;\n        pout->vt = VT_ARRAY|VT_VARIANT;\n        pout->parray = psa;\n"
      << "        options._gradientMatrixFMajor = 1;\n        options._estimateError = 0;\n"
      << "        _" << N << "(vectorX, 1, vectorF, 1, 0, 0, &options);\n"
      << "        for (outputIndex = 0; outputIndex < " << m << "; outputIndex++) {\n"
      << "          switch(outputIndex) {\n";
    // Labelled outputs get a case of their own with the label chain; the rest share the default
    // branch and stay numbers.
    for (uint64_t k = 0; k < m; ++k) {
      if (labels.outputLabels(k).empty()) continue;
      s << "          case " << k << "L:\n"
        << labelledResult(labels, N, k, "            ", "vectorV[outputIndex].", "vectorV + outputIndex",
                          "vectorF[outputIndex]")
        << "            break;\n";
    }
    // SafeArrayUnaccessData comes after the loop because vectorV points into the array until then.
    // The else part begins the answer for one output, where index_f = 1 selects case 0.
    s << "          default:\n"
      << resultBlock("            ", "vectorV[outputIndex].", "vectorF[outputIndex]")
      << "            break;\n          }\n        }\n        SafeArrayUnaccessData(psa);\n"
      << "      } else {\n        SafeArrayDestroy(psa);\n        pout->vt = VT_ERROR;\n"
      << "        pout->scode = E_OUTOFMEMORY;\n        return 0;\n      }\n    }\n  } else {\n"
      << "    double value = _" << N << "CachedValue(vectorX, index_f - 1);\n    switch(index_f - 1) {\n";
    for (uint64_t k = 0; k < m; ++k) {
      if (labels.outputLabels(k).empty()) continue;
      s << "    case " << k << ":\n"
        << labelledResult(labels, N, k, "      ", "pout->", "pout", "value") << "      break;\n";
    }
    s << "    default:\n" << resultBlock("      ", "pout->", "value") << "      break;\n    }\n  }\n  return 1;\n}\n\n";
    return s.str();
  }
  // A column of m doubles lies contiguous in the array, so the model writes into it directly with
  // no copy. _estimateError selects between value and AE.
  s << "    {\n      double* vectorF;\n      if (SUCCEEDED(SafeArrayAccessData(psa, (void**)&vectorF))) {\n"
    << "        struct QVCalculationOptions options;\n        pout->vt = VT_ARRAY|VT_R8;\n"
    << "        pout->parray = psa;\n        options._gradientMatrixFMajor = 1;\n"
    << "        options._estimateError = " << (ae ? 1 : 0) << ";\n"
    << "        _" << N << "(vectorX, 1, vectorF, 1, 0, 0, &options);\n        SafeArrayUnaccessData(psa);\n"
    << "      } else {\n        SafeArrayDestroy(psa);\n        pout->vt = VT_ERROR;\n"
    << "        pout->scode = E_OUTOFMEMORY;\n        return 0;\n      }\n    }\n  } else {\n";
  // A single output goes through the cache, so a sheet with one formula per output needs one
  // evaluation for an input vector as long as its entry lives.
  if (ae)
    s << resultBlock("    ", "pout->", "_" + N + "CachedAE(vectorX, index_f - 1)");
  else
    s << "    double value = _" << N << "CachedValue(vectorX, index_f - 1);\n"
      << resultBlock("    ", "pout->", "value");
  s << "  }\n  return 1;\n}\n\n";
  return s.str();
}

// The two indexes choose the shape of the result. With m = 2 outputs and n = 3 inputs, 0 and 0
// give a 2 by 3 matrix, output 2 with input 0 a column of 3, output 0 with input 3 a column of 2,
// and two non-zero indexes a single number.
std::string gradientFunction(const std::string& P, const std::string& N, uint64_t n, uint64_t m, bool ae) {
  model::codegen::CodeStream s;
  // SAFEARRAY data runs down the columns, so the whole matrix is asked for with
  // _gradientMatrixFMajor = 0 and stride m: for m = 2 the 0-based row 1, column 2 is at 2*2 + 1 =
  // 5. For one output or one input the layout is chosen so that the wanted numbers are adjacent
  // and one memcpy suffices: with n = 3, output 2 starts at (2 - 1)*3 = 3 and input 3 at (3 - 1)*2
  // = 4.
  s << exportLines(P, N + (ae ? "GradAE" : "Grad"), "(VARIANT* pin, short index_f, short index_x, VARIANT* pout) {")
    << "  double vectorX[" << n << "];\n"
    << "  if (!_" << N << "ReadInput(pin, pout, (0 <= index_f && " << m << " >= index_f && 0 <= index_x && " << n
    << " >= index_x), vectorX)) {\n    return 0;\n  }\n"
    << "  if (0 == index_f || 0 == index_x) {\n    SAFEARRAYBOUND arrayBounds[2];\n    SAFEARRAY* psa;\n"
    << "    arrayBounds[0].lLbound = 1;\n    arrayBounds[0].cElements = (0 == index_f) ? " << m << " : " << n << ";\n"
    << "    arrayBounds[1].lLbound = 1;\n"
    << "    arrayBounds[1].cElements = (0 == index_f && 0 == index_x) ? " << n << " : 1;\n"
    << "    psa = SafeArrayCreate(VT_R8, 2, arrayBounds);\n"
    << "    if (!psa) {\n      pout->vt = VT_ERROR;\n      pout->scode = E_OUTOFMEMORY;\n      return 0;\n    }\n"
    << "    {\n      double* destinationArray;\n"
    << "      if (SUCCEEDED(SafeArrayAccessData(psa, (void**)&destinationArray))) {\n"
    << "        struct QVCalculationOptions options;\n        double gradientBuffer[" << n << "*" << m << "];\n"
    << "        pout->vt = VT_ARRAY|VT_R8;\n        pout->parray = psa;\n"
    << "        options._estimateError = " << (ae ? 1 : 0) << ";\n"
    << "        if (0 != index_f) {\n          /* get partial derivative of fixed output w.r.t all inputs */\n"
    << "          options._gradientMatrixFMajor = 1;\n"
    << "          _" << N << "(vectorX, 1, 0, 0, gradientBuffer, " << n << ", &options);\n"
    << "          memcpy(destinationArray, gradientBuffer + (index_f - 1) * " << n << ", sizeof(double) * " << n
    << ");\n        } else if (0 != index_x) {\n"
    << "          /* get partial derivative of all outputs w.r.t fixed input */\n"
    << "          options._gradientMatrixFMajor = 0;\n"
    << "          _" << N << "(vectorX, 1, 0, 0, gradientBuffer, " << m << ", &options);\n"
    << "          memcpy(destinationArray, gradientBuffer + (index_x - 1) * " << m << ", sizeof(double) * " << m
    << ");\n        } else {\n          /* get the whole gradient matrix */\n"
    << "          options._gradientMatrixFMajor = 0;\n"
    << "          _" << N << "(vectorX, 1, 0, 0, destinationArray, " << m << ", &options);\n        }\n"
    << "        SafeArrayUnaccessData(psa);\n      } else {\n        SafeArrayDestroy(psa);\n"
    << "        pout->vt = VT_ERROR;\n        pout->scode = E_OUTOFMEMORY;\n        return 0;\n      }\n    }\n  } "
       "else {\n";
  // Both indexes are non-zero here, so subtracting 1 gives valid 0-based ones for the cached
  // matrix.
  if (ae)
    s << resultBlock("    ", "pout->", "_" + N + "CachedGradAE(vectorX, index_f - 1, index_x - 1)");
  else
    s << "    double value = _" << N << "CachedGrad(vectorX, index_f - 1, index_x - 1);\n"
      << resultBlock("    ", "pout->", "value");
  s << "  }\n  return 1;\n}\n\n";
  return s.str();
}

// Answers for an AE function when the model has none but AE export is asked for, so that the VBA
// declarations still find their entry points. 0x800A07FA is the same number as the 2148141050 in
// resultBlock, so the cell shows #N/A.
std::string aeStub(const std::string& P, const std::string& N, const char* suffix, const char* parameters) {
  return exportLines(P, N + suffix, parameters) +
         "  (void)pin;\n  if (pout) {\n    VariantClear(pout);\n    pout->vt = VT_ERROR;\n"
         "    pout->scode = 0x800A07FAL;\n  }\n  return 0;\n}\n\n";
}

std::string infoFunction(const std::string& P, const std::string& N, uint64_t n, uint64_t m, bool hasAE,
                         bool exportAE) {
  model::codegen::CodeStream s;
  // The result starts as E_INVALIDARG and stays so for an unknown keyword. The request is
  // converted to a BSTR and compared without regard to case or character width, and size_y is
  // accepted as another name for size_f.
  s << exportLines(P, N + "Info", "(VARIANT* prequest, VARIANT* presult) {")
    << "  VARIANT mode;\n  short result = 0;\n  VariantInit(&mode);\n"
    << "  if (presult) {\n    VariantClear(presult);\n    presult->vt = VT_ERROR;\n"
    << "    presult->scode = E_INVALIDARG;\n  }\n"
    << "  if (!prequest || !presult) {\n    return 0;\n  }\n"
    << "  presult->scode = VariantChangeType(&mode, prequest, 0, VT_BSTR);\n"
    << "  if (FAILED(presult->scode)) {\n    return 0;\n  }\n"
    << "#define TEST_MODE(_name) (CSTR_EQUAL == CompareStringW(LOCALE_CUSTOM_DEFAULT, NORM_IGNORECASE | "
       "NORM_IGNOREWIDTH, mode.bstrVal, SysStringLen(mode.bstrVal), _name, -1))\n"
    << "  if (TEST_MODE(L\"size_x\")) {\n    presult->vt = VT_I2;\n    presult->iVal = " << n << ";\n    result = 1;\n"
    << "  } else if (TEST_MODE(L\"size_f\") || TEST_MODE(L\"size_y\")) {\n    presult->vt = VT_I2;\n"
    << "    presult->iVal = " << m << ";\n    result = 1;\n";
  // Without AE export this keyword is left out and ends in the else branch as invalid.
  if (exportAE)
    s << "  } else if (TEST_MODE(L\"has_ae\")) {\n    presult->vt = VT_BOOL;\n    presult->boolVal = "
      << (hasAE ? "VARIANT_TRUE" : "VARIANT_FALSE") << ";\n    result = 1;\n";
  s << "  } else {\n    presult->scode = E_INVALIDARG;\n  }\n#undef TEST_MODE\n"
    << "  VariantClear(&mode);\n  return result;\n}\n\n";
  return s.str();
}

}  // namespace

// Builds the text that goes around the model code and hands it on to be written. hasAE says
// whether the model can estimate its error, exportAE whether the DLL should offer the AE
// functions; the two are independent, which gives the three cases below.
void generate_excel_dll(const ExportedModelView& model, bool hasAE, const std::string& name,
                        const std::string& description, const std::string& modelInfo, model::MultifileProject& project,
                        uint64_t sizeLimit, bool exportAE, const CategoricalLabels& labels) {
  const uint64_t n = model.sizeX, m = model.sizeF;
  std::string P;
  const std::string N = validateAndFixFunctionName(splitDeclarationPrefix(name, P), nullptr, "Excel DLL Source", false);
  std::string reason;
  // N becomes a VBA procedure name, so VBA's rules apply on top of those for C. The check comes
  // before anything is written to project.
  if (!validateVisualBasicProcedureName(N, reason))
    QV_THROW(toolbox::exception::WrongArgumentException()
             << toolbox::exception::ErrMessage("'" + N + "' is invalid Excel procedure name: " + reason + "."));
  model::codegen::CodeStream head;
  // The opening of the comment around the VBA code is written by hand after the banner, so the
  // first three characters of what toCComment returns are cut off; the two must change together.
  head << toCComment(description) << "\n"
       << "/*\nThe following comment contains the Visual Basic wrapper code for this model DLL. Add a new VBA "
          "module to your Excel workbook and place the wrapper code there.\n\n"
       << "Note 1: The <put 64-bit DLL path here> placeholders (or <put 32-bit DLL path here>, depending on your "
          "platform) should be replaced with a full path to the compiled DLL, including its name and the .dll "
          "extension.\n\n"
       << "Note 2: To use the model, macros must be enabled in your Excel workbook.\n*/\n"
       << "/******************** BEGIN OF VBA CODE ********************/\n/*\n"
       << toCComment(vbaModule(N, n, m, hasAE, exportAE)).substr(3, std::string::npos)
       << "\n/********************* END OF VBA CODE *********************/\n\n"
       << toCComment(modelInfo) << "\n\n#include <windows.h>\n#include <ole2.h>\n\n";
  model::codegen::CodeStream body;
  // C needs a static function before its first use, which fixes the order: cache, cached
  // accessors, label helpers, readers, entry points.
  body << cacheRoutines(N, n, m, exportAE) << cachedRoutine(N, n, m, "CachedValue", false, false)
       << cachedRoutine(N, n, m, "CachedGrad", true, false) << labelRoutines(N, labels) << readers(N, n, labels)
       << kOpening << valueFunction(P, N, n, m, false, labels) << gradientFunction(P, N, n, m, false) << kClosing;
  // The AE functions reuse the cache and the readers already written, so just their accessors and
  // entry points are added.
  if (exportAE && hasAE) {
    body << cachedRoutine(N, n, m, "CachedAE", false, true) << cachedRoutine(N, n, m, "CachedGradAE", true, true)
         << kOpening << valueFunction(P, N, n, m, true, labels) << gradientFunction(P, N, n, m, true) << kClosing;
  } else if (exportAE) {
    // The stubs have the same signatures as the real functions, so the wrapper module fits either
    // kind of model.
    body << kOpening << aeStub(P, N, "AE", "(VARIANT* pin, short index_f, VARIANT* pout) {")
         << aeStub(P, N, "GradAE", "(VARIANT* pin, short index_f, short index_x, VARIANT* pout) {") << kClosing;
  }
  // Written whatever the AE flags are, as the VBA module declares Info unconditionally.
  body << kOpening << infoFunction(P, N, n, m, hasAE, exportAE) << kClosing;
  // The model function goes by the name _N, which the generated calls use, so it does not collide
  // with the exported N.
  writeAroundModelCode(model, "_" + N, head.str(), body.str(), project, sizeLimit);
}

}  // namespace ExportedFormatGenerators
}  // namespace qx
}  // namespace k4core
}  // namespace qv
