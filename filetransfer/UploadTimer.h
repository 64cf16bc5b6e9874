// The periodic timer that paces an upload: a thread of its own calls the tick every
// period while the timer is started. Platform-free.
//
// Start and Stop never wait: the protocol starts and stops the timer while it holds its
// transfer lock, and a tick takes that same lock. Stop lets a tick under way finish on its
// own; the thread then idles until the next Start. Only Join waits for the thread, and it
// must be called with no lock a tick takes (the owner's destructor).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class UploadTimer {
public:
  explicit UploadTimer(std::function<void()> tick, int periodMs = 10);
  ~UploadTimer();
  UploadTimer(const UploadTimer&) = delete;
  UploadTimer& operator=(const UploadTimer&) = delete;

  void Start();
  void Stop();
  // Ends the thread for good. From a tick itself the thread is let go instead.
  void Join();
  bool Running() const;

private:
  void Run();

  std::function<void()> m_tick;
  const int m_periodMs;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_active = false, m_quit = false;
  std::thread m_thread;
};
