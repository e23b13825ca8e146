// The platform layer: every operating-system call the link makes goes through here, so that a
// port to another system replaces one implementation file and nothing else.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlink::platform {

// Path separator of this platform.
inline constexpr char kPathSeparator = '/';

// The number of the last failed system call (errno on POSIX).
int LastErrorCode();

// The system's text for an error number, e.g. "No such file or directory".
std::string ErrorText(int code);

bool FileExists(const std::string& path);

// Opens an existing regular file for reading in binary mode. Returns 0 with *out set, or an
// error number: the system's for a failed open, EISDIR or EINVAL for a directory or another
// file that is not regular (opened without waiting, so a pipe does not block), EFBIG for a file
// of more than `max_size` bytes. `size`, when given, receives the file's size at the open.
int OpenRegularFileForReading(const std::string& path, unsigned long long max_size, std::FILE** out,
                              unsigned long long* size = nullptr);
// What a path names: nothing that can be examined, a regular file, a directory, or anything
// else (a device, a pipe, a socket), which an input reader must not read.
enum class FileKind { kMissing, kRegular, kDirectory, kOther };
// The kind of `path`, following links; `size` receives a regular file's size in bytes.
FileKind GetFileKind(const std::string& path, std::uint64_t* size = nullptr);

// Asks the system to back a large array whose memory is not touched yet with large pages,
// which spares the address translation misses of random access; a hint only.
void AdviseLargeArray(void* data, std::size_t bytes);

// The process's current directory, ending without a separator; empty when it cannot be read.
std::string CurrentDirectory();

// The directory of the running executable, ending in a path separator; empty when unknown.
std::string ExecutableDirectory();

// Installs a console interrupt handler that only adds 1 to `counter` and lets the program go on.
// Other console events keep their default handling. Returns false when the handler could not
// be installed.
bool InstallInterruptHandler(std::atomic<int>* counter);

// Outcome of running a command line through the command interpreter.
struct CommandResult {
  // 0 the command ran and `exit_code` is its exit code; 1 no command interpreter; 2 the
  // interpreter could not be started, was ended by a signal (no exit code exists) or exited
  // with code 255.
  int result = 0;
  int exit_code = 0;
};

// Runs `command_line` through the system's command interpreter (/bin/sh -c) with the link's
// standard handles, environment and current directory, and waits for it without a time limit.
// The child stays in the link's process group, so a Ctrl-C at the terminal reaches it too.
CommandResult RunCommandLine(const std::string& command_line);

// Dynamic libraries.
using LibraryHandle = void*;

// The platform's file name of a library of the modeling system with base name `base`.
std::string SharedLibraryFileName(std::string_view base);

// Loads a shared library by path or bare file name. On failure returns null and sets `error` to
// the system's text.
LibraryHandle OpenLibrary(const std::string& path, std::string* error);

// Looks up an exported symbol; null when absent.
void* FindSymbol(LibraryHandle handle, const char* name);

// Unloads a library loaded by OpenLibrary.
void CloseLibrary(LibraryHandle handle);

// Looks up an exported symbol like FindSymbol; when absent, sets `error` to the system's reason.
void* FindSymbol(LibraryHandle handle, const char* name, std::string* error);

// The value of environment variable `name`; empty when it is not set.
std::string EnvironmentVariable(const char* name);

// The modeling system's standard data directories on this platform, in search order, each
// ending in a path separator: the per-user data directory ($XDG_DATA_HOME, else
// ~/.local/share), ~/.config and ~/Documents, then the shared data directories
// ($XDG_DATA_DIRS, else /usr/local/share and /usr/share). Each is the system's own folder
// `app_folder` below the standard one. Entries whose base is not known are left out.
std::vector<std::string> StandardDataDirectories(std::string_view app_folder);

// Keeps the system from showing error dialogs while libraries are loaded (nothing to do on
// POSIX systems, which show none).
void SuppressErrorDialogs();

}  // namespace qlink::platform
