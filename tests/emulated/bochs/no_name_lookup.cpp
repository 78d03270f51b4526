// Linked into the static test binary with --wrap=getaddrinfo: GoogleTest resolves a host name only
// for --gtest_stream_result_to, which the guest never uses (it has no network), and a static glibc
// warns at link time about every getaddrinfo it is given.
#include <netdb.h>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the name that --wrap gives the replacement
extern "C" int __wrap_getaddrinfo(const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
                                  addrinfo** /*result*/) {
  return EAI_FAIL;
}
