#pragma once
// The camera as the measuring programs set it up: an instance loaded as a capture application
// loads it, and a graph of the camera's pin connected to a Null Renderer.

#include "filter/corvacap.h"
#include "tests/support/graph_helpers.h"

#include <windows.h>

#include <dshow.h>

namespace corva_bench {

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// A new camera with one reference, loaded from an empty property bag; null when it cannot be
// made.
inline CCorvaCap* LoadCamera() {
  HRESULT hr = S_OK;
  auto* camera = static_cast<CCorvaCap*>(CCorvaCap::CreateInstance(nullptr, &hr));
  if (!camera) return nullptr;
  camera->NonDelegatingAddRef();
  IPersistPropertyBag* bag = nullptr;
  camera->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&bag));
  bag->Load(nullptr, nullptr);
  bag->Release();
  return camera;
}

// A filter graph holding the camera connected to a Null Renderer: the graph, the renderer and
// the graph's media control, each with a reference for the caller. False when the renderer does
// not connect.
inline bool ConnectNullRenderer(CCorvaCap* camera, IGraphBuilder** ppGraph, IBaseFilter** ppNull,
                                IMediaControl** ppControl) {
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  IBaseFilter* null = nullptr;
  CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(&null));
  graph->AddFilter(camera, L"Camera");
  graph->AddFilter(null, L"Null");
  IPin* out = corva_test::FirstPin(camera, PINDIR_OUTPUT);
  IPin* in = corva_test::FirstPin(null, PINDIR_INPUT);
  if (FAILED(graph->Connect(out, in))) return false;
  out->Release();
  in->Release();
  *ppGraph = graph;
  *ppNull = null;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(ppControl));
  return true;
}

}  // namespace corva_bench
