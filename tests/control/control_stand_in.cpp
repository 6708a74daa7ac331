// Stands in for the control program in the install directory: a window program, as the real
// one is, that idles for a minute and then ends.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Sleep(60000);
  return 0;
}
