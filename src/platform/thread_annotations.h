// Copyright 2026 The Scriva Importer Authors.
//
// Attributes for clang's thread-safety analysis (-Wthread-safety). They say
// which mutex guards a member and which mutexes a function takes, needs or
// must not hold, and clang checks every access against them at compile time.
// Other compilers ignore them: the macros expand to nothing there, so GCC
// builds see plain declarations.
//
// Declare the mutex as a platform::Mutex (platform/mutex.h) and mark what it
// guards:
//
//   Mutex mutex_;
//   std::deque<Item> items_ GUARDED_BY(mutex_);
//   void popLocked() REQUIRES(mutex_);
//
// The test thread_safety.clang runs the analysis over every source file.
#pragma once

#if defined(__clang__)
#define SCRIVA_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define SCRIVA_THREAD_ANNOTATION_(x)
#endif

// On a class: its objects are capabilities (mutexes) named `x` in warnings.
#ifndef CAPABILITY
#define CAPABILITY(x) SCRIVA_THREAD_ANNOTATION_(capability(x))
#endif

// On a class: an RAII object that holds a capability for its lifetime.
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY SCRIVA_THREAD_ANNOTATION_(scoped_lockable)
#endif

// On a data member: reading or writing it needs mutex `x`.
#ifndef GUARDED_BY
#define GUARDED_BY(x) SCRIVA_THREAD_ANNOTATION_(guarded_by(x))
#endif

// On a pointer member: what it points to needs mutex `x` (the pointer does not).
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) SCRIVA_THREAD_ANNOTATION_(pt_guarded_by(x))
#endif

// On a mutex: the order in which mutexes are taken.
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) SCRIVA_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) SCRIVA_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#endif

// On a function: the caller must hold the mutexes (exclusively, or shared).
#ifndef REQUIRES
#define REQUIRES(...) SCRIVA_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) SCRIVA_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#endif

// On a function: it takes or lets go of the mutexes (of `this` when none is
// named), and returns holding, or no longer holding, them.
#ifndef ACQUIRE
#define ACQUIRE(...) SCRIVA_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) SCRIVA_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) SCRIVA_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#endif

// On a function: the caller must not hold the mutexes (the function takes
// them itself, or calls out to code that may).
#ifndef EXCLUDES
#define EXCLUDES(...) SCRIVA_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#endif

// On a function: checks at run time that the mutex is held; the analysis
// then takes it as held.
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) SCRIVA_THREAD_ANNOTATION_(assert_capability(x))
#endif

// On a function: it returns a reference to mutex `x`.
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) SCRIVA_THREAD_ANNOTATION_(lock_returned(x))
#endif

// On a function: the analysis skips its body. Say why next to each use.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS SCRIVA_THREAD_ANNOTATION_(no_thread_safety_analysis)
#endif
