#include "bench/report/result_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "bench/process/interruption.h"

namespace vorn::bench {
namespace {

constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kNewFileMode = 0666;  // before the umask, as any program creates a file
constexpr std::string_view kRandomPart = "XXXXXX";
constexpr std::size_t kTemporaryExtra = std::string_view(".").size() + std::string_view(".").size() + kRandomPart.size();
constexpr int kOwnerCapability = 3;  // CAP_FOWNER: a rename may replace any file in a sticky directory

std::string cause() { return std::error_code(errno, std::generic_category()).message(); }

// Whether `directory` lies on /proc, whose links stand for open descriptors, not for names.
bool on_proc(const std::string& directory) {
  struct statfs system {};
  return statfs(directory.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where `path` leads through its symbolic links, the last of them dangling or not, so that the
// rename replaces the file that a link names and keeps the link; nullopt, with errno, after a loop.
// `descriptor`: whether a link on the way is one of /proc's, which names an open descriptor.
std::optional<std::string> followed(std::string path, bool& descriptor) {
  constexpr int kMostLinks = 40;  // as many as the kernel follows in one path
  descriptor = false;
  for (int link = 0; link < kMostLinks; ++link) {
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return path;
    if (on_proc(directory_of(path))) {
      descriptor = true;
      return path;
    }
    std::array<char, PATH_MAX> target{};
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return path;
    const std::string_view to(target.data(), static_cast<std::size_t>(length));
    path = to.starts_with('/') ? std::string(to) : directory_of(path) + std::string(to);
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

// Why no file can be made in `directory`, found without leaving one there: a file without a name,
// which nothing outlives; "" where one can.
std::string creation_refusal(const std::string& directory) {
  constexpr mode_t kPrivate = 0600;
  const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivate);
  if (fd >= 0) {
    close(fd);
    return "";
  }
  // A file system without such files: the permissions, as the kernel would check them.
  const bool unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
  if (unsupported && faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return "";
  return "cannot create a file in " + directory + ": " + cause();
}

// What statx says of a file that decides how it can be replaced.
struct Attributes {
  bool mount_root = false;  // a mount point: a file bind-mounted there, which no rename replaces
  bool append_only = false;
};

Attributes attributes_of(const std::string& path, const struct stat& file, const struct stat& directory) {
  struct statx extended {};
  Attributes attributes;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &extended) != 0) return attributes;
  attributes.append_only = (extended.stx_attributes & STATX_ATTR_APPEND) != 0;
  // Before Linux 5.8 there is no such attribute: a mount point of another file system has another device.
  attributes.mount_root = (extended.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                              ? (extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0
                              : file.st_dev != directory.st_dev;
  return attributes;
}

// Why an existing regular file cannot take a result, as a shell refuses `>` onto it; "" where it can.
std::string existing_refusal(const std::string& path, const Attributes& attributes) {
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return "cannot write " + path + ": " + cause();
  if (attributes.append_only) return path + " is append-only (chattr +a): a result can neither replace it nor be written over it";
  return "";
}

// Whether this process may replace any file in a sticky directory, whoever owns it.
bool owns_every_file() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("CapEff:")) continue;
    const unsigned long long effective = std::strtoull(line.c_str() + std::string_view("CapEff:").size(), nullptr, 16);
    return ((effective >> kOwnerCapability) & 1U) != 0;
  }
  return false;
}

// Whether a rename cannot replace an existing file in `directory` that can be written: a file
// bind-mounted there, or another user's in a sticky directory (where only root may replace it).
bool beyond_rename(const struct stat& file, const Attributes& attributes, const struct stat& directory) {
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  return attributes.mount_root ||
         (sticky && file.st_uid != geteuid() && directory.st_uid != geteuid() && !owns_every_file());
}

bool random_part(std::string_view text) {
  return text.size() == kRandomPart.size() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// The lines on temporary files of vorn's that an earlier run left in `directory`: ".KEPT.XXXXXX".
std::vector<std::string> stale_temporaries(const std::string& directory, const std::string& kept, const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<std::string> notes;
  const std::string start = "." + kept + ".";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(start) || !random_part(std::string_view(name).substr(start.size()))) continue;
    if (!entry.is_symlink(error) && entry.is_regular_file(error)) {
      std::string note = directory + name;
      note += " was left by an earlier run, stopped or unable to put its result in place, or is being written by one "
              "now; look at it, and remove it once no run writes ";
      note += path;
      notes.push_back(std::move(note));
    }
  }
  std::sort(notes.begin(), notes.end());
  return notes;
}

// The name that `name`'s temporary files take after their dot: cut short where ".NAME.XXXXXX"
// would be too long for the directory.
std::string kept_name(const std::string& name, std::size_t limit) {
  return name.substr(0, limit - std::min(limit, kTemporaryExtra));
}

// The directory that keeps a result its own directory cannot take.
std::string temporary_directory() {
  const char* chosen = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read before any thread starts
  const std::string directory = chosen && *chosen ? chosen : "/tmp";
  return directory.ends_with('/') ? directory : directory + "/";
}

// A file made from `pattern` ("DIR/NAME.XXXXXX") that holds `text`, flushed to disk, with `mode`;
// nullopt with the reason in `error`, nothing left behind. A signal meanwhile removes it.
std::optional<std::string> written_copy(const std::string& pattern, std::string_view text, mode_t mode, std::string& error) {
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot create a file in " + directory_of(pattern) + ": " + cause();
    return std::nullopt;
  }
  const std::string made = name.data();
  remove_on_signal(made);
  // mkostemp makes the file private; the result gets the mode the earlier file had, or a new one's.
  // On disk before the rename, so that a crash leaves the earlier file rather than an empty one.
  const bool written = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  error = written ? "" : cause();
  if (close(fd) != 0 && written) error = cause();
  if (error.empty()) return made;
  unlink(made.c_str());
  remove_on_signal("");
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ResultFile> ResultFile::prepare(const std::string& path, std::string& error) {
  struct stat existing {};
  const bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    error = path + " is a directory";
    return nullptr;
  }
  bool descriptor = false;
  const std::optional<std::string> target = followed(path, descriptor);
  if (!target) {
    error = "cannot follow the links of " + path + ": " + cause();
    return nullptr;
  }
  if (exists && (descriptor || !S_ISREG(existing.st_mode))) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      error = "cannot write " + path + ": " + cause();
      return nullptr;
    }
    return std::unique_ptr<ResultFile>(new ResultFile(path, Placement::appended, 0, {}));
  }
  return prepare_regular(*target, exists ? &existing : nullptr, error);
}

