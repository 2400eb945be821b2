#pragma once
// The pictures of the panel's server list and test list, drawn rather than shipped, in the
// order of THostImage (settings/Protocols.h): two sort arrows, one picture per protocol
// family, and the states of a server test.
#include <QIcon>
#include <QList>

QList<QIcon> HostListImages();
