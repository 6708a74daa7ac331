/*
 * Covers the virtual screen with a dimmed topmost window, follows one left-button drag on it and
 * posts the outcome to the owner. StartRectOverlay allocates an OverlayState and hands it over
 * through CreateWindowExA; OverlayProc keeps it in the window's user data and frees it at
 * WM_NCDESTROY. Letting go of the left button, a right click and Escape all lead to Finish, which
 * posts first and then destroys the window.
 */
#include "controller/rect_overlay.h"

namespace {

constexpr char kOverlayClass[] = "CorvaneRectOverlay";

struct OverlayState {
  HWND hwndOwner;
  bool bDragging;
  POINT ptStart;
  POINT ptNow;
};

// Orders the corners so that a drag in any direction works: from (300,200) to (100,250) gives left
// 100, top 200, right 300, bottom 250.
RECT Normalized(POINT a, POINT b) {
  RECT rc = {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x,
             a.y < b.y ? b.y : a.y};
  return rc;
}

void Finish(HWND hwnd, OverlayState* s, bool bTaken) {
  RECT* pResult = nullptr;
  if (bTaken) {
    RECT rc = Normalized(s->ptStart, s->ptNow);
    // Client coordinates of the overlay are offsets from the virtual screen's origin.
    OffsetRect(&rc, GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN));
    // A click without movement, or a drag along one axis only, has no area and is posted as NULL,
    // just like a cancel.
    if (rc.right > rc.left && rc.bottom > rc.top) pResult = new RECT(rc);
  }
  PostMessageA(s->hwndOwner, WM_APP_RECT_PICKED, 0, reinterpret_cast<LPARAM>(pResult));
  if (GetCapture() == hwnd) ReleaseCapture();
  // Destroying the window runs WM_NCDESTROY before this returns, which deletes s, so neither this
  // function nor its callers may touch s afterwards.
  DestroyWindow(hwnd);
}

LRESULT CALLBACK OverlayProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<OverlayState*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      // Messages that come before this one find a null pointer, hence the tests of s below.
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
      break;
    }
    case WM_LBUTTONDOWN:
      if (!s) break;
      s->bDragging = true;
      // The casts to short keep the sign: a low word of 0xFFFB is -5, not 65531.
      s->ptStart =
          s->ptNow = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      if (s && s->bDragging) {
        s->ptNow = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s && s->bDragging) {
        s->ptNow = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        s->bDragging = false;
        Finish(hwnd, s, true);
      }
      return 0;
    case WM_RBUTTONUP:
      if (s) Finish(hwnd, s, false);
      return 0;
    case WM_KEYDOWN:
      if (s && wParam == VK_ESCAPE) Finish(hwnd, s, false);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      if (s && s->bDragging) {
        RECT rc = Normalized(s->ptStart, s->ptNow);
        HBRUSH hbr = CreateSolidBrush(RGB(255, 255, 255));
        FrameRect(hdc, &rc, hbr);
        // A second frame one pixel further in makes the border two pixels thick.
        InflateRect(&rc, -1, -1);
        FrameRect(hdc, &rc, hbr);
        DeleteObject(hbr);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY:
      delete s;
      SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

bool StartRectOverlay(HINSTANCE hInstance, HWND hwndOwner) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = OverlayProc;
    wc.hInstance = hInstance;
    wc.hCursor = LoadCursor(nullptr, IDC_CROSS);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kOverlayClass;
    if (!RegisterClassA(&wc)) return false;
    registered = true;
  }
  auto* s = new OverlayState{hwndOwner, false, {0, 0}, {0, 0}};
  HWND hwnd =
      CreateWindowExA(WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_TOOLWINDOW, kOverlayClass,
                      "Drag a rectangle", WS_POPUP, GetSystemMetrics(SM_XVIRTUALSCREEN),
                      GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                      GetSystemMetrics(SM_CYVIRTUALSCREEN), hwndOwner, nullptr, hInstance, s);
  if (!hwnd) {
    delete s;
    return false;
  }
  SetLayeredWindowAttributes(hwnd, 0, 96, LWA_ALPHA);
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
  SetFocus(hwnd);
  return true;
}
