// Direct3D 9 presentation of the framebuffer (Win32): a system-memory surface that the
// decoders write into, copied to the back buffer and presented stretched to the viewer
// window. d3d9 is loaded at run time; without it, or without a device, every operation
// fails and the viewer keeps its GDI bitmap. The locking rules live in DirectxSurface.
// Devices are made, reset and released on the device window's thread only: a device call
// may send that window a message, and the connection thread that finds a device lost
// holds the framebuffer lock, which the window thread's painting waits for.
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "display/DirectxSurface.h"

// Raised by the viewer window around its painting; LockForUpdate waits for it to fall.
extern std::atomic<bool> g_viewerPainting;

class ViewerDirectxClass : private directx::DirectxDevice {
public:
  ViewerDirectxClass();
  virtual ~ViewerDirectxClass();
  ViewerDirectxClass(const ViewerDirectxClass&) = delete;
  ViewerDirectxClass& operator=(const ViewerDirectxClass&) = delete;

  // Device and surface of width x height for the viewer window, in the format a session of
  // bitsPerPixel with that red shift can live in. 0 (S_OK) or E_FAIL. On the device window's
  // thread, outside the framebuffer lock.
  HRESULT CreateSurface(HWND viewer, HWND frame, int width, int height, bool fullScreen, int bitsPerPixel,
                        int redShift);
  // CreateSurface with the values of the last creation, windowed.
  HRESULT RecreateSurface();
  // Unlocks (unless the device is lost) and releases surface, device and Direct3D object,
  // and those retired before. On the device window's thread, outside the framebuffer lock.
  void ReleaseDevice();
  // The surface is no longer the framebuffer: unlocked (unless the device is lost) and
  // handed, with its device, to the device window's thread to be released there. Any
  // thread, under any lock.
  void Retire();
  // On the device window's thread, when it gets WM_VIEWER_DIRECTX and outside the
  // framebuffer lock: releases what was retired, and resets a device that another thread
  // found wanting it. True when another thread found device or surface gone or lost for
  // good: the owner of the framebuffer makes a new one (it is not made here, since the
  // decoders may be writing into the old surface under the framebuffer lock).
  bool Service();
  // One attempt to lock the whole surface; its bits or null.
  void* LockSurface();
  // Before an update is decoded: the bits to write into, or null (see directx::LockForUpdate).
  // On another thread than the device window's, a device to make again or to reset is
  // asked of that thread (WM_VIEWER_DIRECTX), and null is returned meanwhile.
  void* LockForUpdate(void* previous);
  // The bits of the locked surface, locked once more when a presentation unlocked it;
  // null when there is no surface or it will not lock now. Never waits for painting.
  void* CurrentBits();
  // Device and surface were made anew since the last call (their contents are gone).
  bool TakeRecreated();
  // Unlocks the surface and presents it; without a device the viewer window is painted black.
  void Present();
  // Reads back what the device window shows and compares it with the surface. A window
  // whose picture cannot be read shows nothing that can be vouched for: Differs. A child
  // device window is never read (its picture may never reach the screen, and reading it
  // back right after a presentation can hang inside the platform): unreadable, Differs.
  // Where other windows lie over it, it is not judged; a device window that can hardly be
  // seen (or not wholly on the screen) is not read at all: covered, Inconclusive.
  directx::PresentationCheck CheckPresentation();
  // Waits (at most a second, holding no lock) until what was presented so far has gone
  // to the device window: called before CheckPresentation, outside the framebuffer lock.
  // Device window's thread.
  void WaitForPresentation();
  // Whether the device window's picture can hardly be seen: hidden, minimised, not wholly
  // on the screen, or more than half of it under other windows.
  bool DeviceWindowCovered();
  // Counts the devices made (CreateSurface) and reset: a picture checked on one device
  // says nothing about the next.
  unsigned Generation() const;
  // Releases device and surface and frees d3d9 for good: Loaded() is false from then on.
  void Unload();

  // d3d9 and its entry were found. Looked for at the first call: a viewer that never
  // presents through Direct3D does not carry d3d9 and its OpenGL libraries.
  bool Loaded();
  // The layout of the surface made last (bitsPerPixel 0 when none).
  directx::SurfaceLayout Layout() const;
  // Bytes per row of the last lock.
  int Pitch() const;

private:
  using CreateFn = IDirect3D9*(WINAPI*)(UINT);

  // directx::DirectxDevice
  Cooperation TestCooperativeLevel() override;
  bool ResetDevice() override;
  void* LockWholeSurface(int* pitch) override;
  bool HaveDeviceAndSurface() override { return m_device && m_surface; }
  bool Recreate() override;
  bool Painting() override { return g_viewerPainting.load(); }
  // Waits (for the painting to end, for a lost device) without the Direct3D lock: the
  // window thread presents under the framebuffer lock and takes this one for it.
  void Sleep(int ms) override;

  void ReleaseAll();
  // Unlocks the surface and moves surface, device and Direct3D object to the retired ones.
  void TakeOutOfUse();
  // Device work is the device window's: another thread asks for it by a message.
  bool OnWindowThread() const;
  void AskWindowThread();
  // The parts of the device window's client area (client coordinates) that other windows
  // lie over; false when it cannot be read at all (hidden, minimised, not wholly on the
  // screen).
  bool HiddenParts(std::vector<directx::Area>& hidden, RECT& client);
  bool MakeDevice(HWND viewer);

  mutable std::recursive_mutex m_lock;
  bool m_lookedForD3d9 = false;
  unsigned m_generation = 0;
  HMODULE m_d3d9 = nullptr;
  CreateFn m_create = nullptr;
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
  IDirect3DSurface9* m_surface = nullptr;
  D3DPRESENT_PARAMETERS m_params = {};
  HWND m_viewer = nullptr, m_frame = nullptr;
  int m_width = 0, m_height = 0, m_bitsPerPixel = 0, m_redShift = 0;
  bool m_fullScreen = false;
  D3DFORMAT m_format = D3DFMT_UNKNOWN;
  directx::SurfaceLayout m_layout;
  directx::SurfaceState m_state;
  std::vector<IUnknown*> m_retired;  // to be released on the device window's thread
  bool m_wantReset = false, m_wantRecreate = false, m_askedWindowThread = false;
};
