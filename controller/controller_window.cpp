/*
 * Runs the controller's main window: it draws the controls by hand, turns clicks and other
 * programs' WM_COPYDATA requests into camera commands, and lives on as a notification area icon
 * when hidden. A timer drives the rest: each tick polls the camera list and, when something
 * changed, UpdateState rewrites the texts from the application that Current picks. Clicks that
 * send a command go through SendChecked, while requests from outside go through OnCopyData and get
 * a result code back. Changed controls run through SettingsChanged, which stores, saves and sends
 * the settings. m_dwCurrentPid, m_nShownCamera and m_Settings tie these paths together, so
 * FillApps and UpdateState must settle them before the controls are read back.
 */
#include "controller/controller_window.h"

#include <commdlg.h>
#include <shellapi.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/codec/ctrl_messages.h"
#include "controller/ansi_path.h"
#include "controller/companion_protocol.h"
#include "controller/feed_info.h"
#include "controller/rect_overlay.h"
#include "controller/settings_table.h"
#include "controller/vfw_drivers.h"

namespace {

constexpr UINT_PTR kPollTimer = 1;
// The timer asks for 50 ticks a second; slower work in the WM_TIMER branch counts ticks instead of
// having its own timer.
constexpr UINT kPollMs = 20;

// The notification area's messages about our icon, and the program's own end.
constexpr UINT WM_APP_TRAY = WM_APP + 20;
// Posted by the window to itself, so that a request to quit is answered before the window is
// destroyed.
constexpr UINT WM_APP_QUIT = WM_APP + 21;
constexpr UINT kTrayIconId = 1;

// The icon's menu: open, the recent files, quit.
enum : UINT {
  // The numbering starts at 1 because TrackPopupMenu returns 0 when the menu is dismissed without
  // a choice.
  IDM_OPEN = 1,
  IDM_QUIT = 2,
  IDM_RECENT = 100,  // + the index of the recent file
};

// Everything from IDC_CURSOR to IDC_RECT is the range handed to CheckRadioButton, so the three
// radio buttons must stay inside it and no check box may be put there. The plain list ends at 135,
// well below the switches that start at 200.
enum : int {
  IDC_APPS_LABEL = 99,
  IDC_APPS = 100,
  IDC_FILE,
  IDC_BROWSE,
  IDC_PLAY,
  IDC_BACKGROUND,
  IDC_PICTURE_CHOOSE,
  IDC_PICTURE_DEFAULT,
  IDC_PICTURE,
  IDC_FILE_FIT,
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
  IDC_PREVIEW,
  IDC_SOURCE,
  IDC_PLAYSTATE,
  IDC_FORMAT,
  IDC_END,
  IDC_STATUS,
  IDC_SWITCH_FIRST = 200,  // + the row of the on/off setting (kSwitchSettings)
};

const char* const kRates[] = {"0.25", "0.5", "1.0", "1.5", "2.0"};

// The check box of each on/off setting.
int SwitchButton(const SwitchSetting& row) {
  // The identifier comes from the row's address, so the row must be a reference into
  // kSwitchSettings itself and never a copy. The third row, for instance, gives 200 + 2 = 202.
  return IDC_SWITCH_FIRST + static_cast<int>(&row - kSwitchSettings);
}
bool IsSwitchButton(int nId) {
  return nId >= IDC_SWITCH_FIRST && nId < IDC_SWITCH_FIRST + static_cast<int>(kSwitchSettingCount);
}

// Where the shown settings hold a switch: the camera's, or the program's own (the loop).
bool* Switch(UserSettings* s, const SwitchSetting& row) {
  // A row without a member pointer stands for the loop, which belongs to the program and not to a
  // camera. The returned pointer goes into *s and lives as long as that object.
  return row.member ? &(s->camera.*row.member) : &s->bLoop;
}

corva::ControlCommand Command(uint32_t type) {
  corva::ControlCommand c;
  c.type = type;
  return c;
}

// Translates a refusal of the model into the code that a program outside receives from
// WM_COPYDATA. A refusal without a case of its own is reported as a bad command.
LRESULT ResultOf(Refusal r) {
  switch (r) {
    case Refusal::kNone:
      return corva::kResultOk;
    case Refusal::kNotConnected:
      return corva::kResultNotConnected;
    case Refusal::kNoFile:
      return corva::kResultNoFile;
    case Refusal::kOutOfRange:
      return corva::kResultOutOfRange;
    case Refusal::kNoDriver:
      return corva::kResultNoDriver;
    default:
      return corva::kResultBadCommand;
  }
}

}  // namespace

CControllerWindow::CControllerWindow(HINSTANCE hInstance, CCameraList* pCameras)
    : m_hInstance(hInstance),
      m_pCameras(pCameras),
      m_Twin(pCameras->Section().empty() ? nullptr : pCameras->Section().c_str()) {
  // Camera 1's settings are stored together with the program's own, while cameras 2 and up are
  // loaded one by one. The list holds the settings of every camera; m_Settings.camera is a working
  // copy for the one the controls show.
  m_Settings = LoadUserSettings(Section());
  m_pCameras->Settings(1) = m_Settings.camera;
  for (uint32_t k = 2; k <= corva::kMaxCameras; ++k)
    m_pCameras->Settings(k) = LoadCameraSettings(k, Section());
}

// Registers the class, creates the window and puts up the icon; false means that the class or the
// window failed. The two messages are registered before the window exists, because Handle compares
// every message with them from the first one on.
bool CControllerWindow::Create(int nCmdShow, bool bOpen) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = Proc;
  wc.hInstance = m_hInstance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hIcon = LoadIcon(m_hInstance, MAKEINTRESOURCE(1));
  if (!wc.hIcon) wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = corva::kControllerWindowClass;
  if (!RegisterClassA(&wc)) return false;
  m_nQuerySection = RegisterWindowMessageA(corva::kQuerySectionMessage);
  m_nTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");

  // This is the client area the controls are laid out for: the right column ends at 564 + 330 =
  // 894 and the status box at 446 + 100 = 546. AdjustWindowRect then adds the frame and the
  // caption around it.
  RECT rc = {0, 0, 900, 556};
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  AdjustWindowRect(&rc, style, FALSE);
  // WM_CREATE runs inside this call, so the controls and the poll timer exist by the time it
  // returns. The last argument hands the object to Proc.
  m_hwnd = CreateWindowExA(0, corva::kControllerWindowClass, "Corvane camera control", style,
                           CW_USEDEFAULT, CW_USEDEFAULT, rc.right - rc.left, rc.bottom - rc.top,
                           nullptr, nullptr, m_hInstance, this);
  if (!m_hwnd) return false;
  AddTrayIcon();
  // The first show of a program takes the show command it was started with; a hidden start
  // keeps it for the window's first opening.
  m_nCmdShow = nCmdShow == SW_HIDE || nCmdShow == SW_SHOWMINNOACTIVE ? SW_SHOWNORMAL : nCmdShow;
  // Without bOpen the program starts with nothing but its icon, and Open shows the window later.
  if (bOpen) {
    ShowWindow(m_hwnd, nCmdShow);
    UpdateWindow(m_hwnd);
  }
  return true;
}

CControllerWindow::~CControllerWindow() { RemoveTrayIcon(); }

// Also called again when the taskbar is recreated, so it must work with no state besides m_hwnd.
void CControllerWindow::AddTrayIcon() {
  NOTIFYICONDATAA nid = {};
  nid.cbSize = sizeof nid;
  nid.hWnd = m_hwnd;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_APP_TRAY;
  nid.hIcon = static_cast<HICON>(LoadImageA(m_hInstance, MAKEINTRESOURCEA(1), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), 0));
  if (!nid.hIcon) nid.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  std::snprintf(nid.szTip, sizeof nid.szTip, "Corvane camera control");
  // Remembers whether the shell accepted the icon, so RemoveTrayIcon does not delete one that was
  // never added.
  m_bTrayIcon = Shell_NotifyIconA(NIM_ADD, &nid) != FALSE;
}

