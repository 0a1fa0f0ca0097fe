// The application role: the Qt application, the hidden self-test modes, the one-instance guard, and the
// dictation controller over the application's real services, until the event loop ends.
#pragma once

namespace quindle::app {

// Returns the process's exit status.
int runApplication(int argc, char** argv);

}  // namespace quindle::app
