#include "controller/controller_window.h"

#include <commdlg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/codec/ctrl_messages.h"
#include "controller/companion_protocol.h"
#include "controller/rect_overlay.h"
#include "controller/vfw_drivers.h"

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 20;

enum : int {
  IDC_HOST = 100,
  IDC_FILE,
  IDC_BROWSE,
  IDC_PLAY,
  IDC_BACKGROUND,
  IDC_CURSOR,
  IDC_WINDOW,
  IDC_WINDOWS,
  IDC_REFRESH,
  IDC_PICK,
  IDC_RECT,
  IDC_LEFT,
  IDC_TOP,
  IDC_RIGHT,
  IDC_BOTTOM,
  IDC_DRAG,
  IDC_FIT,
  IDC_SHOW_SCREEN,
  IDC_CAMERAS,
  IDC_SHOW_CAMERA,
  IDC_PLAYPAUSE,
  IDC_STOP,
  IDC_SEEK_SECONDS,
  IDC_SEEK,
  IDC_RATE,
  IDC_SET_RATE,
  IDC_LOOP,
  IDC_END,
  IDC_SOURCE,
  IDC_STATUS,
  IDC_SOUND,
};

const char* const kRates[] = {"0.25", "0.5", "1.0", "1.5", "2.0"};

}  // namespace

CControllerWindow::CControllerWindow(HINSTANCE hInstance, CControllerModel* pModel)
    : m_hInstance(hInstance), m_pModel(pModel) {}

bool CControllerWindow::Create(int nCmdShow) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = m_hInstance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = corva::kControllerWindowClass;
  if (!RegisterClassA(&wc)) return false;
  m_nQuerySlot = RegisterWindowMessageA(corva::kQuerySlotMessage);

  RECT rc = {0, 0, 560, 500};
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRect(&rc, style, FALSE);
  char title[64];
  std::snprintf(title, sizeof title, "ZOZevazor - slot %d", m_pModel->Slot());
  m_hwnd =
      CreateWindowExA(0, corva::kControllerWindowClass, title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                      rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr, m_hInstance, this);
  if (!m_hwnd) return false;
  ShowWindow(m_hwnd, nCmdShow);
  UpdateWindow(m_hwnd);
  return true;
}

LRESULT CALLBACK CControllerWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    static_cast<CControllerWindow*>(cs->lpCreateParams)->m_hwnd = hwnd;
  }
  auto* self = reinterpret_cast<CControllerWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return self->Handle(msg, wParam, lParam);
}

HWND CControllerWindow::Add(const char* pszClass, const char* pszText, DWORD dwStyle, int x, int y,
                            int w, int h, int nId, DWORD dwExStyle) {
  HWND hwnd = CreateWindowExA(dwExStyle, pszClass, pszText, WS_CHILD | WS_VISIBLE | dwStyle, x, y,
                              w, h, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)),
                              m_hInstance, nullptr);
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
  return hwnd;
}