// May be called any number of times: Quit, WM_DESTROY and the destructor each do, and the flag
// makes the later calls do nothing. The shell finds the icon by the window and the identifier,
// which must equal those used in AddTrayIcon.
void CControllerWindow::RemoveTrayIcon() {
  if (!m_bTrayIcon || !m_hwnd) return;
  NOTIFYICONDATAA nid = {};
  nid.cbSize = sizeof nid;
  nid.hWnd = m_hwnd;
  nid.uID = kTrayIconId;
  Shell_NotifyIconA(NIM_DELETE, &nid);
  m_bTrayIcon = false;
}

void CControllerWindow::Open() {
  if (!IsWindowVisible(m_hwnd)) {
    // The stored show command serves the first opening; later ones use the plain one, so a window
    // started maximized does not jump back to that state each time.
    ShowWindow(m_hwnd, m_nCmdShow);
    m_nCmdShow = SW_SHOWNORMAL;
  }
  // A minimized window still counts as visible, so the test above skips it and it has to be
  // restored here.
  if (IsIconic(m_hwnd)) ShowWindow(m_hwnd, SW_RESTORE);
  UpdateWindow(m_hwnd);
  SetForegroundWindow(m_hwnd);
}

void CControllerWindow::Quit() {
  if (!m_hwnd) return;
  m_bQuitting = true;
  // The icon goes while its window still exists. DestroyWindow then runs WM_DESTROY before it
  // returns, which stops the timer and ends the message loop.
  RemoveTrayIcon();
  DestroyWindow(m_hwnd);
}

void CControllerWindow::ShowTrayMenu() {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuA(menu, MF_STRING, IDM_OPEN, "Open Corvane camera control");
  const std::vector<std::string>& recent = m_Recent.Items();
  if (!recent.empty()) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    // Without an application there is nobody to play a file for, so the recent files are shown but
    // cannot be chosen.
    const UINT flags = Current() ? MF_STRING : MF_STRING | MF_GRAYED;
    for (size_t i = 0; i < recent.size() && i < 5; ++i) {
      // The doubling is done on a copy, since the path to play is read from the list again:
      // "R&B.avi" appears as "R&&B.avi" in the menu text while the file keeps its name. Stepping
      // by 2 jumps over both marks, otherwise the loop would double the inserted one for ever.
      std::string item = recent[i];
      // The menu shows '&' as a mnemonic mark unless it is doubled.
      for (size_t at = 0; (at = item.find('&', at)) != std::string::npos; at += 2)
        item.insert(at, "&");
      AppendMenuA(menu, flags, IDM_RECENT + static_cast<UINT>(i), ("Play " + item).c_str());
    }
  }
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, IDM_QUIT, "Quit");
  SetMenuDefaultItem(menu, IDM_OPEN, FALSE);
  POINT pt;
  GetCursorPos(&pt);
  // The menu closes when the user clicks elsewhere only if the window is in front.
  SetForegroundWindow(m_hwnd);
  // TPM_RETURNCMD makes the call wait and return the chosen identifier, and TPM_NONOTIFY keeps the
  // choice from also arriving as WM_COMMAND. There the small numbers would be taken for control
  // identifiers.
  const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, pt.x,
                                     pt.y, 0, m_hwnd, nullptr);
  // An empty message forces a switch back to this window's queue, the usual companion of
  // SetForegroundWindow around a notification area menu; without it the next menu may close at
  // once.
  PostMessageA(m_hwnd, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (chosen == IDM_OPEN) {
    Open();
  } else if (chosen == IDM_QUIT) {
    Quit();
  } else if (chosen >= IDM_RECENT && chosen - IDM_RECENT < recent.size()) {
    // A copy, because PlayPath adds the file to the very list this entry comes from.
    const std::string path = recent[chosen - IDM_RECENT];
    m_strMessage.clear();
    PlayPath(Widen(path));
  }
}

// Brings the window up once for each process that starts streaming. A process already in m_ranPids
// is skipped, so stopping and restarting the picture in the same application does not raise the
// window again.
void CControllerWindow::OpenForNewRuns() {
  bool open = false;
  for (CControllerModel* m : m_pCameras->InUse()) {
    if (!m->HasState() || !(m->State().flags & corva::STATE_FLAG_STREAMING)) continue;
    const DWORD pid = m->HostPid();
    if (std::find(m_ranPids.begin(), m_ranPids.end(), pid) != m_ranPids.end()) continue;
    m_ranPids.push_back(pid);
    open = true;
  }
  // Applications that ended are forgotten: a process id comes back for another program.
  std::vector<DWORD> still;
  // Keeps the processes that the camera list still knows. One that is attached but no longer
  // streaming therefore stays remembered.
  for (DWORD pid : m_ranPids)
    if (m_pCameras->ByPid(pid)) still.push_back(pid);
  m_ranPids.swap(still);
  if (open) Open();
}

LRESULT CALLBACK CControllerWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    // The handle must be stored here and not from CreateWindowExA's result, since WM_CREATE
    // already uses m_hwnd to create the children before that call returns.
    static_cast<CControllerWindow*>(cs->lpCreateParams)->m_hwnd = hwnd;
  }
  auto* self = reinterpret_cast<CControllerWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  // A top-level window can get messages before WM_NCCREATE, when no object is attached yet; these
  // take the default handling.
  if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return self->Handle(msg, wParam, lParam);
}

// Creates one visible child of the main window and gives it the dialog font, so CreateControls
// must have set m_hFont first. For a child window the menu argument carries the control's
// identifier; labels that are not addressed later pass -1.
HWND CControllerWindow::Add(const char* pszClass, const char* pszText, DWORD dwStyle, int x, int y,
                            int w, int h, int nId, DWORD dwExStyle) {
  HWND hwnd = CreateWindowExA(dwExStyle, pszClass, pszText, WS_CHILD | WS_VISIBLE | dwStyle, x, y,
                              w, h, m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)),
                              m_hInstance, nullptr);
  SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(m_hFont), FALSE);
  return hwnd;
}

