// What every fuzz target shares: a scratch folder of its own as the disk in
// the drive (removed at exit), and the input written there as a file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz_support {

inline std::filesystem::path& scratch() {
  static std::filesystem::path folder;
  return folder;
}

inline void remove_scratch() {
  std::error_code ignored;
  if (!scratch().empty()) std::filesystem::remove_all(scratch(), ignored);
}

// Makes the scratch folder (once; removed at exit).
inline void make_scratch_folder() {
  char pattern[] = "/tmp/sciscore_fuzz_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  scratch() = pattern;
  std::atexit(remove_scratch);
}

// The scratch folder is the current directory while one input runs; the
// fuzzer's own relative paths (corpus, artifacts) stay as they were given.
struct InScratch {
  int back;
  InScratch() : back(open(".", O_RDONLY | O_DIRECTORY)) {
    if (back < 0 || chdir(scratch().c_str()) != 0) std::abort();
  }
  ~InScratch() {
    if (fchdir(back) != 0) std::abort();
    close(back);
  }
  InScratch(const InScratch&) = delete;
  InScratch& operator=(const InScratch&) = delete;
};

inline void put_input(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace fuzz_support

// A broken property is a crash for the fuzzer.
#define FUZZ_CHECK(condition) \
  do {                        \
    if (!(condition)) {       \
      std::fprintf(stderr, "property broken: %s\n", #condition); \
      std::abort();           \
    }                         \
  } while (0)
