// Thread-safety attributes that clang's -Wthread-safety checks; with other
// compilers they expand to nothing. A lock type is a CAPABILITY; a member
// that a lock guards is GUARDED_BY it; a function that must be called with
// a lock held REQUIRES it, one that takes it ACQUIRE()s, one that lets go
// RELEASE()s.
#pragma once

#if defined(__clang__)
#define QUARNEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUARNEL_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QUARNEL_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QUARNEL_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QUARNEL_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) QUARNEL_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUARNEL_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUARNEL_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUARNEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUARNEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUARNEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUARNEL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUARNEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUARNEL_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUARNEL_THREAD_ATTRIBUTE(no_thread_safety_analysis)