// Lays out everything in fixed pixels inside the client size chosen by Create, then loads the
// saved state into it. The creation order is also the Tab order that IsDialogMessageA follows.
void CControllerWindow::CreateControls() {
  m_hFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  const DWORD button = WS_TABSTOP | BS_PUSHBUTTON;
  const DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL | WS_BORDER;
  const DWORD check = WS_TABSTOP | BS_AUTOCHECKBOX;

  Add("STATIC", "Applications using the camera:", SS_LEFT, 10, 8, 540, 18, IDC_APPS_LABEL);
  Add("LISTBOX", "", WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 10,
      26, 540, 62, IDC_APPS);

  Add("BUTTON", "Media file or picture", BS_GROUPBOX, 10, 94, 540, 134, -1);
  Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 20, 114, 360, 200,
      IDC_FILE);
  Add("BUTTON", "Browse...", button, 390, 113, 70, 24, IDC_BROWSE);
  Add("BUTTON", "Play", button, 470, 113, 70, 24, IDC_PLAY);
  Add("BUTTON", "Background picture", button, 20, 143, 150, 24, IDC_BACKGROUND);
  Add("BUTTON", "Your picture...", button, 180, 143, 110, 24, IDC_PICTURE_CHOOSE);
  Add("BUTTON", "Installation's picture", button, 300, 143, 140, 24, IDC_PICTURE_DEFAULT);
  Add("STATIC", "", SS_LEFT | SS_PATHELLIPSIS, 20, 172, 520, 18, IDC_PICTURE);
  Add("STATIC", "Files:", SS_LEFT, 20, 199, 35, 18, -1);
  // The list is filled from kFitSetting.labels, and SettingsChanged stores the selected position
  // as the fit. The order of the labels is therefore part of the setting's meaning.
  HWND fileFit =
      Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST, 58, 196, 170, 100, IDC_FILE_FIT);
  for (const char* f : kFitSetting.labels)
    SendMessageA(fileFit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f));
  // The check boxes take their place, text and width from kSwitchSettings, so a new row there
  // appears here without further code. One pass is made per group, which puts them in the Tab
  // order beside the group's other controls.
  const auto addSwitches = [&](SettingsGroup group) {
    for (const SwitchSetting& row : kSwitchSettings)
      if (row.box.group == group)
        Add("BUTTON", row.box.label, check, row.box.x, row.box.y, row.box.width, 22,
            SwitchButton(row));
  };
  addSwitches(SettingsGroup::kFiles);

  Add("BUTTON", "Screen", BS_GROUPBOX, 10, 236, 540, 152, -1);
  Add("BUTTON", "Follow the cursor", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 20, 256, 160, 22,
      IDC_CURSOR);
  Add("BUTTON", "Window", BS_AUTORADIOBUTTON, 20, 284, 75, 22, IDC_WINDOW);
  Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 100, 284, 260, 300, IDC_WINDOWS);
  Add("BUTTON", "Refresh", button, 370, 283, 70, 24, IDC_REFRESH);
  Add("BUTTON", "Pick by clicking", button, 450, 283, 90, 24, IDC_PICK);
  Add("BUTTON", "Rectangle", BS_AUTORADIOBUTTON, 20, 314, 75, 22, IDC_RECT);
  Add("EDIT", "0", edit, 100, 314, 50, 22, IDC_LEFT);
  Add("EDIT", "0", edit, 155, 314, 50, 22, IDC_TOP);
  Add("EDIT", "320", edit, 210, 314, 50, 22, IDC_RIGHT);
  Add("EDIT", "240", edit, 265, 314, 50, 22, IDC_BOTTOM);
  Add("STATIC", "left, top, right, bottom", SS_LEFT, 100, 338, 200, 16, -1);
  Add("BUTTON", "Drag...", button, 370, 313, 70, 24, IDC_DRAG);
  Add("STATIC", "Fit:", SS_LEFT, 20, 361, 30, 18, -1);
  HWND fit = Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST, 55, 358, 180, 100, IDC_FIT);
  SendMessageA(fit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Copy unscaled"));
  SendMessageA(fit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Stretch to the frame"));
  SendMessageA(fit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Keep the aspect ratio"));
  // The position in this list is sent as the fit value, so the three texts above must stay in the
  // order of the SCREEN_FIT constants. Fit reads it back the same way.
  SendMessageA(fit, CB_SETCURSEL, corva::SCREEN_FIT_ASPECT, 0);
  Add("BUTTON", "Show screen", button, 450, 357, 90, 24, IDC_SHOW_SCREEN);
  CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_CURSOR);

  Add("BUTTON", "Camera", BS_GROUPBOX, 10, 396, 540, 56, -1);
  Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 20, 418, 420, 300, IDC_CAMERAS);
  Add("BUTTON", "Show camera", button, 450, 417, 90, 24, IDC_SHOW_CAMERA);

  Add("BUTTON", "Playback", BS_GROUPBOX, 10, 460, 540, 86, -1);
  Add("BUTTON", "Play / Pause", button, 20, 480, 90, 24, IDC_PLAYPAUSE);
  Add("BUTTON", "Stop", button, 120, 480, 70, 24, IDC_STOP);
  Add("STATIC", "Seek to", SS_LEFT, 210, 484, 50, 18, -1);
  Add("EDIT", "0", edit, 262, 481, 60, 22, IDC_SEEK_SECONDS);
  Add("STATIC", "s", SS_LEFT, 326, 484, 10, 18, -1);
  Add("BUTTON", "Seek", button, 340, 480, 60, 24, IDC_SEEK);
  Add("STATIC", "Rate", SS_LEFT, 20, 516, 35, 18, -1);
  HWND rate = Add("COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWN, 60, 512, 80, 150, IDC_RATE);
  for (const char* r : kRates) SendMessageA(rate, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r));
  SetWindowTextA(rate, "1.0");
  Add("BUTTON", "Set rate", button, 150, 511, 70, 24, IDC_SET_RATE);
  addSwitches(SettingsGroup::kPlayback);

  Add("BUTTON", "What the camera sends", BS_GROUPBOX, 564, 2, 330, 268, -1);
  Add("STATIC", "", SS_OWNERDRAW, 569, 22, 320, 240, IDC_PREVIEW);
  Add("STATIC", "", SS_LEFT, 564, 280, 330, 48, IDC_SOURCE);
  Add("STATIC", "", SS_LEFT, 564, 330, 330, 34, IDC_PLAYSTATE);
  Add("STATIC", "", SS_LEFT, 564, 366, 330, 18, IDC_FORMAT);
  Add("STATIC", "", SS_LEFT, 564, 390, 330, 48, IDC_END);
  Add("STATIC", "", SS_LEFT | SS_SUNKEN, 564, 446, 330, 100, IDC_STATUS);

  // The saved settings must be on the controls before anything calls SettingsChanged, which reads
  // all of them back and would otherwise save empty boxes.
  ShowSettings();

  m_Recent.Load();
  FillRecent();
  FillWindows();
  FillCameras();
  UpdateState();
}

// Copies m_Settings to the controls, the reverse of what SettingsChanged does. Setting a selection
// or a check from code sends no notification, so this does not cause a save.
void CControllerWindow::ShowSettings() {
  SendDlgItemMessageA(m_hwnd, IDC_FILE_FIT, CB_SETCURSEL, m_Settings.camera.nFileFit, 0);
  for (const SwitchSetting& row : kSwitchSettings)
    CheckDlgButton(m_hwnd, SwitchButton(row),
                   *Switch(&m_Settings, row) ? BST_CHECKED : BST_UNCHECKED);
}

// Gives the application chosen in the list while it is still in use, otherwise the first one in
// camera order, and null when there is none. Callers must handle the null. It is worked out anew
// at every call, so no pointer is kept across a poll.
CControllerModel* CControllerWindow::Current() const {
  std::vector<CControllerModel*> apps = m_pCameras->InUseByCamera();
  for (CControllerModel* m : apps)
    if (m->HostPid() == m_dwCurrentPid) return m;
  return apps.empty() ? nullptr : apps.front();
}

