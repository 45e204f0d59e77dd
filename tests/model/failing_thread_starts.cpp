/*
 * Makes thread starts fail on demand for tests. When no thread or address sanitizer is built in,
 * the pthread_create defined here returns EAGAIN while the shared flag is set, and otherwise
 * forwards to the next pthread_create that dlsym finds. A FailingThreadStarts sets the flag for
 * its lifetime, and available() reports whether the override was compiled in.
 */
#include "failing_thread_starts.hpp"

#include <atomic>

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define VELMORA_THREAD_STARTS_INTERPOSED 1
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#endif

namespace {

std::atomic<bool> failing{false};

}  // namespace

#ifdef VELMORA_THREAD_STARTS_INTERPOSED
// Found before the C library's by every caller in the process (std::thread among them).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // The next definition is looked up once, on the first call, and reused afterwards.
  static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (failing.load()) return EAGAIN;
  return next(thread, attributes, start, argument);
}
#endif

namespace velmora::model {

bool FailingThreadStarts::available() noexcept {
#ifdef VELMORA_THREAD_STARTS_INTERPOSED
  return true;
#else
  return false;
#endif
}

FailingThreadStarts::FailingThreadStarts() { failing = true; }
FailingThreadStarts::~FailingThreadStarts() { failing = false; }

}  // namespace velmora::model
