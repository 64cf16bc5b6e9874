// Everything the decoders keep per connection: the framebuffer they draw into (through
// the connection's FramebufferHost), the soft cursor, the work buffers, and the
// persistent decompression state of the compressed encodings. Used by the connection
// thread only, except the soft cursor (see SoftCursor.h) and the quality level (below).
#pragma once

#include <atomic>

#include "decoders/Framebuffer.h"
#include "decoders/GrowBuffer.h"
#include "decoders/Jpeg.h"
#include "decoders/SoftCursor.h"
#include "decoders/StreamDecompressor.h"
#include "decoders/Tight.h"
#include "decoders/Zrle.h"

class DecoderState {
public:
  explicit DecoderState(FramebufferHost& host);
  DecoderState(const DecoderState&) = delete;
  DecoderState& operator=(const DecoderState&) = delete;

  // A new session on a new socket (reconnect): restarts every persistent decompression
  // stream, so that the server's new compressors meet fresh decompressors.
  void Reset();

  // The bitmap's geometry and format as they are now (takes and releases the lock).
  // Decoders read a rectangle's data in this format and then re-check the bitmap under
  // the lock before drawing. Throws rdr::Exception when the format cannot be decoded.
  Framebuffer Snapshot();

  // The largest decompression output a decoder that draws a whole rectangle at once
  // (Zlib, Opalo, Opalo2; the zipped rectangle lists add their entries) may ask for: the bitmap's size, so that every rectangle of an
  // accepted desktop can be drawn, and never less than the usual 100 MiB cap. A larger
  // rectangle could not be drawn anyway and ends the connection as before.
  static std::uint64_t WholeRectangleLimit(const Framebuffer& fb) {
    const std::uint64_t bitmap = static_cast<std::uint64_t>(fb.stride) * static_cast<std::uint64_t>(fb.height);
    return bitmap + kWholeRectangleSlack > GrowBuffer::kMaxRequest ? bitmap + kWholeRectangleSlack
                                                                     : GrowBuffer::kMaxRequest;
  }
  static constexpr std::uint64_t kWholeRectangleSlack = 512;  // Opalo's room beyond the rectangle

  FramebufferHost& host;
  SoftCursor cursor;
  GrowBuffer receive;  // the receive buffer: rectangle data read ahead of drawing

  // Decompression output of the compressed encodings (see StreamDecompressor.h).
  GrowBuffer zlibBuffer;

  // The seven persistent decompression streams (see StreamDecompressor.h).
  StreamDecompressor tightStreams[4];
  StreamDecompressor zlibStream;
  StreamDecompressor zlibHexRawStream;
  StreamDecompressor zlibHexEncodedStream;

  // The JPEG decompressor of Tight and Opalo2, and Tight's filter work areas.
  dec::JpegDecoder jpeg;
  dec::TightWork tightWork;

  // ZlibHex/ZstdHex tile colours: they carry over from tile to tile and from rectangle to
  // rectangle, in the plain and the compressed tile forms alike.
  std::uint32_t zlibHexBg = 0, zlibHexFg = 0;

  // The ZRLE family: one in-stream per kind for the whole connection, and the tile work.
  ZrleState zrle;

  // The quality level the server was last told (SetEncodings), else -1: it picks the ZYWRLE
  // level of each rectangle. Written by whichever thread sends SetEncodings, so that a
  // change of "quality" during the session reaches the next rectangle.
  std::atomic<int> quality{-1};

  // The update reader's count of rectangles received since the connection thread started
  // (statistics; the first few tiles of the ZRLE family repaint the whole window).
  std::uint64_t rectanglesReceived = 0;
};
