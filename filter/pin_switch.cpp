// A switch of source: the new source is made on the worker, opened on the switcher's thread
// beside the source shown, and shown from its first frame on.

#include "control/codec/ctrl_messages.h"
#include "filter/frame_queue.h"
#include "filter/source_factory.h"
#include "filter/vid_stream.h"
#include "player/still_source.h"
#include "sources/stream_imp.h"

CStreamImp* CVidStream::MakeSource(DWORD nSelector, const PrepareSource& prepare, DWORD* pnFallback,
                                   BOOL* pbCamera, HRESULT* phr) {
  *pnFallback = 0;
  *pbCamera = FALSE;
  CStreamImp* source = CreateFrameSource(nSelector, this, phr);
  if (!source) return nullptr;
  source->SetFileFit(m_nFileFit, m_bMirror);
  if (corva::IsCameraSelector(nSelector)) {
    // The camera connects to the driver that the selector names.
    source->FixChoice(nSelector, m_szPlayFile);
    *pbCamera = source->Init() >= 0;
    if (!*pbCamera) {
      // No driver answers to this index: the error picture says so, instead of a camera
      // that never sends a frame.
      delete source;
      source = CreateFrameSource(corva::SOURCE_FILE, this, phr);
      if (!source) return nullptr;
      source->SetFileFit(m_nFileFit, m_bMirror);
      if (source->ShowInstead(m_pszFileError, CStreamImp::kNoDriver))
        *pnFallback = CStreamImp::kNoDriver;
    }
  }
  // Without a mailbox slot no control program can reach this camera: it says so instead of
  // showing a picture that asks the user to choose a source.
  if (m_Channel.WaitsForSlot()) source->ShowInstead(kInUsePicture, CStreamImp::kInUse);
  if (prepare) prepare(source);
  return source;
}

void CVidStream::RetireSource(CStreamImp* pSource, DWORD nSelector, DWORD nFallback) {
  if (!pSource) return;
  // A camera's capture window belongs to this thread.
  if (corva::IsCameraSelector(nSelector) && !nFallback) {
    pSource->SetGate(CStreamImp::Gate::kHeld);
    pSource->Close();
    delete pSource;
    return;
  }
  m_Switcher.Retire(pSource, true);
}

void CVidStream::ReplaceShown(const CSourceSwitcher::Switch& next, BOOL bActive) {
  CSourceSwitcher::Switch old;
  {
    // Threads that use the source (negotiation, dialogs, the screen grabber) hold
    // m_csSource; none can see the old source once it is unhooked here.
    CAutoLock lock(&m_csSource);
    old = {m_pSource, m_nSource, m_nCameraFallback};
    m_pSource = next.source;
    m_nSource = next.selector;
    m_nCameraFallback = next.fallback;
  }
  if (!old.source) return;
  if (bActive) {
    RetireSource(old.source, old.selector, old.fallback);
  } else {
    // Nothing of it is open.
    m_Switcher.SetShown(nullptr);
    delete old.source;
  }
}

void CVidStream::AfterShown() {
  m_Worker.bStateDirty = TRUE;
  // The play position and the end belong to the source that is now shown: an end of the
  // old one still waiting in the channel, or its duration, would be taken for this one's.
  m_Channel.DropPending(corva::NOTIFY_COMPLETE);
  CAutoLock lock(&m_csSource);
  LONGLONG duration = 0;
  if (!Source() || FAILED(Source()->GetDuration(&duration))) duration = 0;
  m_rtSyncPos = 0;
  m_rtDuration = duration;
}

void CVidStream::ShowNow(CStreamImp* pSource, DWORD nSelector, DWORD nFallback, BOOL bActive,
                         BOOL bOpen) {
  m_Switcher.Cancel();
  m_Worker.bPlanned = FALSE;
  m_Worker.plannedPrepare = PrepareSource();
  // The old source goes first: a camera's driver is its own, and a film shown again is
  // taken from where the old source left it.
  ReplaceShown({nullptr, m_nSource, m_nCameraFallback}, bActive);
  {
    CAutoLock lock(&m_csSource);
    m_pSource = pSource;
    m_nSource = nSelector;
    m_nCameraFallback = nFallback;
    if (m_pQueue) m_pQueue->NewSource();
    if (pSource && corva::IsCameraSelector(nSelector) && !nFallback && m_pQueue)
      m_pQueue->ResetTiming();
  }
  m_Switcher.SetShown(pSource);
  // A source chosen while the stream only pauses is run by the worker's run command, like
  // the first source: running it here as well would have the file source's play/pause
  // toggle pause it again when the filter starts running. Paused, nothing is delivered.
  if (pSource && bOpen) {
    pSource->Open();
    if (m_Worker.nRunState == State_Running) pSource->Run();
  }
  AfterShown();
}

