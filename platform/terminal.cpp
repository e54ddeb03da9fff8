// The terminal backend (placeholder until the renderer lands).
#include "platform/platform.h"
#include "platform/backend.h"

namespace platform {

bool terminal_open() { return false; }
int terminal_video_mode() { return 3; }
void terminal_present() {}
uint16_t terminal_read_key() { return 0; }
void terminal_restore() {}
void terminal_resume() {}
void terminal_restore_from_signal() {}

}  // namespace platform
