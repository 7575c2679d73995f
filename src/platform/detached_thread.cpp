#include "platform/detached_thread.h"

#include <pthread.h>

#include <memory>
#include <system_error>

namespace pagewick::platform {
namespace {

class ThreadAttributes {
 public:
  ThreadAttributes() {
    if (const int rc = pthread_attr_init(&attr_); rc != 0) throw std::system_error(rc, std::generic_category());
  }
  ~ThreadAttributes() { pthread_attr_destroy(&attr_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() noexcept { return &attr_; }

 private:
  pthread_attr_t attr_{};
};

void* run(void* argument) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

}  // namespace

void startDetachedThread(std::function<void()> work, std::size_t stackBytes) {
  ThreadAttributes attributes;
  pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(attributes.get(), stackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  if (const int rc = pthread_create(&thread, attributes.get(), run, owned.get()); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "pthread_create");
  }
  (void)owned.release();  // the thread owns it now
}

}  // namespace pagewick::platform