void CControllerWindow::CreateControls() {
  m_hFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
  const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL | WS_BORDER;

  Add("STATIC", "Camera user:", SS_LEFT, 10, 13, 85, 18, -1);
  Add("EDIT", "(no program has announced itself yet)", ES_READONLY | ES_AUTOHSCROLL | WS_BORDER,
      100, 10, 450, 22, IDC_HOST);

  Add("BUTTON", "Media file or picture", BS_GROUPBOX, 10, 40, 540, 82, -1);
  Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 20, 62, 360, 200,
      IDC_FILE);
  Add("BUTTON", "Browse...", button, 390, 61, 70, 24, IDC_BROWSE);
  Add("BUTTON", "Play", button, 470, 61, 70, 24, IDC_PLAY);
  Add("BUTTON", "Background picture", button, 20, 91, 150, 24, IDC_BACKGROUND);

  Add("BUTTON", "Screen", BS_GROUPBOX, 10, 130, 540, 152, -1);
  Add("BUTTON", "Follow the cursor", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 20, 150, 160, 22,
      IDC_CURSOR);
  Add("BUTTON", "Window", BS_AUTORADIOBUTTON, 20, 178, 75, 22, IDC_WINDOW);
  Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 100, 178, 260, 300, IDC_WINDOWS);
  Add("BUTTON", "Refresh", button, 370, 177, 70, 24, IDC_REFRESH);
  Add("BUTTON", "Pick by clicking", button, 450, 177, 90, 24, IDC_PICK);
  Add("BUTTON", "Rectangle", BS_AUTORADIOBUTTON, 20, 208, 75, 22, IDC_RECT);
  Add("EDIT", "0", edit, 100, 208, 50, 22, IDC_LEFT);
  Add("EDIT", "0", edit, 155, 208, 50, 22, IDC_TOP);
  Add("EDIT", "320", edit, 210, 208, 50, 22, IDC_RIGHT);
  Add("EDIT", "240", edit, 265, 208, 50, 22, IDC_BOTTOM);
  Add("STATIC", "left, top, right, bottom", SS_LEFT, 100, 232, 200, 16, -1);
  Add("BUTTON", "Drag...", button, 370, 207, 70, 24, IDC_DRAG);
  Add("STATIC", "Fit:", SS_LEFT, 20, 255, 30, 18, -1);
  HWND fit = Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST, 55, 252, 180, 100, IDC_FIT);
  SendMessageA(fit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Copy unscaled"));
  SendMessageA(fit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Stretch to the frame"));
  SendMessageA(fit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Keep the aspect ratio"));
  SendMessageA(fit, CB_SETCURSEL, corva::SCREEN_FIT_ASPECT, 0);
  Add("BUTTON", "Show screen", button, 450, 251, 90, 24, IDC_SHOW_SCREEN);
  CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_CURSOR);

  Add("BUTTON", "Camera", BS_GROUPBOX, 10, 290, 540, 56, -1);
  Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 20, 312, 420, 300, IDC_CAMERAS);
  Add("BUTTON", "Show camera", button, 450, 311, 90, 24, IDC_SHOW_CAMERA);

  Add("BUTTON", "Playback", BS_GROUPBOX, 10, 354, 540, 86, -1);
  Add("BUTTON", "Play / Pause", button, 20, 374, 90, 24, IDC_PLAYPAUSE);
  Add("BUTTON", "Stop", button, 120, 374, 70, 24, IDC_STOP);
  Add("STATIC", "Seek to", SS_LEFT, 210, 378, 50, 18, -1);
  Add("EDIT", "0", edit, 262, 375, 60, 22, IDC_SEEK_SECONDS);
  Add("STATIC", "s", SS_LEFT, 326, 378, 10, 18, -1);
  Add("BUTTON", "Seek", button, 340, 374, 60, 24, IDC_SEEK);
  Add("BUTTON", "Sound", WS_TABSTOP | BS_AUTOCHECKBOX, 420, 375, 120, 22, IDC_SOUND);
  Add("STATIC", "Rate", SS_LEFT, 20, 410, 35, 18, -1);
  HWND rate = Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWN, 60, 406, 80, 150, IDC_RATE);
  for (const char* r : kRates) SendMessageA(rate, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r));
  SetWindowTextA(rate, "1.0");
  Add("BUTTON", "Set rate", button, 150, 405, 70, 24, IDC_SET_RATE);
  Add("BUTTON", "Loop: start the file again at its end", WS_TABSTOP | BS_AUTOCHECKBOX, 240, 406,
      280, 22, IDC_LOOP);

  Add("STATIC", "", SS_LEFT, 10, 448, 540, 18, IDC_SOURCE);
  Add("STATIC", "", SS_LEFT, 10, 466, 540, 18, IDC_END);
  Add("STATIC", "", SS_LEFT | SS_SUNKEN, 10, 482, 540, 16, IDC_STATUS);

  m_Recent.Load();
  FillRecent();
  FillWindows();
  FillCameras();
  UpdateState();
}

void CControllerWindow::FillRecent() {
  HWND combo = GetDlgItem(m_hwnd, IDC_FILE);
  std::string current = Text(IDC_FILE);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& s : m_Recent.Items())
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
  if (!current.empty())
    SetWindowTextA(combo, current.c_str());
  else if (!m_Recent.Items().empty())
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

namespace {

struct WindowListCtx {
  HWND combo;
  HWND self;
};

BOOL CALLBACK AddWindowItem(HWND hwnd, LPARAM lParam) {
  auto* c = reinterpret_cast<WindowListCtx*>(lParam);
  char title[200];
  if (hwnd == c->self || !IsWindowVisible(hwnd) || GetWindowTextA(hwnd, title, sizeof title) <= 0)
    return TRUE;
  char item[260];
  std::snprintf(item, sizeof item, "%s  [0x%08X]", title,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(hwnd)));
  LRESULT i = SendMessageA(c->combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  if (i >= 0) SendMessageA(c->combo, CB_SETITEMDATA, i, reinterpret_cast<LPARAM>(hwnd));
  return TRUE;
}

}  // namespace

