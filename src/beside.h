// A part of the work run on a thread of its own beside the thread that
// starts it: what the part raises is raised again by join(), on the thread
// that waits for it, so that the faults of parts run at once can be raised
// in the order that running them one after another would meet them.
#pragma once

#include <exception>
#include <thread>

namespace tolvaran {

class Beside {
 public:
  template <class Part>
  explicit Beside(Part part)
      : thread_([this, part] {
          try {
            part();
          } catch (...) {
            fault_ = std::current_exception();
          }
        }) {}
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  // Waits for the part; a fault it raised is dropped (a fault of the
  // waiting thread is on its way).
  ~Beside() {
    if (thread_.joinable()) thread_.join();
  }
  // Waits for the part and raises what it raised.
  void join() {
    thread_.join();
    if (fault_) std::rethrow_exception(fault_);
  }

 private:
  std::exception_ptr fault_;
  std::thread thread_;
};

}  // namespace tolvaran
