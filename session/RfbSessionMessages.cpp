// The fixed-size client messages and the pixel-rectangle operations of a connection.
#include <mutex>

#include "app/KEBOptions.h"
#include "decoders/PixelOps.h"
#include "session/RfbSession.h"

// HoldBack either returns true with nothing sent, or it leaves m_messageLock held in message until
// this method returns. The write and the rate bookkeeping below therefore run under it.
void RfbSession::SendFramebufferUpdateRequest(int x, int y, int w, int h, bool incremental) {
  std::unique_lock<std::recursive_mutex> message;
  if (HoldBack(message)) return;
  // After an ExtendedDesktopSize the next full request goes out once as incremental
  // (not in sessions of security type 17, which send the caller's choice).
  bool afterResize = m_extendedDesktopSizeReceived.exchange(false);
  // exchange clears the flag on every request that gets past HoldBack, including requests that
  // were already incremental and those of type 17 sessions. So one resize affects at most the next
  // request sent.
  bool inc = m_securityType17 ? incremental : (incremental || afterResize);
  auto msg = clientmsg::FramebufferUpdateRequest(inc, x, y, w, h);
  WriteTypedMessage(msg.data(), msg.size(), false, true);

  // Requests are counted in windows of just over a second, and the counter is incremented before
  // the check. The request that finds more than 1000 ms elapsed closes the window: 29 earlier
  // requests plus this one publish 30 and start a new window at now.
  std::uint64_t now = rdr::GetTimeMicroseconds() / 1000;
  std::lock_guard<std::recursive_mutex> g(m_sendLock);
  m_requestCount++;
  if (now - m_requestCountStartMs > 1000) {
    m_requestsPerSecond = m_requestCount;
    m_requestCount = 0;
    m_requestCountStartMs = now;
  }
}

// Dropped while updates and input are held or the handshake runs, and written with the message
// lock held.
void RfbSession::SendKeyEvent(std::uint32_t key, bool down) {
  std::unique_lock<std::recursive_mutex> message;
  if (HoldBack(message)) return;
  auto msg = clientmsg::KeyEvent(down, key);
  WriteTypedMessage(msg.data(), msg.size(), true, true);
}

void RfbSession::SendPointerEvent(int x, int y, std::uint8_t buttonMask) {
  std::unique_lock<std::recursive_mutex> message;
  if (HoldBack(message)) return;
  // Negative coordinates are clamped to 0 before they are stored and sent; there is no upper clamp
  // here.
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // The last position and mask are recorded even when the event is not sent further down.
  m_lastPointerX = x;
  m_lastPointerY = y;
  m_lastPointerMask = buttonMask;
  // The soft cursor takes the framebuffer lock, which comes before the message lock.
  message.unlock();
  m_decoder.cursor.Move(x, y);
  message.lock();
  // The lock was released for the cursor move, so the handshake may have started meanwhile; this
  // re-check keeps a pointer event out of it.
  if (m_handshakeRunning) return;
  auto msg = clientmsg::PointerEvent(buttonMask, x, y);
  WriteTypedMessage(msg.data(), msg.size(), true, true);
}

// Returns true without locking when HoldUpdatesAndInput says so. Otherwise the caller's lock takes
// m_messageLock and stays held until the caller's scope ends, even when true is returned because
// the handshake runs.
bool RfbSession::HoldBack(std::unique_lock<std::recursive_mutex>& message) {
  if (HoldUpdatesAndInput()) return true;
  message = std::unique_lock<std::recursive_mutex>(m_messageLock);
  return m_handshakeRunning;
}

void RfbSession::SendServerScale(int scale) {
  // The cast keeps only the low byte, so 256 goes out as 0. This message does not go through
  // HoldBack or the message lock.
  auto msg = clientmsg::ServerScale(static_cast<std::uint8_t>(scale));
  WriteMessage(msg.data(), msg.size(), clientmsg::kServerScale);
}

