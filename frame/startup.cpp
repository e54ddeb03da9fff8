/*
 * Powers on the platform, then picks the screen memory that matches the video mode.
 */
#include "frame/startup.h"

#include "console/console.h"
#include "platform/platform.h"

void start_pc() {
  platform::power_on();
  set_cursor_shape(0, 0);
  // Modes other than 2, 3 and 7 end in fatal.
  int16_t mode = get_video_mode();
  if (mode == 2 || mode == 3)
    screen_base = platform::video_memory(0xB800);
  else if (mode == 7)
    screen_base = platform::video_memory(0xB000);
  else
    fatal(5, "main");
}
