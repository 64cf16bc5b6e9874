/*
 * Runs the viewer's Direct3D 9 output. Loaded finds d3d9 once; CreateSurface makes a device and a
 * system-memory surface that the decoders write into; Present copies that surface to the back
 * buffer and presents it. Every public entry takes the recursive m_lock, and the DirectxDevice
 * overrides run under it when called from directx::LockSurface and directx::LockForUpdate. On a
 * thread other than the viewer window's, ResetDevice and Recreate only record a request and post
 * WM_VIEWER_DIRECTX, and Retire parks objects in m_retired; Service does that work when the
 * message arrives. m_generation counts creations and resets, so a presentation check belongs to
 * one device.
 */
#include "display/ViewerDirectx.h"

#include "app/Log.h"
#include "display/ViewerMessages.h"

// Written by the window thread and read through Painting() without m_lock, hence atomic.
std::atomic<bool> g_viewerPainting{false};

namespace {

constexpr UINT kSdkVersion = 32;

// Any adapter format other than the five listed becomes Unknown, and FormatForSession receives it
// as the desktop format.
directx::SurfaceFormat FromD3D(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_X8R8G8B8: return directx::SurfaceFormat::X8R8G8B8;
    case D3DFMT_A8R8G8B8: return directx::SurfaceFormat::A8R8G8B8;
    case D3DFMT_X1R5G5B5: return directx::SurfaceFormat::X1R5G5B5;
    case D3DFMT_A1R5G5B5: return directx::SurfaceFormat::A1R5G5B5;
    case D3DFMT_R5G6B5: return directx::SurfaceFormat::R5G6B5;
    default: return directx::SurfaceFormat::Unknown;
  }
}

// Unknown gives D3DFMT_UNKNOWN, which CreateSurface treats as failure; the return after the switch
// also covers values outside the enum.
D3DFORMAT ToD3D(directx::SurfaceFormat f) {
  switch (f) {
    case directx::SurfaceFormat::X8R8G8B8: return D3DFMT_X8R8G8B8;
    case directx::SurfaceFormat::A8R8G8B8: return D3DFMT_A8R8G8B8;
    case directx::SurfaceFormat::X1R5G5B5: return D3DFMT_X1R5G5B5;
    case directx::SurfaceFormat::A1R5G5B5: return D3DFMT_A1R5G5B5;
    case directx::SurfaceFormat::R5G6B5: return D3DFMT_R5G6B5;
    case directx::SurfaceFormat::Unknown: break;
  }
  return D3DFMT_UNKNOWN;
}

// Nulls the pointer after releasing it, so a second call or a null pointer does nothing; the
// failure paths rely on this to tear down whatever part of a creation succeeded.
template <typename T>
void ReleaseCom(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

ViewerDirectxClass::ViewerDirectxClass() = default;

// The search runs once: m_lookedForD3d9 makes later calls return the cached answer, even after a
// failure. A library without Direct3DCreate9 is freed at once, so m_d3d9 is held only together
// with a usable m_create.
bool ViewerDirectxClass::Loaded() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_lookedForD3d9) {
    m_lookedForD3d9 = true;
    m_d3d9 = LoadLibraryA("d3d9");
    if (m_d3d9) m_create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(m_d3d9, "Direct3DCreate9")));
    if (m_d3d9 && !m_create) {
      FreeLibrary(m_d3d9);
      m_d3d9 = nullptr;
    }
  }
  return m_create != nullptr;
}

// Current and retired objects are released before d3d9 is freed, so no Release call runs after the
// library is unloaded.
ViewerDirectxClass::~ViewerDirectxClass() {
  ReleaseDevice();
  if (m_d3d9) FreeLibrary(m_d3d9);
}

// Releases at once on the calling thread, surface first and the Direct3D object last, unlike
// TakeOutOfUse, which defers release; CreateSurface uses it on every failure.
void ViewerDirectxClass::ReleaseAll() {
  ReleaseCom(m_surface);
  ReleaseCom(m_device);
  ReleaseCom(m_d3d);
  m_layout = directx::SurfaceLayout();
}

// Tries six combinations, first success wins: 2 back buffers with hardware, mixed, then software
// vertex processing, then the same with 1 buffer. m_params keeps the buffer count that worked, so
// a later Reset uses it.
bool ViewerDirectxClass::MakeDevice(HWND viewer) {
  static const DWORD kProcessing[] = {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING,
                                      D3DCREATE_SOFTWARE_VERTEXPROCESSING};
  for (UINT backBuffers : {2u, 1u}) {
    for (DWORD processing : kProcessing) {
      m_params.BackBufferCount = backBuffers;
      if (SUCCEEDED(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, viewer, processing, &m_params, &m_device)) && m_device)
        return true;
      m_device = nullptr;
    }
  }
  return false;
}

