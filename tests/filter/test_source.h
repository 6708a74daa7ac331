#pragma once
// A frame source for the tests: records what the pin asks of it and, while open, pushes
// numbered frames into the pin's frame queue from a thread of its own.

#include "sources/stream_imp.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CVidStream;

class CTestSource : public CStreamImp {
 public:
  // Frames pushed every intervalMs while open; 0 pushes nothing.
  CTestSource(IPinPort* port, DWORD intervalMs);
  ~CTestSource() override;

  HRESULT Init() override { return S_OK; }
  HRESULT Open() override;
  HRESULT Close() override;
  void Run() override { Record("Run"); }
  void Pause() override { Record("Pause"); }
  void Stop() override { Record("Stop"); }
  void SetFileFit(DWORD nFit, BOOL bMirror) override {
    m_nFileFit = nFit;
    m_bMirror = bMirror;
  }

  // Calls that throw, for the worker's handling of a source that fails: HandleEvents is
  // asked by the look for the end of a file, GetPosition by the delivery of a file's frames.
  enum Throws : LONG { kThrowsNothing = 0, kThrowsInEvents = 1, kThrowsInPosition = 2 };
  std::atomic<LONG> m_throws{kThrowsNothing};
  void HandleEvents(BOOL* pbComplete) override;
  HRESULT GetPosition(LONGLONG* pPosition) override;

  // The last fit given; ~0 before any.
  DWORD m_nFileFit = ~0u;
  BOOL m_bMirror = FALSE;

  // The calls so far, e.g. {"Close", "Open", "Run"}.
  std::vector<std::string> Calls();
  LONG FramesPushed() const { return m_pushed; }

  // The first bytes of every pushed frame hold its sequence number.
  static LONG FrameSequence(const BYTE* data) { return *reinterpret_cast<const LONG*>(data); }

 private:
  void Record(const char* call);
  void Pump();

  DWORD m_intervalMs;
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::thread m_thread;
  HANDLE m_stop;
  std::atomic<LONG> m_pushed{0};
};

// Source factory that puts CTestSource behind every selector; the last one made is kept.
struct TestSourceFactory {
  static DWORD s_intervalMs;
  static CTestSource* s_last;
  static CStreamImp* Create(DWORD selector, CVidStream* pin, HRESULT* phr);
};
