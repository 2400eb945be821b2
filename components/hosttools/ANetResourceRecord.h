#pragma once
// One network resource that a walk of the network providers found: its names, the provider
// that offers it and what kind of resource it is.
#include <cstdint>
#include <string>

enum TANetResourceType : uint8_t { nrdUnknown, nrdDisk, nrdPrint, nrdAny };
enum TANetResourceUsage : uint8_t {
  nruAll,
  nruConnectable,
  nruContainer,
  nruNoLocalDevice,
  nruSibling,
  nruAttached
};
enum TANetResourceScope : uint8_t {
  nrsConnected,
  nrsContext,
  nrsGlobalNet,
  nrsRecent,
  nrsRemembered
};
enum TANetResourceDisplayType : uint8_t {
  nrtAll,
  nrtDomain,
  nrtGeneric,
  nrtServer,
  nrtShare,
  nrtFile,
  nrtGroup,
  nrtNetwork,
  nrtTree,
  nrtShareAdmin,
  nrtNdsContainer,
  nrtRoot
};

class TANetResourceRecord {
 public:
  virtual ~TANetResourceRecord() = default;
  std::string LocalName, RemoteName, Path, Comment, Provider;
  TANetResourceDisplayType DisplayType = nrtGeneric;
  TANetResourceScope Scope = nrsConnected;
  TANetResourceType Type = nrdAny;
  TANetResourceUsage Usage = nruAll;
};
