/*
 * Stands in for a real frame source in tests: Open, Close, Run, Pause and Stop are logged under a
 * lock, and Open can start a thread that hands numbered frames to the port. Close signals an event
 * the thread waits on and joins it, so no frame is pushed once it returns. The factory remembers
 * the newest source until that source is destroyed, which lets a test reach it.
 */
#include "tests/filter/test_source.h"

#include "filter/frame_queue.h"
#include "filter/vid_stream.h"
#include "sources/pin_format.h"

#include <mmsystem.h>

#include <stdexcept>

DWORD TestSourceFactory::s_intervalMs = 0;
CTestSource* TestSourceFactory::s_last = nullptr;

CStreamImp* TestSourceFactory::Create(DWORD, CVidStream* pin, HRESULT*) {
  s_last = new CTestSource(pin, s_intervalMs);
  return s_last;
}

CTestSource::CTestSource(IPinPort* port, DWORD intervalMs)
    : CStreamImp(port),
      m_intervalMs(intervalMs),
      m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CTestSource::~CTestSource() {
  // Joins the thread while the event it waits on still exists.
  Close();
  CloseHandle(m_stop);
  if (TestSourceFactory::s_last == this) TestSourceFactory::s_last = nullptr;
}

void CTestSource::Record(const char* call) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_calls.emplace_back(call);
}

std::vector<std::string> CTestSource::Calls() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_calls;
}

void CTestSource::HandleEvents(BOOL* pbComplete) {
  if (m_throws & kThrowsInEvents) throw std::runtime_error("events");
  *pbComplete = FALSE;
}

HRESULT CTestSource::GetPosition(LONGLONG* pPosition) {
  if (m_throws & kThrowsInPosition) throw std::runtime_error("position");
  return CStreamImp::GetPosition(pPosition);
}

HRESULT CTestSource::Open() {
  Record("Open");
  if (m_intervalMs && !m_thread.joinable()) {
    // The event is manual-reset and stays set after a Close; without the reset a reopened source's
    // thread would end at its first wait.
    ResetEvent(m_stop);
    m_thread = std::thread([this] { Pump(); });
  }
  return S_OK;
}

HRESULT CTestSource::Close() {
  Record("Close");
  if (m_thread.joinable()) {
    SetEvent(m_stop);
    m_thread.join();
  }
  return S_OK;
}

void CTestSource::Pump() {
  std::vector<BYTE> frame(kDefaultVideoFormat.FrameBytes());
  const DWORD start = timeGetTime();
  LONG sequence = 0;
  while (WaitForSingleObject(m_stop, m_intervalMs) == WAIT_TIMEOUT) {
    // The pin ignores frames while it has no queue. Taking the source lock here would
    // deadlock with a Close made under it, which joins this thread.
    *reinterpret_cast<LONG*>(frame.data()) = sequence;
    VIDEOHDR hdr = {};
    hdr.lpData = frame.data();
    hdr.dwBytesUsed = static_cast<DWORD>(frame.size());
    hdr.dwTimeCaptured = timeGetTime() - start;
    hdr.dwFlags = (sequence % 2 == 0) ? VHDR_KEYFRAME : 0;
    // An ignored frame keeps its number, so the accepted ones count 0, 1, 2 without gaps.
    if (m_pPort->AddFrame(&hdr) == S_FALSE) continue;
    ++sequence;
    ++m_pushed;
  }
}