void CControllerWindow::FillWindows() {
  HWND combo = GetDlgItem(m_hwnd, IDC_WINDOWS);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  WindowListCtx ctx{combo, m_hwnd};
  EnumWindows(AddWindowItem, reinterpret_cast<LPARAM>(&ctx));
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

void CControllerWindow::FillCameras() {
  HWND combo = GetDlgItem(m_hwnd, IDC_CAMERAS);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  int first = -1;
  for (const VfwDriver& d : ListVfwDrivers()) {
    char item[200];
    std::snprintf(item, sizeof item, "%d: %s", d.nIndex,
                  d.bInstalled ? d.strName.c_str() : "(no driver installed)");
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    if (d.bInstalled && first < 0) first = d.nIndex;
  }
  SendMessageA(combo, CB_SETCURSEL, first < 0 ? 0 : first, 0);
}

std::string CControllerWindow::Text(int nId) const {
  char buf[1024] = {};
  GetDlgItemTextA(m_hwnd, nId, buf, sizeof buf);
  return buf;
}

uint32_t CControllerWindow::Fit() const {
  LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_FIT, CB_GETCURSEL, 0, 0);
  return i < 0 ? corva::SCREEN_FIT_ASPECT : static_cast<uint32_t>(i);
}

bool CControllerWindow::ReadRect(RECT* prc) const {
  const int ids[] = {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM};
  LONG v[4];
  for (int i = 0; i < 4; ++i) {
    std::string s = Text(ids[i]);
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end) return false;
    v[i] = n;
  }
  *prc = {v[0], v[1], v[2], v[3]};
  return prc->right > prc->left && prc->bottom > prc->top;
}

void CControllerWindow::ShowRect(const RECT& rc) {
  SetDlgItemInt(m_hwnd, IDC_LEFT, static_cast<UINT>(rc.left), TRUE);
  SetDlgItemInt(m_hwnd, IDC_TOP, static_cast<UINT>(rc.top), TRUE);
  SetDlgItemInt(m_hwnd, IDC_RIGHT, static_cast<UINT>(rc.right), TRUE);
  SetDlgItemInt(m_hwnd, IDC_BOTTOM, static_cast<UINT>(rc.bottom), TRUE);
}

void CControllerWindow::UpdateState() {
  const CControllerModel& m = *m_pModel;
  if (m.HostPath() != m_strLastHost) {
    m_strLastHost = m.HostPath();
    SetDlgItemTextA(m_hwnd, IDC_HOST, m_strLastHost.c_str());
  }
  SetDlgItemTextA(m_hwnd, IDC_SOURCE, ("Showing: " + m.SourceText()).c_str());
  char text[200];
  if (m.EndOfFile())
    std::snprintf(text, sizeof text, "End of file reached (%u times).", m.Completions());
  else if (m.Completions())
    std::snprintf(text, sizeof text, "Playing (end of file reached %u times).", m.Completions());
  else
    text[0] = 0;
  SetDlgItemTextA(m_hwnd, IDC_END, text);
  if (!m.Connected())
    std::snprintf(text, sizeof text, "No camera slot: started without a valid slot number.");
  else
    std::snprintf(text, sizeof text, "Slot %d. %u command%s waiting for the camera.", m.Slot(),
                  static_cast<unsigned>(m.Pending()), m.Pending() == 1 ? "" : "s");
  if (!m_bPicking) SetDlgItemTextA(m_hwnd, IDC_STATUS, text);
  CheckDlgButton(m_hwnd, IDC_LOOP, m.Loop() ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_hwnd, IDC_SOUND, m.Sound() ? BST_CHECKED : BST_UNCHECKED);
}

void CControllerWindow::Report(bool bSent, const char* pszWhat) {
  if (!bSent) {
    char text[300];
    std::snprintf(text, sizeof text, "Not sent: %s.", pszWhat);
    SetDlgItemTextA(m_hwnd, IDC_STATUS, text);
    MessageBeep(MB_ICONWARNING);
    return;
  }
  UpdateState();
}

void CControllerWindow::PlaySelectedFile() {
  std::string path = Text(IDC_FILE);
  if (path.empty()) return Report(false, "choose a file first");
  if (path.size() > corva::kMaxPathBytes) return Report(false, "the path is longer than 255 bytes");
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    SetDlgItemTextA(m_hwnd, IDC_STATUS, "The file does not exist: the camera shows so.");
  bool sent = m_pModel->PlayFile(path.c_str());
  if (sent) {
    m_Recent.Add(path);
    m_Recent.Save();
    FillRecent();
  }
  Report(sent, m_pModel->Connected() ? "the path is not valid" : "no camera slot");
}

