// Preloaded under vorn-matrix and vorn-bench by check_failures.py, to make the faults that a
// command line cannot, each switched on by a variable:
//   VORN_FAULT_LOG=FILE          appends "fsync PATH" and "rename FROM TO" to FILE, in call order
//   VORN_FAULT_HIDE=P1:P2        opening a path that starts with one of these fails with EACCES
//   VORN_FAULT_SWAP=PATH=OTHER   opening PATH opens OTHER instead
//   VORN_FAULT_ALLOC_LIMIT=N     an allocation of N bytes or more fails
//   VORN_FAULT_SIGNAL_AT_FSYNC=S the first fsync raises signal S before it flushes
//   VORN_FAULT_SIGNAL_AFTER_RENAME=S a rename that succeeds raises signal S as it returns
//   VORN_FAULT_OVERFLOW_AT_FSYNC=1 the first fsync recurses until the stack overflows
// Only C calls here: it runs inside the allocator and before the program's own start-up.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The program under test is watched, not served: the allocator's own entry points stand behind the
// replaced ones, and the variables are read on every call, from one thread at a time in practice.
// NOLINTBEGIN(bugprone-reserved-identifier, concurrency-mt-unsafe)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

constexpr std::size_t kLineCapacity = 8192;
constexpr int kDecimal = 10;
constexpr mode_t kLogMode = 0644;

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool too_large(size_t size) {
  const char* limit = std::getenv("VORN_FAULT_ALLOC_LIMIT");
  return limit != nullptr && size >= std::strtoull(limit, nullptr, kDecimal);
}

bool hidden(const char* path) {
  const char* prefixes = std::getenv("VORN_FAULT_HIDE");
  if (prefixes == nullptr || path == nullptr) return false;
  for (const char* start = prefixes; *start != '\0';) {
    const char* end = std::strchr(start, ':');
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
    if (length > 0 && std::strncmp(path, start, length) == 0) return true;
    if (end == nullptr) break;
    start = end + 1;
  }
  return false;
}

// The file opened in place of `path`: VORN_FAULT_SWAP's other file where it names `path`.
const char* swapped(const char* path) {
  const char* swap = std::getenv("VORN_FAULT_SWAP");
  const char* equals = swap != nullptr ? std::strchr(swap, '=') : nullptr;
  if (equals == nullptr || path == nullptr) return path;
  const std::size_t length = static_cast<std::size_t>(equals - swap);
  return std::strlen(path) == length && std::strncmp(path, swap, length) == 0 ? equals + 1 : path;
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using FopenFn = FILE* (*)(const char*, const char*);

void log_line(const char* first, const char* second, const char* third) {
  const char* log = std::getenv("VORN_FAULT_LOG");
  if (log == nullptr) return;
  char line[kLineCapacity];
  const int length = std::snprintf(line, sizeof line, "%s %s%s%s\n", first, second, third ? " " : "", third ? third : "");
  if (length <= 0) return;
  const int fd = next<OpenFn>("open")(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = write(fd, line, static_cast<std::size_t>(length));
  close(fd);
}

void log_fsync(int fd) {
  char link[kLineCapacity / 2];
  char path[kLineCapacity / 2];
  if (std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd) <= 0) return;
  const ssize_t length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  log_line("fsync", path, nullptr);
}

void signal_at_first_fsync() {
  static bool raised = false;
  const char* number = std::getenv("VORN_FAULT_SIGNAL_AT_FSYNC");
  if (number == nullptr || raised) return;
  raised = true;
  [[maybe_unused]] const int sent = raise(static_cast<int>(std::strtol(number, nullptr, kDecimal)));
}

void signal_after_rename() {
  const char* number = std::getenv("VORN_FAULT_SIGNAL_AFTER_RENAME");
  if (number == nullptr) return;
  [[maybe_unused]] const int sent = raise(static_cast<int>(std::strtol(number, nullptr, kDecimal)));
}

volatile bool g_stack_is_endless = true;  // never false: the recursion below cannot be seen to end

// Recursion that no compiler turns into a loop: each frame's bytes are read after the call returns.
int overflow(int depth) {
  constexpr std::size_t kFrameBytes = 1024;
  volatile char frame[kFrameBytes];
  frame[0] = static_cast<char>(depth);
  if (!g_stack_is_endless) return frame[0];
  return overflow(depth + 1) + frame[0];
}

void overflow_at_first_fsync() {
  static bool overflowed = false;
  if (std::getenv("VORN_FAULT_OVERFLOW_AT_FSYNC") == nullptr || overflowed) return;
  overflowed = true;
  [[maybe_unused]] const int never = overflow(0);
}

template <class Result>
Result refused(Result failure) {
  errno = EACCES;
  return failure;
}

mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

void* malloc(size_t size) noexcept { return too_large(size) ? nullptr : __libc_malloc(size); }
void* calloc(size_t count, size_t size) noexcept { return too_large(count * size) ? nullptr : __libc_calloc(count, size); }
void* realloc(void* pointer, size_t size) noexcept { return too_large(size) ? nullptr : __libc_realloc(pointer, size); }
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  return too_large(size) ? nullptr : __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) noexcept { return too_large(size) ? nullptr : __libc_memalign(alignment, size); }
int posix_memalign(void** result, size_t alignment, size_t size) noexcept {
  if (too_large(size)) return ENOMEM;
  *result = __libc_memalign(alignment, size);
  return *result != nullptr ? 0 : ENOMEM;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return hidden(path) ? refused(-1) : next<OpenFn>("open")(swapped(path), flags, mode);
}

// open64 is open on x86-64, whose files are all large.
int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return hidden(path) ? refused(-1) : next<OpenAtFn>("openat")(directory, swapped(path), flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
  return hidden(path) ? refused<FILE*>(nullptr) : next<FopenFn>("fopen")(swapped(path), mode);
}

FILE* fopen64(const char* path, const char* mode) { return fopen(path, mode); }

int fsync(int fd) {
  signal_at_first_fsync();
  overflow_at_first_fsync();
  log_fsync(fd);
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  signal_at_first_fsync();
  log_fsync(fd);
  static const auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int rename(const char* from, const char* to) noexcept {
  log_line("rename", from, to);
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  const int renamed = real(from, to);
  if (renamed == 0) signal_after_rename();
  return renamed;
}

int renameat(int from_directory, const char* from, int to_directory, const char* to) noexcept {
  log_line("rename", from, to);
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_directory, from, to_directory, to);
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier, concurrency-mt-unsafe)
