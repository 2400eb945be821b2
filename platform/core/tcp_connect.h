#pragma once
// The connect of every TCP client of the programs: a name's addresses in turn, under one bound
// for all of them. A name may resolve to thousands of addresses (a large DNS answer, a hosts
// file), and a silent one costs its whole connect time; here each address gets at most that
// time and all of them together twice it, so what a name resolves to never decides how long
// a connection is waited for. Whatever else a client does (its own socket options, its own
// events), it makes its sockets through `open` and leaves the waiting to this.
#include <netdb.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/connect_budget.h"

namespace platform {

struct ConnectRequest {
  uint16_t port = 0;
  int perAddressMs = 0;  // the time one connect may take; 0 or less for the kernel's own
  // Ends the wait at once when it turns readable (an eventfd or a pipe that an abort writes);
  // -1 for none. It is only watched, never read.
  int cancelFd = -1;
  // A non-blocking stream socket for the attempt at addresses[index], or -1 with errno set.
  // The socket stays the caller's: the one the next call replaces is the caller's to close
  // (or to make again under the same number), as is the one that connected.
  std::function<int(size_t index)> open;
  // Asked before each address after the first: true gives the connection up.
  std::function<bool()> stop;
};

enum class ConnectEnd { Connected, Failed, Cancelled };

struct ConnectResult {
  int fd = -1;            // the socket that connected (ConnectEnd::Connected)
  size_t index = 0;       // ...and the address it connected to
  int error = 0;          // the errno of the last address's failure; ETIMEDOUT when time ran out
  bool noSocket = false;  // open failed: no socket could be made
};

// The IPv4 addresses of a resolver's answer (getaddrinfo's list), each once, in its order:
// what a client tries in turn. A name may have thousands (a large DNS answer, a hosts file);
// telling the repeats apart costs n log n of them, never the square.
std::vector<in_addr> distinctIpv4(const addrinfo* list);

// Connects to request.port of the first of addresses that takes the connection, each in turn:
// one that refuses, or does not answer within its wait of the budget, passes the connection
// on to the next; none is tried once the total has passed. Cancelled when cancelFd turned
// readable or stop said so.
ConnectEnd connectEach(const std::vector<in_addr>& addresses, const ConnectRequest& request,
                       ConnectResult& result);

}  // namespace platform
