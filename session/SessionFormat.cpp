/*
 * Works out what a session asks of the server at the start: the pixel format to request, the
 * ordered encoding list to announce, and the two wire messages that carry them. Select picks a
 * format from the colour mode and the server's own format. Build copies the options into the list,
 * notes whether ZYWRLE and XZYW are among the preferred entries and which quality level it
 * announces, and may rewrite the preferred list in the options themselves. ApplyQuickOption
 * rewrites the encoding options from a preset number, so it has to run before Build for the preset
 * to show in the list.
 */
#include "session/SessionFormat.h"

#include <algorithm>

#include "app/KEBOptions.h"
#include "decoders/RectHeader.h"

namespace sessionformat {

namespace {

// Builds a little-endian true-colour format. Each component is a maximum at a shift: maxima 7, 7,
// 3 at shifts 0, 3, 6 put red in bits 0-2, green in bits 3-5 and blue in bits 6-7 of an 8-bit
// pixel.
PixelFormat Make(int bpp, int depth, int rmax, int gmax, int bmax, int rsh, int gsh, int bsh, int grey) {
  PixelFormat pf;
  pf.bitsPerPixel = static_cast<std::uint8_t>(bpp);
  pf.depth = static_cast<std::uint8_t>(depth);
  pf.bigEndian = 0;
  pf.trueColour = 1;
  pf.redMax = static_cast<std::uint16_t>(rmax);
  pf.greenMax = static_cast<std::uint16_t>(gmax);
  pf.blueMax = static_cast<std::uint16_t>(bmax);
  pf.redShift = static_cast<std::uint8_t>(rsh);
  pf.greenShift = static_cast<std::uint8_t>(gsh);
  pf.blueShift = static_cast<std::uint8_t>(bsh);
  pf.greyscale = static_cast<std::uint8_t>(grey);
  return pf;
}

// Pseudo-encodings announced after the real ones.
constexpr std::int32_t kCompressLevel0 = static_cast<std::int32_t>(0xFFFFFF00);
// Compress level n goes out as kCompressLevel0 + n and quality level n as kQualityLevel0 + n, for
// n from 0 to 9.
constexpr std::int32_t kQualityLevel0 = static_cast<std::int32_t>(0xFFFFFFE0);
// Sent in every list, in this order, after the compress level, cursor and quality entries.
constexpr std::uint32_t kFixedTail[] = {0xFFFF000B, 0xFFFFFF20, 0xFFFFFF21, 0xFFFFFECC};
constexpr std::uint32_t kCacheEncoding = 0xFFFF0001;
// Also sent in every list, after the optional cache entry and before the plug-in and GII entries.
constexpr std::uint32_t kServerExtensions[] = {0xFFFF8000, 0xFFFF8001, 0xFFFF8004, 0xFFFF8002,
                                               0xFFFF8003, 0xFFFF8005, 0xC0A1E5CE};
constexpr std::uint32_t kPluginInterfaces = 0xC0A1E5CF;
constexpr std::uint32_t kGii = 0xFFFFFECF;

// A linear search, which suits lists of a few dozen entries.
bool Contains(const std::vector<std::int32_t>& v, std::int32_t e) { return std::find(v.begin(), v.end(), e) != v.end(); }

}  // namespace

// Modes 1 to 6 give fixed 8-bit formats. Mode 0 follows the server: a colour-map server gets 16
// bits, a true-colour server at 8, 16 or 32 bits per pixel gets its own format, and any other size
// gets 32 bits.
PixelFormat Select(int colourMode, const PixelFormat& server, const char** logLine) {
  // Static, so the pointer handed out through logLine stays valid after the call returns.
  static const char k8bit[] = "Requesting 8-bit truecolour\n";
  *logLine = nullptr;
  // A mode the options file or an older version left out of range means full colour.
  if (colourMode < 0 || colourMode > 6) colourMode = 0;
  switch (colourMode) {
    case 1: *logLine = k8bit; return Make(8, 8, 7, 7, 3, 0, 3, 6, 0);
    // Two bits per component in a depth of 6: red in bits 4-5, green in bits 2-3 and blue in bits
    // 0-1.
    case 2: *logLine = k8bit; return Make(8, 6, 3, 3, 3, 4, 2, 0, 0);
    // One bit per component, giving eight colours.
    case 3: *logLine = k8bit; return Make(8, 3, 1, 1, 1, 2, 1, 0, 0);
    // Modes 4 to 6 repeat the layouts of modes 1 to 3, with the greyscale byte set to 1.
    case 4: *logLine = k8bit; return Make(8, 8, 7, 7, 3, 0, 3, 6, 1);
    case 5: *logLine = k8bit; return Make(8, 6, 3, 3, 3, 4, 2, 0, 1);
    case 6: *logLine = k8bit; return Make(8, 3, 1, 1, 1, 2, 1, 0, 1);
    default: break;
  }
  if (!server.trueColour) {
    *logLine = "Requesting 16-bit truecolour\n";
    // Red takes the low six bits, green five bits at shift 6 and blue five bits at shift 11,
    // filling all 16 bits.
    return Make(16, 16, 63, 31, 31, 0, 6, 11, 0);
  }
  if (server.bitsPerPixel == 8 || server.bitsPerPixel == 16 || server.bitsPerPixel == 32) {
    // The server's own format, little-endian. It came from the network: a format the
    // decoders cannot work with is replaced by the 32-bit default.
    PixelFormat pf = PixelFormat::Sanitize(server);
    // Only the byte order is overridden, so the request is little-endian whatever the server uses.
    pf.bigEndian = 0;
    // No log line in this case, so *logLine stays nullptr.
    return pf;
  }
  *logLine = "Requesting 32-bit truecolour\n";
  // Reached for a true-colour server at 24 or any other unlisted size: eight bits each at shifts
  // 0, 8 and 16.
  return Make(32, 24, 255, 255, 255, 0, 8, 16, 0);
}

// The list is built in this order: the preferred encodings, possibly headed by a zstd variant,
// then every other enabled encoding from the highest index down, then the compress level, the
// cursor entries, the quality level, the fixed tail, the cache entry, the server extensions, the
// plug-in entry and GII.
EncodingList Build(KEBOptions& opts, const EncodingContext& ctx) {
  // Held for the whole build, because the preferred list in opts is rewritten in place and then
  // copied.
  std::lock_guard<std::mutex> choice(KEBOptions::EncodingChoiceLock());
  if (!ctx.securityType17) {
    for (int& e : opts.m_PreferredEncodings)
      if (e == rfbenc::kOpalo2) e = rfbenc::kZRLE;
  }
  std::vector<std::int32_t> list(opts.m_PreferredEncodings.begin(), opts.m_PreferredEncodings.end());
  // Only the head of the preferred list decides. With zstd enabled, {Tight, ZRLE} becomes
  // {TightZstd, Tight, ZRLE}; a head with no variant leaves the list as it is.
  if (opts.m_EnableZstd && !list.empty()) {
    std::int32_t zstd = 0;
    switch (list.front()) {
      case rfbenc::kZlib: zstd = rfbenc::kZSTD; break;
      case rfbenc::kTight: zstd = rfbenc::kTightZstd; break;
      case rfbenc::kZlibHex: zstd = rfbenc::kZstdHex; break;
      case rfbenc::kZYWRLE: zstd = rfbenc::kZSTDYWRLE; break;
      default: break;
    }
    if (zstd) list.insert(list.begin(), zstd);
  }
  EncodingList out;
  // Tested before the enabled encodings are appended, so both flags reflect only the preferred
  // list and its zstd head, never m_use_encoding.
  out.has17 = Contains(list, rfbenc::kZYWRLE);
  out.has19 = Contains(list, rfbenc::kXZYW);
  // Indices of m_use_encoding are used as encoding numbers. With 0, 1 and 5 enabled and {5}
  // preferred, this appends 1 and then 0.
  for (int i = KEBOptions::kEncodingCount - 1; i >= 0; i--)
    if (opts.m_use_encoding[i] && !Contains(list, i)) list.push_back(i);

  // The scan also covers the encodings appended just above, so an enabled compressible encoding
  // counts even when it is not preferred.
  bool compressible = false;
  for (std::int32_t e : list)
    if (e == rfbenc::kZlib || e == rfbenc::kTight || e == rfbenc::kZlibHex || e == rfbenc::kXZ || e == rfbenc::kXZYW)
      compressible = true;
  // A level that was not given, or lies outside 0..9, is left out: level 6 sends kCompressLevel0 +
  // 6, while level 12 sends nothing.
  if (compressible && opts.m_compresslevelGiven && opts.m_compresslevel >= 0 && opts.m_compresslevel <= 9)
    list.push_back(kCompressLevel0 + opts.m_compresslevel);
  // The pointer position is asked for only together with the cursor shape, and not when the remote
  // cursor is off.
  if (opts.m_cursorshape) {
    list.push_back(rfbenc::kRichCursor);
    if (!opts.m_noremotecursor) list.push_back(rfbenc::kPointerPos);
  }
  if (opts.m_qualityGiven && opts.m_quality >= 0 && opts.m_quality <= 9) {
    // out.quality stays -1 unless a level is announced, so it always matches the list.
    out.quality = opts.m_quality;
    list.push_back(kQualityLevel0 + opts.m_quality);
  }
  for (std::uint32_t e : kFixedTail) list.push_back(static_cast<std::int32_t>(e));
  if (opts.m_EnableCache) list.push_back(static_cast<std::int32_t>(kCacheEncoding));
  for (std::uint32_t e : kServerExtensions) list.push_back(static_cast<std::int32_t>(e));
  if (ctx.pluginInterfaces) list.push_back(static_cast<std::int32_t>(kPluginInterfaces));
  if (opts.m_GiiEnable) list.push_back(static_cast<std::int32_t>(kGii));
  out.encodings = std::move(list);
  return out;
}

// Each entry is sent as its 32-bit two's-complement pattern, high byte first, so negative
// pseudo-encodings keep their value. Three entries give 16 bytes, starting 2, 0, 0, 3.
std::vector<std::uint8_t> SetEncodingsMessage(const std::vector<std::int32_t>& encodings) {
  // The count travels in 16 bits; the list built above has at most about 60 entries.
  std::size_t n = std::min<std::size_t>(encodings.size(), 0xFFFF);
  std::vector<std::uint8_t> m(4 + 4 * n);
  m[0] = 2;
  m[1] = 0;
  m[2] = static_cast<std::uint8_t>(n >> 8);
  m[3] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; i++) {
    std::uint32_t e = static_cast<std::uint32_t>(encodings[i]);
    m[4 + 4 * i] = static_cast<std::uint8_t>(e >> 24);
    m[5 + 4 * i] = static_cast<std::uint8_t>(e >> 16);
    m[6 + 4 * i] = static_cast<std::uint8_t>(e >> 8);
    m[7 + 4 * i] = static_cast<std::uint8_t>(e);
  }
  return m;
}

