#pragma once
// Thread starts made to fail, for tests of what the node does when it cannot have a thread: while
// a FailingThreadStarts lives, every pthread_create of the test process fails with EAGAIN (as when
// the system's limit of threads is reached). Not where a sanitizer intercepts thread starts
// itself: available() is then false, and the test is to be skipped.

namespace velmora::model {

class FailingThreadStarts {
 public:
  FailingThreadStarts();
  ~FailingThreadStarts();
  FailingThreadStarts(const FailingThreadStarts&) = delete;
  FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

  static bool available() noexcept;
};

}  // namespace velmora::model
