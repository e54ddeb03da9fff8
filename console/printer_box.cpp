/*
 * Turns the printer's status bits into 0 or an acknowledged red message box, testing 0x80 before
 * 0x10.
 */
#include "console/printer_box.h"

#include "console/console.h"
#include "console/window.h"
#include "platform/platform.h"

int16_t check_printer() {
  uint8_t status = platform::printer_status();
  if ((status & 0x80) == 0)
    show_printer_message(kPrinterBusy);
  else if ((status & 0x10) == 0)
    show_printer_message(kPrinterNotSelected);
  else
    return 0;
  return -1;
}

void show_printer_message(const char* message) {
  clear_window(kMessageWindow);
  window_xy(kMessageWindow, 1, 2);
  window_puts(kMessageWindow, message, kAttrPrinter);
  window_xy(kMessageWindow, 2, 2);
  window_puts(kMessageWindow, "<Space Bar to Continue>", kAttrPrinter);
  // The keys are read through window 0, so that window must be shown too.
  wait_space_esc();
}
