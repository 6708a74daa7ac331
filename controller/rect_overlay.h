// A see-through window over the whole desktop on which the user drags a rectangle.
#pragma once

#include <windows.h>

// Posted to the owner when the drag ends: lParam points to a heap RECT in screen
// coordinates that the owner deletes, or is NULL when the user cancelled.
inline constexpr UINT WM_APP_RECT_PICKED = WM_APP + 10;

// Shows the overlay; false when it could not be created.
bool StartRectOverlay(HINSTANCE hInstance, HWND hwndOwner);
