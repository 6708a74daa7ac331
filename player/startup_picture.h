#pragma once
// The start-up picture built into the module (a JPEG, RCDATA), shown whenever no picture
// file can be opened: without an installation the camera still shows something.

#define IDR_STARTUP_PICTURE 101
// Shown to an application that finds every mailbox slot taken: the camera serves as many
// applications as it has slots.
#define IDR_IN_USE_PICTURE 102
