#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

// A list that owns its nodes: removing a node or clearing the list frees them. The element
// and the declaration lists differ only in how they make a node.
template <typename Node>
class TAOwningNodeList {
 public:
  TAOwningNodeList() = default;
  virtual ~TAOwningNodeList() { freeAll(); }
  TAOwningNodeList(const TAOwningNodeList&) = delete;
  TAOwningNodeList& operator=(const TAOwningNodeList&) = delete;

  int Count() const { return int(items_.size()); }
  // Frees the node at a valid Index and removes it.
  void DeleteNode(int Index) {
    if (Index < 0 || Index >= Count()) return;
    Node* node = items_[std::size_t(Index)];
    items_.erase(items_.begin() + Index);
    delete node;
  }
  void MoveNode(int CurIndex, int NewIndex) {
    if (CurIndex < 0 || CurIndex >= Count() || NewIndex < 0 || NewIndex >= Count()) return;
    Node* node = items_[std::size_t(CurIndex)];
    items_.erase(items_.begin() + CurIndex);
    items_.insert(items_.begin() + NewIndex, node);
  }
  virtual void Clear() { freeAll(); }
  Node* GetNode(int Index) const {
    return Index >= 0 && Index < Count() ? items_[std::size_t(Index)] : nullptr;
  }
  Node* Nodes(int Index) const { return GetNode(Index); }

 protected:
  // Index below 0 or not below Count appends.
  Node* insert(int Index, Node* node) {
    if (Index < 0 || Index >= Count())
      items_.push_back(node);
    else
      items_.insert(items_.begin() + Index, node);
    return node;
  }
  // Replaces the entry at a valid Index without freeing the node it held.
  bool replace(int Index, Node* node) {
    if (Index < 0 || Index >= Count()) return false;
    items_[std::size_t(Index)] = node;
    return true;
  }
  int indexOf(const Node* node) const {
    const auto it = std::find(items_.begin(), items_.end(), node);
    return it == items_.end() ? -1 : int(it - items_.begin());
  }

 private:
  void freeAll() {
    // The list is emptied before the nodes go, so a node's destructor never sees itself.
    std::vector<Node*> items;
    items.swap(items_);
    for (Node* n : items) delete n;
  }
  std::vector<Node*> items_;
};
