// Clang's thread-safety annotations: members name the mutex that guards them and functions the locks they
// need, and a clang build with -Wthread-safety checks every access. Other compilers see nothing.
//
//     Mutex mutex_;
//     std::deque<Job> jobs_ GUARDED_BY(mutex_);
//     void drainLocked() REQUIRES(mutex_);
#pragma once

#if defined(__clang__)
#define QUINDLE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUINDLE_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUINDLE_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUINDLE_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUINDLE_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QUINDLE_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUINDLE_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUINDLE_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUINDLE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUINDLE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUINDLE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUINDLE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUINDLE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUINDLE_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUINDLE_THREAD_ANNOTATION(no_thread_safety_analysis)
