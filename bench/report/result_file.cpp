#include "bench/report/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/cli/interruption.h"

namespace vorn::bench {
namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;  // before the umask, as any program creates a file
// Names of open descriptors and devices: renaming a file onto them would replace the link, not
// reach what it stands for.
constexpr std::string_view kInPlacePrefixes[] = {"/dev/", "/proc/"};
constexpr std::size_t kTemporaryExtra = std::string_view(".").size() + std::string_view(".XXXXXX").size();

std::string cause() { return std::error_code(errno, std::generic_category()).message(); }

bool written_in_place(const std::string& path, const struct stat* existing) {
  for (std::string_view prefix : kInPlacePrefixes) {
    if (path.starts_with(prefix)) return true;
  }
  return existing && !S_ISREG(existing->st_mode);
}

// Where `path` leads through its symbolic links, the last of them dangling or not, so that the
// rename replaces the file that a link names and keeps the link; nullopt, with errno, after a loop.
std::optional<std::string> followed(std::string path) {
  constexpr int kMostLinks = 40;  // as many as the kernel follows in one path
  for (int link = 0; link < kMostLinks; ++link) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return path;
    const std::string_view to(target.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    path = to.starts_with('/') || slash == std::string::npos ? std::string(to) : path.substr(0, slash + 1) + std::string(to);
  }
  errno = ELOOP;
  return std::nullopt;
}

// The longest name the directory takes.
std::size_t name_limit(const std::string& directory) {
  const long limit = pathconf(directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return kNewFileMode & ~mask;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::unique_ptr<ResultFile> ResultFile::create(const std::string& path, std::string& error) {
  struct stat existing {};
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    error = path + " is a directory";
    return nullptr;
  }
  if (written_in_place(path, exists ? &existing : nullptr)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
      error = "cannot open " + path + ": " + cause();
      return nullptr;
    }
    return std::unique_ptr<ResultFile>(new ResultFile(path, "", fd));
  }
  const std::optional<std::string> target = followed(path);
  if (!target) {
    error = "cannot follow the links of " + path + ": " + cause();
    return nullptr;
  }
  const std::size_t slash = target->rfind('/');
  const std::string directory = slash == std::string::npos ? "./" : target->substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? *target : target->substr(slash + 1);
  const std::size_t limit = name_limit(directory);
  if (name.size() > limit) {
    error = "cannot create " + *target + ": its name is longer than the " + std::to_string(limit) + " characters " +
            directory + " takes";
    return nullptr;
  }
  // ".NAME.XXXXXX", the name cut short where the whole would be too long for the directory.
  const std::string_view kept = std::string_view(name).substr(0, limit - std::min(limit, kTemporaryExtra));
  std::string temporary = directory + "." + std::string(kept) + ".XXXXXX";
  std::vector<char> pattern(temporary.begin(), temporary.end());
  pattern.push_back('\0');
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a file in " + directory + ": " + cause();
    return nullptr;
  }
  temporary = pattern.data();
  remove_on_signal(temporary);
  // mkostemp makes the file private; the result gets the mode the earlier file had, or a new one's.
  fchmod(fd, exists ? existing.st_mode & kPermissionBits : new_file_mode());
  return std::unique_ptr<ResultFile>(new ResultFile(*target, temporary, fd));
}

ResultFile::ResultFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

ResultFile::~ResultFile() {
  if (fd_ >= 0) close(fd_);
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  remove_on_signal("");
}

bool ResultFile::commit(std::string& error) {
  const bool in_place = temporary_.empty();
  const std::string& written = in_place ? path_ : temporary_;
  auto fail = [&](std::string_view step) {
    error = path_ + " could not be " + std::string(step) + ": " + cause() +
            (in_place ? "" : "; an earlier " + path_ + " is left as it was");
    return false;
  };
  if (!write_all(fd_, text_.view())) return fail("written");
  // On disk before the rename, so that a crash leaves the earlier file rather than an empty one.
  if (!in_place && fsync(fd_) != 0) return fail("written");
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return fail("written");
  if (in_place) return true;
  if (rename(written.c_str(), path_.c_str()) != 0) return fail("put in place");
  temporary_.clear();
  remove_on_signal("");
  return true;
}

}  // namespace vorn::bench
