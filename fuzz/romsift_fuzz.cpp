// libFuzzer target: the whole program over the in-memory file system, on a source and a command
// tail described by the input (fuzz_case.h); any violated property of the run aborts.
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_invariants.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  romsift::fuzz::OwnTexts::get();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const romsift::fuzz::Case c = romsift::fuzz::decode(data, size);
  const std::vector<std::string> problems = romsift::fuzz::run_and_check(c);
  if (problems.empty()) return 0;
  for (const std::string& problem : problems)
    std::fprintf(stderr, "romsift_fuzz: %s\n", problem.c_str());
  std::abort();
}
