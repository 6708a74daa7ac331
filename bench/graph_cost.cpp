// What a graph costs the process that builds it: one kind of graph work repeated, and the
// handles, threads, private memory and largest free hole of the address space before and
// after, per repetition. The kinds tell apart what the platform keeps of a graph manager, of
// a film's source filter and decoder, and of a still picture's graph, and what reusing one
// graph manager for every file keeps instead.
//
// Usage: graph_cost.exe <kind> <repetitions> <film> <picture>
//   empty          a graph manager created, its interfaces queried, released
//   film           a graph per film: RenderFile, run, stop, release (the platform alone)
//   film-norun     a graph per film: RenderFile, release
//   film-reuse     one graph manager: RenderFile, run, stop, every filter removed
//   film-replay    one graph for the film, built once: rewound, run, stop
//   source         a graph per film holding the film's source filter only
//   player-film    our player: a graph per film (OpenFile, run, Close)
//   player-picture our player: a graph per picture
//   player-cycle   our player, as a file source switches: film, missing file, picture,
//                  a player per file
//   player-cycle-keep  the same, with the film's graph kept for the next player
//   player-films-keep  our player, a player per film of the comma-separated list <film>,
//                  the films' graphs kept (as a host going round a playlist)
//   sound-renderer a sound renderer created and released (the platform alone)
//   sound-reconnect  one graph for the film, built once: its sound renderer replaced by a
//                  new one, run, stop (as a kept film shown again with sound)
// Before and after the repetitions it prints MARK lines and waits 3 s, so that a script
// outside can count the Unix side of the process (descriptors, threads, mappings).
// Run by hand under Wine; it is not a test.

#include "bench/bench_process.h"
#include "dshow/com_ptr.h"
#include "player/film_graph.h"
#include "tests/support/graph_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using corva_bench::HandleCount;
using corva_bench::ThreadCount;

struct Figures {
  DWORD handles = 0;
  DWORD threads = 0;
  double privateMb = 0;
  double reservedMb = 0;  // everything not free: committed and reserved, private and mapped
  double largestFreeMb = 0;
};

Figures Measure() {
  Figures f;
  f.handles = HandleCount();
  f.threads = ThreadCount();
  ULONGLONG priv = 0, used = 0, largest = 0;
  MEMORY_BASIC_INFORMATION mbi;
  for (BYTE* p = nullptr; VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi;) {
    if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) priv += mbi.RegionSize;
    if (mbi.State != MEM_FREE) used += mbi.RegionSize;
    if (mbi.State == MEM_FREE && mbi.RegionSize > largest) largest = mbi.RegionSize;
    BYTE* next = static_cast<BYTE*>(mbi.BaseAddress) + mbi.RegionSize;
    if (next <= p) break;
    p = next;
  }
  f.privateMb = static_cast<double>(priv) / (1 << 20);
  f.reservedMb = static_cast<double>(used) / (1 << 20);
  f.largestFreeMb = static_cast<double>(largest) / (1 << 20);
  return f;
}

void Mark(const char* what, const Figures& f) {
  printf("MARK %s handles=%lu threads=%lu private=%.1fMB used=%.1fMB largestfree=%.1fMB\n", what,
         f.handles, f.threads, f.privateMb, f.reservedMb, f.largestFreeMb);
  fflush(stdout);
  Sleep(3000);
}

std::wstring Wide(const char* s) {
  WCHAR w[MAX_PATH] = {};
  MultiByteToWideChar(CP_ACP, 0, s, -1, w, MAX_PATH - 1);
  return w;
}

IGraphBuilder* NewGraph() {
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  return graph;
}

void RunFor(IGraphBuilder* graph, DWORD ms) {
  IMediaControl* control = nullptr;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  IVideoWindow* window = nullptr;
  graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
  if (window) {
    window->put_AutoShow(OAFALSE);
    window->Release();
  }
  if (control) {
    control->Run();
    Sleep(ms);
    control->Stop();
    control->Release();
  }
}

void RemoveAll(IGraphBuilder* graph) {
  for (;;) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters))) return;
    IBaseFilter* filter = nullptr;
    const bool any = filters->Next(1, &filter, nullptr) == S_OK;
    filters->Release();
    if (!any) return;
    graph->RemoveFilter(filter);
    filter->Release();
  }
}

