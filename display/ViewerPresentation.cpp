// The Direct3D presentation road of the viewer window: the pop-up that Direct3D presents
// into (its window procedure and its place over the viewer window), the surface adopted
// as the framebuffer, the read-back check of what the window shows, and the way back to
// the GDI bitmap when it does not show the surface. GUI thread, except what the
// connection thread calls through the session (each says so).
#include <winsock2.h>
#include <windows.h>
#include <windowsx.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/KEBOptions.h"
#include "app/Log.h"
#include "display/ViewerDirectx.h"
#include "display/ViewerMessages.h"
#include "rdr/Sys.h"
#include "session/ClientConnection.h"

namespace {

const char kPresentClass[] = "KEBviewerpresent";

// A surface whose presentation differs this many times, half a second apart, is given up
// (a large presentation on a busy machine under Wine can take most of a second to reach
// the screen). One that cannot be judged (a picture of one colour, as a dark login
// screen, looks the same in a window that shows nothing) is looked at 300 ms apart, and
// after this many looks every 5 s, until its picture tells.
constexpr int kDirectxDiffersLimit = 5;
constexpr UINT kDirectxDiffersAgainMs = 500;
constexpr int kDirectxInconclusiveLimit = 20;
constexpr UINT kDirectxCheckAgainMs = 300;
constexpr UINT kDirectxCheckLaterMs = 5000;

}  // namespace

// ---------------------------------------------------------------------------------------
// The presentation window

// The Direct3D presentation window: an owned pop-up that never takes the activation,
// hidden until a surface is the framebuffer. Not disabled: a disabled window swallows
// the mouse, and what it gets is handed on to the viewer window.
void ClientConnection::CreatePresentationWindow(HCURSOR cursor) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  WNDCLASSEXA pc = {};
  pc.cbSize = sizeof pc;
  pc.lpfnWndProc = PresentWndProc;
  pc.hInstance = self;
  pc.hCursor = cursor;
  pc.lpszClassName = kPresentClass;
  if (RegisterClassExA(&pc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS)
    m_hwndPresent = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kPresentClass, "", WS_POPUP, 0, 0,
                                    m_si.framebufferWidth, m_si.framebufferHeight, m_hwndMain, nullptr, self, nullptr);
  if (m_hwndPresent) SetWindowLongPtrA(m_hwndPresent, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

LRESULT CALLBACK ClientConnection::PresentWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* c = reinterpret_cast<ClientConnection*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return c->GuardedMessage("Presentation window", &ClientConnection::PresentMessage, hwnd, msg, wParam, lParam);
}

