#pragma once

#include <string>

namespace turnova::test {

// Whether a server listens on the Unix stream socket at `path`: a connection is made and closed
// at once. False for a socket file left behind by a server that ended. Any thread.
bool acceptsConnections(const std::string& path);

}  // namespace turnova::test
