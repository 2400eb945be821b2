#pragma once
// The endpoints of one reading of the active ports, owned by whoever calls FreeAll.
#include <vector>

#include "components/hosttools/APortData.h"

class TAOpenPortList {
 public:
  TAOpenPortList() = default;
  ~TAOpenPortList() = default;  // frees no entry: FreeAll does
  TAOpenPortList(const TAOpenPortList&) = delete;
  TAOpenPortList& operator=(const TAOpenPortList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TAPortData* Data(int Index) const;
  void SetData(int Index, TAPortData* Value);
  TAPortData* AddData();
  void DeleteData(int Index);
  void FreeAll();

 private:
  std::vector<TAPortData*> items_;
};
