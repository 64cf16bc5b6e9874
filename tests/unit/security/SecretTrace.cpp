/*
 * Replaces the global new and delete (when no address sanitizer is built in) so that each heap
 * block carries its size, and while tracing is on, every freed block is searched for the watched
 * strings and counted. LeftBehind zeroes a stretch of stack below its caller and starts watching
 * with its own copy of the secrets. It then runs the calls, stops watching, and finally reads that
 * stack stretch back to see whether any returned frame left a secret there. g_watching, g_found
 * and g_secrets are shared by the allocator hooks and Start/Stop, and g_secrets is read and
 * replaced only under g_lock.
 */
#include "tests/unit/security/SecretTrace.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// An address sanitizer brings its own allocator, so the heap hooks are left out and Available
// reports false.
#define KEB_TRACE_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEB_TRACE_HEAP 0
#endif
#endif
#ifndef KEB_TRACE_HEAP
#define KEB_TRACE_HEAP 1
#endif

namespace secrettrace {
namespace {

// The stack searched below the caller.
constexpr std::size_t kDeadStack = 96 * 1024;

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};
std::mutex g_lock;  // guards g_secrets against Start and Stop
std::vector<std::string>* g_secrets = nullptr;

bool Holds(const unsigned char* p, std::size_t n, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    // A secret matches only as one contiguous byte run; a block shorter than the secret cannot
    // hold it.
    if (n >= s.size() && std::search(p, p + n, b, b + s.size()) != p + n) return true;
  }
  return false;
}

}  // namespace

#if KEB_TRACE_HEAP
// Each block carries its size in front of it.
constexpr std::size_t kHeader = 16;

// The 16-byte header keeps the returned pointer as aligned as malloc's. For example, Allocate(10)
// mallocs 26 bytes, stores 10 at the front and returns the start plus 16.
void* Allocate(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  return static_cast<unsigned char*>(p) + kHeader;
}

void Release(void* block) {
  if (!block) return;
  unsigned char* p = static_cast<unsigned char*>(block) - kHeader;
  // Checked before taking the lock, so frees while not watching stay lock-free.
  if (g_watching.load()) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_secrets && Holds(static_cast<unsigned char*>(block), *reinterpret_cast<std::size_t*>(p), *g_secrets))
      g_found++;
  }
  std::free(p);
}
#endif

bool Available() { return KEB_TRACE_HEAP != 0; }

void Start(const std::vector<std::string>& secrets) {
  auto* copy = new std::vector<std::string>(secrets);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_secrets = copy;
  }
  g_found = 0;
  g_watching = true;
}

int Stop() {
  // Watching ends before the stored copy is deleted, so freeing the secrets' own strings is not
  // counted as a leak.
  g_watching = false;
  std::vector<std::string>* old;
  {
    std::lock_guard<std::mutex> g(g_lock);
    old = g_secrets;
    g_secrets = nullptr;
  }
  delete old;
  return g_found.load();
}

// Both functions look at stack memory no live variable owns: that it is written and read
// only there is the point, so the compiler's warnings about it do not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((noinline)) void ClearDeadStack() {
  // Being noinline, this frame sits below the caller where the traced calls' frames will later
  // lie; volatile keeps the zeroing from being dropped.
  volatile unsigned char area[kDeadStack];
  for (std::size_t i = 0; i < kDeadStack; i++) area[i] = 0;
}

__attribute__((noinline)) bool DeadStackHolds(const std::vector<std::string>& secrets) {
  volatile unsigned char area[kDeadStack];
  // Read as it is: what the frames that returned left there.
  static unsigned char copy[kDeadStack];
  // The copy is static, so the search itself does not run over the region it examines.
  for (std::size_t i = 0; i < kDeadStack; i++) copy[i] = area[i];
  return Holds(copy, kDeadStack, secrets);
}
#pragma GCC diagnostic pop

__attribute__((noinline)) std::string LeftBehind(const std::vector<std::string>& secrets,
                                                const std::function<void()>& calls) {
  ClearDeadStack();
  Start(secrets);
  calls();
  const int blocks = Stop();
  const bool stack = DeadStackHolds(secrets);
  std::string where;
  // The result is, for example, "2 freed blocks, the stack", or empty when nothing was found.
  if (blocks) where = std::to_string(blocks) + " freed blocks";
  if (stack) where += std::string(where.empty() ? "" : ", ") + "the stack";
  return where;
}

}  // namespace secrettrace

#if KEB_TRACE_HEAP
void* operator new(std::size_t n) { return secrettrace::Allocate(n); }
void* operator new[](std::size_t n) { return secrettrace::Allocate(n); }
// The nothrow forms turn Allocate's bad_alloc into a null return.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return secrettrace::Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return secrettrace::Allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { secrettrace::Release(p); }
void operator delete[](void* p) noexcept { secrettrace::Release(p); }
// The sized forms ignore the size, because Release reads it from the header.
void operator delete(void* p, std::size_t) noexcept { secrettrace::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { secrettrace::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { secrettrace::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { secrettrace::Release(p); }
#endif
