// Stand-in for "manage.exe" or a test program in tests: appends its argument
// list (one argument a line, then "--") and its working folder to the file
// named by SCISCORE_ARGV_LOG, then exits with status 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("SCISCORE_ARGV_LOG");
  if (log == nullptr) return 0;
  FILE* out = std::fopen(log, "a");
  if (out == nullptr) return 1;
  for (int i = 0; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  char here[4096];
  std::fprintf(out, "-- cwd %s\n", getcwd(here, sizeof here) != nullptr ? here : "?");
  std::fclose(out);
  return 0;
}
