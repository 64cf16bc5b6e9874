/*
 * Maps each option page's controls to fields of KEBOptions and back, with no window code of its
 * own: all control access goes through the PageControls interface. A table of check boxes binds
 * each one to a bool member by pointer-to-member, so Fill and Read handle every flag with one loop
 * and then deal with each page's radios, numbers and text by hand. Fill writes controls from the
 * options and then sets which controls are enabled, Read writes the options back and keeps values
 * in range, and ReadPages reads all pages into one state. OnCommand reacts to clicks by enabling
 * controls and ticking choices that go together.
 */
#include "dialogs/OptionPages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/KEBOptions.h"
#include "resources/resource.h"

namespace optionpages {

// The combo box lists these as text, but Read accepts any positive whole number typed there, so a
// value such as 60 is kept too.
const int kScalePercents[13] = {25, 50, 75, 80, 85, 90, 95, 100, 125, 150, 200, 300, 400};
const char* const kImageFormats[4] = {".jpeg", ".png", ".gif", ".bmp"};
// Each value is an encoding number: its radio id is IDC_ENCODING_BASE plus the number, and the
// same number indexes m_use_encoding and goes into m_PreferredEncodings. This order is the order
// in which Read pushes the checked encodings.
const int kEncodingRadios[18] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 25, 26, 27, 28, 29};