void CControllerWindow::Browse() {
  char file[MAX_PATH] = {};
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hwnd;
  ofn.lpstrFilter =
      "Media files and pictures\0*.avi;*.mp4;*.mpg;*.mpeg;*.wmv;*.mov;*.mkv;*.jpg;*.jpeg;*.bmp;"
      "*.png;*.gif\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameA(&ofn)) return;
  SetDlgItemTextA(m_hwnd, IDC_FILE, file);
  PlaySelectedFile();
}

void CControllerWindow::ShowScreen() {
  bool sent = false;
  const char* why = "no camera slot";
  if (IsDlgButtonChecked(m_hwnd, IDC_CURSOR) == BST_CHECKED) {
    sent = m_pModel->ScreenCursor();
  } else if (IsDlgButtonChecked(m_hwnd, IDC_WINDOW) == BST_CHECKED) {
    LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_WINDOWS, CB_GETCURSEL, 0, 0);
    HWND target = i < 0 ? nullptr
                        : reinterpret_cast<HWND>(
                              SendDlgItemMessageA(m_hwnd, IDC_WINDOWS, CB_GETITEMDATA, i, 0));
    if (!target || !IsWindow(target)) return Report(false, "choose a window that still exists");
    sent = m_pModel->ScreenWindow(Fit(), target);
  } else {
    RECT rc;
    if (!ReadRect(&rc)) return Report(false, "the rectangle needs right > left and bottom > top");
    sent = m_pModel->ScreenRect(Fit(), rc);
  }
  Report(sent, why);
}

void CControllerWindow::StartPicking() {
  m_bPicking = true;
  SetCapture(m_hwnd);
  SetCursor(LoadCursor(nullptr, IDC_CROSS));
  SetDlgItemTextA(m_hwnd, IDC_STATUS, "Click the window to show; Esc cancels.");
}

void CControllerWindow::EndPicking(bool bTake) {
  if (!m_bPicking) return;
  m_bPicking = false;
  if (GetCapture() == m_hwnd) ReleaseCapture();
  UpdateState();
  if (!bTake) return;
  POINT pt;
  GetCursorPos(&pt);
  HWND target = WindowFromPoint(pt);
  if (target) target = GetAncestor(target, GA_ROOT);
  if (!target || target == m_hwnd) return;

  FillWindows();
  HWND combo = GetDlgItem(m_hwnd, IDC_WINDOWS);
  LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    if (reinterpret_cast<HWND>(SendMessageA(combo, CB_GETITEMDATA, i, 0)) == target) {
      SendMessageA(combo, CB_SETCURSEL, i, 0);
      break;
    }
  }
  CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_WINDOW);
  Report(m_pModel->ScreenWindow(Fit(), target), "no camera slot");
}

void CControllerWindow::OnCommand(int nId, int nCode) {
  if (nCode != BN_CLICKED && nCode != 0) return;
  CControllerModel& m = *m_pModel;
  switch (nId) {
    case IDC_BROWSE:
      return Browse();
    case IDC_PLAY:
      return PlaySelectedFile();
    case IDC_BACKGROUND:
      return Report(m.PlayFile(""), "no camera slot");
    case IDC_REFRESH:
      return FillWindows();
    case IDC_PICK:
      return StartPicking();
    case IDC_DRAG:
      if (!StartRectOverlay(m_hInstance, m_hwnd)) Report(false, "the overlay could not open");
      return;
    case IDC_SHOW_SCREEN:
      return ShowScreen();
    case IDC_SHOW_CAMERA: {
      LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_CAMERAS, CB_GETCURSEL, 0, 0);
      return Report(m.SelectSource(i < 0 ? 0 : static_cast<uint32_t>(i)), "no camera slot");
    }
    case IDC_PLAYPAUSE:
      return Report(m.Pause(), "no camera slot");
    case IDC_STOP:
      return Report(m.Stop(), "no camera slot");
    case IDC_SEEK: {
      std::string s = Text(IDC_SEEK_SECONDS);
      char* end = nullptr;
      long sec = std::strtol(s.c_str(), &end, 10);
      if (s.empty() || *end) return Report(false, "the position is a whole number of seconds");
      return Report(m.Seek(static_cast<int32_t>(sec)), "no camera slot");
    }
    case IDC_SET_RATE: {
      std::string s = Text(IDC_RATE);
      char* end = nullptr;
      double rate = std::strtod(s.c_str(), &end);
      if (s.empty() || *end || !(rate > 0)) return Report(false, "the rate is a positive number");
      return Report(m.SetRate(rate), "no camera slot");
    }
    case IDC_LOOP:
      m.SetLoop(IsDlgButtonChecked(m_hwnd, IDC_LOOP) == BST_CHECKED);
      return UpdateState();
    case IDC_SOUND: {
      // The choice is kept even when no camera can be told yet.
      const bool sent = m.SetSound(IsDlgButtonChecked(m_hwnd, IDC_SOUND) == BST_CHECKED);
      UpdateState();
      return Report(sent, "no camera slot");
    }
    default:
      return;
  }
}

