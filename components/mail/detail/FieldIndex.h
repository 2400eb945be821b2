#pragma once
#include <string>
#include <vector>

#include "platform/flatindex/flatindex.h"

namespace rfc822_detail {

// The fields by folded name, the first of each name, so that a template of many
// placeholders over many fields costs their sum, not their product. Fields the event adds
// while the template is converted are taken in as they come.
class FieldIndex {
 public:
  explicit FieldIndex(const std::vector<std::string>& fields) : fields_(fields) {}

  // The value of the first field of the (trimmed) name, trimmed; empty when there is none.
  std::string Value(const std::string& name);

 private:
  void Sync();

  const std::vector<std::string>& fields_;
  std::vector<std::string> names_;  // folded, one for each field indexed so far
  platform::FlatIndex index_;
};

}  // namespace rfc822_detail