// Takes the graph's sound renderer out and connects a new one where it was.
void ReplaceSoundRenderer(IGraphBuilder* graph) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters))) return;
  IBaseFilter* filter = nullptr;
  IBaseFilter* old = nullptr;
  while (!old && filters->Next(1, &filter, nullptr) == S_OK) {
    CLSID clsid = CLSID_NULL;
    filter->GetClassID(&clsid);
    if (clsid == CLSID_DSoundRender)
      old = filter;
    else
      filter->Release();
  }
  filters->Release();
  if (!old) return;
  IPin* in = corva_test::FirstPin(old, PINDIR_INPUT);
  IPin* up = nullptr;
  if (in && SUCCEEDED(in->ConnectedTo(&up))) {
    graph->Disconnect(up);
    graph->Disconnect(in);
  }
  if (in) in->Release();
  graph->RemoveFilter(old);
  old->Release();
  IBaseFilter* sound = nullptr;
  if (up && SUCCEEDED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IBaseFilter, reinterpret_cast<void**>(&sound)))) {
    graph->AddFilter(sound, L"Sound");
    IPin* newIn = corva_test::FirstPin(sound, PINDIR_INPUT);
    if (newIn) {
      graph->ConnectDirect(up, newIn, nullptr);
      newIn->Release();
    }
    sound->Release();
  }
  if (up) up->Release();
  graph->SetDefaultSyncSource();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: graph_cost <kind> <repetitions> <film> <picture>\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string kind = argv[1];
  const int n = atoi(argv[2]);
  const std::wstring film = Wide(argv[3]), picture = Wide(argv[4]);
  const std::string missing = std::string(argv[3]) + ".missing.avi";
  IGraphBuilder* kept = nullptr;
  if (kind == "film-reuse") kept = NewGraph();
  CFilmKeeper keeper;
  CFilmGraph playerObject;
  CFilmGraph* player = kind.compare(0, 7, "player-") == 0 ? &playerObject : nullptr;

  std::vector<std::string> films;
  for (std::string rest = argv[3];;) {
    const size_t at = rest.find(',');
    films.push_back(rest.substr(0, at));
    if (at == std::string::npos) break;
    rest.erase(0, at + 1);
  }

  auto once = [&](int i) {
    if (kind == "empty") {
      IGraphBuilder* g = NewGraph();
      const IID iids[] = {IID_IMediaControl,  IID_IMediaEventEx, IID_IMediaSeeking,
                          IID_IMediaPosition, IID_IVideoWindow,  IID_IBasicVideo,
                          IID_IBasicAudio};
      for (const IID& iid : iids) {
        IUnknown* unk = nullptr;
        if (SUCCEEDED(g->QueryInterface(iid, reinterpret_cast<void**>(&unk)))) unk->Release();
      }
      g->Release();
    } else if (kind == "film") {
      IGraphBuilder* g = NewGraph();
      if (SUCCEEDED(g->RenderFile(film.c_str(), nullptr))) RunFor(g, 100);
      g->Release();
    } else if (kind == "film-norun") {
      IGraphBuilder* g = NewGraph();
      g->RenderFile(film.c_str(), nullptr);
      g->Release();
    } else if (kind == "film-replay") {
      if (!kept) {
        kept = NewGraph();
        kept->RenderFile(film.c_str(), nullptr);
      }
      IMediaSeeking* seeking = nullptr;
      kept->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
      LONGLONG pos = 0;
      seeking->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr,
                            AM_SEEKING_NoPositioning);
      seeking->Release();
      RunFor(kept, 100);
    } else if (kind == "film-reuse") {
      if (SUCCEEDED(kept->RenderFile(film.c_str(), nullptr))) RunFor(kept, 100);
      RemoveAll(kept);
    } else if (kind == "source") {
      IGraphBuilder* g = NewGraph();
      IBaseFilter* source = nullptr;
      if (SUCCEEDED(g->AddSourceFilter(film.c_str(), L"Source", &source))) source->Release();
      g->Release();
    } else if (kind == "sound-renderer") {
      IBaseFilter* sound = nullptr;
      if (SUCCEEDED(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, reinterpret_cast<void**>(&sound))))
        sound->Release();
    } else if (kind == "sound-reconnect") {
      if (!kept) {
        kept = NewGraph();
        kept->RenderFile(film.c_str(), nullptr);
      }
      ReplaceSoundRenderer(kept);
      RunFor(kept, 100);
    } else if (kind == "player-films-keep") {
      CFilmGraph fresh;
      fresh.SetKeeper(&keeper);
      if (SUCCEEDED(fresh.OpenFile(films[static_cast<size_t>(i) % films.size()].c_str())))
        fresh.PlayPause();
      Sleep(100);
      fresh.Close();
    } else if (player) {
      const char* file = argv[3];
      if (kind == "player-picture") file = argv[4];
      const bool cycle = kind.compare(0, 12, "player-cycle") == 0;
      if (cycle) file = i % 3 == 0 ? argv[3] : i % 3 == 1 ? missing.c_str() : argv[4];
      // As a file source does: a player per file, the fallback picture after a failure.
      CFilmGraph fresh;
      CFilmGraph* p = cycle ? &fresh : player;
      if (kind == "player-cycle-keep") p->SetKeeper(&keeper);
      if (FAILED(p->OpenFile(file))) {
        p->Close();
        p->OpenFile(argv[4]);
      }
      p->PlayPause();
      Sleep(100);
      p->Close();
    }
  };

  for (int i = 0; i < 6; ++i) once(i);  // what the first graphs load stays loaded
  const Figures before = Measure();
  Mark("before", before);
  const DWORD start = GetTickCount();
  for (int i = 0; i < n; ++i) once(i);
  const DWORD took = GetTickCount() - start;
  const Figures after = Measure();
  printf(
      "%s: %d repetitions in %lu ms; per repetition: handles %+.2f threads %+.3f private %+.3fMB "
      "used %+.3fMB largestfree %+.3fMB\n",
      kind.c_str(), n, took, (static_cast<double>(after.handles) - before.handles) / n,
      (static_cast<double>(after.threads) - before.threads) / n,
      (after.privateMb - before.privateMb) / n, (after.reservedMb - before.reservedMb) / n,
      (after.largestFreeMb - before.largestFreeMb) / n);
  Mark("after", after);
  if (kept) kept->Release();
  CoUninitialize();
  return 0;
}