// Brings the application list up to date while touching as few rows as it can, since it runs at
// every change. Rows follow InUseByCamera, and OnCommand relies on that same order to turn a row
// into a process.
void CControllerWindow::FillApps() {
  HWND list = GetDlgItem(m_hwnd, IDC_APPS);
  std::vector<CControllerModel*> apps = m_pCameras->InUseByCamera();
  CControllerModel* current = Current();
  // When the chosen application has gone, this makes its replacement the choice, so the selection
  // does not wander if others come and go afterwards.
  m_dwCurrentPid = current ? current->HostPid() : 0;
  std::vector<DWORD> pids;
  bool severalCameras = false;
  for (CControllerModel* m : apps) {
    pids.push_back(m->HostPid());
    // Despite the name, one application on a camera other than 1 is enough: a single one on camera
    // 2 is listed as "Camera 2: ...".
    if (m->Camera() != 1) severalCameras = true;
  }
  // With the same processes in the same order, rows are compared one by one and just the changed
  // ones replaced, which keeps the scroll position and avoids flicker. Any other change rebuilds
  // the list.
  const bool same = pids == m_shownApps;
  for (size_t i = 0; i < apps.size(); ++i) {
    CControllerModel* m = apps[i];
    // Grouped by camera: the list is in the cameras' order.
    const std::string item =
        (severalCameras ? "Camera " + std::to_string(m->Camera()) + ": " : std::string()) +
        m->HostName() + " (process " + std::to_string(m->HostPid()) + "): " + m->SourceText();
    if (same) {
      char old[600] = {};
      // LB_GETTEXT takes no buffer size, so the length is asked first. A row of 600 characters or
      // more leaves the buffer empty, counts as different and is written again.
      if (SendMessageA(list, LB_GETTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof old))
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(old));
      if (item == old) continue;
      SendMessageA(list, LB_DELETESTRING, i, 0);
      SendMessageA(list, LB_INSERTSTRING, i, reinterpret_cast<LPARAM>(item.c_str()));
    } else {
      if (i == 0) SendMessageA(list, LB_RESETCONTENT, 0, 0);
      SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }
  }
  if (apps.empty()) {
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    SendMessageA(list, LB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>("(no application uses the camera now)"));
  }
  m_shownApps = pids;
  // Replacing or rebuilding a row drops its selection, so it is set again at the end. LB_SETCURSEL
  // sends no LBN_SELCHANGE and does not lead back into OnCommand.
  for (size_t i = 0; i < apps.size(); ++i)
    if (apps[i] == current) SendMessageA(list, LB_SETCURSEL, i, 0);
}

void CControllerWindow::FillRecent() {
  HWND combo = GetDlgItem(m_hwnd, IDC_FILE);
  // Emptying the combo box also clears its edit field. What the user typed is saved here and put
  // back; with an empty field the newest entry of the list's front is selected instead.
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

// What the enumeration callback needs: the list to fill, and our own window, which must not be
// offered as a picture source.
struct WindowListCtx {
  HWND combo;
  HWND self;
};

// Takes visible top-level windows that have a title. It returns TRUE for the skipped ones too,
// because FALSE would end the enumeration there.
BOOL CALLBACK AddWindowItem(HWND hwnd, LPARAM lParam) {
  auto* c = reinterpret_cast<WindowListCtx*>(lParam);
  char title[200];
  if (hwnd == c->self || !IsWindowVisible(hwnd) || GetWindowTextA(hwnd, title, sizeof title) <= 0)
    return TRUE;
  LRESULT i = SendMessageA(c->combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(title));
  // The handle is kept as the row's item data, since titles can repeat. A negative row means the
  // add failed and there is nothing to attach it to.
  if (i >= 0) SendMessageA(c->combo, CB_SETITEMDATA, i, reinterpret_cast<LPARAM>(hwnd));
  return TRUE;
}

}  // namespace

// Takes a snapshot and selects its first row; the previous choice is not kept. Windows can close
// afterwards, which is why ShowScreen tests the handle before using it.
void CControllerWindow::FillWindows() {
  HWND combo = GetDlgItem(m_hwnd, IDC_WINDOWS);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  WindowListCtx ctx{combo, m_hwnd};
  EnumWindows(AddWindowItem, reinterpret_cast<LPARAM>(&ctx));
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
}

// The camera drivers, then the feeds that exist now (other programs' frames), looked at again
// whenever the list opens.
void CControllerWindow::FillCameras() {
  HWND combo = GetDlgItem(m_hwnd, IDC_CAMERAS);
  // The selection is remembered by position and not by name, so it can point to another entry if
  // the feeds have changed meanwhile.
  const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  int first = -1;
  for (const VfwDriver& d : ListVfwDrivers()) {
    char item[200];
    std::snprintf(item, sizeof item, "%d: %s", d.nIndex,
                  d.bInstalled ? d.strName.c_str() : "(no driver installed)");
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // Used below as a row number, just as ShowCamera sends the row as the selector. Both need the
    // drivers listed in order of their index, starting at 0.
    if (d.bInstalled && first < 0) first = d.nIndex;
  }
  // Marks the border between drivers and feeds. With 10 driver rows, row 11 is the second feed and
  // its name is m_FeedNames[11 - 10]. The names must be pushed in the same order as the rows.
  m_nCameraItems = static_cast<int>(SendMessageA(combo, CB_GETCOUNT, 0, 0));
  m_FeedNames.clear();
  for (const FeedListing& f : ListFeeds()) {
    const std::string item = "feed " + DescribeFeed(f);
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    m_FeedNames.push_back(f.name);
  }
  const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  SendMessageA(combo, CB_SETCURSEL,
               selected >= 0 && selected < count ? selected : (first < 0 ? 0 : first), 0);
}

// Reads a control's text in the ANSI code page, cut at 1023 characters. File names the user gives
// are read by WideText instead, so that ToAnsiPath can notice characters the code page lacks.
std::string CControllerWindow::Text(int nId) const {
  char buf[1024] = {};
  GetDlgItemTextA(m_hwnd, nId, buf, sizeof buf);
  return buf;
}

std::wstring CControllerWindow::WideText(int nId) const {
  wchar_t buf[1024] = {};
  GetDlgItemTextW(m_hwnd, nId, buf, 1024);
  return buf;
}

uint32_t CControllerWindow::Fit() const {
  LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_FIT, CB_GETCURSEL, 0, 0);
  return i < 0 ? corva::SCREEN_FIT_ASPECT : static_cast<uint32_t>(i);
}

