// The printer's waits for its device (a pipe's reader, a command, the
// spooler): none lasts without end. A wait gives up once the device has
// made no progress for kPrinterPatienceMs, or at once when the user types
// ESC; the job then fails. The waits go in slices of kPrinterSliceMs, and
// after each slice the keys typed meanwhile are read and dropped, as the
// PC's keyboard buffer was flushed after a print: a key pressed while the
// printer keeps the program waiting (F9 again) never starts the next print
// run unseen. Keys typed ahead of a print that keeps nobody waiting stay.
#pragma once

namespace platform {

constexpr int kPrinterPatienceMs = 10000;
constexpr int kPrinterSliceMs = 50;

// A new wait, which gives up after patience_ms without progress: the clock
// starts, and an ESC of an earlier wait is forgotten.
void printer_wait_start(int patience_ms = kPrinterPatienceMs);
// The device took or gave something: the clock starts again.
void printer_wait_progress();
// Called after each slice of a wait (libcups calls it after each slice
// that brought nothing): drops the keys typed; false once the wait has
// given up (ESC typed, or no progress for too long), and from then on
// until the next printer_wait_start.
bool printer_wait_goes_on();

}  // namespace platform
