// POSIX implementation of the platform layer.
#include "runtime/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qlink::platform {

int LastErrorCode() { return errno; }

std::string ErrorText(int code) {
  char buffer[256];
  // The GNU variant returns a pointer that may or may not be the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(code);
#else
  // The XSI variant returns nonzero for an unknown number or a buffer that is too small, and the
  // fallback text is then built.
  if (strerror_r(code, buffer, sizeof buffer) != 0) return "Unknown error " + std::to_string(code);
  return buffer;
#endif
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Anything stat can examine that is not a directory counts, devices and pipes included, and
  // links are followed.
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int OpenRegularFileForReading(const std::string& path, unsigned long long max_size, std::FILE** out,
                              unsigned long long* size) {
  *out = nullptr;
  if (size != nullptr) *size = 0;
  // Without O_NONBLOCK the open of a pipe with no writer would wait for one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int rc = 0;
  // fstat on the open descriptor checks the file that was actually opened, not whatever the path
  // names afterwards.
  if (::fstat(fd, &st) != 0)
    rc = errno;
  else if (S_ISDIR(st.st_mode))
    rc = EISDIR;
  else if (!S_ISREG(st.st_mode))
    rc = EINVAL;
  else if (static_cast<unsigned long long>(st.st_size) > max_size)
    rc = EFBIG;
  if (rc == 0) {
    if (size != nullptr) *size = static_cast<unsigned long long>(st.st_size);
    const int flags = ::fcntl(fd, F_GETFL);
    // Reads through the FILE must block as usual, so the flag set only for the open is cleared; if
    // the flags cannot be read, the descriptor stays as it is.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *out = ::fdopen(fd, "rb");
    if (*out == nullptr) rc = errno;
  }
  // Once fdopen succeeds the FILE owns the descriptor; on every failure the descriptor is closed
  // here.
  if (rc != 0) ::close(fd);
  return rc;
}

FileKind GetFileKind(const std::string& path, std::uint64_t* size) {
  struct stat st;
  if (size != nullptr) *size = 0;
  if (::stat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (!S_ISREG(st.st_mode)) return FileKind::kOther;
  if (size != nullptr) *size = static_cast<std::uint64_t>(st.st_size);
  return FileKind::kRegular;
}

void AdviseLargeArray(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  // Only whole pages inside the array.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Begin is rounded up and end rounded down to page boundaries. With 4096-byte pages, data at
  // 0x1010 and 0x3000 bytes give the range 0x2000 to 0x4000; an array inside a single page gets no
  // advice.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

std::string CurrentDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // A current directory longer than PATH_MAX makes getcwd fail, which gives the empty result.
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  // readlink writes no terminating zero, so the string is built from the returned length n.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (n <= 0) return {};
  std::string path(buffer.data(), static_cast<size_t>(n));
  const auto slash = path.rfind(kPathSeparator);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {
std::atomic<int>* g_interrupt_counter = nullptr;

extern "C" void CountInterrupt(int) {
  // Relaxed order is enough here, since readers only need the count.
  if (g_interrupt_counter != nullptr) g_interrupt_counter->fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

bool InstallInterruptHandler(std::atomic<int>* counter) {
  // The pointer is set before the handler is installed, so an interrupt that arrives right after
  // installation finds the counter.
  g_interrupt_counter = counter;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = CountInterrupt;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and waits, so that the run sequence simply goes on.
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0;
}

namespace {
// The interpreter that understands the redirections and pipes of the solver command line.
constexpr const char* kShell = "/bin/sh";
}  // namespace

CommandResult RunCommandLine(const std::string& command_line) {
  CommandResult r;
  // Without an executable shell nothing is started and result 1 is reported.
  if (::access(kShell, X_OK) != 0) {
    r.result = 1;
    return r;
  }
  // Output the link has buffered belongs before the child's.
  std::fflush(nullptr);
  std::string arg0 = "sh", arg1 = "-c", arg2 = command_line;
  // posix_spawn takes non-const argument strings, so copies are made; they live until the call
  // returns.
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
  pid_t pid = 0;
  // The child inherits the link's handles, environment and process group; the interrupt
  // handler of the link is reset to the default action by exec, so Ctrl-C ends the child.
  if (::posix_spawn(&pid, kShell, nullptr, nullptr, argv, environ) != 0) {
    r.result = 2;
    return r;
  }
  int status = 0;
  pid_t waited;
  // waitpid is retried when a signal interrupts it, so an interrupt the handler counts does not
  // lose the child's status.
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // An exit code of 255 is reported like a failed start: result 2, with exit_code left at 0.
  if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) {
    r.result = 2;
    return r;
  }
  r.exit_code = WEXITSTATUS(status);
  return r;
}

std::string SharedLibraryFileName(std::string_view base) {
  // For base "x" this gives "libx64.so".
  return "lib" + std::string(base) + "64.so";
}

LibraryHandle OpenLibrary(const std::string& path, std::string* error) {
  ::dlerror();
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather than at
  // the first call; RTLD_LOCAL keeps this library's symbols from resolving libraries loaded later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* text = ::dlerror();
    *error = text ? text : "unknown error";
  }
  return handle;
}

void* FindSymbol(LibraryHandle handle, const char* name) {
  // A null handle gives null rather than reaching dlsym, where a null handle has its own meaning.
  if (handle == nullptr) return nullptr;
  return ::dlsym(handle, name);
}

void CloseLibrary(LibraryHandle handle) {
  if (handle != nullptr) ::dlclose(handle);
}

void* FindSymbol(LibraryHandle handle, const char* name, std::string* error) {
  if (handle == nullptr) {
    if (error != nullptr) *error = "library not loaded";
    return nullptr;
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr && error != nullptr) {
    // A null symbol with no pending error text gets a message that names the symbol.
    const char* text = ::dlerror();
    *error = text ? text : "undefined symbol: " + std::string(name);
  }
  return symbol;
}

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::vector<std::string> StandardDataDirectories(std::string_view app_folder) {
  std::vector<std::string> dirs;
  auto add = [&](std::string base) {
    if (base.empty()) return;
    if (base.back() != kPathSeparator) base += kPathSeparator;
    base.append(app_folder);
    base += kPathSeparator;
    dirs.push_back(std::move(base));
  };
  const std::string home = EnvironmentVariable("HOME");
  const std::string data_home = EnvironmentVariable("XDG_DATA_HOME");
  // XDG_DATA_HOME takes precedence over HOME; with neither set, no per-user data directory is
  // listed.
  if (!data_home.empty()) add(data_home);
  else if (!home.empty()) add(home + "/.local/share");
  if (!home.empty()) {
    add(home + "/.config");
    add(home + "/Documents");
  }
  std::string shared = EnvironmentVariable("XDG_DATA_DIRS");
  if (shared.empty()) shared = "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // The condition uses <= so the part after the last colon is handled, while empty parts from "::"
  // or a trailing colon are skipped by end > start. For example, "/a::/b" gives /a/ and /b/, each
  // followed by app_folder and a separator.
  while (start <= shared.size()) {
    std::size_t end = shared.find(':', start);
    if (end == std::string::npos) end = shared.size();
    // Relative entries are not valid in the list and are skipped.
    if (end > start && shared[start] == '/') add(shared.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

void SuppressErrorDialogs() {}

}  // namespace qlink::platform
