/*
 * Implements a doubly linked list of untyped pointers, with positions that are really node
 * addresses. Insertions of single items go through AllocNode and InsertBefore, removals through
 * RemoveI and FreeNode, and freed nodes wait in a small cache for reuse. The list stores the
 * pointers but never deletes the objects behind them. It does no locking, so callers must
 * serialise access. A position becomes invalid once its node is removed, as the node may be
 * deleted or reused for another item.
 */
#include "dshow/list.h"

#include <new>

CBaseList::CNodeCache::~CNodeCache() {
  while (m_pHead != NULL) {
    CNode* p = m_pHead;
    m_pHead = p->Next();
    delete p;
  }
}

void CBaseList::CNodeCache::AddToCache(CNode* pNode) {
  // Cached nodes are chained through Next alone. With a cache size of 10, the eleventh node handed
  // back is deleted.
  if (m_iUsed < m_iCacheSize) {
    pNode->SetNext(m_pHead);
    m_pHead = pNode;
    m_iUsed++;
  } else {
    delete pNode;
  }
}

CBaseList::CNode* CBaseList::CNodeCache::RemoveFromCache() {
  CNode* p = m_pHead;
  if (p != NULL) {
    m_pHead = p->Next();
    m_iUsed--;
  }
  return p;
}

CBaseList::CBaseList(LPCTSTR pName, INT iItems) : m_Cache(iItems) { (void)pName; }

CBaseList::CBaseList(LPCTSTR pName) : m_Cache(DEFAULTCACHE) { (void)pName; }

// RemoveAll may move nodes into m_Cache, whose own destructor runs after this body and deletes
// them.
CBaseList::~CBaseList() { RemoveAll(); }

CBaseList::CNode* CBaseList::AllocNode(void* pObj) {
  // A reused node still carries its cache link, so both links are reset below.
  CNode* p = m_Cache.RemoveFromCache();
  if (p == NULL) {
    p = new (std::nothrow) CNode;
    if (p == NULL) {
      return NULL;
    }
  }
  p->SetPrev(NULL);
  p->SetNext(NULL);
  p->SetData(pObj);
  return p;
}

void CBaseList::FreeNode(CNode* pNode) {
  pNode->SetData(NULL);
  m_Cache.AddToCache(pNode);
}

void CBaseList::RemoveAll() {
  CNode* p = m_pFirst;
  while (p != NULL) {
    // Next is read before FreeNode, which either overwrites that link or deletes the node.
    CNode* pNext = p->Next();
    FreeNode(p);
    p = pNext;
  }
  m_pFirst = m_pLast = NULL;
  m_Count = 0;
}

void* CBaseList::GetNextI(POSITION& rp) const {
  if (rp == NULL) {
    return NULL;
  }
  CNode* p = reinterpret_cast<CNode*>(rp);
  // rp moves on before the item is returned, so the caller may remove that item and continue. It
  // becomes NULL after the last one.
  rp = reinterpret_cast<POSITION>(p->Next());
  return p->GetData();
}

void* CBaseList::GetPrevI(POSITION& rp) const {
  if (rp == NULL) {
    return NULL;
  }
  CNode* p = reinterpret_cast<CNode*>(rp);
  rp = reinterpret_cast<POSITION>(p->Prev());
  return p->GetData();
}

void* CBaseList::GetI(POSITION p) const {
  if (p == NULL) {
    return NULL;
  }
  return reinterpret_cast<CNode*>(p)->GetData();
}

POSITION CBaseList::Next(POSITION pos) const {
  // NULL stands for the place before the head, so Next(NULL) starts a walk; Prev(NULL) likewise
  // starts at the tail.
  if (pos == NULL) {
    return reinterpret_cast<POSITION>(m_pFirst);
  }
  return reinterpret_cast<POSITION>(reinterpret_cast<CNode*>(pos)->Next());
}

POSITION CBaseList::Prev(POSITION pos) const {
  if (pos == NULL) {
    return reinterpret_cast<POSITION>(m_pLast);
  }
  return reinterpret_cast<POSITION>(reinterpret_cast<CNode*>(pos)->Prev());
}

POSITION CBaseList::FindI(void* pObj) const {
  for (CNode* p = m_pFirst; p != NULL; p = p->Next()) {
    // Compares addresses, not contents, and finds the first match from the head.
    if (p->GetData() == pObj) {
      return reinterpret_cast<POSITION>(p);
    }
  }
  return NULL;
}

void* CBaseList::RemoveHeadI() { return RemoveI(reinterpret_cast<POSITION>(m_pFirst)); }

void* CBaseList::RemoveTailI() { return RemoveI(reinterpret_cast<POSITION>(m_pLast)); }

void* CBaseList::RemoveI(POSITION pos) {
  if (pos == NULL) {
    return NULL;
  }
  CNode* p = reinterpret_cast<CNode*>(pos);
  if (p->Prev() != NULL) {
    p->Prev()->SetNext(p->Next());
  } else {
    m_pFirst = p->Next();
  }
  if (p->Next() != NULL) {
    p->Next()->SetPrev(p->Prev());
  } else {
    m_pLast = p->Prev();
  }
  // Taken before FreeNode, which clears the data and may delete the node.
  void* pObj = p->GetData();
  FreeNode(p);
  m_Count--;
  return pObj;
}

// Links pNode in before pNext (at the tail when pNext is NULL).
POSITION CBaseList::InsertBefore(CNode* pNext, CNode* pNode) {
  // In an empty list both neighbours are NULL, so the node becomes first and last at once.
  CNode* pPrev = pNext != NULL ? pNext->Prev() : m_pLast;
  pNode->SetPrev(pPrev);
  pNode->SetNext(pNext);
  if (pPrev != NULL) {
    pPrev->SetNext(pNode);
  } else {
    m_pFirst = pNode;
  }
  if (pNext != NULL) {
    pNext->SetPrev(pNode);
  } else {
    m_pLast = pNode;
  }
  m_Count++;
  return reinterpret_cast<POSITION>(pNode);
}

