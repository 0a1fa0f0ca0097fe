// app/entry/: the program's start — the role choice, the application module, one instance per user (lock
// file and local socket) and the hidden modes. It wires every other concern together and may use them all.
//
// The application role: the Qt application, the hidden self-test modes, the one-instance guard, and the
// dictation controller over the application's real services, until the event loop ends.
#pragma once

namespace quindle::app {

// Returns the process's exit status.
int runApplication(int argc, char** argv);

}  // namespace quindle::app
