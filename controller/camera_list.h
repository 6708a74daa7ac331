// Every application that uses the camera in this session: one endpoint per taken mailbox
// slot, found by looking at the slot table, so that one control program serves them all and
// stays the only writer of their mailboxes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "controller/controller_model.h"

class CCameraList {
 public:
  // pszSection names another section than the camera's, for tests.
  explicit CCameraList(const char* pszSection = nullptr);

  bool Open() const { return m_View.IsOpen(); }
  const std::string& Section() const { return m_strSection; }
  // The settings of camera nCamera (1 to corva::kMaxCameras; anything else is camera 1).
  CameraSettings& Settings(uint32_t nCamera = 1);

  // Takes on a slot at once (the camera named it when it started us).
  void Attach(int nSlot);
  // One turn: new slots are taken on, each endpoint polls once, the settings go to cameras
  // that announced themselves. True when something that is shown changed.
  bool Poll();
  // Sends camera nCamera's settings to every application of that camera now (after the user
  // changed one).
  void SendSettings(uint32_t nCamera = 1);

  // Applications that opened the camera when every slot was taken: they wait for one.
  uint32_t Waiting() const { return CControlChannel::CountWaiting(m_View); }

  // The applications that use the camera now, in the order they were found.
  std::vector<CControllerModel*> InUse() const;
  // The same, grouped by camera: camera 1's first, each camera's in the order they were found.
  std::vector<CControllerModel*> InUseByCamera() const;
  // The applications of one camera, in the order they were found.
  std::vector<CControllerModel*> OfCamera(uint32_t nCamera) const;
  CControllerModel* ByPid(DWORD pid) const;
  // By the executable's name, with or without ".exe", ignoring case; nullptr when none or
  // several match (*pnMatches tells).
  CControllerModel* ByName(const std::string& name, size_t* pnMatches) const;
  // The endpoint of a slot, used or not (for tests and the companion's --wait).
  CControllerModel* BySlot(int nSlot) const;

 private:
  void Scan();

  std::string m_strSection;
  CSharedMemory m_View;
  CameraSettings m_Settings[corva::kMaxCameras];
  std::vector<std::unique_ptr<CControllerModel>> m_models;
  DWORD m_dwLastScan = 0;
  DWORD m_dwFirstPoll = 0;
  bool m_bWoken = false;
};
