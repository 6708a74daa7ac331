// Doubly linked lists of object pointers, with a cache of spare nodes so that moving
// objects between lists allocates nothing once the cache is warm.
#pragma once

#include <windows.h>

#ifndef __POSITION_DEFINED
#define __POSITION_DEFINED
struct __POSITION {
  int unused;
};
typedef __POSITION* POSITION;
#endif

const int DEFAULTCACHE = 10;

class CBaseList {
 public:
  class CNode {
   public:
    CNode* Prev() const { return m_pPrev; }
    CNode* Next() const { return m_pNext; }
    void SetPrev(CNode* p) { m_pPrev = p; }
    void SetNext(CNode* p) { m_pNext = p; }
    void* GetData() const { return m_pObject; }
    void SetData(void* p) { m_pObject = p; }

   private:
    CNode* m_pPrev = NULL;
    CNode* m_pNext = NULL;
    void* m_pObject = NULL;
  };

  // Spare nodes, at most m_iCacheSize of them.
  class CNodeCache {
   public:
    explicit CNodeCache(INT iCacheSize) : m_iCacheSize(iCacheSize) {}
    ~CNodeCache();
    void AddToCache(CNode* pNode);
    CNode* RemoveFromCache();
    INT GetCount() const { return m_iUsed; }

   private:
    INT m_iCacheSize;
    INT m_iUsed = 0;
    CNode* m_pHead = NULL;
  };

  CBaseList(LPCTSTR pName, INT iItems);
  explicit CBaseList(LPCTSTR pName);
  ~CBaseList();
  CBaseList(const CBaseList&) = delete;
  CBaseList& operator=(const CBaseList&) = delete;

  // Drops every node (the objects are the caller's).
  void RemoveAll();

  POSITION GetHeadPositionI() const { return reinterpret_cast<POSITION>(m_pFirst); }
  POSITION GetTailPositionI() const { return reinterpret_cast<POSITION>(m_pLast); }
  int GetCountI() const { return m_Count; }

  // Answers the object at rp and moves rp on (NULL after the last one).
  void* GetNextI(POSITION& rp) const;
  void* GetPrevI(POSITION& rp) const;
  void* GetI(POSITION p) const;
  POSITION Next(POSITION pos) const;
  POSITION Prev(POSITION pos) const;
  POSITION FindI(void* pObj) const;

  void* RemoveHeadI();
  void* RemoveTailI();
  void* RemoveI(POSITION p);

  POSITION AddTailI(void* pObj);
  POSITION AddHeadI(void* pObj);
  POSITION AddAfterI(POSITION p, void* pObj);
  POSITION AddBeforeI(POSITION p, void* pObj);
  BOOL AddTail(CBaseList* pList);
  BOOL AddHead(CBaseList* pList);
  BOOL AddAfter(POSITION p, CBaseList* pList);
  BOOL AddBefore(POSITION p, CBaseList* pList);

  // Moves the part of this list from the head up to and including p to the tail of pList.
  BOOL MoveToTail(POSITION pos, CBaseList* pList);
  // Moves the part of this list from p to the tail to the head of pList.
  BOOL MoveToHead(POSITION pos, CBaseList* pList);
  void Reverse();

  // Cached spare nodes (for tests and diagnostics).
  INT GetCacheCount() const { return m_Cache.GetCount(); }

 protected:
  CNode* AllocNode(void* pObj);
  void FreeNode(CNode* pNode);
  POSITION InsertBefore(CNode* pNext, CNode* pNode);

  CNode* m_pFirst = NULL;
  CNode* m_pLast = NULL;
  INT m_Count = 0;

 private:
  CNodeCache m_Cache;
};

template <class OBJECT>
class CGenericList : public CBaseList {
 public:
  // bLock and bAlert are accepted for source compatibility; the list takes no lock.
  CGenericList(LPCTSTR pName, INT iItems, BOOL bLock = TRUE, BOOL bAlert = FALSE)
      : CBaseList(pName, iItems) {
    (void)bLock;
    (void)bAlert;
  }
  explicit CGenericList(LPCTSTR pName) : CBaseList(pName) {}

  POSITION GetHeadPosition() const { return GetHeadPositionI(); }
  POSITION GetTailPosition() const { return GetTailPositionI(); }
  int GetCount() const { return GetCountI(); }

  OBJECT* GetNext(POSITION& rp) const { return static_cast<OBJECT*>(GetNextI(rp)); }
  OBJECT* GetPrev(POSITION& rp) const { return static_cast<OBJECT*>(GetPrevI(rp)); }
  OBJECT* Get(POSITION p) const { return static_cast<OBJECT*>(GetI(p)); }
  OBJECT* GetHead() const { return Get(GetHeadPosition()); }
  OBJECT* GetTail() const { return Get(GetTailPosition()); }

  OBJECT* RemoveHead() { return static_cast<OBJECT*>(RemoveHeadI()); }
  OBJECT* RemoveTail() { return static_cast<OBJECT*>(RemoveTailI()); }
  OBJECT* Remove(POSITION p) { return static_cast<OBJECT*>(RemoveI(p)); }

  POSITION AddBefore(POSITION p, OBJECT* pObj) { return AddBeforeI(p, pObj); }
  POSITION AddAfter(POSITION p, OBJECT* pObj) { return AddAfterI(p, pObj); }
  POSITION AddHead(OBJECT* pObj) { return AddHeadI(pObj); }
  POSITION AddTail(OBJECT* pObj) { return AddTailI(pObj); }
  BOOL AddTail(CGenericList<OBJECT>* pList) { return CBaseList::AddTail(pList); }
  BOOL AddHead(CGenericList<OBJECT>* pList) { return CBaseList::AddHead(pList); }
  BOOL AddAfter(POSITION p, CGenericList<OBJECT>* pList) { return CBaseList::AddAfter(p, pList); }
  BOOL AddBefore(POSITION p, CGenericList<OBJECT>* pList) { return CBaseList::AddBefore(p, pList); }
  POSITION Find(OBJECT* pObj) const { return FindI(pObj); }
};