POSITION CBaseList::AddTailI(void* pObj) {
  CNode* p = AllocNode(pObj);
  return p != NULL ? InsertBefore(NULL, p) : NULL;
}

POSITION CBaseList::AddHeadI(void* pObj) {
  CNode* p = AllocNode(pObj);
  return p != NULL ? InsertBefore(m_pFirst, p) : NULL;
}

POSITION CBaseList::AddAfterI(POSITION pos, void* pObj) {
  if (pos == NULL) {
    return AddHeadI(pObj);
  }
  CNode* p = AllocNode(pObj);
  // After the tail, Next is NULL and InsertBefore appends.
  return p != NULL ? InsertBefore(reinterpret_cast<CNode*>(pos)->Next(), p) : NULL;
}

POSITION CBaseList::AddBeforeI(POSITION pos, void* pObj) {
  if (pos == NULL) {
    return AddTailI(pObj);
  }
  CNode* p = AllocNode(pObj);
  return p != NULL ? InsertBefore(reinterpret_cast<CNode*>(pos), p) : NULL;
}

// Copies the pointers and leaves pList unchanged. On failure the items already added stay. pList
// must be another list, since appending to the list being walked would keep extending the walk.
BOOL CBaseList::AddTail(CBaseList* pList) {
  for (POSITION pos = pList->GetHeadPositionI(); pos != NULL;) {
    if (AddTailI(pList->GetNextI(pos)) == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CBaseList::AddHead(CBaseList* pList) {
  // Walking backwards keeps the order: adding [C, D] to [A, B] gives [D, A, B], then [C, D, A, B].
  for (POSITION pos = pList->GetTailPositionI(); pos != NULL;) {
    if (AddHeadI(pList->GetPrevI(pos)) == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CBaseList::AddAfter(POSITION p, CBaseList* pList) {
  for (POSITION pos = pList->GetHeadPositionI(); pos != NULL;) {
    // p follows the newest node, so the items keep their order. A NULL p puts the first one at the
    // head.
    p = AddAfterI(p, pList->GetNextI(pos));
    if (p == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOL CBaseList::AddBefore(POSITION p, CBaseList* pList) {
  // Walks from the tail because each item goes before the one just added.
  for (POSITION pos = pList->GetTailPositionI(); pos != NULL;) {
    p = AddBeforeI(p, pList->GetPrevI(pos));
    if (p == NULL) {
      return FALSE;
    }
  }
  return TRUE;
}

// Moves the nodes from the head through pos without allocating. With [A, B, C, D], pos at B and
// pList [X], this list becomes [C, D] and pList [X, A, B]; cMove is 2. pos must belong to this
// list.
BOOL CBaseList::MoveToTail(POSITION pos, CBaseList* pList) {
  if (pos == NULL) {
    return TRUE;
  }
  CNode* pLastMoved = reinterpret_cast<CNode*>(pos);
  int cMove = 0;
  for (CNode* p = m_pFirst; p != NULL; p = p->Next()) {
    cMove++;
    if (p == pLastMoved) {
      break;
    }
  }
  CNode* pFirstMoved = m_pFirst;
  // Read before pLastMoved is relinked, which would lose the remainder.
  CNode* pRest = pLastMoved->Next();
  m_pFirst = pRest;
  if (pRest != NULL) {
    pRest->SetPrev(NULL);
  } else {
    m_pLast = NULL;
  }
  m_Count -= cMove;

  pFirstMoved->SetPrev(pList->m_pLast);
  if (pList->m_pLast != NULL) {
    pList->m_pLast->SetNext(pFirstMoved);
  } else {
    pList->m_pFirst = pFirstMoved;
  }
  pLastMoved->SetNext(NULL);
  pList->m_pLast = pLastMoved;
  pList->m_Count += cMove;
  return TRUE;
}

// The mirror case moves pos through the tail. With [A, B, C, D], pos at C and pList [X], the
// results are [A, B] and [C, D, X].
BOOL CBaseList::MoveToHead(POSITION pos, CBaseList* pList) {
  if (pos == NULL) {
    return TRUE;
  }
  CNode* pFirstMoved = reinterpret_cast<CNode*>(pos);
  int cMove = 0;
  for (CNode* p = pFirstMoved; p != NULL; p = p->Next()) {
    cMove++;
  }
  CNode* pLastMoved = m_pLast;
  CNode* pRest = pFirstMoved->Prev();
  m_pLast = pRest;
  if (pRest != NULL) {
    pRest->SetNext(NULL);
  } else {
    m_pFirst = NULL;
  }
  m_Count -= cMove;

  pLastMoved->SetNext(pList->m_pFirst);
  if (pList->m_pFirst != NULL) {
    pList->m_pFirst->SetPrev(pLastMoved);
  } else {
    pList->m_pLast = pLastMoved;
  }
  pFirstMoved->SetPrev(NULL);
  pList->m_pFirst = pFirstMoved;
  pList->m_Count += cMove;
  return TRUE;
}

void CBaseList::Reverse() {
  CNode* p = m_pFirst;
  while (p != NULL) {
    // Saved first because the swap overwrites Next. Only links change, so positions still refer to
    // the same items.
    CNode* pNext = p->Next();
    p->SetNext(p->Prev());
    p->SetPrev(pNext);
    p = pNext;
  }
  CNode* pFirst = m_pFirst;
  m_pFirst = m_pLast;
  m_pLast = pFirst;
}
