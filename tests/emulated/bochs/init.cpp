// The guest's /init: runs the AVX-512 tests with the arguments the kernel passed on, prints how they
// ended, lets the serial line drain and powers the machine off. The host reads only the serial log.
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr int kExecFailed = 127;
// The line the host looks for; the status follows it.
constexpr const char* kEndLine = "vorn-init: the tests ended:";

void print_ending(int wait_status) {
  if (WIFEXITED(wait_status)) {
    std::printf("%s exit status %d\n", kEndLine, WEXITSTATUS(wait_status));
  } else if (WIFSIGNALED(wait_status)) {
    std::printf("%s killed by signal %d\n", kEndLine, WTERMSIG(wait_status));
  } else {
    std::printf("%s wait status %#x\n", kEndLine, static_cast<unsigned>(wait_status));
  }
}

int run_tests(char** argv) {
  const pid_t child = fork();
  if (child < 0) {
    std::perror("vorn-init: fork");
    return -1;
  }
  if (child == 0) {
    char path[] = "/avx512-tests";
    argv[0] = path;
    execv(path, argv);
    std::perror(path);
    _exit(kExecFailed);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("vorn-init: waitpid");
      return -1;
    }
  }
  return wait_status;
}

// Everything printed must be out of the buffers and on the serial line before the power goes.
[[noreturn]] void power_off() {
  // NOLINTNEXTLINE(cert-err33-c): a console that cannot be flushed leaves nowhere to say so
  std::fflush(nullptr);
  tcdrain(STDOUT_FILENO);
  sync();
  reboot(RB_POWER_OFF);
  std::perror("vorn-init: power off");
  for (;;) pause();  // init must not exit: the kernel would panic
}

}  // namespace

int main(int /*argc*/, char** argv) {
  // GoogleTest's death tests count the threads in /proc and capture output in /tmp.
  if (mount("proc", "/proc", "proc", 0, nullptr) != 0) std::perror("vorn-init: mount /proc");
  const int wait_status = run_tests(argv);
  if (wait_status >= 0) print_ending(wait_status);
  power_off();
}
