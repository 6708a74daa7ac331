// Opens one file with the file source's player in the platform's graph manager and says
// what happened: "hr=<code> foreign=<source filters the graph manager added> frame=<0|1>". After a
// failed open it opens the picture given second and plays it, as the file source does with
// its error picture, to show that the player still works. A crash ends it with no line.
#include "player/film_graph.h"

#include <objbase.h>

#include <cstdio>
#include <cwchar>

namespace {

LONG g_frames = 0;

int OnFrame(void*, IMediaSample*, BYTE*, DWORD) {
  InterlockedIncrement(&g_frames);
  return 1;
}

// Source filters in the graph that are not the player's own: the graph manager was handed
// the file when it added one.
int ForeignSources(IGraphBuilder* graph) {
  if (!graph) return 0;
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return -1;
  int n = 0;
  IBaseFilter* filter = nullptr;
  while (filters->Next(1, &filter, nullptr) == S_OK) {
    FILTER_INFO info = {};
    IPin* in = nullptr;
    const bool source = FAILED(FindNthPin(filter, PINDIR_INPUT, 0, &in));
    if (in) in->Release();
    if (source && SUCCEEDED(filter->QueryFilterInfo(&info))) {
      if (wcscmp(info.achName, L"Still Picture") != 0) ++n;
      if (info.pGraph) info.pGraph->Release();
    }
    filter->Release();
  }
  filters->Release();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: open_probe <file> <fallback picture>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int frame = 0;
  HRESULT hr;
  int foreign;
  {
    CFilmGraph player;
    player.SetCallback(nullptr, OnFrame);
    hr = player.OpenFile(argv[1]);
    foreign = ForeignSources(player.Graph());
    if (FAILED(hr)) {
      player.Close();
      if (SUCCEEDED(player.OpenFile(argv[2])) && SUCCEEDED(player.PlayPause())) {
        for (int i = 0; i < 400 && g_frames == 0; ++i) Sleep(50);
        frame = g_frames > 0;
      }
    } else {
      frame = 1;
    }
    player.Close();
  }
  printf("hr=0x%08lx foreign=%d frame=%d\n", static_cast<unsigned long>(hr), foreign, frame);
  fflush(stdout);
  CoUninitialize();
  return 0;
}
