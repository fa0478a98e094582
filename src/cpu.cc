#include "cpu.h"

#include <cstdlib>
#include <string>

#include "log.h"
#include "quote.h"

namespace {

constexpr const char* kVariable = "PIXFORGE_KERNELS";

// As a cap the top level restricts nothing, so it stands for no cap at all.
constexpr KernelLevel kTop = KernelLevel::Avx512;
constexpr KernelLevel kAll[] = {KernelLevel::Baseline, KernelLevel::Ssse3, KernelLevel::Avx2,
                                KernelLevel::Avx512};

KernelLevel askProcessor() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // The compiler's query also checks that the system saves the wider registers.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  // A processor of another maker with all four features falls through to the AVX2 test.
  if (avx512 && __builtin_cpu_is("amd")) return KernelLevel::Avx512;
  if (__builtin_cpu_supports("avx2")) return KernelLevel::Avx2;
  if (__builtin_cpu_supports("ssse3")) return KernelLevel::Ssse3;
#endif
  return KernelLevel::Baseline;
}

// "baseline, ssse3, avx2 or avx512"
std::string levelNames() {
  std::string names;
  for (KernelLevel level : kAll) {
    if (!names.empty()) names += level == kTop ? " or " : ", ";
    names += kernelLevelName(level);
  }
  return names;
}

// Unset, the machine's best. A word that is no level (a typo, "sse2", "AVX2", an empty value)
// is refused rather than read as the top level: a benchmark of "sse2" once measured AVX-512.
KernelLevel capFromEnvironment() {
  const char* name = std::getenv(kVariable);
  if (name == nullptr) return kTop;
  if (const std::optional<KernelLevel> level = parseKernelLevel(name)) return *level;
  fatal(std::string("invalid ") + kVariable + " " + quote(name) + ": must be " + levelNames());
}

// Asked on first use, not in a static initialiser: the processor's features may not be
// known yet while static objects are constructed.
KernelLevel& cap() {
  // The environment is read once; changing the variable later has no effect.
  static KernelLevel level = capFromEnvironment();
  return level;
}

}  // namespace

KernelLevel machineKernelLevel() {
  static const KernelLevel level = askProcessor();
  return level;
}

KernelLevel kernelLevel() {
  const KernelLevel machine = machineKernelLevel();
  return cap() < machine ? cap() : machine;
}

void settleKernelLevel() {
  const KernelLevel level = kernelLevel();
  const char* show = std::getenv("PIXFORGE_SHOW_KERNELS");
  if (show == nullptr || *show == '\0') return;
  // A level above the machine's is no error (it caps, as limitKernelLevel does); this line
  // is where a user sees that the run took a lower one.
  const char* asked = std::getenv(kVariable);
  logLine(std::string("kernel level: ") + kernelLevelName(level) + " (" + kVariable +
          (asked == nullptr ? std::string(" not set") : std::string("=") + asked) +
          ", this processor's best " + kernelLevelName(machineKernelLevel()) + ")");
}

std::vector<KernelLevel> machineKernelLevels() {
  std::vector<KernelLevel> levels;
  for (KernelLevel level : kAll) {
    // Relies on the declaration order of the enumerators, as does the comparison in kernelLevel.
    if (level <= machineKernelLevel()) levels.push_back(level);
  }
  return levels;
}

void limitKernelLevel(KernelLevel level) { cap() = level; }

const char* kernelLevelName(KernelLevel level) {
  switch (level) {
    case KernelLevel::Baseline: return "baseline";
    case KernelLevel::Ssse3: return "ssse3";
    case KernelLevel::Avx2: return "avx2";
    case KernelLevel::Avx512: return "avx512";
  }
  return "baseline";
}

std::optional<KernelLevel> parseKernelLevel(std::string_view name) {
  for (KernelLevel level : kAll) {
    if (name == kernelLevelName(level)) return level;
  }
  return std::nullopt;
}

// The old cap is saved in the initialiser, before the body overwrites it.
KernelLevelCap::KernelLevelCap(KernelLevel level) : previous_(cap()) { limitKernelLevel(level); }

KernelLevelCap::~KernelLevelCap() { limitKernelLevel(previous_); }
