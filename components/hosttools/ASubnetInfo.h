#pragma once
// IPv4 subnet arithmetic: an address and a mask, each as four octets and as dotted text, and
// what follows from them: the network (first) and broadcast (last) address, the prefix length
// and, when asked, the subnet's addresses. Created, it starts from the machine's own first
// address that is neither 0.x.x.x nor loopback, reduced to its network. Every change of an
// octet, a text or the prefix length recalculates everything at once.
#include <QObject>
#include <cstdint>
#include <string>
#include <vector>

// The most lines the address list takes: every address of a subnet with an 8-bit mask.
inline constexpr std::size_t kMaxSubnetAddresses = 255u * 255u * 255u;

class TASubnetInfo : public QObject {
 public:
  // initFromLocal false leaves the initial octets (0 and mask 255) and no derived texts.
  explicit TASubnetInfo(QObject* owner = nullptr, bool initFromLocal = true);
  ~TASubnetInfo() override;

  bool AutoUpdate = false;

  const std::string& SubnetAddress() const { return subnetAddress_; }
  void SetSubnetAddress(const std::string& Text);
  const std::string& SubnetMask() const { return subnetMask_; }
  void SetSubnetMask(const std::string& Text);
  const std::string& FirstAddress() const { return firstAddress_; }
  const std::string& LastAddress() const { return lastAddress_; }
  // The write side of FirstAddress and LastAddress: the value is ignored.
  void SetFirstAddress(const std::string& Text);
  unsigned SubnetBits() const { return subnetBits_; }
  void SetSubnetBits(unsigned Value);

  // Addr3 is the first (most significant) octet of the dotted form, Addr0 the last.
  int Addr0() const { return addr_[0]; }
  int Addr1() const { return addr_[1]; }
  int Addr2() const { return addr_[2]; }
  int Addr3() const { return addr_[3]; }
  int Mask0() const { return mask_[0]; }
  int Mask1() const { return mask_[1]; }
  int Mask2() const { return mask_[2]; }
  int Mask3() const { return mask_[3]; }
  // A value outside 0..255 is ignored; the setter recalculates in both cases.
  void SetAddr0(int Value) { setOctet(addr_, 0, Value); }
  void SetAddr1(int Value) { setOctet(addr_, 1, Value); }
  void SetAddr2(int Value) { setOctet(addr_, 2, Value); }
  void SetAddr3(int Value) { setOctet(addr_, 3, Value); }
  void SetMask0(int Value) { setOctet(mask_, 0, Value); }
  void SetMask1(int Value) { setOctet(mask_, 1, Value); }
  void SetMask2(int Value) { setOctet(mask_, 2, Value); }
  void SetMask3(int Value) { setOctet(mask_, 3, Value); }

  const std::vector<std::string>& Addresses() const { return addresses_; }
  void SetAddresses(const std::vector<std::string>& Lines) { addresses_ = Lines; }

  // Takes the machine's first address that is neither 0.x.x.x nor loopback (of the addresses
  // in ascending order; the last one when none qualifies), reduced to its network, with its
  // mask. Without an address table nothing changes.
  void InitFromLocalAddress();
  void Recalc();

 private:
  void setOctet(int* octets, int index, int value);
  void setDotted(int* octets, const std::string& current, const std::string& text);

  int addr_[4] = {0, 0, 0, 0};
  int mask_[4] = {255, 255, 255, 255};
  std::string subnetAddress_, subnetMask_, firstAddress_, lastAddress_;
  unsigned subnetBits_ = 0;
  std::vector<std::string> addresses_;
};
