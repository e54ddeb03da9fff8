/*
 * Hands control to frame_main, whose return value becomes the exit status.
 */
#include "frame/frame.h"

int main() { return frame_main(); }
