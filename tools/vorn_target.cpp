// Prints the detected target level, the feature words it was decided from, the variants in use
// and whether the AVX-512 variants run; with --version, the version. Exits 1 when stdout cannot be
// written, 2 on any other argument.
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "core/version.h"
#include "dispatch/dispatch.h"
#include "dispatch/features.h"
#include "harness/runner.h"

namespace {

constexpr const char* kProgram = "vorn-target";
constexpr int kUsageError = 2;

int written(int status) { return vorn::report_written(stdout, kProgram) ? status : 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
      std::printf("vorn-target %s\n", vorn::kVersion);
      return written(0);
    }
    // NOLINTNEXTLINE(cert-err33-c): the exit status 2 reports the wrong call, whether or not this is read
    std::fprintf(stderr, "usage: vorn-target [--version]\n");
    return kUsageError;
  }
  const vorn::FeatureWords words = vorn::read_feature_words();
  const vorn::TargetLevel level = vorn::detect_target_level();
  std::printf("%s (level %d): the dispatchers call the %s variants\n", vorn::target_level_name(level),
              static_cast<int>(level), vorn::variant_name(level));
  std::printf("cpuid.1:edx=0x%08" PRIx32 " cpuid.1:ecx=0x%08" PRIx32 " cpuid.7.0:ebx=0x%08" PRIx32
              " xcr0=0x%" PRIx64 "\n",
              words.edx1, words.ecx1, words.ebx7, words.xcr0);
  if (vorn::runs_avx512_variants()) {
    std::printf("the AVX-512 variants run here; no dispatcher calls them: call vorn::avx512::<kernel> "
                "(dispatch/dispatch.h), test them with ctest -R avx512\n");
  } else {
    std::printf("the AVX-512 variants do not run here: they need level 6 (AVX-512 F, CD, BW, DQ and VL "
                "with their register state)\n");
  }
  return written(0);
}
