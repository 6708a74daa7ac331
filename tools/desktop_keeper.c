/* Keeps the Wine desktop of a prefix alive: a program with one hidden window that waits.
 * Without it Wine's desktop process ends whenever no program of the prefix has a window,
 * and the next program that opens one starts it again, which costs seconds and lets the
 * desktop process inherit that program's output pipe, holding it open after the program
 * has ended. */
#include <windows.h>
int WINAPI WinMain(HINSTANCE h, HINSTANCE p, LPSTR c, int s) {
  (void)p;
  (void)c;
  (void)s;
  WNDCLASSA wc = {0};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = h;
  wc.lpszClassName = "CorvaDesktopKeeper";
  RegisterClassA(&wc);
  CreateWindowExA(WS_EX_TOOLWINDOW, wc.lpszClassName, "", WS_POPUP, 0, 0, 1, 1, NULL, NULL, h,
                  NULL);
  MSG m;
  while (GetMessageA(&m, NULL, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}
