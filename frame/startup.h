// The first steps of start-up, shared by every program of the PC: the two
// programs, the management menu and the test programs.
#pragma once

// The PC switched on, the cursor shape set, the video mode checked (fatal 5
// "main" unless 80-column text) and screen_base set from it.
void start_pc();
