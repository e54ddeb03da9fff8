/*
 * Leaves the whole run to frame_main; listdel supplies its commands and texts.
 */
#include "frame/frame.h"

int main() { frame_main(); }
