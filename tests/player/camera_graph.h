#pragma once
// The camera in the platform's filter graph, as the cases of the file source set it up: the
// install directory pointed at the assets (where the pin finds its start-up and fallback
// pictures), a camera loaded from an empty property bag, and a graph in which its capture pin
// feeds a Sample Grabber and a Null Renderer.

#include "filter/corvacap.h"
#include "filter/vid_stream.h"
#include "tests/support/com_ptr.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <qedit.h>

#include <string>

// Makes dir the camera's install directory.
void SetInstallDirectory(const std::string& dir);

class CameraGraphTest : public testing::Test {
 protected:
  // The install directory made the assets directory, and a camera loaded there: m_filter and
  // m_pin. Fatal failures when it cannot be loaded.
  void LoadCamera();
  // m_graph, holding the camera's capture pin connected to a Sample Grabber that calls
  // pCallback and on to a Null Renderer, and its m_control.
  void BuildGrabberGraph(ISampleGrabberCB* pCallback);
  // Stops the graph, releases it and then the camera, whose last reference that must be.
  void TearDown() override;

  CCorvaCap* m_filter = nullptr;
  CVidStream* m_pin = nullptr;
  corva_test::ComPtr<IGraphBuilder> m_graph;
  corva_test::ComPtr<IMediaControl> m_control;
};
