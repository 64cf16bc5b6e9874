/*
 * Allocates a fresh buffer of n plus slack bytes, dropping the old contents, and throws
 * ErrorException with the configured or default text when n exceeds the limit or allocation fails.
 */
#include "decoders/GrowBuffer.h"

#include <cstdint>
#include <new>

#include "app/Exception.h"
#include "app/Log.h"
#include "app/UiText.h"
#include "resources/StringIds.h"

std::uint8_t* GrowBuffer::Grow(std::uint64_t n, std::uint64_t limit) {
  const char* failure = failureText_ ? failureText_ : UiText(IDS_NO_MEMORY_NETBUF);
  // The second test keeps n + kSlack from wrapping around size_t.
  if (n > limit || n > SIZE_MAX - kSlack) throw ErrorException(failure);
  std::size_t newSize = static_cast<std::size_t>(n) + kSlack;
  std::uint8_t* p = new (std::nothrow) std::uint8_t[newSize];
  if (!p) throw ErrorException(failure);
  // The old buffer is freed only once the new one exists, so a failed growth leaves it intact.
  data_.reset(p);
  size_ = newSize;
  if (logFormat_) kebLog.Print(4, logFormat_, static_cast<int>(size_));
  return p;
}
