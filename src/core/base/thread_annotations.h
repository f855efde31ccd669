// Clang's thread-safety annotations: which lock guards a member, which a function needs held or
// must not hold. g++ ignores them (the macros are empty there); scripts/check-thread-safety
// checks them with clang and libc++, whose std::mutex and std::lock_guard carry the matching
// annotations. std::unique_lock carries none, so a scope that holds a lock through one says so
// with assert_held(). Header only; thread-safe (stateless).
#pragma once

#include <mutex>

#if defined(__clang__)
#define REELVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define REELVANE_THREAD_ANNOTATION(x)
#endif

// A data member that may be used only with the lock `x` held.
#define GUARDED_BY(x) REELVANE_THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose pointee may be used only with the lock `x` held.
#define PT_GUARDED_BY(x) REELVANE_THREAD_ANNOTATION(pt_guarded_by(x))
// A function that must be called with the locks held.
#define REQUIRES(...) REELVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that must be called without the locks held (it takes them).
#define EXCLUDES(...) REELVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function after whose call the lock counts as held to the end of the caller's scope.
#define ASSERT_CAPABILITY(x) REELVANE_THREAD_ANNOTATION(assert_capability(x))
// A function the analysis skips: what it does with locks cannot be written as annotations.
#define NO_THREAD_SAFETY_ANALYSIS REELVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace reelvane {

// Says that `mutex` is held, by a std::unique_lock of the caller, to the end of its scope.
inline void assert_held(const std::mutex& mutex) ASSERT_CAPABILITY(mutex) { (void)mutex; }

}  // namespace reelvane
