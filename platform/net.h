#pragma once

namespace plat {

// Socket start-up for the process: ignores SIGPIPE so a send on a closed
// connection returns an error instead of ending the process. Counted: each
// successful call needs one SocketCleanup.
bool SocketStartup();
void SocketCleanup();
int LastSocketError();
void CloseSocket(int fd);

}  // namespace plat
