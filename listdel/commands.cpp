// The command handler of the main menu.
#include "console/window.h"
#include "frame/frame.h"

void run_command(int16_t item, HelpText* help, Roster* roster) {
  (void)item;
  (void)help;
  (void)roster;
  close_window(kFrameWindow, 1);
}
