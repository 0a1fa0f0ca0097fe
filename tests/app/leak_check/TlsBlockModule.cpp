// A module opened with dlopen that holds a small thread_local: each thread's copy lies in a dynamic TLS
// block of its own, which glibc allocates with malloc the first time the thread touches it.
thread_local char block[40];

extern "C" __attribute__((visibility("default"))) char* quindle_tls_block() { return block; }