// The parameters are stored before anything can fail, so RecreateSurface retries with them. Steps:
// Direct3D object, format from the session and the desktop, present parameters, device, then an
// offscreen surface of the same size and format; the generation advances only on success.
HRESULT ViewerDirectxClass::CreateSurface(HWND viewer, HWND frame, int width, int height, bool fullScreen,
                                          int bitsPerPixel, int redShift) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_viewer = viewer;
  m_frame = frame;
  m_width = width;
  m_height = height;
  m_fullScreen = fullScreen;
  m_bitsPerPixel = bitsPerPixel;
  m_redShift = redShift;
  ReleaseAll();
  m_state = directx::SurfaceState();
  // A width or height of zero or less fails before any object is made.
  if (!Loaded() || width <= 0 || height <= 0) return E_FAIL;

  m_d3d = m_create(kSdkVersion);
  if (!m_d3d) return E_FAIL;
  D3DDISPLAYMODE mode = {};
  if (FAILED(m_d3d->GetAdapterDisplayMode(0, &mode))) {
    ReleaseAll();
    return E_FAIL;
  }
  const directx::SurfaceFormat format = directx::FormatForSession(bitsPerPixel, redShift, FromD3D(mode.Format));
  m_format = ToD3D(format);
  if (m_format == D3DFMT_UNKNOWN) {
    ReleaseAll();
    return E_FAIL;
  }

  // Every field not set below stays zero.
  m_params = D3DPRESENT_PARAMETERS();
  m_params.BackBufferWidth = static_cast<UINT>(width);
  m_params.BackBufferHeight = static_cast<UINT>(height);
  m_params.BackBufferFormat = m_format;
  m_params.BackBufferCount = 2;
  m_params.MultiSampleType = D3DMULTISAMPLE_NONE;
  // With DISCARD the back buffer's contents are undefined after each Present, so Present copies
  // the whole surface into it every time.
  m_params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  m_params.hDeviceWindow = viewer;
  m_params.Windowed = fullScreen ? FALSE : TRUE;
  m_params.EnableAutoDepthStencil = FALSE;
  m_params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  if (!MakeDevice(viewer)) {
    kebLog.Print(0, "Direct3D: no device for %d x %d at %d bits per pixel\n", width, height, bitsPerPixel);
    ReleaseAll();
    return E_FAIL;
  }
  // UpdateSurface needs a system-memory source, and a system-memory surface can be locked by the
  // decoders at any time.
  if (FAILED(m_device->CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height), m_format,
                                                   D3DPOOL_SYSTEMMEM, &m_surface, nullptr)) ||
      !m_surface) {
    m_surface = nullptr;
    ReleaseAll();
    return E_FAIL;
  }
  // Stays default-constructed (bitsPerPixel 0) until a surface exists; decoders and
  // ComparePresentation read pixels by it.
  m_layout = directx::LayoutOf(format);
  m_generation++;
  return S_OK;
}

// Always windowed, whatever m_fullScreen holds.
HRESULT ViewerDirectxClass::RecreateSurface() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return CreateSurface(m_viewer, m_frame, m_width, m_height, false, m_bitsPerPixel, m_redShift);
}

// Moves the current objects to m_retired and then releases every retired one on the calling
// thread.
void ViewerDirectxClass::ReleaseDevice() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  TakeOutOfUse();
  for (IUnknown* p : m_retired) p->Release();
  m_retired.clear();
}

void ViewerDirectxClass::Retire() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  TakeOutOfUse();
  // Nothing retired means no message is posted.
  if (!m_retired.empty()) AskWindowThread();
}

void ViewerDirectxClass::TakeOutOfUse() {
  // A lost device's surface is not unlocked. Objects are queued surface, device, Direct3D object,
  // and are later released in that order; pending reset and recreate requests are dropped along
  // with the device.
  if (m_surface && m_state.surfaceLocked && !m_state.deviceLost) m_surface->UnlockRect();
  // Whatever was locked is gone with the surface: the next update makes a new one first.
  m_state.surfaceLocked = true;
  m_state.bits = nullptr;
  m_wantReset = m_wantRecreate = false;
  for (IUnknown* p : {static_cast<IUnknown*>(m_surface), static_cast<IUnknown*>(m_device), static_cast<IUnknown*>(m_d3d)})
    if (p) m_retired.push_back(p);
  m_surface = nullptr;
  m_device = nullptr;
  m_d3d = nullptr;
  m_layout = directx::SurfaceLayout();
}