void SetPixelFormatMessage(const PixelFormat& pf, std::uint8_t out[20]) {
  out[0] = 0;
  out[1] = out[2] = out[3] = 0;
  // ToWire writes the 16-byte record at out + 4, after the type byte and the padding.
  pf.ToWire(out + 4);
}

namespace {

// Marks a preset field that leaves its option as it is.
constexpr int kUnchanged = -1;

// The presets of the "Quick enc" page. Preset 8 is the page's own "Custom" choice (and
// what switching "autoDetect" off on the Encoders page makes of the choice): the encodings
// stay as the user set them, only the automatic choice is off.
struct QuickPreset {
  int quick;
  int preferred;   // the one preferred encoding, or kUnchanged
  int colourMode;  // "8bit", or kUnchanged
  int autoDetect;  // 0 or 1
  int cache;       // "EnableCache" 0 or 1, or kUnchanged
  bool qualityOff;
  bool opaloSettings;  // CopyRect off; the server draws the cursor into the picture
};

// QuickOption 6 has no row, so like any other unlisted number it changes nothing. Presets 1 and 2
// differ only in autoDetect. Presets 3 to 5 step through colour modes 1, 2 and 3 of Select, and 5
// also drops the quality level.
constexpr QuickPreset kQuickPresets[] = {
    {1, rfbenc::kHextile, 0, 1, 0, false, false},
    {2, rfbenc::kHextile, 0, 0, 0, false, false},
    {3, rfbenc::kZRLE, 1, 0, 0, false, false},
    {4, rfbenc::kZRLE, 2, 0, 1, false, false},
    {5, rfbenc::kZRLE, 3, 0, 1, true, false},
    {7, rfbenc::kOpalo, 0, 0, 0, false, true},
    {8, kUnchanged, kUnchanged, 0, kUnchanged, false, false},
};

}  // namespace

// Applies the first row whose number matches. autoDetect is written by every row, including 8, and
// the preferred list shrinks to the single preset entry, discarding what the user had.
void ApplyQuickOption(KEBOptions& o) {
  for (const QuickPreset& p : kQuickPresets) {
    if (p.quick != o.m_QuickOption) continue;
    if (p.preferred != kUnchanged) o.m_PreferredEncodings.assign(1, p.preferred);
    if (p.colourMode != kUnchanged) o.m_Use8Bit = p.colourMode;
    o.m_autoDetect = p.autoDetect != 0;
    if (p.cache != kUnchanged) o.m_EnableCache = p.cache != 0;
    if (p.qualityOff) o.m_qualityGiven = false;
    if (p.opaloSettings) {
      // Preset 7 prefers Opalo alone. With CopyRect disabled and cursor shapes off, Build then
      // announces neither CopyRect nor the cursor entries.
      o.m_use_encoding[rfbenc::kCopyRect] = false;
      o.m_cursorshape = false;
      o.m_noremotecursor = true;
    }
    return;
  }
}

}  // namespace sessionformat