namespace {

// The index in this array is the m_Use8Bit value, so Fill checks the radio at index m_Use8Bit and
// Read stores the index of the checked radio; reordering it changes the meaning of stored options.
const int kColourRadios[7] = {IDC_COLOUR_FULL, IDC_COLOUR_256,   IDC_COLOUR_64,   IDC_COLOUR_8,
                              IDC_COLOUR_8GREY, IDC_COLOUR_4GREY, IDC_COLOUR_2GREY};

// One row ties a check box on one page to a bool member of KEBOptions, so Fill and Read move every
// plain flag with the same loop.
struct Check {
  Page page;
  int id;
  bool KEBOptions::*field;
  bool inverted;  // checked means the option is off
};

// Check boxes that show one flag each.
const Check kChecks[] = {
    {kEncoders, IDC_AUTODETECT, &KEBOptions::m_autoDetect, false},
    {kEncoders, IDC_PREEMPTIVEUPDATES, &KEBOptions::m_PreemptiveUpdates, false},
    {kEncoders, IDC_ENABLECACHE, &KEBOptions::m_EnableCache, false},
    {kEncoders, IDC_ENABLEZSTD, &KEBOptions::m_EnableZstd, false},
    {kEncoders, IDC_COMPRESSLEVEL_USE, &KEBOptions::m_compresslevelGiven, false},
    {kEncoders, IDC_QUALITY_USE, &KEBOptions::m_qualityGiven, false},
    {kInput, IDC_VIEWONLY, &KEBOptions::m_viewonly, false},
    {kInput, IDC_EMULATE3, &KEBOptions::m_emulate3, false},
    {kInput, IDC_JAPKEYBOARD, &KEBOptions::m_JapKeyboard, false},
    {kInput, IDC_GIIENABLE, &KEBOptions::m_GiiEnable, false},
    {kInput, IDC_SWAPMOUSE, &KEBOptions::m_swapmouse, false},
    {kInput, IDC_NOHOTKEYS, &KEBOptions::m_nohotkeys, false},
    {kDisplay, IDC_SHOWTOOLBAR, &KEBOptions::m_showtoolbar, false},
    {kDisplay, IDC_AUTOSCALING, &KEBOptions::m_AutoScaling, false},
    {kDisplay, IDC_AUTOSCALING_EVEN, &KEBOptions::m_AutoScalingEven, false},
    {kDisplay, IDC_FULLSCREEN, &KEBOptions::m_fullscreen, false},
    {kDisplay, IDC_SAVEPOS, &KEBOptions::m_SavePos, false},
    {kDisplay, IDC_SAVESIZE, &KEBOptions::m_SaveSize, false},
    {kDisplay, IDC_GNOME, &KEBOptions::m_GNOME, false},
    {kDisplay, IDC_DIRECTX, &KEBOptions::m_directx, false},
    {kDisplay, IDC_MONITOR_SPANNING, &KEBOptions::m_allowMonitorSpanning, false},
    {kDisplay, IDC_CHANGE_SERVER_RES, &KEBOptions::m_ChangeServerRes, false},
    {kDisplay, IDC_EXTEND_DISPLAY, &KEBOptions::m_extendDisplay, false},
    {kDisplay, IDC_SHOW_EXTEND, &KEBOptions::m_showExtend, false},
    {kDisplay, IDC_USE_VIRT, &KEBOptions::m_use_virt, false},
    {kDisplay, IDC_USE_ALL_MONITORS, &KEBOptions::m_useAllMonitors, false},
    {kMisc, IDC_EXITCHECK, &KEBOptions::m_ExitCheck, false},
    {kMisc, IDC_NOSTATUS, &KEBOptions::m_nostatus, false},
    {kMisc, IDC_HIDE_EOS_ERROR, &KEBOptions::m_HideEOStreamError, false},
    {kSecurity, IDC_USE_PLUGIN, &KEBOptions::m_UseDSMPlugin, false},
    {kSecurity, IDC_DISABLECLIPBOARD, &KEBOptions::m_disableclipboard, false},
    {kSecurity, IDC_SHARED, &KEBOptions::m_shared, false},
    {kSecurity, IDC_REQUIRE_ENCRYPTION, &KEBOptions::m_RequireEncryption, false},
    {kSecurity, IDC_DISALLOW_UNTRUSTED, &KEBOptions::m_AllowUntrustedServers, true},
    {kSecurity, IDC_AUTOACCEPT_INCOMING, &KEBOptions::m_AutoAcceptIncoming, false},
    {kSecurity, IDC_AUTOACCEPT_NODSM, &KEBOptions::m_AutoAcceptNoDSM, false},
    {kSecurity, IDC_RESTRICTED, &KEBOptions::m_restricted, false},
    {kSecurity, IDC_IPV6, &KEBOptions::m_ipv6, false},
    {kConf, IDC_ONLY_DEFAULT_CONFIG, &KEBOptions::m_UseOnlyDefaultConfigFile, false},
};

// Pairs a radio on the Quick page with the m_QuickOption value it selects. No radio has the value
// 6, so 6, 8 or any other value shows as Other.
struct QuickRadio {
  int id;
  int value;
};
const QuickRadio kQuickRadios[] = {{IDC_QUICK_1, 1}, {IDC_QUICK_2, 2}, {IDC_QUICK_3, 3},
                                   {IDC_QUICK_4, 4}, {IDC_QUICK_5, 5}, {IDC_QUICK_7, 7}};
// Stored by Read when Other is chosen away from a listed preset, and by OnCommand when automatic
// detection is switched off.
constexpr int kQuickOther = 8;

// Requires lo <= hi. For example, Clamp(12, 0, 9) gives 9 and Clamp(-3, 0, 9) gives 0.
int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The first preferred encoding, or 16 when the list is empty, which happens after Read finds no
// encoding radio checked.
int Preferred(const KEBOptions& o) { return o.m_PreferredEncodings.empty() ? 16 : o.m_PreferredEncodings[0]; }

// Copies the text into a field of cap bytes, up to its first line break (a field that
// goes into an ini file cannot add lines to it).
void CopyField(char* field, std::size_t cap, const std::string& text, std::size_t most) {
  // strcspn counts the bytes before the first CR or LF, so "abc\r\nx" gives n = 3. The two caps
  // then apply: a 300-byte folder with most = 255 keeps 255 bytes, and cap - 1 leaves room for the
  // terminator.
  std::size_t n = std::strcspn(text.c_str(), "\r\n");
  if (n > most) n = most;
  if (n > cap - 1) n = cap - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// autoDetect is passed in rather than read from o because OnCommand calls this with the box's new
// state before m_autoDetect is read back. An encoding radio is enabled only if that encoding is
// allowed in m_use_encoding and detection is off.
void EnableEncoders(const KEBOptions& o, bool autoDetect, PageControls& c) {
  for (int e : kEncodingRadios) c.Enable(IDC_ENCODING_BASE + e, o.m_use_encoding[e] && !autoDetect);
  for (int id : kColourRadios) c.Enable(id, !autoDetect);
  for (int id : {IDC_COMPRESSLEVEL_USE, IDC_COMPRESSLEVEL, IDC_QUALITY_USE, IDC_QUALITY, IDC_ENABLECACHE})
    c.Enable(id, !autoDetect);
}

// Reads the check boxes, not the options, so it has to run after Fill has set them and again after
// every click on the page. Example: with "change server resolution" ticked and "all monitors"
// ticked, the slider is disabled and the extend controls are enabled.
void EnableDisplay(PageControls& c) {
  const bool change = c.Checked(IDC_CHANGE_SERVER_RES);
  for (int id : {IDC_EXTEND_DISPLAY, IDC_USE_VIRT, IDC_NO_EXTEND, IDC_USE_ALL_MONITORS}) c.Enable(id, change);
  c.Enable(IDC_RESOLUTION_SLIDER, change && !c.Checked(IDC_USE_ALL_MONITORS));
  c.Enable(IDC_SHOW_EXTEND, change && c.Checked(IDC_EXTEND_DISPLAY));
  const bool showExtend = c.Checked(IDC_SHOW_EXTEND);
  c.Enable(IDC_MONITOR_SPANNING, !showExtend);
  c.Enable(IDC_DIRECTX, !showExtend);
}

}  // namespace

// The array is indexed by Page, so it has to follow the enum order. A value outside
// 0..kPageCount-1 gives 0.
int PageTemplate(Page page) {
  static const int templates[kPageCount] = {IDD_PAGE_ENCODERS, IDD_PAGE_INPUT, IDD_PAGE_DISPLAY,
                                            IDD_PAGE_MISC,     IDD_PAGE_SECURITY, IDD_PAGE_QUICK,
                                            IDD_PAGE_LISTEN,   IDD_PAGE_CONF};
  return page >= 0 && page < kPageCount ? templates[page] : 0;
}

// For an inverted row the box is ticked when the flag is false. For example,
// m_AllowUntrustedServers true leaves IDC_DISALLOW_UNTRUSTED unticked.
void Fill(Page page, const KEBOptions& o, PageControls& c) {
  for (const Check& k : kChecks)
    if (k.page == page) c.SetChecked(k.id, (o.*k.field) != k.inverted);

  switch (page) {
    case kEncoders: {
      const int preferred = Preferred(o);
      // Exactly one encoding radio is ticked, the first preferred one. If it has no radio, none is
      // ticked.
      for (int e : kEncodingRadios) c.SetChecked(IDC_ENCODING_BASE + e, e == preferred);
      // An m_Use8Bit outside 0..6 leaves every colour radio unticked.
      for (int mode = 0; mode < 7; ++mode) c.SetChecked(kColourRadios[mode], o.m_Use8Bit == mode);
      c.SetNumber(IDC_COMPRESSLEVEL, Clamp(o.m_compresslevel, 0, 9));
      c.SetNumber(IDC_QUALITY, Clamp(o.m_quality, 0, 9));
      c.SetChecked(IDC_COPYRECT, o.m_use_encoding[1]);
      EnableEncoders(o, o.m_autoDetect, c);
      break;
    }
    case kInput:
      // The three cursor radios show two flags: shape with remote cursor, shape with local cursor
      // only, or no shape whatever m_noremotecursor holds.
      c.SetChecked(IDC_CURSOR_SHAPE, o.m_cursorshape && !o.m_noremotecursor);
      c.SetChecked(IDC_CURSOR_LOCAL_ONLY, o.m_cursorshape && o.m_noremotecursor);
      c.SetChecked(IDC_CURSOR_REMOTE, !o.m_cursorshape);
      c.SetNumber(IDC_THROTTLEMOUSE, o.m_ThrottleMouse);
      break;
    case kDisplay: {
      char scale[16];
      // The ratio is shown as a percentage, so num 3 and den 4 show "75". A zero or negative
      // denominator shows "100" instead of dividing.
      std::snprintf(scale, sizeof scale, "%d", o.m_scale_den > 0 ? o.m_scale_num * 100 / o.m_scale_den : 100);
      c.SetText(IDC_SCALE_COMBO, scale);
      c.SetNumber(IDC_SERVERSCALE, o.m_ServerScale);
      // "No extend" is a radio shown ticked only when neither the virtual display nor the extended
      // display is on.
      c.SetChecked(IDC_NO_EXTEND, !o.m_use_virt && !o.m_extendDisplay);
      EnableDisplay(c);
      break;
    }
    case kMisc:
      c.SetText(IDC_SNAPSHOT_FOLDER, o.m_folder);
      c.SetText(IDC_SNAPSHOT_PREFIX, o.m_prefix);
      c.SetText(IDC_IMAGE_FORMAT, o.m_imageFormat);
      // m_shared is the value in the options, not the Security page's box, because Fill runs from
      // m_work.
      c.SetNumber(IDC_RECONNECT, o.m_shared ? o.m_Reconnect : 0);
      c.SetNumber(IDC_AUTORECONNECT, o.m_shared ? o.m_AutoReconnect : 0);
      c.SetNumber(IDC_FILETRANSFERTIMEOUT, o.m_FileTransferTimeout);
      break;
    case kSecurity:
      c.SetText(IDC_INFOMSG, o.m_InfoMsg);
      break;
    case kQuick: {
      bool listed = false;
      for (const QuickRadio& r : kQuickRadios) {
        c.SetChecked(r.id, o.m_QuickOption == r.value);
        // listed records whether any radio matched, so Other is ticked only for an unlisted value.
        listed = listed || o.m_QuickOption == r.value;
      }
      c.SetChecked(IDC_QUICK_OTHER, !listed);
      break;
    }
    case kListen:
      c.SetNumber(IDC_LISTEN_PORT, o.m_listenPort);
      break;
    case kConf:
    case kPageCount:
      break;
  }
}

void Read(Page page, KEBOptions& o, PageControls& c) {
  for (const Check& k : kChecks)
    if (k.page == page) o.*k.field = c.Checked(k.id) != k.inverted;

  // v is written only when Number succeeds, so an empty or non-numeric field leaves the option as
  // it was.
  int v;
  switch (page) {
    case kEncoders:
      // Every checked encoding radio is pushed in kEncodingRadios order. With none checked the
      // list stays empty and Fill later falls back to 16.
      o.m_PreferredEncodings.clear();
      for (int e : kEncodingRadios)
        if (c.Checked(IDC_ENCODING_BASE + e)) o.m_PreferredEncodings.push_back(e);
      for (int mode = 0; mode < 7; ++mode)
        if (c.Checked(kColourRadios[mode])) o.m_Use8Bit = mode;
      if (c.Number(IDC_COMPRESSLEVEL, &v)) o.m_compresslevel = Clamp(v, 0, 9);
      if (c.Number(IDC_QUALITY, &v)) o.m_quality = Clamp(v, 0, 9);
      o.m_use_encoding[1] = c.Checked(IDC_COPYRECT);
      break;
    case kInput:
      // If no cursor radio is ticked, both cursor flags keep their values. The remote choice
      // clears only m_cursorshape.
      if (c.Checked(IDC_CURSOR_SHAPE)) {
        o.m_cursorshape = true;
        o.m_noremotecursor = false;
      } else if (c.Checked(IDC_CURSOR_LOCAL_ONLY)) {
        o.m_cursorshape = true;
        o.m_noremotecursor = true;
      } else if (c.Checked(IDC_CURSOR_REMOTE)) {
        o.m_cursorshape = false;
      }
      if (c.Number(IDC_THROTTLEMOUSE, &v)) o.m_ThrottleMouse = v;
      break;
    case kDisplay: {
      int scale = 0;
      // "150" gives 150/100. Text that is not a positive number keeps the old ratio, but m_Scaling
      // is still recomputed from it.
      if (std::sscanf(c.Text(IDC_SCALE_COMBO).c_str(), "%d", &scale) == 1 && scale > 0) {
        o.m_scale_num = scale;
        o.m_scale_den = 100;
      }
      o.m_Scaling = o.m_scale_num != o.m_scale_den;
      if (c.Number(IDC_SERVERSCALE, &v)) o.m_ServerScale = v;
      // Runs after m_ServerScale is read so that it sees both scale values.
      o.FixScaling();
      break;
    }
    case kMisc: {
      CopyField(o.m_folder, sizeof o.m_folder, c.Text(IDC_SNAPSHOT_FOLDER), 255);
      CopyField(o.m_prefix, sizeof o.m_prefix, c.Text(IDC_SNAPSHOT_PREFIX), 55);
      const std::string format = c.Text(IDC_IMAGE_FORMAT);
      // The format changes only when the text exactly equals one of kImageFormats; any other text
      // keeps the old format.
      for (const char* f : kImageFormats)
        if (format == f) CopyField(o.m_imageFormat, sizeof o.m_imageFormat, format, 55);
      // m_shared has already been read from Security by ReadPages, so this tests the state the
      // person chose on that page.
      if (o.m_shared) {
        if (c.Number(IDC_RECONNECT, &v)) o.m_Reconnect = v < 0 ? 0 : v;
        if (c.Number(IDC_AUTORECONNECT, &v)) o.m_AutoReconnect = v < 0 ? 0 : v;
      } else {
        o.m_Reconnect = 0;
        o.m_AutoReconnect = 0;
      }
      // As from a file: a transfer time-out of 1..600 s, the keep-alive below it.
      if (c.Number(IDC_FILETRANSFERTIMEOUT, &v))
        o.m_FileTransferTimeout = Clamp(v, 1, KEBOptions::kMaxFileTransferTimeout);
      // Keeps the keep-alive below the time-out: a time-out of 30 with a keep-alive of 45 lowers
      // the keep-alive to 29.
      if (o.m_KeepAliveInterval > o.m_FileTransferTimeout - 1) o.m_KeepAliveInterval = o.m_FileTransferTimeout - 1;
      break;
    }
    case kSecurity:
      CopyField(o.m_InfoMsg, sizeof o.m_InfoMsg, c.Text(IDC_INFOMSG), 244);
      break;
    case kQuick: {
      bool chosen = false;
      for (const QuickRadio& r : kQuickRadios) {
        if (c.Checked(r.id)) {
          o.m_QuickOption = r.value;
          chosen = true;
        }
      }
      // With Other ticked, a listed value becomes 8, but an unlisted one such as 6 is kept, so a
      // preset loaded from a file survives.
      if (!chosen && c.Checked(IDC_QUICK_OTHER)) {
        bool listed = false;
        for (const QuickRadio& r : kQuickRadios) listed = listed || o.m_QuickOption == r.value;
        if (listed) o.m_QuickOption = kQuickOther;
      }
      break;
    }
    case kListen:
      // A port outside 1..65535 or a non-number leaves m_listenPort unchanged.
      if (c.Number(IDC_LISTEN_PORT, &v) && v >= 1 && v <= 65535) o.m_listenPort = v;
      break;
    case kConf:
    case kPageCount:
      break;
  }
}

// Example: modes 1920x1080/32, 1280x720/32 and 1920x1080/16, current 1600x900, nothing requested.
// The sizes are (1280,720), (1600,900), (1920,1080) and the position is 1. A request for 1280x720
// gives 0.
ResolutionChoices ChooseResolutions(const std::vector<DisplayMode>& modes, int currentWidth, int currentHeight,
                                    int requestedWidth, int requestedHeight) {
  ResolutionChoices r;
  for (const DisplayMode& m : modes)
    if (m.bitsPerPixel == 32 && m.width > 0 && m.height > 0) r.sizes.emplace_back(m.width, m.height);
  // The current size is always offered, so that the slider never stands on another one
  // unasked (a current mode of another depth would leave it on the smallest).
  if (currentWidth > 0 && currentHeight > 0) r.sizes.emplace_back(currentWidth, currentHeight);
  std::sort(r.sizes.begin(), r.sizes.end());
  // The vector is sorted first, so unique removes every duplicate, such as the current size that
  // also appears as a 32-bit mode.
  r.sizes.erase(std::unique(r.sizes.begin(), r.sizes.end()), r.sizes.end());
  // Returns the size count when the pair is absent, which the bounds tests below treat as not
  // found.
  const auto at = [&](int w, int h) {
    return std::find(r.sizes.begin(), r.sizes.end(), std::make_pair(w, h)) - r.sizes.begin();
  };
  const auto requested = at(requestedWidth, requestedHeight), current = at(currentWidth, currentHeight);
  const auto count = static_cast<std::ptrdiff_t>(r.sizes.size());
  // A requested size that is absent, or a width of 0, falls back to the current size. If neither
  // is found, the position stays 0.
  if (requestedWidth > 0 && requested < count)
    r.position = static_cast<int>(requested);
  else if (current < count)
    r.position = static_cast<int>(current);
  return r;
}

void ReadPages(KEBOptions& o, PageControls* const pages[kPageCount]) {
  static const Page kOrder[kPageCount] = {kSecurity, kEncoders, kInput, kDisplay, kMisc, kQuick, kListen, kConf};
  // A null entry is a page that was never created, and it is skipped.
  for (Page p : kOrder)
    if (pages[p]) Read(p, o, *pages[p]);
}

void OnCommand(Page page, int id, KEBOptions& o, PageControls& c) {
  // The automatic detection handler returns at once, so none of the encoding and colour rules
  // below run for that click.
  if (page == kEncoders) {
    if (id == IDC_AUTODETECT) {
      const bool on = c.Checked(IDC_AUTODETECT);
      EnableEncoders(o, on, c);
      o.m_QuickOption = on ? 1 : kQuickOther;
      return;
    }
    // These two radio ids drive the colour rules below.
    const int opalo = IDC_ENCODING_BASE + 9, opalo2 = IDC_ENCODING_BASE + 10;
    // Choosing the second of the two radios leaves only the full-colour radio ticked.
    if (id == opalo2) {
      // Opalo2 is full colour only.
      for (int mode = 0; mode < 7; ++mode) c.SetChecked(kColourRadios[mode], mode == 0);
    } else if (id == IDC_ENCODING_BASE + 6) {
      c.SetChecked(IDC_ENABLECACHE, true);  // Zlib goes with the cache encoding
    } else if (id != kColourRadios[0] && c.Checked(opalo2)) {
      for (int mode = 1; mode < 7; ++mode) {
        if (id == kColourRadios[mode]) {
          c.SetChecked(opalo2, false);
          c.SetChecked(opalo, true);
        }
      }
    }
  } else if (page == kDisplay) {
    EnableDisplay(c);
  } else if (page == kSecurity && id == IDC_USE_PLUGIN) {
    // The plug-in list follows the box's current tick, not m_UseDSMPlugin, which is read only when
    // pages are read.
    c.Enable(IDC_PLUGIN_COMBO, c.Checked(IDC_USE_PLUGIN));
  }
}

}  // namespace optionpages
