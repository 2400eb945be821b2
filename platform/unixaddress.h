#pragma once
// The address of a Unix socket; see UnixSocketAddress.
#include "platform/core/unix_socket_address.h"