void RfbSession::SendServerInput(bool disable) {
  auto msg = clientmsg::ServerInput(disable);
  WriteMessage(msg.data(), msg.size(), clientmsg::kServerInput);
}

void RfbSession::SendDesktopSelection(int x, int y) {
  // The pair 9999,9999 is sent as 1,1 with no scroll or scale applied.
  if (x == 9999 && y == 9999) {
    x = y = 1;
  } else {
    // Non-positive scale parts count as 1, so the division never uses a zero denominator.
    int num = m_opts.m_scale_num > 0 ? m_opts.m_scale_num : 1;
    int den = m_opts.m_scale_den > 0 ? m_opts.m_scale_den : 1;
    // Scroll is added before scaling, in long long. Example: x=100, scroll 50 and scale 2/1 give
    // 300; x=5, scroll 0 and scale 1/2 truncate to 2.
    x = static_cast<int>((static_cast<long long>(x) + m_hScrollPos) * num / den);
    y = static_cast<int>((static_cast<long long>(y) + m_vScrollPos) * num / den);
  }
  auto msg = clientmsg::DesktopSelection(x, y);
  WriteTypedMessage(msg.data(), msg.size(), false, true);
}

void RfbSession::SendKeepAlive(bool force) {
  if (!m_keepAliveSupported) return;
  // The timer is reset to 0 first. Every path below either arms it again or, with a non-positive
  // interval, leaves it at 0.
  SetKeepAliveTimer(0);
  int interval = m_opts.m_KeepAliveInterval;
  if (!force && interval > 0) {
    std::uint64_t now = rdr::GetTimeMicroseconds() / 1000;
    std::uint64_t last = m_out.LastSendMs();
    std::uint64_t due = last + static_cast<std::uint64_t>(interval) * 1000;
    // Only a recent send postpones the keep-alive. With a 5 s interval and the last send at 10000
    // ms, now at 12000 arms the timer for 3000 ms and sends nothing; at 14950 fewer than 100 ms
    // remain, so it is sent. A last send of 0 always sends.
    if (last != 0 && now < due && due - now >= 100) {
      SetKeepAliveTimer(static_cast<int>(due - now));
      return;
    }
  }
  auto msg = clientmsg::KeepAlive();
  WriteTypedMessage(msg.data(), msg.size(), false, true);
  // After a send the timer waits a full interval, converted from seconds to milliseconds.
  if (interval > 0) SetKeepAliveTimer(interval * 1000);
}

void RfbSession::SendCopyDataValue(std::uint8_t value) {
  // A zero m_copyDataValue turns this message off; the byte sent is the argument, not the member.
  if (m_copyDataValue == 0) return;
  auto msg = clientmsg::CopyDataValue(value);
  WriteTypedMessage(msg.data(), msg.size(), false, true);
}

bool RfbSession::SendMonitorInfo(const MonitorLayout& layout) {
  // Returns true only when a new layout was written; disabled resolution changes, an unchanged
  // message and a refused write all return false.
  if (!m_opts.m_ChangeServerRes) return false;
  std::uint32_t mode;
  // Mode trace: extending with m_showExtend off gives 2; with it on, 2 for all monitors and 3
  // otherwise. Without extending, m_use_virt gives 1 and its absence gives 0.
  if (m_opts.m_extendDisplay)
    mode = !m_opts.m_showExtend ? 2 : (m_opts.m_useAllMonitors ? 2 : 3);
  else
    mode = m_opts.m_use_virt ? 1 : 0;
  std::vector<clientmsg::MonitorEntry> entries;
  if (m_opts.m_useAllMonitors) {
    entries = layout.monitors;
  } else {
    // One entry at the origin with the table's size, replaced by the requested size only when both
    // requested dimensions are positive.
    clientmsg::MonitorEntry e{0, 0, layout.table.width, layout.table.height};
    if (m_opts.m_requestedWidth > 0 && m_opts.m_requestedHeight > 0) {
      e.width = m_opts.m_requestedWidth;
      e.height = m_opts.m_requestedHeight;
    }
    entries.push_back(e);
  }
  std::vector<std::uint8_t> msg = clientmsg::MonitorInfo(layout.headerA, layout.headerB, entries, mode);
  // The comparison and the store of m_lastMonitorInfo share the message lock, so concurrent
  // callers do not both send the same layout.
  std::lock_guard<std::recursive_mutex> message(m_messageLock);
  if (msg == m_lastMonitorInfo) return false;
  // With an old-style plug-in its type byte goes alone first, like every client message's;
  // while such a plug-in is not enabled nothing goes, and the layout is still to be sent.
  if (!WriteTypedMessage(msg.data(), msg.size(), false, false)) return false;
  // Remembered only after a successful write, so a layout whose write fails is built and tried
  // again on the next call.
  m_lastMonitorInfo = msg;
  return true;
}

