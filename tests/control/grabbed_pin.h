#pragma once
// A camera that streams for a test: the loaded filter's pin runs in the platform's graph into
// a Null Renderer through a Sample Grabber that calls the test's callback back, with the
// control program's end of the pin's slot and the install directory set for the test's life.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/control/pin_peer.h"
#include "tests/filter/test_util.h"
#include "tests/support/com_ptr.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/wait_until.h"

class GrabbedPinTest : public testing::Test {
 protected:
  // pCallback: the grabber's callback, a member of the test that outlives the graph.
  GrabbedPinTest(const std::string& installDir, ISampleGrabberCB* pCallback)
      : install(installDir), m_pCallback(pCallback) {}
  void SetUp() override { Start(); }
  void Start() {
    ASSERT_NE(nullptr, f.pin());
    peer = std::make_unique<ControlPeer>(f.pin()->Channel().Slot());
    ASSERT_TRUE(peer->Ok());
    peer->DropNotifications();
    corva_test::ComPtr<IBaseFilter> grabber;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, grabber.out()));
    corva_test::ComPtr<ISampleGrabber> isg;
    ASSERT_HR(S_OK, grabber->QueryInterface(IID_ISampleGrabber, isg.out()));
    isg->SetCallback(m_pCallback, 0);
    ASSERT_TRUE(SUCCEEDED(RunIntoNullRenderer(f.base(), f.pin(), grabber.get(), &graph, &control)));
  }
  void TearDown() override {
    if (control) control->Stop();
    control.Reset();
    graph.Reset();
  }
  // Hands the message over and waits until the worker took it.
  void Command(const MessageBytes& msg) {
    ASSERT_TRUE(corva_test::WaitUntil(kTakenMs, [&] { return peer->Send(msg); }));
    ASSERT_TRUE(corva_test::WaitUntil(kTakenMs, [&] { return !peer->CommandPending(); }));
  }

  static constexpr DWORD kTakenMs = 30000;
  InstallValue install;
  LoadedFilter f;
  std::unique_ptr<ControlPeer> peer;
  corva_test::ComPtr<IGraphBuilder> graph;
  corva_test::ComPtr<IMediaControl> control;

 private:
  ISampleGrabberCB* m_pCallback;
};