// Accepts four whole decimal numbers that form a rectangle with a positive width and height;
// negative coordinates are allowed, as on a screen left of the main one. *prc is written before
// the size test, so it may hold an unusable rectangle when the result is false.
bool CControllerWindow::ReadRect(RECT* prc) const {
  const int ids[] = {IDC_LEFT, IDC_TOP, IDC_RIGHT, IDC_BOTTOM};
  LONG v[4];
  for (int i = 0; i < 4; ++i) {
    std::string s = Text(ids[i]);
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so "12px" leaves the end on "p" and is
    // refused. The empty text needs its own test, since there the end is already the final zero.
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

// Rewrites every text that depends on the current application. It may be called after any change:
// texts are compared first, and unchanged ones are not set again, which would make them flicker.
void CControllerWindow::UpdateState() {
  // Comes first because it settles which application is current, and the lines below build on
  // that.
  FillApps();
  std::string label = "Applications using the camera:";
  if (m_nWaiting > 0)
    label = "Applications using the camera (" + std::to_string(m_nWaiting) +
            (m_nWaiting == 1 ? " more waits" : " more wait") + ": it serves " +
            std::to_string(corva::kSlotCount) + " at most):";
  if (label != Text(IDC_APPS_LABEL)) SetDlgItemTextA(m_hwnd, IDC_APPS_LABEL, label.c_str());
  const CControllerModel* m = Current();
  const uint32_t camera = m ? m->Camera() : 1;
  // Any settings still on the controls belong to the camera shown before, and ShowSettings
  // overwrites them. SettingsChanged has already stored them by then, since it runs at each
  // change. Without an application, camera 1 is shown.
  if (camera != m_nShownCamera) {
    // The controls show the settings of the chosen application's camera.
    m_nShownCamera = camera;
    m_Settings.camera = m_pCameras->Settings(camera);
    ShowSettings();
  }
  std::string lines[4];
  if (!m) {
    lines[0] = "No application uses the camera now. Open the camera in an application.";
  } else {
    lines[0] = "Showing: " + m->SourceText();
    lines[1] = m->PlayText();
    lines[2] = m->FormatText();
    lines[3] = m->FallbackText();
  }
  const int ids[] = {IDC_SOURCE, IDC_PLAYSTATE, IDC_FORMAT, IDC_END};
  for (int i = 0; i < 4; ++i) {
    // The comparison is with the text last set, not with the control, because the control receives
    // the converted wide form.
    if (lines[i] == m_strShown[i]) continue;
    m_strShown[i] = lines[i];
    SetDlgItemTextW(m_hwnd, ids[i], Widen(lines[i]).c_str());
  }
  const std::string of =
      m_nShownCamera == 1 ? std::string() : " of camera " + std::to_string(m_nShownCamera);
  std::string picture = m_Settings.camera.strPicture.empty()
                            ? "Idle picture" + of + ": the installation's"
                            : "Idle picture" + of + ": " + m_Settings.camera.strPicture;
  if (picture != Text(IDC_PICTURE)) SetDlgItemTextA(m_hwnd, IDC_PICTURE, picture.c_str());
  // A message from the last action comes before the count of waiting commands, and remains until
  // the next action clears m_strMessage.
  std::string status = m_strMessage;
  if (status.empty() && m && m->Pending())
    status = std::to_string(m->Pending()) +
             (m->Pending() == 1 ? " command waits" : " commands wait") + " for the camera.";
  // While a window is being picked the status line holds the instruction for it, and a poll that
  // reports a change must not wipe that out.
  if (!m_bPicking && status != Text(IDC_STATUS))
    SetDlgItemTextA(m_hwnd, IDC_STATUS, status.c_str());
}

// Points the preview at the current application's process and slot, 0 and 0 when there is none,
// then asks for a repaint if a new picture came or if having one changed in the refresh. The
// background is not erased, since DrawPreview covers the whole rectangle.
void CControllerWindow::UpdatePreview() {
  CControllerModel* m = Current();
  m_Preview.Watch(m ? m->HostPid() : 0, m ? static_cast<uint32_t>(m->Slot()) : 0);
  const bool had = m_Preview.HasPicture();
  if (m_Preview.Refresh() || had != m_Preview.HasPicture())
    InvalidateRect(GetDlgItem(m_hwnd, IDC_PREVIEW), nullptr, FALSE);
}

void CControllerWindow::DrawPreview(const DRAWITEMSTRUCT* pdis) {
  const RECT& rc = pdis->rcItem;
  if (m_Preview.HasPicture()) {
    SetStretchBltMode(pdis->hDC, COLORONCOLOR);
    StretchDIBits(pdis->hDC, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, 0, 0,
                  m_Preview.Info()->bmiHeader.biWidth, m_Preview.Info()->bmiHeader.biHeight,
                  m_Preview.Pixels(), m_Preview.Info(), DIB_RGB_COLORS, SRCCOPY);
    return;
  }
  FillRect(pdis->hDC, &rc, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  SetBkMode(pdis->hDC, TRANSPARENT);
  SetTextColor(pdis->hDC, RGB(200, 200, 200));
  RECT text = rc;
  DrawTextA(pdis->hDC, "No picture yet", -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Shows why nothing was sent, with a sound. It returns nothing, so void methods can write "return
// Refuse(...)" to stop there.
void CControllerWindow::Refuse(const std::string& why) {
  m_strMessage = "Not sent: " + why + ".";
  // "Not sent: " is 10 characters long, so index 10 is the first letter of the reason: "choose a
  // file first" becomes "Not sent: Choose a file first."
  if (!m_strMessage.empty()) m_strMessage[10] = static_cast<char>(toupper(m_strMessage[10]));
  MessageBeep(MB_ICONWARNING);
  UpdateState();
}

void CControllerWindow::Sent(bool bSent) {
  if (!bSent) return Refuse("the camera cannot be reached");
  UpdateState();
}

// The common way out for commands made in the window: there must be an application, its model must
// accept the command, and the sending must succeed. Every failure is shown through Refuse, so
// callers need the result just for follow-up work such as the recent files.
bool CControllerWindow::SendChecked(const corva::ControlCommand& cmd) {
  CControllerModel* m = Current();
  if (!m) {
    Refuse("no application uses the camera now");
    return false;
  }
  std::string why;
  if (m->Check(cmd, &why) != Refusal::kNone) {
    Refuse(why);
    return false;
  }
  const bool sent = m->Send(cmd);
  // The twin hears of commands that really went out; a refused one leaves it unchanged. OnCopyData
  // does the same for commands from outside.
  if (sent) m_Twin.Choose(cmd);
  Sent(sent);
  return sent;
}

// Converts the name to the ANSI form the command carries, sends it, and records it in the recent
// files if it was sent. A name that cannot be converted stops here with the reason, before any
// command is built.
void CControllerWindow::PlayPath(const std::wstring& wide) {
  std::string path;
  AnsiPath r = ToAnsiPath(wide, &path);
  if (r != AnsiPath::kOk) return Refuse(AnsiPathProblem(r, "\"" + Text(IDC_FILE) + "\""));
  corva::ControlCommand c = Command(corva::CTRL_PLAY_FILE);
  // The bytes go without a closing zero from here; their number travels in pathLength.
  std::memcpy(c.path, path.data(), path.size());
  c.pathLength = static_cast<uint32_t>(path.size());
  if (SendChecked(c)) {
    m_Recent.Add(path);
    m_Recent.Save();
    FillRecent();
  }
}

void CControllerWindow::PlaySelectedFile() {
  std::wstring path = WideText(IDC_FILE);
  if (path.empty()) return Refuse("choose a file first");
  PlayPath(path);
}

// Asks for an existing file; false means that the user cancelled or the dialog failed, and *pPath
// is then untouched.
bool CControllerWindow::ChooseFile(const char* pszTitle, std::wstring* pPath) {
  wchar_t file[MAX_PATH] = {};
  wchar_t title[128] = {};
  MultiByteToWideChar(CP_ACP, 0, pszTitle, -1, title, 128);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = m_hwnd;
  // Pairs of label and pattern, each ended by a zero, with one more zero closing the list. That
  // last one is the string literal's own terminator.
  ofn.lpstrFilter =
      L"Media files and pictures\0*.avi;*.mp4;*.mpg;*.mpeg;*.wmv;*.mov;*.mkv;*.jpg;*.jpeg;*.bmp;"
      L"*.png;*.gif\0All files\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = title;
  // OFN_NOCHANGEDIR keeps the program's current directory where it was, so relative paths do not
  // change meaning after a visit to another folder.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&ofn)) return false;
  *pPath = file;
  return true;
}

void CControllerWindow::Browse() {
  std::wstring file;
  if (!ChooseFile("Play a file", &file)) return;
  // The field is filled before playing because PlayPath quotes its text when the name is unusable.
  SetDlgItemTextW(m_hwnd, IDC_FILE, file.c_str());
  PlayPath(file);
}

// Picks the image for the camera the controls show. The converted path is put in m_Settings first,
// and SettingsChanged then treats it like any other changed setting.
void CControllerWindow::ChoosePicture() {
  std::wstring file;
  if (!ChooseFile("Your picture for the idle camera", &file)) return;
  std::string path;
  AnsiPath r = ToAnsiPath(file, &path);
  if (r != AnsiPath::kOk) return Refuse(AnsiPathProblem(r, "of the picture"));
  m_Settings.camera.strPicture = path;
  SettingsChanged();
}

// Reads the fit and all switches from the controls, stores them for the shown camera, saves them
// and sends them on. The picture path has no control to be read from, so callers change
// m_Settings.camera.strPicture beforehand.
void CControllerWindow::SettingsChanged() {
  LRESULT fit = SendDlgItemMessageA(m_hwnd, IDC_FILE_FIT, CB_GETCURSEL, 0, 0);
  m_Settings.camera.nFileFit = fit < 0 ? corva::FILE_FIT_STRETCH : static_cast<uint32_t>(fit);
  for (const SwitchSetting& row : kSwitchSettings)
    *Switch(&m_Settings, row) = IsDlgButtonChecked(m_hwnd, SwitchButton(row)) == BST_CHECKED;
  m_pCameras->Settings(m_nShownCamera) = m_Settings.camera;
  // The loop is the program's, kept beside camera 1's settings.
  UserSettings first = m_Settings;
  // The user settings on disk hold camera 1. With camera 2 shown, m_Settings.camera is camera 2's,
  // and saving it as it stands would overwrite camera 1's; so camera 1's is put in here and camera
  // 2's is saved on its own below.
  first.camera = m_pCameras->Settings(1);
  SaveUserSettings(first, Section());
  if (m_nShownCamera != 1) SaveCameraSettings(m_nShownCamera, m_Settings.camera, Section());
  m_pCameras->SendSettings(m_nShownCamera);
  for (CControllerModel* m : m_pCameras->InUse()) m->SetLoop(m_Settings.bLoop);
  UpdateState();
}

// Saves and sends the settings of a camera that the controls do not show. The caller has already
// changed them in the camera list, and m_Settings is left alone, as it holds another camera's
// copy.
void CControllerWindow::CameraSettingsChanged(uint32_t nCamera) {
  SaveCameraSettings(nCamera, m_pCameras->Settings(nCamera), Section());
  m_pCameras->SendSettings(nCamera);
  UpdateState();
}

// Changes one setting of a camera that is not shown, directly in the list and without the
// controls. The value is tested before anything is written, so a refusal leaves the settings as
// they were.
LRESULT CControllerWindow::ChangeCameraSetting(uint32_t nCamera, uint32_t nSetting,
                                               uint32_t nValue) {
  CameraSettings& s = m_pCameras->Settings(nCamera);
  const SwitchSetting* row = FindSwitch(nSetting);
  // A switch without a member is the program's own and has no place in a camera's settings.
  // OnCopyData sends those through the window's check boxes instead.
  if (row && row->member) {
    s.*row->member = nValue != 0;
  } else if (nSetting == kFitSetting.code) {
    if (!kFitSetting.Word(nValue)) return corva::kResultOutOfRange;
    s.nFileFit = nValue;
  } else {
    return corva::kResultBadCommand;
  }
  CameraSettingsChanged(nCamera);
  return corva::kResultOk;
}

// Builds the screen command for the chosen radio button. With neither the cursor nor the window
// button checked, the rectangle is meant.
void CControllerWindow::ShowScreen() {
  if (IsDlgButtonChecked(m_hwnd, IDC_CURSOR) == BST_CHECKED) {
    SendChecked(Command(corva::CTRL_SCREEN_CURSOR));
  } else if (IsDlgButtonChecked(m_hwnd, IDC_WINDOW) == BST_CHECKED) {
    LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_WINDOWS, CB_GETCURSEL, 0, 0);
    HWND target = i < 0 ? nullptr
                        : reinterpret_cast<HWND>(
                              SendDlgItemMessageA(m_hwnd, IDC_WINDOWS, CB_GETITEMDATA, i, 0));
    // The list may be older than the window's end, so the handle is tested here and the user is
    // asked to choose again.
    if (!target || !IsWindow(target)) return Refuse("choose a window that still exists");
    corva::ControlCommand c = Command(corva::CTRL_SCREEN_WINDOW);
    c.fit = Fit();
    // Window handles have 32 significant bits even in 64-bit Windows, so the narrowed value still
    // names the window in a program of the other width.
    c.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    SendChecked(c);
  } else {
    RECT rc;
    if (!ReadRect(&rc)) return Refuse("the rectangle needs right > left and bottom > top");
    corva::ControlCommand c = Command(corva::CTRL_SCREEN_RECT);
    c.fit = Fit();
    c.rect = {static_cast<int32_t>(rc.left), static_cast<int32_t>(rc.top),
              static_cast<int32_t>(rc.right), static_cast<int32_t>(rc.bottom)};
    SendChecked(c);
  }
}

// Rows from m_nCameraItems on are feeds and are sent by name, since they come and go; rows before
// it are drivers, whose row number is the selector. With no selection at all, selector 0 is sent.
void CControllerWindow::ShowCamera() {
  LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_CAMERAS, CB_GETCURSEL, 0, 0);
  if (i >= m_nCameraItems && static_cast<size_t>(i - m_nCameraItems) < m_FeedNames.size()) {
    const std::string& name = m_FeedNames[static_cast<size_t>(i - m_nCameraItems)];
    corva::ControlCommand c = Command(corva::CTRL_SELECT_FEED);
    std::memcpy(c.path, name.data(), name.size());
    c.pathLength = static_cast<uint32_t>(name.size());
    SendChecked(c);
    return;
  }
  corva::ControlCommand c = Command(corva::CTRL_SELECT_SOURCE);
  c.selector = i < 0 ? 0 : static_cast<uint32_t>(i);
  SendChecked(c);
}

// The flag is set first, so WM_SETCURSOR and the button messages already act for the picking. The
// text is written straight to the control, because UpdateState leaves the status line alone while
// the flag is set.
void CControllerWindow::StartPicking() {
  m_bPicking = true;
  SetCapture(m_hwnd);
  SetCursor(LoadCursor(nullptr, IDC_CROSS));
  SetDlgItemTextA(m_hwnd, IDC_STATUS, "Click the window to show; Esc cancels.");
}

// Selects the row whose item data is this handle and checks the Window button, so that a following
// ShowScreen acts on it. The list has to be fresh for a recently opened window to be found.
void CControllerWindow::SelectWindow(HWND target) {
  HWND combo = GetDlgItem(m_hwnd, IDC_WINDOWS);
  LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    if (reinterpret_cast<HWND>(SendMessageA(combo, CB_GETITEMDATA, i, 0)) == target) {
      SendMessageA(combo, CB_SETCURSEL, i, 0);
      break;
    }
  }
  CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_WINDOW);
}

void CControllerWindow::EndPicking(bool bTake) {
  if (!m_bPicking) return;
  // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED at once, which
  // would otherwise enter this method again as a cancel. Clearing it also lets UpdateState replace
  // the instruction in the status line.
  m_bPicking = false;
  if (GetCapture() == m_hwnd) ReleaseCapture();
  UpdateState();
  if (!bTake) return;
  POINT pt;
  GetCursorPos(&pt);
  HWND target = WindowFromPoint(pt);
  // The point usually lies on some child control, while the list holds top-level windows, so its
  // root is taken. A click on our own window picks nothing.
  if (target) target = GetAncestor(target, GA_ROOT);
  if (!target || target == m_hwnd) return;
  FillWindows();
  SelectWindow(target);
  ShowScreen();
}

// The list and combo box notifications come first because they have codes of their own; after
// them, just clicks go on. A click clears the last message before it acts, so a new refusal is not
// lost.
void CControllerWindow::OnCommand(int nId, int nCode) {
  if (nId == IDC_WINDOWS && nCode == CBN_SELCHANGE) {
    CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_WINDOW);
    return;
  }
  if (nId == IDC_APPS && nCode == LBN_SELCHANGE) {
    LRESULT i = SendDlgItemMessageA(m_hwnd, IDC_APPS, LB_GETCURSEL, 0, 0);
    std::vector<CControllerModel*> apps = m_pCameras->InUseByCamera();
    // The placeholder row shown without applications fails the size test, so selecting it changes
    // nothing.
    if (i >= 0 && static_cast<size_t>(i) < apps.size()) m_dwCurrentPid = apps[i]->HostPid();
    m_strMessage.clear();
    return UpdateState();
  }
  if (nId == IDC_FILE_FIT && nCode == CBN_SELCHANGE) return SettingsChanged();
  if (nId == IDC_CAMERAS && nCode == CBN_DROPDOWN) return FillCameras();
  if (nCode != BN_CLICKED) return;
  // Whatever the user does next replaces the last refusal.
  m_strMessage.clear();
  if (IsSwitchButton(nId)) return SettingsChanged();
  CControllerModel* m = Current();
  switch (nId) {
    case IDC_BROWSE:
      return Browse();
    case IDC_PLAY:
      return PlaySelectedFile();
    case IDC_BACKGROUND:
      // A play command without a path asks for the background picture.
      SendChecked(Command(corva::CTRL_PLAY_FILE));
      return;
    case IDC_PICTURE_CHOOSE:
      return ChoosePicture();
    case IDC_PICTURE_DEFAULT:
      // An empty path stands for the installation's picture, as the line under the buttons then
      // says.
      m_Settings.camera.strPicture.clear();
      return SettingsChanged();
    case IDC_REFRESH:
      FillWindows();
      return UpdateState();
    case IDC_PICK:
      return StartPicking();
    case IDC_DRAG:
      if (!StartRectOverlay(m_hInstance, m_hwnd)) Refuse("the overlay could not open");
      return;
    case IDC_SHOW_SCREEN:
      return ShowScreen();
    case IDC_SHOW_CAMERA:
      return ShowCamera();
    case IDC_PLAYPAUSE:
      SendChecked(Command(corva::CTRL_PAUSE));
      return;
    case IDC_STOP:
      SendChecked(Command(corva::CTRL_STOP));
      return;
    case IDC_SEEK: {
      std::string s = Text(IDC_SEEK_SECONDS);
      char* end = nullptr;
      const double sec = std::strtod(s.c_str(), &end);
      // The limit keeps the multiplication below in range: 2e9 * 1e7 = 2e16 fits in 64 bits. A
      // position of 2.5 s becomes 25000000. Text such as "nan" or "inf" is read by strtod without
      // complaint and is refused by isfinite.
      if (s.empty() || *end || !std::isfinite(sec) || std::fabs(sec) > 2e9)
        return Refuse("the position is a number of seconds");
      corva::ControlCommand c = Command(corva::CTRL_SEEK);
      corva::SetSeekPosition(&c, std::llround(sec * 1e7));
      SendChecked(c);
      return;
    }
    case IDC_SET_RATE: {
      std::string s = Text(IDC_RATE);
      char* end = nullptr;
      double rate = std::strtod(s.c_str(), &end);
      // Written as a negation so that "nan" is refused too, since every comparison with it is
      // false.
      if (s.empty() || *end || !(rate > 0)) return Refuse("the rate is a positive number");
      corva::ControlCommand c = Command(corva::CTRL_SET_RATE);
      c.rate = rate;
      SendChecked(c);
      return;
    }
    // Enter and Esc can arrive here as IDOK and IDCANCEL from IsDialogMessageA; they match no
    // button and do nothing.
    default:
      (void)m;
      return;
  }
}

