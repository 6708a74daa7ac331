/*
 * Loads a camera, wires it into a filter graph and takes both down again for the tests that derive
 * from the fixture. LoadCamera has to run first, because BuildGrabberGraph adds m_filter to the
 * graph and connects its output pin. The graph is left stopped, and the test runs it through
 * m_control. TearDown tests its pointers, so it also works when a test ended before either step.
 */
#include "tests/player/camera_graph.h"

#include "control/codec/install_names.h"
#include "tests/player/frame_sink.h"
#include "tests/support/graph_helpers.h"
#include "tests/support/guids.h"
#include "tests/support/hresult.h"

using corva_test::ComPtr;
using corva_test::FirstPin;

void SetInstallDirectory(const std::string& dir) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, corva::kRegistryKey, &key));
  // The length of a REG_SZ value counts the terminating null, hence the + 1.
  RegSetValueExA(key, corva::kRegInstall, 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                 static_cast<DWORD>(dir.size() + 1));
  RegCloseKey(key);
}

void CameraGraphTest::LoadCamera() {
  // A failed ASSERT in the helper returns only from the helper; this wrapper makes LoadCamera stop
  // too.
  ASSERT_NO_FATAL_FAILURE(SetInstallDirectory(Asset("")));
  HRESULT hr = S_OK;
  m_filter = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  ASSERT_NE(nullptr, m_filter);
  // A new base-class filter starts with no references. This one belongs to the fixture, and
  // TearDown gives it back.
  m_filter->NonDelegatingAddRef();
  ComPtr<IPersistPropertyBag> bag;
  ASSERT_HR(S_OK, m_filter->QueryInterface(IID_IPersistPropertyBag, bag.out()));
  ASSERT_HR(S_OK, bag->Load(nullptr, nullptr));
  m_pin = m_filter->Pin();
  ASSERT_NE(nullptr, m_pin);
}

void CameraGraphTest::BuildGrabberGraph(ISampleGrabberCB* pCallback) {
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, m_graph.out()));
  ComPtr<IBaseFilter> grabber, null;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, grabber.out()));
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, null.out()));
  ASSERT_HR(S_OK, m_graph->AddFilter(m_filter, L"Camera"));
  ASSERT_HR(S_OK, m_graph->AddFilter(grabber.get(), L"Grabber"));
  ASSERT_HR(S_OK, m_graph->AddFilter(null.get(), L"Null"));
  ComPtr<ISampleGrabber> isg;
  ASSERT_HR(S_OK, grabber->QueryInterface(IID_ISampleGrabber, isg.out()));
  // Method 0 selects SampleCB, which receives the sample itself; 1 would select BufferCB.
  isg->SetCallback(pCallback, 0);
  ComPtr<IPin> out(FirstPin(m_filter, PINDIR_OUTPUT)), sgIn(FirstPin(grabber.get(), PINDIR_INPUT)),
      sgOut(FirstPin(grabber.get(), PINDIR_OUTPUT)), nullIn(FirstPin(null.get(), PINDIR_INPUT));
  ASSERT_HR(S_OK, m_graph->Connect(out.get(), sgIn.get()));
  ASSERT_HR(S_OK, m_graph->Connect(sgOut.get(), nullIn.get()));
  ASSERT_HR(S_OK, m_graph->QueryInterface(IID_IMediaControl, m_control.out()));
}

void CameraGraphTest::TearDown() {
  if (m_control) m_control->Stop();
  // Both pointers are interfaces of one graph object, which holds a reference to the camera. Both
  // must go before the camera's count can reach 0 below.
  m_control.Reset();
  m_graph.Reset();
  if (m_filter) {
    EXPECT_EQ(0u, m_filter->NonDelegatingRelease());
  }
}
