// CAMThread's request channel and WaitDispatchingMessages.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/hresult.h"

namespace {

// Answers each command with its value plus 100 until it gets 0. Before replying it looks at
// the request twice, so that a pending command must stay visible until Reply.
class CEchoThread : public CAMThread {
 public:
  std::atomic<int> m_cStillPending{0};
  std::atomic<int> m_cHandleSignalled{0};

 protected:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD dw = GetRequest();
      DWORD dwSeen = 0;
      if (CheckRequest(&dwSeen) && dwSeen == dw) m_cStillPending++;
      if (WaitForSingleObject(GetRequestHandle(), 0) == WAIT_OBJECT_0) m_cHandleSignalled++;
      EXPECT_EQ(dw, GetRequestParam());
      Reply(dw + 100);
      if (dw == 0) return 0;
    }
  }
};

TEST(DshowThread, RequestStaysPendingUntilReply) {
  CEchoThread t;
  EXPECT_FALSE(t.ThreadExists());
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), t.CallWorker(1));  // no thread yet
  ASSERT_TRUE(t.Create());
  EXPECT_FALSE(t.Create());  // one thread at a time
  EXPECT_TRUE(t.ThreadExists());
  for (DWORD dw = 1; dw <= 20; dw++) EXPECT_EQ(dw + 100, t.CallWorker(dw));
  EXPECT_EQ(20, t.m_cStillPending.load());
  EXPECT_EQ(20, t.m_cHandleSignalled.load());
  // Replied: nothing is pending any more.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t.GetRequestHandle(), 0));
  EXPECT_EQ(100u, t.CallWorker(0));
  t.Close();
  EXPECT_FALSE(t.ThreadExists());
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), t.CallWorker(1));
  // And it can start again.
  ASSERT_TRUE(t.Create());
  EXPECT_EQ(107u, t.CallWorker(7));
  EXPECT_EQ(100u, t.CallWorker(0));
}

// A worker that ends without answering does not leave the caller waiting forever.
class CQuitter : public CAMThread {
 protected:
  DWORD ThreadProc() override {
    GetRequest();
    return 0;
  }
};

TEST(DshowThread, WorkerEndingWithoutReplyFailsTheCall) {
  CQuitter t;
  ASSERT_TRUE(t.Create());
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), t.CallWorker(5));
  t.Close();
}

LRESULT CALLBACK CountingWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP) {
    (*reinterpret_cast<int*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))++;
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

TEST(DshowThread, WaitDispatchingMessagesKeepsTheWindowAlive) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = CountingWndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CorvaDshowWaitTest";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  ASSERT_NE(nullptr, hwnd);
  int cDispatched = 0;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&cDispatched));

  CAMEvent ev(TRUE);
  for (int i = 0; i < 3; i++) PostMessageW(hwnd, WM_APP, 0, 0);
  // Times out, having dispatched what was queued.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitDispatchingMessages(ev, 50));
  EXPECT_EQ(3, cDispatched);
  // A signalled object ends the wait at once; so does a second event.
  ev.Set();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitDispatchingMessages(ev, INFINITE));
  CAMEvent ev2(TRUE), ev3(TRUE);
  ev3.Set();
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0 + 1),
            WaitDispatchingMessages(ev2, INFINITE, nullptr, 0, ev3));
  // A quit message is left for the thread's own loop.
  PostQuitMessage(3);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitDispatchingMessages(ev2, 20));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(3u, msg.wParam);
  DestroyWindow(hwnd);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

TEST(DshowThread, CritSecKnowsItsOwner) {
  CCritSec cs;
  EXPECT_TRUE(CritCheckOut(&cs));
  {
    CAutoLock lock(&cs);
    EXPECT_TRUE(CritCheckIn(&cs));
    CAutoLock again(&cs);  // re-entrant
    EXPECT_TRUE(CritCheckIn(&cs));
  }
  EXPECT_FALSE(CritCheckIn(&cs));
}

}  // namespace
