// The main window of the control program.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "controller/controller_model.h"
#include "controller/recent_files.h"

class CControllerWindow {
 public:
  CControllerWindow(HINSTANCE hInstance, CControllerModel* pModel);
  bool Create(int nCmdShow);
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

  void FillRecent();
  void FillWindows();
  void FillCameras();
  void UpdateState();
  void Report(bool bSent, const char* pszWhat);

  void PlaySelectedFile();
  void Browse();
  void ShowScreen();
  void StartPicking();
  void EndPicking(bool bTake);
  uint32_t Fit() const;
  std::string Text(int nId) const;
  bool ReadRect(RECT* prc) const;
  void ShowRect(const RECT& rc);

  HINSTANCE m_hInstance;
  CControllerModel* m_pModel;
  CRecentFiles m_Recent;
  HWND m_hwnd = nullptr;
  HFONT m_hFont = nullptr;
  bool m_bPicking = false;
  UINT m_nQuerySlot = 0;
  std::string m_strLastHost;
};