bool RfbSession::IsRectInFramebuffer(long long x, long long y, long long w, long long h) const {
  // Only the size is filled in, so the check depends on the server's framebuffer dimensions alone.
  Framebuffer fb;
  fb.width = m_si.framebufferWidth;
  fb.height = m_si.framebufferHeight;
  return dec::IsRectInFramebuffer(fb, x, y, w, h);
}

namespace {
// A non-owning view of a caller's bitmap for the dec helpers.
Framebuffer BitmapView(std::uint8_t* bits, int width, int height, int bpp) {
  Framebuffer fb;
  fb.bits = bits;
  fb.width = width;
  fb.height = height;
  fb.bytesPerPixel = bpp;
  // Stride stays 0 for a negative width or a byte depth other than 1, 2 or 4.
  fb.stride = (width >= 0 && (bpp == 1 || bpp == 2 || bpp == 4)) ? Framebuffer::StrideFor(width, bpp) : 0;
  return fb;
}
}  // namespace

void RfbSession::CopyPixelRect(int w, int h, int x, int y, int bpp, const std::uint8_t* src, std::uint8_t* dstBits,
                               int dstWidth, int dstHeight) {
  // The w,h,x,y argument order of these wrappers becomes x,y,w,h for dec; the destination size
  // comes from the caller, not the session framebuffer.
  dec::CopyPixelRect(BitmapView(dstBits, dstWidth, dstHeight, bpp), x, y, w, h, bpp, src);
}

void RfbSession::CopyPixelRectChecked(int w, int h, int x, int y, int bpp, const std::uint8_t* src,
                                      std::uint8_t* dstBits, int dstWidth, int dstHeight, std::size_t srcBytes) {
  // srcBytes is passed through so the checked copy knows how much src holds.
  dec::CopyPixelRectChecked(BitmapView(dstBits, dstWidth, dstHeight, bpp), x, y, w, h, bpp, src, srcBytes);
}

void RfbSession::CopyRectBetweenBitmaps(int w, int h, int x, int y, int bpp, const std::uint8_t* srcBits,
                                        std::uint8_t* dstBits, int width, int height) {
  Framebuffer fb = BitmapView(dstBits, width, height, bpp);
  // dstBits goes in both as the view's bits and as a separate argument.
  dec::CopyRectBetweenBitmaps(fb, srcBits, dstBits, x, y, w, h);
}

const std::uint8_t* RfbSession::ConvertRgbRect(int x, int y, int w, int h, int bpp, const std::uint8_t* src,
                                               std::uint8_t* dstBits, int width, int height) const {
  Framebuffer fb = BitmapView(dstBits, width, height, bpp);
  // The view carries the session's pixel format m_myFormat; the pointer returned is whatever
  // dec::ConvertRgbRect returns.
  fb.format = m_myFormat;
  return dec::ConvertRgbRect(fb, x, y, w, h, src);
}
