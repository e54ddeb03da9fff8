// The printer's readiness check and its message box in the message window:
// the one console service that draws through the window manager.
#pragma once

#include <cstdint>

// The printer messages, shown in window 9 in red.
inline constexpr char kPrinterBusy[] = "     PRINTER BUSY";
inline constexpr char kPrinterNotSelected[] = " PRINTER NOT SELECTED";

// Pre: window 9 is made and shown. 0 when the printer is ready; -1 when it
// is not and the user has acknowledged the message with SPACE (ESC ends
// the program).
int16_t check_printer();

// Pre: window 9 is made and shown. Clears it, shows the printer message at
// (1, 2) with "<Space Bar to Continue>" at (2, 2), both in red, and waits
// for SPACE (ESC ends the program). The window stays as it is.
void show_printer_message(const char* message);
