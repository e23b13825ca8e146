// The external function manager: loading and initialising the libraries of an External
// Function File, and evaluating their functions for the function library.
#include "runtime/libfuncs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mathlib/mathnew.h"
#include "runtime/extfunc_api.h"
#include "runtime/lvocommon.h"

namespace qlink {

namespace {

// Folder of the modeling system below each standard data directory.
constexpr std::string_view kDataFolder = "LUVO";
// Subfolder of each search directory in which ResolveLibraryFile looks for a library file that has
// no directory of its own.
constexpr std::string_view kFunctionsFolder = "extrinsic_functions";

// Only the ASCII letters A to Z are changed, so the result does not depend on the locale; Upper
// below works the same way in the other direction.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Looks an entry up as lower-case, unchanged and upper-case name.
void* FindEntry(platform::LibraryHandle handle, std::string_view name) {
  // The spellings are tried in this order and the first symbol found wins; for a name that is
  // already lower-case, the first two lookups are the same search.
  for (const std::string& variant : {Lower(name), std::string(name), Upper(name)})
    if (void* entry = platform::FindSymbol(handle, variant.c_str())) return entry;
  return nullptr;
}

std::string EntryNotFound(std::string_view name, const std::string& path) {
  return "Entry not found: " + std::string(name) + " in " + path;
}

// The message a library left in its buffer, without relying on a terminating zero.
std::string BufferText(const std::array<char, EXTFUNC_MSG_SIZE>& buffer) {
  // The search stops one byte short of the end, so a full buffer without a zero still yields at
  // most EXTFUNC_MSG_SIZE - 1 characters.
  const auto end = std::find(buffer.begin(), buffer.end() - 1, '\0');
  return std::string(buffer.begin(), end);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// tliblibrary

const tlibfunction* tliblibrary::Find(std::string_view function_name) const {
  // The first match in file order is returned, so of two functions whose names differ only in
  // case, the later one is never found.
  for (const tlibfunction& f : functions)
    if (EqualsIgnoreCase(f.name, function_name)) return &f;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Finding the library file

std::string ResolveLibraryFile(const std::string& file_name, const std::string& luvo_directory) {
  // Only the separator counts as a directory, and a name with a dot is taken to carry its suffix
  // already: a bare "funcs" is turned into the platform's library file name, while "funcs.x" is
  // kept as written.
  const bool has_directory = file_name.find(platform::kPathSeparator) != std::string::npos;
  std::string name = file_name;
  if (!has_directory && name.find('.') == std::string::npos) name = platform::SharedLibraryFileName(name);
  // A name with a directory of its own is taken as it is; an absolute one could otherwise
  // be found below a data directory by accident.
  if (name.empty() || name.front() == platform::kPathSeparator) return name;
  // The standard data directories are searched first, so a copy there wins over one in the
  // modeling system's own directory.
  std::vector<std::string> dirs = platform::StandardDataDirectories(kDataFolder);
  if (!luvo_directory.empty()) {
    dirs.push_back(luvo_directory);
    // The separator is added so that the candidate becomes directory, folder and name, rather than
    // the folder being glued onto the directory's last component.
    if (dirs.back().back() != platform::kPathSeparator) dirs.back() += platform::kPathSeparator;
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir;
    candidate.append(kFunctionsFolder);
    candidate += platform::kPathSeparator;
    candidate += name;
    if (platform::FileExists(candidate)) return candidate;
  }
  // When no candidate exists, the name (with any suffix added above) is returned, and loading then
  // reports its failure under that name.
  return name;
}

// ---------------------------------------------------------------------------------------------
// tlibmanager

tlibmanager::tlibmanager(LibMessageCallback message) : message_(std::move(message)) {}

// Instances are freed and libraries unloaded in reverse order of loading.
tlibmanager::~tlibmanager() {
  while (!libraries_.empty()) libraries_.pop_back();
}

bool tlibmanager::ReadFile(int stream_version, const ExternalInitValues& init, const std::string& file_name,
                           std::string* error_text) {
  // The libraries of an earlier read are released first, so a failed read leaves the manager
  // without libraries.
  libraries_.clear();
  read_error_ = 0;
  if (!platform::FileExists(file_name)) return true;

  int code = 0;
  std::FILE* file = std::fopen(file_name.c_str(), "rb");
  if (file == nullptr) {
    code = platform::LastErrorCode();
  } else {
    // Adapts the stdio file to the reader's refill contract: it returns the count read, 0 at the
    // end of the file, and -1 with the system's error code only when fread got nothing and the
    // stream's error flag is set.
    const EffRefill refill = [file](std::uint8_t* buffer, std::size_t n, int* error) -> long {
      const std::size_t got = std::fread(buffer, 1, n, file);
      if (got == 0 && std::ferror(file)) {
        *error = platform::LastErrorCode();
        return -1;
      }
      return static_cast<long>(got);
    };
    // The reader's consistency reports are passed on with their own fatal flag as they arrive;
    // they do not stop the read.
    code = ReadExternalFunctionDescription(refill, stream_version, &libraries_,
                                           [this](const std::string& text, bool fatal) {
                                             if (message_) message_(text, fatal);
                                           });
    // The file is closed before the result is examined, so it is closed on both the success and
    // the failure path.
    std::fclose(file);
  }
  if (code != 0) {
    // The code is kept for LoadExternalFunctionFile, which reports the code instead of the text.
    read_error_ = code;
    const std::string text = "Could not read External Function File '" + file_name + "': " + std::to_string(code);
    if (message_) message_(text, true);
    *error_text = Bounded(text);
    return false;
  }
  return LoadLibraries(init, error_text);
}

bool tlibmanager::LoadOne(tliblibrary& lib, const ExternalInitValues& init, std::string* error) const {
  // Each library is tried only once: a later call repeats the stored outcome, either success or
  // the first failure's text, without reopening the file.
  if (lib.loaded) return true;
  if (!lib.load_error.empty()) {
    *error = lib.load_error;
    return false;
  }
  // The bounded text is stored in the library, so Eval and later calls give the same reason for
  // the failure.
  const auto fail = [&](std::string text) {
    lib.load_error = Bounded(text);
    *error = lib.load_error;
    return false;
  };
  std::string luvo_directory;
  // This is the directory part of the library path, including its trailing separator; a path
  // without a separator gives an empty directory, which ResolveLibraryFile leaves out of the
  // search.
  const auto slash = init.library_path.rfind(platform::kPathSeparator);
  if (slash != std::string::npos) luvo_directory = init.library_path.substr(0, slash + 1);
  lib.path = ResolveLibraryFile(lib.file_name, luvo_directory);

  std::string system_text;
  lib.handle = platform::OpenLibrary(lib.path, &system_text);
  if (lib.handle == nullptr)
    return fail(system_text + " (problem occurred when trying to load " + lib.path + ")");
  const struct {
    const char* name;
    void** slot;
  } entries[] = {{"XCreate", &lib.create_entry}, {"XFree", &lib.free_entry}, {"LibInit", &lib.init_entry}};
  for (const auto& e : entries) {
    *e.slot = FindEntry(lib.handle, e.name);
    if (*e.slot == nullptr) return fail(EntryNotFound(e.name, lib.path));
  }

  // XCreate fills lib.instance; from here on, the library's destructor frees the instance through
  // XFree, even if initialisation fails below.
  reinterpret_cast<ExtCreateEntry>(lib.create_entry)(&lib.instance);
  // The buffer is zero-filled, so a library that writes no message leaves an empty text for
  // BufferText.
  std::array<char, EXTFUNC_MSG_SIZE> buffer{};
  // long_init selects which LibInit signature is called; the long form also receives the version,
  // the library path and the function file, and its five further pointers are passed as null.
  const int rc = lib.long_init
                     ? reinterpret_cast<ExtLongInitEntry>(lib.init_entry)(
                           lib.instance, lib.index, init.luvo_version, init.library_path.c_str(),
                           init.function_file.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, buffer.data())
                     : reinterpret_cast<ExtShortInitEntry>(lib.init_entry)(lib.instance, lib.index, buffer.data());
  // A nonzero return counts as failure, and the library's message becomes the load error.
  if (rc != 0) return fail(BufferText(buffer));
  lib.loaded = true;
  return true;
}

bool tlibmanager::LoadLibraries(const ExternalInitValues& init, std::string* error_text) {
  // A non-fatal failure is reported as a warning and skipped; its functions later fail in Eval
  // with the stored load error.
  for (const auto& lib : libraries_) {
    std::string error;
    if (!LoadOne(*lib, init, &error)) {
      if (message_) message_(error, lib->fatal);
      if (lib->fatal) {
        *error_text = error;
        return false;
      }
      continue;
    }
    // Entry points are looked up only for functions marked uses_entry; the others keep a null
    // entry, which Eval reports as "no entry point for the function".
    for (tlibfunction& f : lib->functions) {
      if (!f.uses_entry) continue;
      f.entry = FindEntry(lib->handle, f.name);
      if (f.entry == nullptr) {
        // A function the model calls cannot be evaluated: always the end of the loading.
        error = EntryNotFound(f.name, lib->path);
        if (message_) message_(error, true);
        *error_text = Bounded(error);
        return false;
      }
    }
  }
  return true;
}

const tliblibrary* tlibmanager::Find(std::string_view library_name) const {
  for (const auto& lib : libraries_)
    if (EqualsIgnoreCase(lib->name, library_name)) return lib.get();
  return nullptr;
}

// Decodes the number: for example, 0x20003 (131075) gives library 2 and function 3, that is
// libraries_[1]->functions[2]; a zero part, or a part beyond the counts, gives null.
const tlibfunction* tlibmanager::Function(int n) const {
  // Negative numbers are refused before the shift, so the library part is never taken from the
  // sign bit.
  if (n < 0) return nullptr;
  const auto l = static_cast<std::size_t>(n >> 16);
  const auto k = static_cast<std::size_t>(n & 0xFFFF);
  if (l < 1 || l > libraries_.size()) return nullptr;
  const tliblibrary& lib = *libraries_[l - 1];
  if (k < 1 || k > lib.functions.size()) return nullptr;
  return &lib.functions[k - 1];
}

std::string_view tlibmanager::FunctionName(int n) const {
  const tlibfunction* f = Function(n);
  return f != nullptr ? std::string_view(f->name) : std::string_view();
}

// Positions count from 1; position 0, or one beyond argument_count, gives false instead of reading
// outside argument_flags.
bool tlibmanager::ArgumentIsVariable(int n, int position) const {
  const tlibfunction* f = Function(n);
  return f != nullptr && position >= 1 && position <= f->argument_count &&
         f->argument_flags[static_cast<std::size_t>(position - 1)] != 0;
}

namespace {

// What a library reports goes to the context's error callback, like an intrinsic function's
// error. No exception may leave this function: it is called from inside the library.
extern "C" int ForwardLibraryError(int result_code, int exception_code, const char* text, void* usrmem) {
  // usrmem is the evaluation context that Eval hands to the library together with this function.
  auto& context = *static_cast<mathnew_context*>(usrmem);
  try {
    // The text is cut to kMaxTextLength characters, and a null text becomes empty.
    context.message.assign(text != nullptr ? text : "", 0, kMaxTextLength);
    const MathErrorCallback callback =
        context.error_callback != nullptr ? context.error_callback : default_error_callback;
    const int answer = callback(result_code, exception_code, context.message, context.callback_data);
    // The callback's answer, not the code the library reported, becomes the context's last result
    // code and the value returned to the library.
    context.last_rc = static_cast<std::uint8_t>(answer);
    context.last_ec = static_cast<std::uint8_t>(exception_code);
    return answer;
  } catch (...) {
    // If storing the text or the callback throws, the library gets its own code back and last_rc
    // and last_ec are not updated.
    return result_code;
  }
}

// An error found before the library is called, reported like one of the library's own.
int ReportCallError(mathnew_context& context, std::string_view name, int result_code, int exception_code,
                    std::string_view text) {
  // The message has the form "name: <result code name> <exception code name>: text", matching what
  // a library would report, and it goes through the same callback path.
  std::string message(name);
  message += ": ";
  message.append(result_code_name(result_code));
  message += ' ';
  message.append(exception_code_name(exception_code));
  message += ": ";
  message.append(text);
  return ForwardLibraryError(result_code, exception_code, message.c_str(), &context);
}

}  // namespace

int tlibmanager::Eval(mathnew_context& context, int n, const double* args) const {
  // These are cleared on every call so that codes from an earlier evaluation never appear for this
  // one; result[0] starts at 0 for the failures below that return before any call.
  context.last_rc = 0;
  context.last_ec = 0;
  context.result[0] = 0;
  const tlibfunction* f = Function(n);
  if (f == nullptr) {
    std::string text = "unknown external function (index=";
    text += std::to_string(n);
    text += ')';
    return ReportCallError(context, "external", kMathSystem, kMathError, text);
  }
  if (!f->library->loaded) {
    // Libraries after a fatal failure were never tried and have no load error of their own.
    std::string why = f->library->load_error;
    if (why.empty()) why = "library " + f->library->name + " not loaded";
    return ReportCallError(context, f->name, kMathFunc, kMathError, why);
  }
  // A wrong argument count or a missing entry is reported without calling the library.
  if (context.num_args != f->argument_count || f->entry == nullptr) {
    std::string text = f->entry == nullptr ? "no entry point for the function" : "called with ";
    if (f->entry != nullptr) {
      text += std::to_string(context.num_args);
      text += " arguments instead of ";
      text += std::to_string(f->argument_count);
    }
    return ReportCallError(context, f->name, kMathSystem, kMathError, text);
  }

  // Example: a request for mode 2 on a function with derivative level 1 evaluates only the value
  // and the gradient; the clamp keeps any mode within 0 to 2.
  context.mode = std::clamp(std::min(context.mode, f->derivative_level), 0, 2);
  const int num_args = f->argument_count;
  // The library fills a dense num_args by num_args row-major array; it is left uninitialised
  // unless mode 2 needs it.
  std::array<double, kMaxFunctionArgs * kMaxFunctionArgs> hessian;
  // The gradient slots result[1..num_args] are zeroed, so entries the library does not write read
  // as 0.
  if (context.mode >= 1) std::fill_n(context.result.begin() + 1, num_args, 0.0);
  if (context.mode == 2) std::fill_n(hessian.begin(), num_args * num_args, 0.0);

  // The value goes to result[0] and the gradient to result[1] onward; errors the library reports
  // come back through ForwardLibraryError with this context.
  const int rc = reinterpret_cast<ExtFunctionEntry>(f->entry)(
      f->library->instance, context.mode, num_args, args, &context.result[0], &context.result[1], hessian.data(),
      ForwardLibraryError, &context);

  // The dense Hessian is copied into the context's layout given by hessian_index; for example,
  // with 2 arguments, element (2,1) is read from hessian[2].
  if (context.mode == 2)
    for (int i = 1; i <= num_args; ++i)
      for (int k = 1; k <= num_args; ++k)
        context.result[static_cast<std::size_t>(hessian_index(i, k))] =
            hessian[static_cast<std::size_t>((i - 1) * num_args + (k - 1))];
  // The library's return code is passed through unchanged; last_rc and last_ec are nonzero only if
  // the library reported through ForwardLibraryError.
  return rc;
}

// ---------------------------------------------------------------------------------------------
// The process's manager

namespace {

// The pointer is empty until read_external_function_file fills it, and the functions below treat
// an empty pointer as "no external functions loaded".
std::unique_ptr<tlibmanager>& Manager() {
  static std::unique_ptr<tlibmanager> manager;
  return manager;
}

}  // namespace

std::string_view external_function_name(int n) {
  return Manager() ? Manager()->FunctionName(n) : std::string_view();
}

bool external_argument_is_variable(int n, int position) {
  return Manager() && Manager()->ArgumentIsVariable(n, position);
}

int external_eval(mathnew_context& context, int n, const double* args) {
  if (!Manager()) return ReportCallError(context, "external", kMathSystem, kMathError, "no external functions loaded");
  return Manager()->Eval(context, n, args);
}

bool read_external_function_file(int stream_version, const ExternalInitValues& init, const std::string& file_name,
                                 const LibMessageCallback& message, std::string* error_text) {
  // The new manager is built before the old one is destroyed; destroying the old one frees its
  // instances and unloads its libraries.
  Manager() = std::make_unique<tlibmanager>(message);
  // The hooks stay registered even when reading fails, and then answer from whatever libraries the
  // manager kept.
  set_external_function_info({external_function_name, external_argument_is_variable});
  set_external_eval(external_eval);
  return Manager()->ReadFile(stream_version, init, file_name, error_text);
}

void release_external_functions() {
  // The hooks are cleared before the manager is reset, so no lookup reaches a destroyed manager.
  set_external_eval(nullptr);
  set_external_function_info({});
  Manager().reset();
}

bool LoadExternalFunctionFile(int luvo_version, const std::string& library_path, const std::string& file_name,
                              const std::function<void(const std::string&)>& message, std::string* error) {
  // The modeling system's version serves both as the stream version and as the version passed to a
  // long-form LibInit.
  const ExternalInitValues init{luvo_version, library_path, file_name};
  std::string error_text;
  const bool ok = read_external_function_file(
      luvo_version, init, file_name,
      [&](const std::string& text, bool fatal) {
        if (message) message((fatal ? "*** " : "*** Warning: ") + text);
      },
      &error_text);
  if (ok) return true;
  // A read error is told by its code alone: the caller names the file.
  const int code = Manager()->read_error();
  *error = code != 0 ? std::to_string(code) : error_text;
  return false;
}

}  // namespace qlink
