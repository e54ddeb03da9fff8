// The help file reader on any file, then the help page drawn from what it
// read: both stay inside the help buffer and the screen.
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/window.h"
#include "frame/help.h"
#include "frame/program.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::make_scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::InScratch in_scratch;
  fuzz_support::put_input(help_file_name, data, size);
  // The help buffer as start-up obtains it: zero-filled, filled once.
  auto* help = static_cast<HelpText*>(std::calloc(1, sizeof(HelpText)));
  help_file(help);
  for (int n = 1; n <= 74; ++n) FUZZ_CHECK(std::memchr(help->rows[n], 0, sizeof help->rows[n]) != nullptr);
  platform::power_on_with_script("SPACE");
  screen_base = platform::video_memory(0xB800);
  reset_windows();
  clear_screen();
  make_window(kFrameWindow, program_title, 0, 0, 24, 78, 1);
  show_window(kFrameWindow);
  clear_window(kFrameWindow);
  show_help(help);
  close_window(kFrameWindow, 1);
  std::free(help);
  return 0;
}