bool ViewerDirectxClass::OnWindowThread() const {
  // With no viewer window this is false and AskWindowThread posts nothing, so requests stay only
  // as flags.
  return m_viewer && GetWindowThreadProcessId(m_viewer, nullptr) == GetCurrentThreadId();
}

void ViewerDirectxClass::AskWindowThread() {
  if (m_askedWindowThread || !m_viewer) return;
  // Only one message is outstanding at a time; the flag is set only when the post succeeded, so a
  // failed post is retried on the next request. Service clears it.
  m_askedWindowThread = PostMessageA(m_viewer, WM_VIEWER_DIRECTX, 0, 0) != FALSE;
}

bool ViewerDirectxClass::Service() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Cleared first, so a request made after this point posts a new message.
  m_askedWindowThread = false;
  for (IUnknown* p : m_retired) p->Release();
  m_retired.clear();
  if (m_wantReset) {
    m_wantReset = false;
    // Resets only when the device says it can be reset; a device still lost waits for a later
    // request.
    if (m_device && m_device->TestCooperativeLevel() == D3DERR_DEVICENOTRESET && ResetDevice())
      kebLog.Print(2, "Direct3D: the device was reset\n");
  }
  const bool recreate = m_wantRecreate;
  m_wantRecreate = false;
  return recreate;
}

void* ViewerDirectxClass::LockSurface() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!HaveDeviceAndSurface()) return nullptr;
  return directx::LockSurface(*this, m_state);
}

void* ViewerDirectxClass::LockForUpdate(void* previous) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Only m_create is checked here; a missing device is left to directx::LockForUpdate and the
  // overrides it calls.
  if (!m_create) return nullptr;
  return directx::LockForUpdate(*this, m_state, previous);
}

void* ViewerDirectxClass::CurrentBits() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!HaveDeviceAndSurface()) return nullptr;
  // Reuses a lock still held; after Present has unlocked, it locks again without waiting for
  // painting.
  if (m_state.surfaceLocked && m_state.bits) return m_state.bits;
  return directx::LockSurface(*this, m_state);
}

bool ViewerDirectxClass::TakeRecreated() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Read and cleared together, so each recreation is reported once.
  const bool recreated = m_state.recreated;
  m_state.recreated = false;
  return recreated;
}

void ViewerDirectxClass::Present() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // UpdateSurface cannot read a locked surface, so the lock is dropped; the decoders lock again
  // through CurrentBits or LockForUpdate.
  if (m_surface && m_state.surfaceLocked) {
    m_surface->UnlockRect();
    m_state.surfaceLocked = false;
    m_state.bits = nullptr;
  }
  if (!m_device || !m_surface) {
    RECT r;
    if (m_viewer && GetClientRect(m_viewer, &r)) {
      HDC dc = GetDC(m_viewer);
      // Paints the client area black so no stale picture stays on the window.
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      ReleaseDC(m_viewer, dc);
    }
    return;
  }
  IDirect3DSurface9* back = nullptr;
  bool ok = SUCCEEDED(m_device->BeginScene());
  if (ok) {
    ok = SUCCEEDED(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) && back &&
         SUCCEEDED(m_device->UpdateSurface(m_surface, nullptr, back, nullptr));
    ReleaseCom(back);
    // EndScene follows every successful BeginScene, even after a failed copy, so scenes stay
    // paired; ok keeps the earlier failure.
    ok = SUCCEEDED(m_device->EndScene()) && ok;
  }
  const HRESULT presented = ok ? m_device->Present(nullptr, nullptr, nullptr, nullptr) : E_FAIL;
  if (SUCCEEDED(presented))
    ValidateRect(m_viewer, nullptr);
  else
    kebLog.Print(2, "Direct3D: the surface could not be presented (0x%08lx)\n", static_cast<unsigned long>(presented));
}

unsigned ViewerDirectxClass::Generation() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_generation;
}

void ViewerDirectxClass::Unload() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  ReleaseDevice();
  // m_lookedForD3d9 stays true with m_create null, so Loaded never looks again and returns false.
  m_lookedForD3d9 = true;
  m_create = nullptr;
  if (m_d3d9) FreeLibrary(m_d3d9);
  m_d3d9 = nullptr;
}

