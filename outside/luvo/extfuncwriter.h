// The modeling system's side of the External Function File: the description of the external
// function libraries a model uses, written as a compressed stream of typed records (see
// FORMATS.md). Tests and the `luvo` program declare libraries with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/luvo/instwriter.h"

namespace luvo {

struct ExtArgument {
  bool variable = true;  // the argument may depend on variables
  std::string description;
};

struct ExtFunction {
  std::string name;
  int marker = 77;  // record marker; another value only to write a damaged file
  std::string description;
  bool uses_entry = true;
  bool second_flag = false;
  std::array<int, 4> integers{};  // three before the derivative level, one after
  int derivative_level = 2;       // 0 value, 1 with gradient, 2 with Hessian
  std::vector<ExtArgument> arguments;
};

struct ExtLibrary {
  std::string name;       // as used in the model
  int index = 0;          // the modeling system's number; 0: its position in the file
  std::string file_name;  // library file: a bare name, a file name or a path
  bool fatal = true;      // a failure ends the loading of all libraries
  bool long_init = false;
  std::vector<ExtFunction> functions;
};

struct ExtFunctionFile {
  int api_level = 2;  // 1: no derivative levels in the function records
  std::vector<ExtLibrary> libraries;
};

// Function number of function `function` (from 1) of library `library` (from 1).
constexpr int ExtFunctionNumber(int library, int function) { return library * 65536 + function; }

// The file's bytes for a modeling system of release `luvo_version` (above 240 the files carry
// the long-initialisation and second flags).
std::string ExternalFunctionFileBytes(const ExtFunctionFile& file, int luvo_version);

// Writes the file at `path`; false with `error` set when it cannot be written.
bool WriteExternalFunctionFile(const std::string& path, const ExtFunctionFile& file, int luvo_version,
                               std::string* error);

// Reads a library declaration of the `luvo` program:
//   NAME=FILE:FUNC/ARGS[/LEVEL],FUNC/ARGS[/LEVEL],...
// with optional flags after FILE, "+long" (long LibInit) and "+warn" (failures only warn), e.g.
//   "smp=extsample:softplus/1,rosen/2,sqrtexp/2/1". Every argument may depend on variables.
bool ParseLibraryDeclaration(const std::string& text, ExtLibrary* library, std::string* error);

// Adds to row `row` (from 1) of `model` the nonlinear term f(x_c1, ..., x_cn) for function
// number `function` and the columns `columns` (from 1): the row's instruction code and the
// nonlinear flag of each column's Jacobian entry in the row (an entry of coefficient 0 is added
// where the column has none).
void CallExternalFunction(ModelSpec* model, int row, int function, const std::vector<int>& columns);

}  // namespace luvo
