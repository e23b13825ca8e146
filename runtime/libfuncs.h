// External function libraries: the manager that reads the External Function File the modeling
// system writes for a model calling functions of users' shared libraries, loads and
// initialises those libraries, and evaluates calls of function numbers 130 and above through
// them.
//
// An external function number holds the library's position in the file (from 1) in its upper
// 16 bits and the function's position within the library (from 1) in its lower 16 bits.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform.h"

namespace qlink {

struct mathnew_context;

// Codes of a file that exists but cannot be read. Failures of the operating system give its
// own error number instead (always below 200).
inline constexpr int kEffBadHeader = 201;     // not a compressed stream of the modeling system
inline constexpr int kEffBadData = 202;       // the compressed data are damaged
inline constexpr int kEffShort = 203;         // the data end inside a record
inline constexpr int kEffWrongRecord = 204;   // a record of another type than expected
inline constexpr int kEffBadValue = 205;      // a count, flag or length out of its range
inline constexpr int kEffTrailing = 206;      // data after the last record
inline constexpr int kEffTooLarge = 207;      // more data than any description needs

// The uncompressed description is never longer than this.
inline constexpr std::size_t kEffMaxPayload = std::size_t{1} << 22;
// Streams of a modeling system release above this carry the long-initialisation flag of a
// library and the second flag of a function.
inline constexpr int kEffFlagsVersion = 240;
// The record marker that precedes every function's description.
inline constexpr int kEffFunctionMarker = 77;
// Libraries and functions per library that function numbers can address.
inline constexpr int kEffMaxEntries = 65535;

// Receives the manager's messages; `fatal` is set for failures that end the loading.
using LibMessageCallback = std::function<void(const std::string& text, bool fatal)>;

// Values passed through to libraries whose LibInit takes the long form.
struct ExternalInitValues {
  int luvo_version = 0;
  std::string library_path;   // the modeling system's own external function library
  std::string function_file;  // the External Function File
};

class tliblibrary;

// One function of a library.
class tlibfunction {
 public:
  std::string name;
  tliblibrary* library = nullptr;
  std::string description;
  bool uses_entry = false;  // the entry point is looked up in the library
  bool second_flag = false;
  std::array<std::int32_t, 4> integers{};  // read and kept, not used
  int derivative_level = 2;                // highest level the function provides: 0, 1, 2
  int argument_count = 0;
  std::vector<std::uint8_t> argument_flags;  // nonzero: the argument may depend on variables
  std::vector<std::string> argument_descriptions;
  void* entry = nullptr;
};

// One library of the External Function File.
class tliblibrary {
 public:
  tliblibrary() = default;
  ~tliblibrary();
  tliblibrary(const tliblibrary&) = delete;
  tliblibrary& operator=(const tliblibrary&) = delete;

  std::string name;
  int api_level = 2;
  int index = 0;           // the modeling system's number, passed to LibInit
  std::string file_name;   // as written in the External Function File
  bool fatal = false;      // a failure of this library ends the loading of all libraries
  bool long_init = false;  // LibInit takes the long form
  std::vector<tlibfunction> functions;

  std::string path;  // the file actually loaded (after suffix and search)
  platform::LibraryHandle handle = nullptr;
  void* create_entry = nullptr;
  void* free_entry = nullptr;
  void* init_entry = nullptr;
  void* instance = nullptr;
  std::string load_error;  // why loading failed; repeated by later attempts
  bool loaded = false;