bool ViewerDirectxClass::HiddenParts(std::vector<directx::Area>& hidden, RECT& client) {
  hidden.clear();
  if (!m_viewer || !IsWindowVisible(m_viewer) || IsIconic(m_viewer) || !GetClientRect(m_viewer, &client) ||
      IsRectEmpty(&client))
    return false;
  HWND top = GetAncestor(m_viewer, GA_ROOT);
  if (top && IsIconic(top)) return false;
  POINT origin = {0, 0};
  ClientToScreen(m_viewer, &origin);
  // Example: client 800x600 with origin at screen (100,100); a window at (500,400)-(1000,900)
  // becomes (400,300)-(900,800), clipped to (400,300)-(800,600).
  auto hide = [&](RECT r) {  // screen coordinates
    OffsetRect(&r, -origin.x, -origin.y);
    RECT part;
    if (IntersectRect(&part, &r, &client)) hidden.push_back({part.left, part.top, part.right, part.bottom});
  };
  // A window not wholly on the screen cannot be read at all (XGetImage refuses it).
  const RECT screen = {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                       GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN),
                       GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  RECT shown = client, on;
  OffsetRect(&shown, origin.x, origin.y);
  // The client rectangle in screen coordinates must equal its intersection with the virtual
  // screen, that is, lie wholly on it.
  if (!IntersectRect(&on, &shown, &screen) || !EqualRect(&on, &shown)) return false;
  // Every shown top-level window above it in the z-order, of any program.
  for (HWND w = top ? GetWindow(top, GW_HWNDPREV) : nullptr; w; w = GetWindow(w, GW_HWNDPREV)) {
    RECT r;
    if (IsWindowVisible(w) && !IsIconic(w) && GetWindowRect(w, &r)) hide(r);
  }
  return true;
}

bool ViewerDirectxClass::DeviceWindowCovered() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  std::vector<directx::Area> hidden;
  RECT client;
  if (!HiddenParts(hidden, client)) return true;
  // Overlapping parts count twice: the sum errs towards "covered".
  long long under = 0;
  // Example: an 800x600 client has 480000 pixels; two 400x300 hidden parts sum to 240000, and
  // 240000 * 2 is not above 480000, so it is not covered. A little more hidden area would make it
  // covered. The 64-bit sums avoid overflow.
  for (const directx::Area& a : hidden) under += static_cast<long long>(a.right - a.left) * (a.bottom - a.top);
  return under * 2 > static_cast<long long>(client.right) * client.bottom;
}

void ViewerDirectxClass::WaitForPresentation() {
  // The presentation is carried out by Direct3D's own thread and reaches the screen
  // later: what was presented has gone to the window once an event issued after it is
  // signalled (at most a second). The query holds its device; the wait holds no lock.
  IDirect3DQuery9* done = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A child device window is never read back (CheckPresentation): nothing to wait for.
    if (!m_device || !m_viewer || (GetWindowLongPtrA(m_viewer, GWL_STYLE) & WS_CHILD) ||
        FAILED(m_device->CreateQuery(D3DQUERYTYPE_EVENT, &done)) || !done)
      return;
    // Marks the point after the presentation; GetData with FLUSH returns S_FALSE until the device
    // has passed it.
    done->Issue(D3DISSUE_END);
  }
  const DWORD start = GetTickCount();
  while (done->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE && GetTickCount() - start < 1000) ::Sleep(1);
  ReleaseCom(done);
}

