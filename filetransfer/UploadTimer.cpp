/*
 * Runs a tick function on a thread of its own, created by the first Start. The thread waits until
 * the timer is active or ending, calls the tick outside the lock, then sleeps one period that only
 * Join cuts short. Start and Stop only set the active flag and wake the thread. Join sets the end
 * flag, which no later Start clears, and the destructor calls it.
 */
#include "filetransfer/UploadTimer.h"

#include <chrono>

UploadTimer::UploadTimer(std::function<void()> tick, int periodMs) : m_tick(std::move(tick)), m_periodMs(periodMs) {}

UploadTimer::~UploadTimer() { Join(); }

void UploadTimer::Start() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_quit) return;
  m_active = true;
  if (!m_thread.joinable()) m_thread = std::thread(&UploadTimer::Run, this);
  m_wake.notify_all();
}

void UploadTimer::Stop() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_active = false;
  m_wake.notify_all();
}

bool UploadTimer::Running() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_active;
}

void UploadTimer::Join() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_quit = true;
    m_active = false;
    m_wake.notify_all();
  }
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else
    m_thread.join();
}

void UploadTimer::Run() {
  std::unique_lock<std::mutex> g(m_mutex);
  for (;;) {
    m_wake.wait(g, [this] { return m_active || m_quit; });
    if (m_quit) return;
    // The lock is released around the tick so that Start, Stop and Running from other threads
    // never wait for a tick to finish.
    g.unlock();
    m_tick();
    g.lock();
    // The period, cut short only by the end; a Stop meanwhile is seen at the next round.
    m_wake.wait_for(g, std::chrono::milliseconds(m_periodMs), [this] { return m_quit; });
  }
}