LRESULT ClientConnection::PresentMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const HWND viewer = m_hwndcn;
  if (!viewer) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_VIEWER_DIRECTX: ServiceDirectx(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      // The viewer window presents (under the framebuffer lock, with the painting flag).
      ValidateRect(hwnd, nullptr);
      InvalidateRect(viewer, nullptr, FALSE);
      return 0;

    // The pointer, the wheel and touch reach the viewer window as they would without this
    // window over it: the two client areas lie on each other, so a client point is the
    // same point in both.
    case WM_MOUSEACTIVATE: {
      // The frame decides, as for a click on the viewer window; this window never takes
      // the activation itself.
      const LRESULT r = SendMessageA(viewer, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(m_hwndMain), lParam);
      if ((r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) && GetForegroundWindow() != m_hwndMain)
        SetForegroundWindow(m_hwndMain);
      return r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT ? MA_NOACTIVATEANDEAT : MA_NOACTIVATE;
    }
    case WM_SETCURSOR:
      return SendMessageA(viewer, WM_SETCURSOR, reinterpret_cast<WPARAM>(viewer), lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK: {
      POINT p = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      MapWindowPoints(hwnd, viewer, &p, 1);
      return SendMessageA(viewer, msg, wParam, MAKELPARAM(p.x, p.y));
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
    case WM_TOUCH:
      // Screen coordinates.
      return SendMessageA(viewer, msg, wParam, lParam);
    default: return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

void ClientConnection::PlacePresentation(bool restack) {
  if (!m_hwndPresent || !m_hwndcn || !m_hwndMain) return;
  RECT r;
  GetClientRect(m_hwndcn, &r);
  MapWindowPoints(m_hwndcn, nullptr, reinterpret_cast<POINT*>(&r), 2);
  const bool show = m_directxFramebuffer && IsWindowVisible(m_hwndcn) && !IsIconic(m_hwndMain) && !IsRectEmpty(&r);
  const bool shown = IsWindowVisible(m_hwndPresent) != FALSE;
  constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  if (!show) {
    if (shown) HidePresentation();
    return;
  }
  RECT now;
  GetWindowRect(m_hwndPresent, &now);
  if (!EqualRect(&now, &r) || !shown)
    SetWindowPos(m_hwndPresent, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER | (shown ? 0 : SWP_SHOWWINDOW));
  if (shown && !restack) return;
  // It belongs right above the frame: under whatever lies over the frame, over the frame.
  // Wine 8 raises a window on the X screen only when a change of place makes it the top
  // shown window, so a frame raised while another window lay above it (this one hidden, a
  // box about to close) stays over this one there, although not in the window list. So it
  // is let go of its owner (which keeps it above itself), put under the frame and then
  // above it: a real change of place, which raises it when nothing else lies above.
  HWND after = GetWindow(m_hwndMain, GW_HWNDPREV);
  if (after == m_hwndPresent) after = GetWindow(after, GW_HWNDPREV);
  SetWindowLongPtrA(m_hwndPresent, GWLP_HWNDPARENT, 0);
  SetWindowPos(m_hwndPresent, m_hwndMain, 0, 0, 0, 0, kKeep);
  SetWindowPos(m_hwndPresent, after ? after : HWND_TOP, 0, 0, 0, 0, kKeep);
  SetWindowLongPtrA(m_hwndPresent, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(m_hwndMain));
}
void ClientConnection::HidePresentation() {
  if (m_hwndPresent && IsWindowVisible(m_hwndPresent))
    SetWindowPos(m_hwndPresent, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER | SWP_NOZORDER | SWP_HIDEWINDOW);
}

void ClientConnection::DropPresentation() {
  if (m_hwndPresent && !m_directxFramebuffer) {
    DestroyWindow(m_hwndPresent);
    m_hwndPresent = nullptr;
    InvalidateRect(m_hwndcn, nullptr, FALSE);
  }
}

// ---------------------------------------------------------------------------------------
// Direct3D as the framebuffer

bool ClientConnection::FittedView() const { return m_opts.m_directx && !m_opts.m_showExtend; }

bool ClientConnection::DirectxMayTake() const {
  const int bpp = m_myFormat.bitsPerPixel;
  return FittedView() && !m_directxRefused && m_hwndPresent && m_directx && (bpp == 16 || bpp == 32);
}

void ClientConnection::AskForDirectxSurface() {
  m_directxWanted = true;
  // Either thread may get here, with the framebuffer lock held: the device is made on
  // the presentation window's thread, which the message takes it to.
  PostMessageA(m_hwndPresent, WM_VIEWER_DIRECTX, 0, 0);
}

void ClientConnection::ServiceDirectx() {
  // Outside the framebuffer lock, on the device window's thread: devices are released,
  // reset and made here only.
  if (m_directx->Service()) RebuildLostSurface();
  // A frame on its way out gets no new device: its windows are about to go.
  if (!m_closingWindows) AdoptDirectxSurface();
}

void ClientConnection::AdoptDirectxSurface() {
  unsigned build;
  int width, height;
  PixelFormat pf;
  {
    std::lock_guard<std::recursive_mutex> g(m_bitmapLock);
    if (!m_directxWanted || m_directxFramebuffer) return;
    build = m_framebufferBuilds;
    width = m_fb.width;
    height = m_fb.height;
    pf = m_myFormat;
  }
  // The framebuffer may be built anew meanwhile (a new size or format): this surface is
  // then not the one wanted, and the new build has asked for its own.
  auto stillWanted = [&] { return m_directxWanted && m_framebufferBuilds == build && !m_directxRefused; };
  auto noSurface = [&](const char* why, int bitsPerPixel) {
    if (why)
      kebLog.Print(2, why, width, height, bitsPerPixel);
    m_directx->ReleaseDevice();
    std::lock_guard<std::recursive_mutex> g(m_bitmapLock);
    if (m_framebufferBuilds == build) m_directxWanted = false;
  };
  if (!m_directx->Loaded()) return noSurface(nullptr, 0);
  if (m_directx->CreateSurface(m_hwndPresent, m_hwndMain, width, height, false, pf.bitsPerPixel, pf.redShift) !=
      S_OK)
    return noSurface("Direct3D: no surface for a %d x %d framebuffer at %d bits per pixel; GDI draws it\n",
                     pf.bitsPerPixel);
  const directx::SurfaceLayout layout = m_directx->Layout();
  std::unique_lock<std::recursive_mutex> lock(m_bitmapLock);
  if (!stillWanted()) {
    lock.unlock();
    m_directx->ReleaseDevice();
    return;
  }
  auto* bits = layout.bitsPerPixel == pf.bitsPerPixel ? static_cast<std::uint8_t*>(m_directx->CurrentBits()) : nullptr;
  const int pitch = m_directx->Pitch();
  if (!bits || pitch < width * (pf.bitsPerPixel / 8)) {
    lock.unlock();
    return noSurface("Direct3D: the %d x %d surface (%d bits per pixel) cannot hold the framebuffer; GDI draws it\n",
                     layout.bitsPerPixel);
  }
  // The surface's pixels mean what its format says: the session takes that format, and
  // the server hears of it when it is not the one in use.
  const PixelFormat surfaceFormat = directx::FormatOfSurface(pf, layout);
  const bool follow = !directx::SamePixelMeaning(pf, surfaceFormat);
  m_myFormat = surfaceFormat;

  // The picture so far, in the DIB, goes over to the surface as it stands when its pixels
  // mean the same there (the soft cursor drawn in it stays valid): the view neither
  // flashes grey nor waits for the server to send it all again. Under this lock no update
  // writes meanwhile.
  const int bytes = pf.bitsPerPixel / 8;
  const std::size_t row = static_cast<std::size_t>(width) * bytes;
  const bool keep = !follow && m_fb.bits && m_fb.width == width && m_fb.height == height && m_fb.bytesPerPixel == bytes;
  std::unique_ptr<std::uint8_t[]> cache;
  if (m_opts.m_EnableCache) {
    cache.reset(new std::uint8_t[static_cast<std::size_t>(pitch) * height]());
    kebLog.Print(0, "Cache: Cache buffer bitmap creation\n");
  }
  if (keep) {
    for (int y = 0; y < height; y++) {
      std::memcpy(bits + static_cast<std::size_t>(y) * pitch, m_fb.bits + y * m_fb.stride, row);
      if (cache && m_fb.cache)
        std::memcpy(cache.get() + static_cast<std::size_t>(y) * pitch, m_fb.cache + y * m_fb.stride, row);
    }
  } else {
    m_decoder.cursor.FramebufferRebuilt();
  }
  FreeFramebufferDib();
  m_cacheBits = std::move(cache);
  m_fb.bits = bits;
  m_fb.width = width;
  m_fb.height = height;
  m_fb.stride = static_cast<std::size_t>(pitch);
  m_fb.bytesPerPixel = bytes;
  m_fb.format = surfaceFormat;
  m_fb.cache = m_cacheBits.get();
  if (!keep) FillFramebufferGrey();
  m_directxWanted = false;
  m_directxFramebuffer = true;
  ForgetDirectxCheck();
  PostMessageA(m_hwndcn, WM_VIEWER_PLACEPRESENTATION, 0, 0);
  kebLog.Print(2, "Direct3D: the framebuffer is a %d x %d surface of %d bits per pixel (pitch %d)\n", width, height,
               layout.bitsPerPixel, pitch);
  if (follow && m_sock.load() != rdr::kInvalidSocket) {
    kebLog.Print(2, "Direct3D: the session's pixel format follows the surface's (shifts %d, %d, %d)\n",
                 surfaceFormat.redShift, surfaceFormat.greenShift, surfaceFormat.blueShift);
    SendFormatAndEncodings();
  }
  // A picture in another format is not carried over: the surface is filled anew.
  if (!keep && m_threadStarted) QueueUpdateRequest(kRequestFull);
}

void ClientConnection::LockFramebufferForUpdate() {
  // A device found lost here is made again by the window thread (ServiceDirectx).
  if (m_directxFramebuffer) m_directx->LockForUpdate(nullptr);
}

void ClientConnection::RebuildLostSurface() {
  // The connection thread found the device lost for good, or the surface gone. The old
  // surface may be being written into under the framebuffer lock: it is not released
  // under the decoders but retired with a new build (the DIB), whose surface is made and
  // adopted next, out of this lock. Its picture is gone: the server sends it all again.
  {
    std::lock_guard<std::recursive_mutex> lock(m_bitmapLock);
    if (!m_directxFramebuffer) return;
    m_decoder.cursor.FramebufferRebuilt();
    CreateLocalFramebuffer();
  }
  kebLog.Print(2, "Direct3D: device and surface are made again; a full update is requested\n");
  if (m_threadStarted) QueueUpdateRequest(kRequestFull);
}

void ClientConnection::CheckDirectxPresentation() {
  if (!m_directxFramebuffer) return;
  // A device made again (a lost one, a reset) shows its picture anew: it is looked at anew.
  const unsigned generation = m_directx->Generation();
  if (generation != m_directxCheckedGeneration) {
    m_directxCheckedGeneration = generation;
    ForgetDirectxCheck();
  }
  // Between the later looks the presentations go unread.
  if (m_directxChecked || m_directxCheckLater) return;
  // The presentation is let reach the window first, without the framebuffer lock that
  // the decoders take.
  m_directx->WaitForPresentation();
  directx::PresentationCheck c;
  {
    std::lock_guard<std::recursive_mutex> g(m_bitmapLock);
    if (!m_directxFramebuffer) return;
    c = m_directx->CheckPresentation();
  }
  if (c.covered) {
    // Most of the picture under other windows, or not wholly on the screen, or minimised:
    // nothing to judge by. It is looked at again once it can be seen.
    kebLog.Print(8, "Direct3D: the presentation window is covered; checked when it is not\n");
    SetTimer(m_hwndcn, kTimerDirectxCheck, kDirectxCheckAgainMs, nullptr);
    return;
  }
  m_directxChecks++;
  kebLog.Print(8, "Direct3D: presentation check %d: %d of %d points match%s\n", m_directxChecks, c.matching,
               c.samples, c.unreadable ? " (the window cannot be read)" : "");
  switch (c.verdict) {
    case directx::Verdict::Matches:
      m_directxChecked = true;
      kebLog.Print(2, "Direct3D: the window shows the framebuffer (%d of %d points)\n", c.matching, c.samples);
      return;
    case directx::Verdict::Differs:
      // A picture that cannot be read now never can; one that differs may not have
      // reached the window yet and is looked at again.
      if (c.unreadable) {
        LeaveDirectx("what the window shows cannot be read back");
        return;
      }
      if (++m_directxDiffers >= kDirectxDiffersLimit) {
        char why[96];
        std::snprintf(why, sizeof why, "the window does not show it (%d of %d points match)", c.matching, c.samples);
        LeaveDirectx(why);
        return;
      }
      // The window may also lie under the frame on the X screen (Wine raises it only with
      // a change of place): it is put above the frame again before the next look.
      PlacePresentation(true);
      SetTimer(m_hwndcn, kTimerDirectxCheck, kDirectxDiffersAgainMs, nullptr);
      return;
    case directx::Verdict::Inconclusive:
      // Never taken for a match: without a picture that tells, the window may show nothing.
      if (m_directxChecks >= kDirectxInconclusiveLimit) {
        if (m_directxChecks == kDirectxInconclusiveLimit)
          kebLog.Print(2, "Direct3D: what the window shows could not be compared with the framebuffer yet; "
                          "looked at again every %u s\n", kDirectxCheckLaterMs / 1000);
        m_directxCheckLater = true;
        SetTimer(m_hwndcn, kTimerDirectxCheck, kDirectxCheckLaterMs, nullptr);
        return;
      }
      break;
  }
  SetTimer(m_hwndcn, kTimerDirectxCheck, kDirectxCheckAgainMs, nullptr);
}

void ClientConnection::LeaveDirectx(const char* why) {
  kebLog.Print(0, "Direct3D: %s; GDI draws the framebuffer from now on\n", why);
  {
    std::lock_guard<std::recursive_mutex> lock(m_bitmapLock);
    m_directxRefused = true;
    m_directxWanted = false;
    if (!m_directxFramebuffer) return;
    m_decoder.cursor.FramebufferRebuilt();
    CreateLocalFramebuffer();
  }
  // Nothing of Direct3D is used again in this connection (let go of here, outside the
  // framebuffer lock, on the device window's thread).
  m_directx->Unload();
  // The presentation window goes for good.
  if (m_hwndcn) PostMessageA(m_hwndcn, WM_VIEWER_DROPPRESENTATION, 0, 0);
  if (m_threadStarted) QueueUpdateRequest(kRequestFull);
}

void ClientConnection::PresentationChanged() {
  const bool wantSurface = FittedView() && !m_directxRefused;
  // The framebuffer is made again with the next update request.
  if (wantSurface != m_directxFramebuffer.load()) {
    m_pendingFormatChange = true;
    if (m_running && m_hwndcn) PostMessageA(m_hwndcn, WM_REQUESTUPDATE, kRequestNewFormat, 0);
  }
  LayoutView();
  if (m_hwndcn) InvalidateRect(m_hwndcn, nullptr, TRUE);
}

void ClientConnection::ForgetDirectxCheck() {
  m_directxChecked = false;
  m_directxCheckLater = false;
  m_directxChecks = 0;
  m_directxDiffers = 0;
}

void ClientConnection::DirectxCheckTimer() {
  // A presentation to read back again, once it can be seen.
  KillTimer(m_hwndcn, kTimerDirectxCheck);
  m_directxCheckLater = false;
  if (!m_directxFramebuffer) return;
  if (m_directx->DeviceWindowCovered())
    SetTimer(m_hwndcn, kTimerDirectxCheck, kDirectxCheckAgainMs, nullptr);
  else
    InvalidateRect(m_hwndcn, nullptr, FALSE);
}