LRESULT CControllerWindow::OnCopyData(HWND hwndFrom, const COPYDATASTRUCT* pcds) {
  if (!pcds) return corva::kResultUnknownRequest;
  switch (pcds->dwData) {
    case corva::kCopyCommand: {
      if (!m_pModel->Connected()) return corva::kResultNotConnected;
      corva::ControlCommand cmd;
      if (!pcds->lpData ||
          m_pModel->SendRaw(pcds->lpData, pcds->cbData, &cmd) != corva::DecodeStatus::kOk)
        return corva::kResultBadCommand;
      if (cmd.type == corva::CTRL_PLAY_FILE && cmd.pathLength) {
        m_Recent.Add(cmd.path);
        m_Recent.Save();
        FillRecent();
      }
      UpdateState();
      return corva::kResultOk;
    }
    case corva::kCopyLoop: {
      uint32_t on = 0;
      if (pcds->cbData != sizeof on || !pcds->lpData) return corva::kResultBadCommand;
      std::memcpy(&on, pcds->lpData, sizeof on);
      m_pModel->SetLoop(on != 0);
      UpdateState();
      return corva::kResultOk;
    }
    case corva::kCopyStatus: {
      if (!hwndFrom || !IsWindow(hwndFrom)) return corva::kResultBadCommand;
      std::string text = m_pModel->StatusText();
      COPYDATASTRUCT reply = {corva::kCopyStatusReply, static_cast<DWORD>(text.size() + 1),
                              &text[0]};
      DWORD_PTR result = 0;
      SendMessageTimeoutA(hwndFrom, WM_COPYDATA, reinterpret_cast<WPARAM>(m_hwnd),
                          reinterpret_cast<LPARAM>(&reply), SMTO_NORMAL, 5000, &result);
      return corva::kResultOk;
    }
    case corva::kCopyQuit:
      PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
      return corva::kResultOk;
    default:
      return corva::kResultUnknownRequest;
  }
}

bool CControllerWindow::PreTranslate(MSG* pMsg) {
  if (m_bPicking && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
    EndPicking(false);
    return true;
  }
  return IsDialogMessageA(m_hwnd, pMsg) != FALSE;
}

LRESULT CControllerWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == m_nQuerySlot && m_nQuerySlot != 0) return m_pModel->Slot();
  switch (msg) {
    case WM_CREATE:
      CreateControls();
      SetTimer(m_hwnd, kPollTimer, kPollMs, nullptr);
      return 0;
    case WM_TIMER:
      if (wParam == kPollTimer && m_pModel->Poll()) UpdateState();
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<HWND>(wParam),
                        reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_LBUTTONUP:
      if (m_bPicking) EndPicking(true);
      return 0;
    case WM_RBUTTONUP:
      if (m_bPicking) EndPicking(false);
      return 0;
    case WM_CAPTURECHANGED:
      if (m_bPicking && reinterpret_cast<HWND>(lParam) != m_hwnd) EndPicking(false);
      return 0;
    case WM_SETCURSOR:
      if (m_bPicking) {
        SetCursor(LoadCursor(nullptr, IDC_CROSS));
        return TRUE;
      }
      break;
    case WM_APP_RECT_PICKED: {
      RECT* prc = reinterpret_cast<RECT*>(lParam);
      if (prc) {
        ShowRect(*prc);
        CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_RECT);
        Report(m_pModel->ScreenRect(Fit(), *prc), "no camera slot");
        delete prc;
      }
      SetForegroundWindow(m_hwnd);
      return 0;
    }
    case WM_DESTROY:
      KillTimer(m_hwnd, kPollTimer);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(m_hwnd, msg, wParam, lParam);
}