BOOL CVidStream::SwitchSource(DWORD nSelector, const PrepareSource& prepare) {
  if (nSelector == m_nSource && corva::IsCameraSelector(nSelector) && !m_nCameraFallback) {
    // The camera shown stays; a switch on its way to something else is dropped.
    ServiceSwitch();
    m_Switcher.Cancel();
    m_Worker.bPlanned = FALSE;
    return TRUE;
  }
  const BOOL stopped = FilterStopped();
  if (!stopped && m_Worker.bPlanned) {
    // A source that took over meanwhile is the one shown.
    ServiceSwitch();
    if (m_Worker.bPlanned && !prepare && ShowsFilmAgain(nSelector)) {
      // Back to the film that still shows before the switch away from it has shown: the
      // switch is dropped and the film plays on, as if it had never been left. Opening it
      // anew would build a second graph of it (the one that would be kept is in use), and
      // the platform keeps part of every graph it builds; starting it again would stop and
      // run its graph here, where frames are sent.
      m_Switcher.Cancel();
      m_Worker.bPlanned = FALSE;
      m_Worker.plannedPrepare = PrepareSource();
      m_Worker.bStateDirty = TRUE;
      PostNotify(corva::NOTIFY_POSITION);
      return TRUE;
    }
  }
  HRESULT hr = S_OK;
  DWORD fallback = 0;
  BOOL camera = FALSE;
  CStreamImp* source = MakeSource(nSelector, prepare, &fallback, &camera, &hr);
  if (stopped || camera || !source) {
    ShowNow(source, nSelector, fallback, !stopped, !stopped);
    return SUCCEEDED(hr);
  }
  // A source that took over meanwhile is shown before the next one is asked for.
  ServiceSwitch();
  source->FixChoice(nSelector, m_szPlayFile);
  m_Worker.bPlanned = TRUE;
  m_Worker.dwSwitchAskedAt = GetTickCount();
  m_Worker.nPlannedSelector = nSelector;
  m_Worker.plannedPrepare = prepare;
  m_Switcher.Open({source, nSelector, fallback});
  return SUCCEEDED(hr);
}

bool CVidStream::ShowsFilmAgain(DWORD nSelector) {
  if (nSelector != corva::SOURCE_FILE || m_nSource != corva::SOURCE_FILE || m_nCameraFallback)
    return false;
  CAutoLock lock(&m_csSource);
  if (!m_pSource) return false;
  CStreamImp::Showing showing;
  m_pSource->Describe(&showing);
  // Only a film that plays on as a new source of it would: at the normal rate, not paused,
  // stopped or at its end, the file itself and no stand-in for it.
  return !showing.picture && showing.fallback == CStreamImp::kShown && showing.path &&
         showing.path[0] && !showing.paused && !showing.stopped && !showing.ended &&
         showing.rate == 1.0 && _stricmp(showing.path, m_szPlayFile) == 0;
}

void CVidStream::ServiceSwitch(BOOL bForce) {
  CSourceSwitcher::Switch s;
  if (m_Switcher.TakeReady(&s)) {
    if (m_Worker.nRunState == State_Running && !bForce) {
      // Offered before it runs: a picture's one frame must find the gate open for it.
      m_Switcher.Offer(s);
      m_Worker.dwOfferedAt = GetTickCount();
      s.source->Run();
    } else {
      m_Switcher.Offer(s);
      m_Switcher.TakeShown(&s, TRUE);
      if (m_Worker.nRunState == State_Running) s.source->Run();
      Adopt(s);
      return;
    }
  }
  const BOOL late =
      m_Switcher.Offered() && GetTickCount() - m_Worker.dwOfferedAt >= kFirstFrameWaitMs;
  if (m_Switcher.TakeShown(&s, bForce || late)) Adopt(s);
}

void CVidStream::Adopt(const CSourceSwitcher::Switch& s) {
  m_Worker.bPlanned = FALSE;
  m_Worker.plannedPrepare = PrepareSource();
  ReplaceShown(s, TRUE);
  AfterShown();
  PostNotify(corva::NOTIFY_POSITION);
}

BOOL CVidStream::TakeOver(CStreamImp* pSource) {
  if (!m_Switcher.TakeOver(pSource)) return FALSE;
  // Its numbering continues after the last frame of the source before.
  CAutoLock counts(&m_csCounts);
  if (m_pQueue) m_pQueue->NewSource();
  return TRUE;
}

void CVidStream::SettleForStop() {
  ServiceSwitch();
  if (!m_Worker.bPlanned) return;
  m_Switcher.Cancel();
  // The choice stands: its source is made again, to open when the stream starts anew. The
  // source shown goes to be closed on the switcher's thread, so that Stop does not wait.
  const PrepareSource prepare = m_Worker.plannedPrepare;
  const DWORD selector = m_Worker.nPlannedSelector;
  HRESULT hr = S_OK;
  DWORD fallback = 0;
  BOOL camera = FALSE;
  CStreamImp* source = MakeSource(selector, prepare, &fallback, &camera, &hr);
  ShowNow(source, selector, fallback, TRUE, FALSE);
}