directx::PresentationCheck ViewerDirectxClass::CheckPresentation() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  directx::PresentationCheck none;
  if (!m_surface || !m_viewer) return none;
  if (GetWindowLongPtrA(m_viewer, GWL_STYLE) & WS_CHILD) {
    directx::PresentationCheck child;
    child.verdict = directx::Verdict::Differs;
    child.unreadable = true;
    return child;
  }
  std::vector<directx::Area> hidden;
  RECT client;
  // HiddenParts is called again to fill hidden and client for the comparison; the recursive mutex
  // allows DeviceWindowCovered to take the lock once more.
  if (DeviceWindowCovered() || !HiddenParts(hidden, client)) {
    directx::PresentationCheck covered;
    covered.covered = true;
    return covered;
  }
  const int w = client.right, h = client.bottom;

  // What the window shows: its client area copied into a top-down 32-bit DIB.
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A negative height makes the DIB top-down, so row 0 is the top row, and each 32-bit row is
  // exactly w * 4 bytes.
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* shownBits = nullptr;
  HDC windowDC = GetDC(m_viewer);
  HDC memDC = windowDC ? CreateCompatibleDC(windowDC) : nullptr;
  HBITMAP dib = memDC ? CreateDIBSection(memDC, &bi, DIB_RGB_COLORS, &shownBits, nullptr, 0) : nullptr;
  bool copied = false;
  if (dib && shownBits) {
    HGDIOBJ old = SelectObject(memDC, dib);
    copied = BitBlt(memDC, 0, 0, w, h, windowDC, 0, 0, SRCCOPY) != FALSE;
    // Makes sure the BitBlt has finished writing shownBits before they are read.
    GdiFlush();
    SelectObject(memDC, old);
  }
  directx::PresentationCheck result = none;
  if (!copied) {
    result.verdict = directx::Verdict::Differs;
    result.unreadable = true;
  } else {
    // The surface as presented: the decoders' lock when it is held, else a lock to read.
    const bool wasLocked = m_state.surfaceLocked && m_state.bits;
    D3DLOCKED_RECT locked = {};
    const void* bits = wasLocked ? m_state.bits : nullptr;
    int pitch = m_state.pitch;
    if (!wasLocked && SUCCEEDED(m_surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)) && locked.pBits) {
      bits = locked.pBits;
      pitch = locked.Pitch;
    }
    if (bits && pitch > 0) {
      const directx::SurfaceImage surface{static_cast<const std::uint8_t*>(bits), m_width, m_height,
                                          static_cast<std::size_t>(pitch), m_layout};
      const directx::ShownImage shown{static_cast<const std::uint8_t*>(shownBits), w, h,
                                      static_cast<std::size_t>(w) * 4};
      result = directx::ComparePresentation(surface, shown, hidden.data(), static_cast<int>(hidden.size()));
    }
    if (!wasLocked && locked.pBits) m_surface->UnlockRect();
  }
  // The DIB was deselected above, so DeleteObject can free it; objects are freed in reverse order
  // of creation.
  if (dib) DeleteObject(dib);
  if (memDC) DeleteDC(memDC);
  if (windowDC) ReleaseDC(m_viewer, windowDC);
  return result;
}

directx::SurfaceLayout ViewerDirectxClass::Layout() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_layout;
}

int ViewerDirectxClass::Pitch() const {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_state.pitch;
}

// The device and surface may be released (or made anew) by the window thread while the
// Direct3D lock is let go of in Sleep: what follows a sleep finds them gone and fails.
directx::DirectxDevice::Cooperation ViewerDirectxClass::TestCooperativeLevel() {
  // No device is reported as DriverError, a state a reset cannot mend; every code not listed, S_OK
  // included, counts as Ok.
  if (!m_device) return Cooperation::DriverError;
  switch (m_device->TestCooperativeLevel()) {
    case D3DERR_DEVICELOST: return Cooperation::Lost;
    case D3DERR_DRIVERINTERNALERROR: return Cooperation::DriverError;
    case D3DERR_DEVICENOTRESET: return Cooperation::NotReset;
    default: return Cooperation::Ok;
  }
}

bool ViewerDirectxClass::ResetDevice() {
  // Off the window thread the reset is only requested, and false is returned meanwhile.
  if (!OnWindowThread()) {
    m_wantReset = true;
    AskWindowThread();
    return false;
  }
  if (!m_device || FAILED(m_device->Reset(&m_params))) return false;
  // A reset device counts as a new one: pictures checked before it no longer count.
  m_generation++;
  return true;
}

void* ViewerDirectxClass::LockWholeSurface(int* pitch) {
  if (!m_surface) return nullptr;
  D3DLOCKED_RECT locked = {};
  // Not D3DLOCK_DISCARD: the decoders update the surface piece by piece, and what they
  // did not touch must stay.
  if (FAILED(m_surface->LockRect(&locked, nullptr, 0)) || !locked.pBits) return nullptr;
  *pitch = locked.Pitch;
  return locked.pBits;
}

void ViewerDirectxClass::Sleep(int ms) {
  // Held once by the callers (LockForUpdate, LockSurface, CurrentBits): let go of for the
  // wait, so that a presentation, or the window thread's work on the device, goes on.
  m_lock.unlock();
  ::Sleep(static_cast<DWORD>(ms));
  m_lock.lock();
}

bool ViewerDirectxClass::Recreate() {
  // Off the window thread the work is only requested, and false is returned meanwhile.
  if (!OnWindowThread()) {
    m_wantRecreate = true;
    AskWindowThread();
    return false;
  }
  // Releases here on the window thread, then makes device and surface again with the stored
  // values; true only on S_OK.
  ReleaseDevice();
  return RecreateSurface() == S_OK;
}
