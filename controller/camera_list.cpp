/*
 * Keeps one CControllerModel per taken mailbox slot and drives them all from Poll. Poll lets Scan
 * compare the slot table with m_models, which adds endpoints through Attach and erases those of
 * freed slots; it then polls the endpoints and sends settings to those that announced themselves.
 * The lookups walk the same vector and hand out plain pointers to objects it owns, so a pointer
 * must not be kept across a Poll that may drop its slot.
 */
#include "controller/camera_list.h"

#include <algorithm>

#include "control/codec/mailbox_layout.h"

namespace {

constexpr DWORD kScanMs = 300;
// A camera that was running before we started reports its state on a change only: a still
// picture stays silent. After this long without a report it is sent the settings, which it
// answers with its state.
constexpr DWORD kWakeMs = 1500;

bool SameName(const std::string& exe, const std::string& name) {
  // The full name is tried first, then the name without its extension: "Viewer.EXE" matches
  // "viewer" by comparing its first 6 of 10 characters.
  if (lstrcmpiA(exe.c_str(), name.c_str()) == 0) return true;
  return exe.size() > 4 && lstrcmpiA(exe.c_str() + exe.size() - 4, ".exe") == 0 &&
         lstrcmpiA(exe.substr(0, exe.size() - 4).c_str(), name.c_str()) == 0;
}

}  // namespace

CCameraList::CCameraList(const char* pszSection) : m_strSection(pszSection ? pszSection : "") {
  m_View.Open(pszSection ? pszSection : corva::kSectionName, corva::kSectionSize);
}

CControllerModel* CCameraList::BySlot(int nSlot) const {
  for (const auto& m : m_models)
    if (m->Slot() == nSlot) return m.get();
  return nullptr;
}

void CCameraList::Attach(int nSlot) {
  // A slot that already has an endpoint is left alone, so a slot named at start and then found by
  // Scan is not served twice.
  if (!corva::IsValidSlot(static_cast<uint32_t>(nSlot)) || BySlot(nSlot)) return;
  auto m = std::make_unique<CControllerModel>(
      nSlot, m_strSection.empty() ? nullptr : m_strSection.c_str());
  // An endpoint without a mailbox is dropped; while the table marks the slot as taken, a later
  // Scan tries again.
  if (!m->Connected()) return;
  m_models.push_back(std::move(m));
}

void CCameraList::Scan() {
  uint8_t table[corva::kTableSize] = {};
  // A failed read says nothing about the slots, so the present endpoints stay.
  if (!m_View.Read(corva::kTableOffset, table, sizeof table)) return;
  for (uint32_t slot = corva::kFirstSlot; slot <= corva::kLastSlot; ++slot) {
    const bool taken = table[corva::SlotStateOffset(slot)] != corva::kSlotFree;
    CControllerModel* m = BySlot(static_cast<int>(slot));
    if (taken && !m) Attach(static_cast<int>(slot));
    // A released slot: its camera is gone; a new one starts afresh.
    if (!taken && m) {
      m_models.erase(std::remove_if(m_models.begin(), m_models.end(),
                                    [&](const auto& p) { return p.get() == m; }),
                     m_models.end());
    }
  }
}

bool CCameraList::Poll() {
  const DWORD now = GetTickCount();
  // With no endpoint at all the table is read on every turn, so the first application is found
  // without delay. The unsigned difference stays right when the tick count wraps.
  if (m_models.empty() || now - m_dwLastScan >= kScanMs) {
    m_dwLastScan = now;
    Scan();
  }
  bool changed = false;
  for (const auto& m : m_models) {
    const bool wasInUse = m->InUse();
    if (m->Poll()) changed = true;
    if (m->TakeAnnounced()) m->SendSettings(Settings(m->Camera()));
    if (wasInUse != m->InUse()) changed = true;
  }
  // Cameras that were running before us and stay silent are woken once.
  if (!m_bWoken && m_dwFirstPoll == 0) m_dwFirstPoll = now | 1;
  if (!m_bWoken && now - m_dwFirstPoll >= kWakeMs) {
    m_bWoken = true;
    for (const auto& m : m_models)
      if (!m->Heard() && m->Pending() == 0) m->SendSettings(Settings(m->Camera()));
  }
  return changed;
}

CameraSettings& CCameraList::Settings(uint32_t nCamera) {
  // Camera 3 uses entry 2; a number out of range falls back to entry 0.
  return m_Settings[corva::IsValidCamera(nCamera) ? nCamera - 1 : 0];
}

void CCameraList::SendSettings(uint32_t nCamera) {
  for (const auto& m : m_models)
    if (m->InUse() && m->Camera() == nCamera) m->SendSettings(Settings(nCamera));
}

std::vector<CControllerModel*> CCameraList::InUse() const {
  std::vector<CControllerModel*> out;
  for (const auto& m : m_models)
    if (m->InUse()) out.push_back(m.get());
  return out;
}

std::vector<CControllerModel*> CCameraList::InUseByCamera() const {
  std::vector<CControllerModel*> out = InUse();
  // The stable sort keeps the order of discovery within one camera.
  std::stable_sort(out.begin(), out.end(),
                   [](const CControllerModel* a, const CControllerModel* b) {
                     return a->Camera() < b->Camera();
                   });
  return out;
}

std::vector<CControllerModel*> CCameraList::OfCamera(uint32_t nCamera) const {
  std::vector<CControllerModel*> out;
  for (CControllerModel* m : InUse())
    if (m->Camera() == nCamera) out.push_back(m);
  return out;
}

CControllerModel* CCameraList::ByPid(DWORD pid) const {
  for (const auto& m : m_models)
    if (m->InUse() && m->HostPid() == pid) return m.get();
  return nullptr;
}

CControllerModel* CCameraList::ByName(const std::string& name, size_t* pnMatches) const {
  CControllerModel* found = nullptr;
  size_t n = 0;
  for (const auto& m : m_models) {
    if (m->InUse() && SameName(m->HostName(), name)) {
      found = m.get();
      ++n;
    }
  }
  if (pnMatches) *pnMatches = n;
  // With several matches found holds the last one, an arbitrary choice, so it is returned for a
  // single match only.
  return n == 1 ? found : nullptr;
}