// Finds the application a request is for from the process id in its first four bytes. An id of 0
// means the one application in use, and is refused as ambiguous when there are several. On null,
// *pRefusal has the code to answer with; on success it is not touched.
CControllerModel* CControllerWindow::Target(const void* pData, DWORD cb, LRESULT* pRefusal) const {
  uint32_t pid = 0;
  if (!pData || cb < sizeof pid) {
    *pRefusal = corva::kResultBadCommand;
    return nullptr;
  }
  // Copied rather than read through a cast pointer, because the sender's data need not be aligned.
  std::memcpy(&pid, pData, sizeof pid);
  if (pid != 0) {
    CControllerModel* m = m_pCameras->ByPid(pid);
    if (!m) *pRefusal = corva::kResultNoSuchApp;
    return m;
  }
  std::vector<CControllerModel*> apps = m_pCameras->InUse();
  if (apps.size() == 1) return apps.front();
  *pRefusal = apps.empty() ? corva::kResultNoApp : corva::kResultAmbiguous;
  return nullptr;
}

// Sends text back as a WM_COPYDATA message of its own, with the final zero counted in the size.
// This happens while the asker still waits in its own call, where Windows lets it receive sent
// messages. The 5 second limit keeps a hanging asker from blocking this window for good.
void CControllerWindow::Reply(HWND hwndTo, const std::string& text) {
  COPYDATASTRUCT reply = {corva::kCopyTextReply, static_cast<DWORD>(text.size() + 1),
                          const_cast<char*>(text.c_str())};
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hwndTo, WM_COPYDATA, reinterpret_cast<WPARAM>(m_hwnd),
                      reinterpret_cast<LPARAM>(&reply), SMTO_NORMAL, 5000, &result);
}

