// The main window of the control program: the applications that use the camera, and for
// the one chosen, what its camera shows and the controls to change it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "controller/camera_list.h"
#include "controller/preview_view.h"
#include "controller/recent_files.h"
#include "controller/twin_runner.h"
#include "controller/user_settings.h"

class CControllerWindow {
 public:
  CControllerWindow(HINSTANCE hInstance, CCameraList* pCameras);
  // The program lives in the notification area; the window opens at once only when bOpen
  // (a start by the user), else when an application's camera first runs.
  bool Create(int nCmdShow, bool bOpen);
  ~CControllerWindow();
  HWND Hwnd() const { return m_hwnd; }
  // For the message loop: keys the window handles whatever control has the focus.
  bool PreTranslate(MSG* pMsg);

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  HWND Add(const char* pszClass, const char* pszText, DWORD dwStyle, int x, int y, int w, int h,
           int nId, DWORD dwExStyle = 0);
  void OnCommand(int nId, int nCode);
  LRESULT OnCopyData(HWND hwndFrom, const COPYDATASTRUCT* pcds);
  // The application a companion's request names (0: the only one), or a refusal code.
  CControllerModel* Target(const void* pData, DWORD cb, LRESULT* pRefusal) const;
  void Reply(HWND hwndTo, const std::string& text);

  // Brings the window up, in front.
  void Open();
  // Ends the program: the icon goes, the window is destroyed.
  void Quit();
  void AddTrayIcon();
  void RemoveTrayIcon();
  void ShowTrayMenu();
  // Opens the window the first time each application's camera runs.
  void OpenForNewRuns();

  void FillApps();
  void FillRecent();
  void FillWindows();
  void FillCameras();
  void UpdateState();
  void UpdatePreview();
  void DrawPreview(const DRAWITEMSTRUCT* pdis);
  // A refusal stays shown until the user does something else.
  void Refuse(const std::string& why);
  void Sent(bool bSent);
  // Checks and sends a command to the chosen application.
  bool SendChecked(const corva::ControlCommand& cmd);

  CControllerModel* Current() const;
  // The section of a program for tests; nullptr for the camera's.
  const char* Section() const {
    return m_pCameras->Section().empty() ? nullptr : m_pCameras->Section().c_str();
  }
  void PlayPath(const std::wstring& path);
  void PlaySelectedFile();
  void Browse();
  bool ChooseFile(const char* pszTitle, std::wstring* pPath);
  void ChoosePicture();
  void ShowScreen();
  void ShowCamera();
  void StartPicking();
  void EndPicking(bool bTake);
  void SelectWindow(HWND target);
  void SettingsChanged();
  // The settings of the camera shown (m_Settings) into the window's controls.
  void ShowSettings();
  // A setting of a camera that the window does not show, from the companion.
  LRESULT ChangeCameraSetting(uint32_t nCamera, uint32_t nSetting, uint32_t nValue);
  void CameraSettingsChanged(uint32_t nCamera);
  uint32_t Fit() const;
  std::string Text(int nId) const;
  std::wstring WideText(int nId) const;
  bool ReadRect(RECT* prc) const;
  void ShowRect(const RECT& rc);

  HINSTANCE m_hInstance;
  CCameraList* m_pCameras;
  CTwinRunner m_Twin;  // the Media Foundation twin's producer
  CRecentFiles m_Recent;
  CPreviewView m_Preview;
  UserSettings m_Settings;      // the camera's settings are those of m_nShownCamera
  uint32_t m_nShownCamera = 1;  // the camera of the chosen application
  HWND m_hwnd = nullptr;
  HFONT m_hFont = nullptr;
  bool m_bPicking = false;
  bool m_bQuitting = false;  // a closing program answers no companion and takes no slot
  bool m_bTrayIcon = false;
  UINT m_nTaskbarCreated = 0;
  int m_nCmdShow = SW_SHOWNORMAL;
  std::vector<DWORD> m_ranPids;  // applications whose camera has run
  uint32_t m_nWaiting = 0;       // applications that found every slot taken
  unsigned m_nTicks = 0;
  UINT m_nQuerySection = 0;
  DWORD m_dwCurrentPid = 0;  // the chosen application
  // The camera list's items: the drivers first, then the feeds of m_FeedNames.
  int m_nCameraItems = 0;
  std::vector<std::string> m_FeedNames;
  std::vector<DWORD> m_shownApps;
  std::string m_strMessage;
  std::string m_strShown[4];
};
