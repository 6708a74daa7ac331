// The keeper of films let go: a few of the most recent, each given back only for its own,
// unchanged file; the one kept longest ago goes first.

#include "player/film_keeper.h"
#include "tests/player/frame_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A graph manager of its own per film (nothing in it): its reference count tells whether the
// keeper still holds it.
IGraphBuilder* NewGraph() {
  IGraphBuilder* graph = nullptr;
  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                   reinterpret_cast<void**>(&graph));
  return graph;
}

ULONG Refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

struct KeptCase {
  const char* name;
  std::vector<const char*> kept;  // kept in this order
  const char* taken;              // then asked for
  bool found;                     // and given back
  int left;                       // kept afterwards
};

class Keeping : public testing::TestWithParam<KeptCase> {};

TEST_P(Keeping, GivesBackTheFilmAskedFor) {
  const KeptCase& c = GetParam();
  CFilmKeeper keeper;
  std::vector<IGraphBuilder*> graphs;
  for (const char* file : c.kept) {
    IGraphBuilder* graph = NewGraph();
    ASSERT_NE(nullptr, graph);
    graph->AddRef();  // ours, to look at it afterwards
    graphs.push_back(graph);
    keeper.Keep(graph, nullptr, AssetW(file).c_str());
  }
  IPin* out = nullptr;
  IGraphBuilder* taken = keeper.Take(AssetW(c.taken).c_str(), &out);
  EXPECT_EQ(c.found, taken != nullptr);
  if (taken) {
    // The last graph kept of that file.
    int last = -1;
    for (size_t i = 0; i < c.kept.size(); ++i)
      if (std::string(c.kept[i]) == c.taken) last = static_cast<int>(i);
    EXPECT_EQ(graphs[last], taken);
    taken->Release();
  }
  EXPECT_EQ(c.left, keeper.Count());
  keeper.Clear();
  EXPECT_EQ(0, keeper.Count());
  for (IGraphBuilder* graph : graphs) {
    EXPECT_EQ(1u, Refs(graph)) << "the keeper still holds a graph after Clear";
    graph->Release();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Keeping,
    testing::Values(KeptCase{"TheOnlyFilm", {"sample.avi"}, "sample.avi", true, 0},
                    KeptCase{"AnotherFilm", {"sample.avi"}, "silent.avi", false, 1},
                    KeptCase{"ThreeFilmsAllKept",
                             {"sample.avi", "silent.avi", "quadrants.mp4"},
                             "sample.avi",
                             true,
                             2},
                    KeptCase{"TheOldestGoesForAFourth",
                             {"sample.avi", "silent.avi", "quadrants.mp4", "quadrants.avi"},
                             "sample.avi",
                             false,
                             kKeptFilms},
                    KeptCase{"TheSameFilmKeptTwiceHoldsOneGraph",
                             {"sample.avi", "silent.avi", "sample.avi"},
                             "sample.avi",
                             true,
                             1}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// A graph that leaves the keeper by eviction is released at once, not at Clear.
TEST(KeepingFilms, TheFilmKeptLongestAgoIsReleasedWhenAnotherComes) {
  CFilmKeeper keeper;
  const char* files[] = {"sample.avi", "silent.avi", "quadrants.mp4", "quadrants.avi"};
  IGraphBuilder* first = NewGraph();
  ASSERT_NE(nullptr, first);
  first->AddRef();
  keeper.Keep(first, nullptr, AssetW(files[0]).c_str());
  for (int i = 1; i < kKeptFilms; ++i) keeper.Keep(NewGraph(), nullptr, AssetW(files[i]).c_str());
  EXPECT_EQ(2u, Refs(first));
  keeper.Keep(NewGraph(), nullptr, AssetW(files[kKeptFilms]).c_str());
  EXPECT_EQ(1u, Refs(first));
  first->Release();
}

}  // namespace
