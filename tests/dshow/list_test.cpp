// CGenericList: order of the operations, positions, and the node cache.
#include "dshow/streams.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// GetNext returns the entry at pos and moves pos on, so the loop needs no step of its own; an
// empty list starts at null and gives an empty vector.
std::vector<int> Contents(const CGenericList<int>& list) {
  std::vector<int> v;
  for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) v.push_back(*list.GetNext(pos));
  return v;
}

std::vector<int> Backwards(const CGenericList<int>& list) {
  std::vector<int> v;
  for (POSITION pos = list.GetTailPosition(); pos != nullptr;) v.push_back(*list.GetPrev(pos));
  return v;
}

TEST(DshowList, OperationsKeepOrder) {
  // The list holds pointers into this array, not copies of the ints, so the array is declared
  // first and outlives it.
  int a[6] = {0, 1, 2, 3, 4, 5};
  CGenericList<int> list(L"list", 10);
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(nullptr, list.GetHead());
  EXPECT_EQ(nullptr, list.RemoveHead());
  EXPECT_EQ(nullptr, list.RemoveTail());

  // Contents after each call: 2; 1 2; 1 2 3; 0 1 2 3; 0 1 2 3 5; and last 0 1 2 3 4 5.
  list.AddTail(&a[2]);
  list.AddHead(&a[1]);
  POSITION pos3 = list.AddTail(&a[3]);
  list.AddHead(&a[0]);
  list.AddAfter(pos3, &a[5]);
  list.AddBefore(list.Find(&a[5]), &a[4]);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), Contents(list));
  EXPECT_EQ((std::vector<int>{5, 4, 3, 2, 1, 0}), Backwards(list));
  EXPECT_EQ(6, list.GetCount());
  EXPECT_EQ(&a[0], list.GetHead());
  EXPECT_EQ(&a[5], list.GetTail());
  // A position stays valid while neighbours are inserted on both sides of it.
  EXPECT_EQ(&a[3], list.Get(pos3));

  EXPECT_EQ(&a[3], list.Remove(pos3));
  EXPECT_EQ(&a[0], list.RemoveHead());
  EXPECT_EQ(&a[5], list.RemoveTail());
  EXPECT_EQ((std::vector<int>{1, 2, 4}), Contents(list));
  EXPECT_EQ(nullptr, list.Find(&a[3]));

  // Both directions are checked because forward and backward links must swap together.
  list.Reverse();
  EXPECT_EQ((std::vector<int>{4, 2, 1}), Contents(list));
  EXPECT_EQ((std::vector<int>{1, 2, 4}), Backwards(list));

  CGenericList<int> other(L"other");
  other.AddTail(&a[0]);
  // Head up to and including 2 goes to the tail of other; from 1 on to its head.
  list.MoveToTail(list.Find(&a[2]), &other);
  EXPECT_EQ((std::vector<int>{1}), Contents(list));
  EXPECT_EQ((std::vector<int>{0, 4, 2}), Contents(other));
  // other is 0 4 2 and list is 1; from 4 on, the entries go in front of 1 in unchanged order,
  // leaving 0.
  other.MoveToHead(other.Find(&a[4]), &list);
  EXPECT_EQ((std::vector<int>{4, 2, 1}), Contents(list));
  EXPECT_EQ((std::vector<int>{0}), Contents(other));
  EXPECT_EQ(3, list.GetCount());
  EXPECT_EQ(1, other.GetCount());
  EXPECT_TRUE(other.AddTail(&list));
  EXPECT_EQ((std::vector<int>{0, 4, 2, 1}), Contents(other));
  list.RemoveAll();
  EXPECT_EQ(0, list.GetCount());
  EXPECT_EQ(nullptr, list.GetHeadPosition());
}

TEST(DshowList, NodesAreRecycledUpToTheCacheSize) {
  int a[5] = {};
  CGenericList<int> list(L"cached", 2);
  for (int& x : a) list.AddTail(&x);
  EXPECT_EQ(0, list.GetCacheCount());
  for (int i = 0; i < 5; i++) list.RemoveHead();
  EXPECT_EQ(2, list.GetCacheCount());  // the rest were freed
  list.AddTail(&a[0]);
  EXPECT_EQ(1, list.GetCacheCount());  // taken from the cache
  // This add takes the last cached node; the next finds the cache empty and needs a new node, so
  // the count stays at 0.
  list.AddTail(&a[1]);
  list.AddTail(&a[2]);
  EXPECT_EQ(0, list.GetCacheCount());
  EXPECT_EQ(3, list.GetCount());
}

}  // namespace
