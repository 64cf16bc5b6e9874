// The connection-status dialog's state per connection. The dialog runs on a thread of its
// own because the GUI thread is blocked in the handshake while it matters most.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ClientConnection;

// What the dialog's thread knows of its connection. The thread keeps it alive; the
// connection lets go of a dialog whose thread did not end in time by clearing it, so that
// the dialog (its timer, its buttons, its end) never reads a connection that has gone.
struct StatusLink {
  // Held while the dialog's thread uses the connection; re-entered by the messages a dialog
  // sends itself while it handles one.
  std::recursive_mutex lock;
  ClientConnection* connection = nullptr;  // null once let go of
};

struct StatusDialogState {
  HANDLE thread = nullptr;             // the dialog's thread (closed when replaced or ended)
  std::shared_ptr<StatusLink> link;    // shared with that thread
  std::atomic<bool> started{false};    // the dialog runs
  UINT_PTR timer = 0;                  // kStatusTimer while refreshing, else 0
  std::int32_t shownEncoding = -1;     // the encoding whose name is shown; -1 none
};

constexpr UINT_PTR kStatusTimer = 3333;
constexpr UINT kStatusTimerMs = 1000;