  // The function called `function_name`, compared without regard to case; null when absent.
  const tlibfunction* Find(std::string_view function_name) const;
};

// Reads the description of the libraries from a stream of the modeling system. `refill` gives
// up to `n` bytes of the file at `buffer` and answers their number, 0 at the end of the file,
// and -1 with the system's error number in `*error` when reading fails. Returns 0 or a read
// error code; `report` receives the internal consistency reports, which do not stop the read.
using EffRefill = std::function<long(std::uint8_t* buffer, std::size_t n, int* error)>;
int ReadExternalFunctionDescription(const EffRefill& refill, int stream_version,
                                    std::vector<std::unique_ptr<tliblibrary>>* libraries,
                                    const LibMessageCallback& report);

// The file name that loading uses for `file_name`: a bare name gets the platform's library
// file name; a name without a directory is then looked for as "extrinsic_functions/" + name
// in the standard data directories and in `luvo_directory` (the modeling system's own
// directory; empty to leave it out); the first existing file wins, else the name unchanged.
std::string ResolveLibraryFile(const std::string& file_name, const std::string& luvo_directory);

// All libraries of one External Function File.
class tlibmanager {
 public:
  explicit tlibmanager(LibMessageCallback message);
  ~tlibmanager();  // frees the instances with XFree, then unloads the libraries
  tlibmanager(const tlibmanager&) = delete;
  tlibmanager& operator=(const tlibmanager&) = delete;

  // Reads the file and loads its libraries. A file that does not exist is success with no
  // libraries. A read error reports "Could not read External Function File '<name>': <code>"
  // and returns false with that text in `error_text`; a failure of a library marked fatal
  // returns false with the failure's text in `error_text`.
  bool ReadFile(int stream_version, const ExternalInitValues& init, const std::string& file_name,
                std::string* error_text);

  // The code of the last read error; 0 when the file was read.
  int read_error() const { return read_error_; }

  // Loads and initialises every library read, in file order (done by ReadFile). Stops at the
  // first failure of a library marked fatal and returns false with its text.
  bool LoadLibraries(const ExternalInitValues& init, std::string* error_text);

  const std::vector<std::unique_ptr<tliblibrary>>& libraries() const { return libraries_; }
  std::vector<std::unique_ptr<tliblibrary>>& libraries() { return libraries_; }

  // The library called `library_name` (without regard to case); null when absent.
  const tliblibrary* Find(std::string_view library_name) const;

  // The function of number n; null when n addresses none.
  const tlibfunction* Function(int n) const;

  std::string_view FunctionName(int n) const;
  bool ArgumentIsVariable(int n, int position) const;
  // Evaluates function n with the context's mode and arguments (see external_eval).
  int Eval(mathnew_context& context, int n, const double* args) const;

 private:
  // Loads one library; on failure returns false with the message in `error`.
  bool LoadOne(tliblibrary& lib, const ExternalInitValues& init, std::string* error) const;

  LibMessageCallback message_;
  int read_error_ = 0;
  std::vector<std::unique_ptr<tliblibrary>> libraries_;
};

// ---------------------------------------------------------------------------------------------
// The process's manager, used by the link.

// Creates the process's manager (replacing an earlier one) with `message` as its message
// callback and reads `file_name` (see tlibmanager::ReadFile). The manager then answers the
// function library's questions about numbers 130 and above.
bool read_external_function_file(int stream_version, const ExternalInitValues& init,
                                 const std::string& file_name, const LibMessageCallback& message,
                                 std::string* error_text);

// The function's name; "" when n addresses no function.
std::string_view external_function_name(int n);
// The function's flag for argument `position` (from 1); false outside its arguments.
bool external_argument_is_variable(int n, int position);
// Evaluates function n at args[0 ... num_args-1]: clears the context's last codes, lowers
// `mode` to the function's derivative level, calls the library and copies its Hessian into
// the context. Returns the function's result code.
int external_eval(mathnew_context& context, int n, const double* args);

// Releases the process's manager (freeing the instances and unloading the libraries).
void release_external_functions();

// The loader the control-file reader calls: reads the file into the process's manager with the
// library path's directory as the modeling system's own directory, writes the messages through
// `message` ("*** " before failures, "*** Warning: " before warnings) and, on failure, sets
// `error` to the read error's code or the fatal failure's text.
bool LoadExternalFunctionFile(int luvo_version, const std::string& library_path,
                              const std::string& file_name,
                              const std::function<void(const std::string&)>& message,
                              std::string* error);

}  // namespace qlink
