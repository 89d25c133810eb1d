#include "io/failure.h"

#include <cstring>

namespace qp {
namespace {

std::uint16_t g_label = 0;
std::string_view g_module = ProgramModule;

struct CodeText {
  int Code;
  std::string_view Text;
};

constexpr CodeText kFailureTexts[] = {
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defined"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defined"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR without NEXT"},
    {27, "Out of paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defined"},
    {37, "Argument-count mismatch"},
    {38, "Array not defined"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
};

}  // namespace

void RaiseFailure(int code) {
  if (code <= 0 || code > 255) code = 5;
  throw Failure{code, g_label, g_module};
}

void RaiseFileFailure(int code, std::string_view name, int hostError) {
  if (code <= 0 || code > 255) code = 5;
  throw Failure{code, g_label, g_module, std::string(name), hostError};
}

std::string FileFailureDetail(const Failure& failure) {
  if (failure.FileName.empty() && failure.HostError == 0) return std::string();
  // Trailing blanks never belong to a name (the sorted list pads its names).
  std::string_view name = failure.FileName;
  while (name.ends_with(' ')) name.remove_suffix(1);
  std::string detail = ": ";
  detail += name;
  if (failure.HostError != 0) {
    detail += ": ";
    detail += failure.HostError == NotARegularFile ? "Not a regular file"
                                                   : std::strerror(failure.HostError);
  }
  return detail;
}

std::string_view FailureText(int code) {
  for (const CodeText& entry : kFailureTexts) {
    if (entry.Code == code) return entry.Text;
  }
  return "Unprintable error";
}

std::uint16_t CurrentLabel() { return g_label; }

std::string_view CurrentModule() { return g_module; }

void RaiseMemoryFailure() {
  throw MemoryFailure(Failure{g_module == WindowModule ? 7 : 14, g_label, g_module});
}

void RaiseMemoryFailuresWhereTheyArise() { std::set_new_handler(RaiseMemoryFailure); }

LabelScope::LabelScope(std::uint16_t label) : saved_label_(g_label), saved_module_(g_module) {
  g_label = label;
  g_module = ProgramModule;
}

LabelScope::~LabelScope() {
  g_label = saved_label_;
  g_module = saved_module_;
}

void LabelScope::Set(std::uint16_t label) { g_label = label; }

WindowModuleScope::WindowModuleScope() : saved_module_(g_module) { g_module = WindowModule; }

WindowModuleScope::~WindowModuleScope() { g_module = saved_module_; }

}  // namespace qp
