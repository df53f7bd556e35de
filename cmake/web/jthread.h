// Included first in every file of the WebAssembly build: Emscripten's C++ library predates
// std::jthread. The build has no threads, so no thread is ever started (the host tells the pass
// it has one processor); this is only the joining thread the pass's code names, over std::thread.
#pragma once

#include <version>

#if !defined(__cpp_lib_jthread)
#include <thread>
#include <utility>

namespace std {

class jthread {
 public:
  jthread() noexcept = default;
  template <class Function>
  explicit jthread(Function&& function) : thread_(std::forward<Function>(function)) {}
  jthread(jthread&&) noexcept = default;
  jthread& operator=(jthread&& other) noexcept {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    return *this;
  }
  jthread(const jthread&) = delete;
  jthread& operator=(const jthread&) = delete;
  ~jthread() {
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] bool joinable() const noexcept { return thread_.joinable(); }
  void join() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace std
#endif