// Answers the requests of other programs and returns a result code. The data is valid only during
// this call, so everything that is needed later is copied. Refusals go back as codes and are not
// shown in the window, so its message line stays the user's.
LRESULT CControllerWindow::OnCopyData(HWND hwndFrom, const COPYDATASTRUCT* pcds) {
  // Once quitting has begun, requests are answered as unknown, so the sender does not count on a
  // controller that is about to end.
  if (!pcds || m_bQuitting) return corva::kResultUnknownRequest;
  LRESULT refusal = corva::kResultOk;
  switch (pcds->dwData) {
    case corva::kCopyCommand: {
      CControllerModel* m = Target(pcds->lpData, pcds->cbData, &refusal);
      if (!m) return refusal;
      corva::ControlCommand cmd;
      std::string why;
      // The command follows the four bytes of the process id. Target has already refused anything
      // shorter, so the subtraction cannot fall below zero.
      Refusal r =
          m->SendRaw(static_cast<const uint8_t*>(pcds->lpData) + 4, pcds->cbData - 4, &cmd, &why);
      if (r != Refusal::kNone) return ResultOf(r);
      m_Twin.Choose(cmd);
      // A play command without a path names no file, so it is kept out of the recent list.
      if (cmd.type == corva::CTRL_PLAY_FILE && cmd.pathLength) {
        m_Recent.Add(cmd.path);
        m_Recent.Save();
        FillRecent();
      }
      UpdateState();
      return corva::kResultOk;
    }
    case corva::kCopyStatus: {
      if (!hwndFrom || !IsWindow(hwndFrom)) return corva::kResultBadCommand;
      CControllerModel* m = Target(pcds->lpData, pcds->cbData, &refusal);
      if (!m) return refusal;
      uint32_t flags = 0;
      // The flags are optional: a request of just the process id leaves them 0.
      if (pcds->cbData >= 8) std::memcpy(&flags, static_cast<const uint8_t*>(pcds->lpData) + 4, 4);
      Reply(hwndFrom, m->StatusText((flags & corva::kStatusInternal) != 0));
      return corva::kResultOk;
    }
    case corva::kCopyList: {
      if (!hwndFrom || !IsWindow(hwndFrom)) return corva::kResultBadCommand;
      std::string text;
      // One line per application, with tabs between process id, source, path or name, and camera
      // number. Without applications an empty text is still sent, so the asker gets its reply.
      for (CControllerModel* m : m_pCameras->InUse()) {
        const corva::StateReport& s = m->State();
        text += std::to_string(m->HostPid()) + "\t" + SourceKeyword(s.source) + "\t" +
                (m->HostPath().empty() ? m->HostName() : m->HostPath()) + "\t" +
                std::to_string(m->Camera()) + "\n";
      }
      Reply(hwndFrom, text);
      return corva::kResultOk;
    }
    case corva::kCopySetting: {
      // A camera's number may follow; without it the setting is camera 1's.
      uint32_t v[3] = {0, 0, 1};
      if ((pcds->cbData != 8 && pcds->cbData != 12) || !pcds->lpData)
        return corva::kResultBadCommand;
      // A request of 8 bytes fills the setting and its value and leaves camera 1 from the initial
      // values; 12 bytes replace all three. The size test above keeps the copy inside the array.
      std::memcpy(v, pcds->lpData, pcds->cbData);
      if (!corva::IsValidCamera(v[2])) return corva::kResultOutOfRange;
      // The program's own switches are one for every camera: they go through the window.
      const SwitchSetting* row = FindSwitch(v[0]);
      if (!(row && !row->member) && v[2] != m_nShownCamera)
        return ChangeCameraSetting(v[2], v[0], v[1]);
      // For the shown camera the control is changed first, because SettingsChanged reads the
      // controls and would put the old value back over one written to m_Settings.
      if (row) {
        CheckDlgButton(m_hwnd, SwitchButton(*row), v[1] ? BST_CHECKED : BST_UNCHECKED);
      } else if (v[0] == kFitSetting.code) {
        if (!kFitSetting.Word(v[1])) return corva::kResultOutOfRange;
        SendDlgItemMessageA(m_hwnd, IDC_FILE_FIT, CB_SETCURSEL, v[1], 0);
      } else {
        return corva::kResultBadCommand;
      }
      SettingsChanged();
      return corva::kResultOk;
    }
    case corva::kCopyPicture: {
      const char* p = static_cast<const char*>(pcds->lpData);
      // The path must end with a zero inside the data. A length equal to the size means none was
      // found, and building the string would read past the end.
      if (!p || pcds->cbData == 0 || strnlen(p, pcds->cbData) >= pcds->cbData)
        return corva::kResultBadCommand;
      std::string path = p;
      if (path.size() > corva::kMaxPathBytes) return corva::kResultBadCommand;
      // A camera's number may follow the path's zero; without it the picture is camera 1's.
      uint32_t camera = 1;
      // For "a.bmp" the zero is byte 5 and the camera number takes bytes 6 to 9, so at least 10
      // bytes are needed; with fewer, camera 1 stays.
      if (pcds->cbData >= path.size() + 1 + sizeof camera)
        std::memcpy(&camera, p + path.size() + 1, sizeof camera);
      if (!corva::IsValidCamera(camera)) return corva::kResultOutOfRange;
      // An empty path is let through without a file test, since it brings back the installation's
      // picture.
      if (!path.empty() && GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return corva::kResultNoFile;
      // A camera that is not shown is changed in the list itself. The shown one must go through
      // m_Settings, which SettingsChanged copies over the list's entry.
      if (camera != m_nShownCamera) {
        m_pCameras->Settings(camera).strPicture = path;
        CameraSettingsChanged(camera);
        return corva::kResultOk;
      }
      m_Settings.camera.strPicture = path;
      SettingsChanged();
      return corva::kResultOk;
    }
    case corva::kCopyAttach: {
      uint32_t slot = 0;
      if (pcds->cbData != sizeof slot || !pcds->lpData) return corva::kResultBadCommand;
      std::memcpy(&slot, pcds->lpData, sizeof slot);
      m_pCameras->Attach(static_cast<int>(slot));
      return corva::kResultOk;
    }
    case corva::kCopyOpen:
      Open();
      return corva::kResultOk;
    case corva::kCopyTwin:
    case corva::kCopyTwinStatus: {
      std::string reply;
      const LRESULT answer = m_Twin.Answer(pcds, &reply);
      if (!reply.empty() && hwndFrom && IsWindow(hwndFrom)) Reply(hwndFrom, reply);
      return answer;
    }
    case corva::kCopyQuit:
      // Set at once, so that requests arriving before the posted message are already refused. The
      // actual end is posted, which lets the sender receive its result first.
      m_bQuitting = true;
      PostMessageA(m_hwnd, WM_APP_QUIT, 0, 0);
      return corva::kResultOk;
    default:
      return corva::kResultUnknownRequest;
  }
}

// The message loop calls this before dispatching, and true means the message is used up. Esc is
// looked at first, because IsDialogMessageA would turn it into a command that does not cancel the
// picking.
bool CControllerWindow::PreTranslate(MSG* pMsg) {
  if (m_bPicking && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE) {
    EndPicking(false);
    return true;
  }
  return IsDialogMessageA(m_hwnd, pMsg) != FALSE;
}

LRESULT CControllerWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The test for 0 matters: a failed registration gives 0, which is also WM_NULL, the message
  // ShowTrayMenu posts. While quitting the answer is 0 instead of the section's tag.
  if (msg == m_nQuerySection && m_nQuerySection != 0)
    return m_bQuitting ? 0 : static_cast<LRESULT>(corva::SectionTag(m_pCameras->Section().c_str()));
  if (msg == m_nTaskbarCreated && m_nTaskbarCreated != 0) {
    // The notification area started again: it lost our icon.
    m_bTrayIcon = false;
    AddTrayIcon();
    return 0;
  }
  switch (msg) {
    case WM_CREATE:
      CreateControls();
      SetTimer(m_hwnd, kPollTimer, kPollMs, nullptr);
      return 0;
    case WM_TIMER:
      if (wParam == kPollTimer) {
        // Repeated every tick, so an application that attached since the last one also gets the
        // loop setting without a separate step.
        for (CControllerModel* m : m_pCameras->InUse()) m->SetLoop(m_Settings.bLoop);
        bool changed = m_pCameras->Poll();
        m_Twin.Poll(m_Settings.camera);
        // Applications that wait for a slot announce nothing: they are counted now and then.
        if (++m_nTicks % 25 == 0) {
          // Done every 25th tick, which is about twice a second at 20 ms each. A new count is
          // treated as a change, so the label above the list follows it.
          const uint32_t waiting = m_pCameras->Waiting();
          changed |= waiting != m_nWaiting;
          m_nWaiting = waiting;
        }
        if (changed) {
          UpdateState();
          OpenForNewRuns();
        }
        // The preview is made for a window that shows.
        if (IsWindowVisible(m_hwnd)) UpdatePreview();
      }
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_DRAWITEM:
      if (wParam == IDC_PREVIEW) {
        DrawPreview(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
      }
      break;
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
      // Another window took the mouse, so the picking is given up. Our own release comes here too,
      // but with the flag already cleared.
      if (m_bPicking && reinterpret_cast<HWND>(lParam) != m_hwnd) EndPicking(false);
      return 0;
    case WM_SETCURSOR:
      if (m_bPicking) {
        SetCursor(LoadCursor(nullptr, IDC_CROSS));
        return TRUE;
      }
      break;
    case WM_APP_RECT_PICKED: {
      // The message hands over a rectangle from the heap that this branch must delete. A null
      // pointer means there is none to show, and the window just comes back to the front.
      RECT* prc = reinterpret_cast<RECT*>(lParam);
      if (prc) {
        ShowRect(*prc);
        CheckRadioButton(m_hwnd, IDC_CURSOR, IDC_RECT, IDC_RECT);
        m_strMessage.clear();
        ShowScreen();
        delete prc;
      }
      SetForegroundWindow(m_hwnd);
      return 0;
    }
    case WM_APP_TRAY:
      // The low word of lParam is the mouse message that happened on the icon. A double click
      // reaches Open more than once, which does no harm as it merely shows the window again.
      switch (LOWORD(lParam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          Open();
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          ShowTrayMenu();
          break;
      }
      return 0;
    case WM_SYSCOMMAND:
      // The user closes the window (its title bar's button, Alt+F4): the program stays in the
      // notification area, whose menu ends it. A WM_CLOSE of its own still ends the program,
      // as the setup program closes it.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        // A hidden window could not finish the picking, so it is cancelled before hiding.
        if (m_bPicking) EndPicking(false);
        ShowWindow(m_hwnd, SW_HIDE);
        return 0;
      }
      break;
    case WM_CLOSE:
      Quit();
      return 0;
    case WM_APP_QUIT:
      Quit();
      return 0;
    case WM_DESTROY:
      // Set here as well, for a window destroyed without Quit. The timer and the icon may already
      // be gone or go now, and PostQuitMessage then ends the message loop.
      m_bQuitting = true;
      RemoveTrayIcon();
      m_Twin.Stop();
      KillTimer(m_hwnd, kPollTimer);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(m_hwnd, msg, wParam, lParam);
}