std::unique_ptr<ResultFile> ResultFile::prepare_regular(const std::string& target, const struct stat* earlier,
                                                        std::string& error) {
  const std::string directory = directory_of(target);
  const std::string name = name_of(target);
  const std::size_t limit = name_limit(directory);
  if (name.size() > limit) {
    error = "cannot create " + target + ": its name is longer than the " + std::to_string(limit) + " characters " +
            directory + " takes";
    return nullptr;
  }
  if (error = creation_refusal(directory); !error.empty()) return nullptr;
  Placement placement = Placement::renamed;
  if (earlier) {
    struct stat parent {};
    stat(directory.c_str(), &parent);
    const Attributes attributes = attributes_of(target, *earlier, parent);
    if (error = existing_refusal(target, attributes); !error.empty()) return nullptr;
    if (beyond_rename(*earlier, attributes, parent)) placement = Placement::rewritten;
  }
  const mode_t mode = earlier ? earlier->st_mode & kPermissionBits : new_file_mode();
  const std::string kept = kept_name(name, limit);
  auto file = std::unique_ptr<ResultFile>(new ResultFile(target, placement, mode, stale_temporaries(directory, kept, target)));
  file->temporary_pattern_ = directory + "." + kept + "." + std::string(kRandomPart);
  file->kept_pattern_ = temporary_directory() + kept + "." + std::string(kRandomPart);
  return file;
}

bool ResultFile::commit(std::string& error) {
  return placement_ == Placement::appended ? append(error)
         : placement_ == Placement::renamed ? rename_into_place(error)
                                            : rewrite_in_place(error);
}

bool ResultFile::append(std::string& error) {
  const int fd = open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    error = path_ + " could not be opened: " + cause();
    return false;
  }
  const bool written = write_all(fd, text_.view());
  error = written ? "" : path_ + " could not be written: " + cause();
  if (close(fd) != 0 && written) error = path_ + " could not be written: " + cause();
  if (error.empty()) say_written_on_signal(path_);
  return error.empty();
}

std::string ResultFile::kept_copy(std::string& error) {
  if (std::optional<std::string> copy = written_copy(temporary_pattern_, text_.view(), mode_, error)) return *copy;
  // The directory took no file after all (made read-only, or full): the result goes elsewhere.
  std::string elsewhere;
  if (std::optional<std::string> copy = written_copy(kept_pattern_, text_.view(), mode_, elsewhere)) return *copy;
  return "";
}

bool ResultFile::rename_into_place(std::string& error) {
  const std::string left = "; an earlier " + path_ + " is left as it was";
  std::string why;
  const std::string copy = kept_copy(why);
  // A signal that comes as the file goes in place waits, and then says that it is in place.
  const StopSignalsHeld held;
  remove_on_signal("");
  if (copy.empty()) {
    error = path_ + " could not be written: " + why + left;
    return false;
  }
  const std::string kept = "; the results are kept in " + copy;
  if (directory_of(copy) != directory_of(path_)) {
    error = path_ + " could not be written: " + why + left + kept;
    return false;
  }
  if (rename(copy.c_str(), path_.c_str()) != 0) {
    error = path_ + " could not be put in place: " + cause() + left + kept;
    return false;
  }
  say_written_on_signal(path_);
  return true;
}

bool ResultFile::rewrite_in_place(std::string& error) {
  std::string why;
  const std::string copy = kept_copy(why);
  const StopSignalsHeld held;
  remove_on_signal("");  // from here on, the copy stays until the file holds the whole result
  if (copy.empty()) {
    error = path_ + " could not be written: " + why + "; an earlier " + path_ + " is left as it was";
    return false;
  }
  const std::string kept = "; the results are kept in " + copy;
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = path_ + " could not be opened: " + cause() + "; an earlier " + path_ + " is left as it was" + kept;
    return false;
  }
  const std::string_view text = text_.view();
  const bool written = write_all(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 && fsync(fd) == 0;
  error = written ? "" : path_ + " could not be written over in place: " + cause() + kept;
  if (close(fd) != 0 && written) error = path_ + " could not be written over in place: " + cause() + kept;
  if (!error.empty()) return false;
  unlink(copy.c_str());
  say_written_on_signal(path_);
  return true;
}

}  // namespace vorn::bench
