// The session dialog's settings: settings files written and read back, the defaults it
// restores, the command-line switches it applies again and the server fields it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/KEBOptions.h"
#include "app/PortableIni.h"
#include "dialogs/SessionSettings.h"
#include "tests/unit/dialogs/DialogsTestSupport.h"
#include "tests/unit/options/OptionsTestSupport.h"

namespace {

using opttest::Changes;
using opttest::OptionsTest;
using opttest::Picture;
using dlgtest::ChangeEverySetting;

using SessionSettingsTest = OptionsTest;

// Checks the session dialog's settings code against KEBOptions records and in-memory
// PortableIniText files. A record written and read back must not change, a file's missing keys
// leave fields alone, and values from a file or the command line are clamped, replaced or kept by
// fixed rules. The OptionsTest fixture's ui collects the message boxes and quits that the code
// raises, and the globals g_sponsor and g_configSpecified show what the settings code sets or
// leaves. The last two tests turn typed host and repeater text into a ServerAddress and compare
// two addresses.
TEST_F(SessionSettingsTest, WrittenSettingsReadBackIntoAnotherRecord) {
  KEBOptions written;
  ChangeEverySetting(written);
  // g_sponsor is set only around the write and cleared before the read, so the later EXPECT_TRUE
  // passes only if ReadSettings sets it from the file's "sponsor=1".
  g_sponsor = true;
  PortableIniText ini;
  sessionsettings::WriteSettings(ini, written, "SRV", 5902);
  g_sponsor = false;

  KEBOptions read;
  sessionsettings::ReadSettings(ini, read);
  // Changes returns an empty string only when every field in the two pictures matches, so any
  // field lost or altered by the round trip shows up here.
  EXPECT_EQ(Changes(Picture(written), Picture(read)), "");
  EXPECT_TRUE(g_sponsor);

  // The dialog's order, host and port first; "GiiEnable" is written too.
  const std::string& text = ini.Text();
  // Each piece is searched for from where the previous one was found, so the list checks the order
  // of keys in the file as well as their presence.
  std::vector<std::string> order = {"host=SRV", "port=5902", "proxyhost=REPEATER", "proxyport=5501",
                                    "use_encoding_0=", "use_encoding_29=", "preferred_encoding=16",
                                    "viewonly=", "showtoolbar=", "8bit=3", "scale_num=3", "compresslevel=2",
                                    "DSMPlugin=crypt.dsm", "InfoMsg=hello there", "AutoReconnect=9",
                                    "GiiEnable=1", "UseOnlyDefaultConfigFile=0", "sponsor=1",
                                    "PreemptiveUpdates=1"};
  std::size_t at = 0;
  for (const auto& piece : order) {
    std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " after position " << at << " in\n" << text;
    // at moves to the start of the match, not past it, so each piece must start at or after the
    // previous one; a piece that appears only earlier in the text fails the ASSERT.
    at = found;
  }
  // Not settings of the dialog: not in its files.
  for (const char* key : {"localcursor=", "ExitCheck=", "emulate3timeout=", "belldeiconify="})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
}

TEST_F(SessionSettingsTest, MissingKeysKeepWhatWasSetAndOtherKeysAreNotRead) {
  KEBOptions o;
  ChangeEverySetting(o);
  // These are set away from their values in the file, so reading the file's localcursor=0 or
  // ExitCheck=0 would show up in Changes.
  o.m_localcursor = 2;
  o.m_ExitCheck = true;
  const auto before = Picture(o);
  PortableIniText ini("[options]\r\nviewonly=0\r\nlocalcursor=0\r\nExitCheck=0\r\nemulate3timeout=1\r\n"
                      "[connection]\r\nhost=OTHER\r\n");
  // Only viewonly is both a dialog setting and different in the file; the ignored keys and the
  // [connection] host leave the record as it was, so the diff is exactly one line.
  sessionsettings::ReadSettings(ini, o);
  EXPECT_EQ(Changes(before, Picture(o)), "viewonly: 1 -> 0\n");
}

TEST_F(SessionSettingsTest, HostileValuesAreBroughtIntoRange) {
  KEBOptions o;
  // Each value is past its range: scale_num=0, 8bit=99, a 900 timeout, a 700 keep-alive,
  // compression -4, quality 77, encoding -7, server scale 10, port 70000, and strings of 2000 and
  // 600 characters.
  PortableIniText ini("[options]\r\nscale_num=0\r\nscale_den=100\r\n8bit=99\r\nFileTransferTimeout=900\r\n"
                      "KeepAliveInterval=700\r\ncompresslevel=-4\r\nquality=77\r\npreferred_encoding=-7\r\n"
                      "ServerScale=10\r\nListenPort=70000\r\nInfoMsg=" + std::string(2000, 'i') + "\r\n"
                      "DSMPlugin=" + std::string(2000, 'd') + "\r\nflagvalue=1\r\nviewonly=5\r\n"
                      "[connection]\r\nproxyhost=" + std::string(600, 'p') + "\r\nproxyport=123456\r\n");
  sessionsettings::ReadSettings(ini, o);
  // A zero numerator is replaced by the denominator, giving 100/100 here, without reducing the
  // fraction.
  EXPECT_EQ(o.m_scale_num, 100);
  EXPECT_EQ(o.m_scale_den, 100);
  EXPECT_EQ(o.m_Use8Bit, 0);
  // Timeouts are capped rather than reset: 900 becomes 600 and 700 becomes 599.
  EXPECT_EQ(o.m_FileTransferTimeout, 600);
  EXPECT_EQ(o.m_KeepAliveInterval, 599);
  EXPECT_EQ(o.m_compresslevel, 0);
  EXPECT_EQ(o.m_quality, 9);
  // An unknown preferred encoding falls back to the single encoding 10.
  EXPECT_EQ(o.m_PreferredEncodings, std::vector<int>{10});
  EXPECT_EQ(o.m_ServerScale, 1);
  EXPECT_EQ(o.m_listenPort, 5500);
  // Each string field has its own cut: 253 characters for InfoMsg, 259 for DSMPlugin and 249 for
  // proxyhost.
  EXPECT_EQ(std::strlen(o.m_InfoMsg), 253u);
  EXPECT_EQ(std::strlen(o.m_DSMPlugin), 259u);
  // viewonly=5 is read as true, not rejected.
  EXPECT_TRUE(o.m_viewonly);
  EXPECT_EQ(std::strlen(o.m_proxyhost), 249u);
  EXPECT_EQ(o.m_proxyport, -1);  // out of range: kept
}

// A shared file must not make the viewer load a library from elsewhere or write snapshots
// as another kind of file.
TEST_F(SessionSettingsTest, PluginsByNameOnlyAndSnapshotsAsImages) {
  // A plug-in is kept only as a bare file name; a UNC path, a drive-relative name or a parent path
  // gives "NoPlugin" and turns UseDSMPlugin off although the file says 1. Formats other than
  // ".png" here read as ".jpeg".
  const struct {
    const char* plugin;
    const char* format;
    const char* wantPlugin;
    bool wantUse;
    const char* wantFormat;
  } cases[] = {
      {"crypt.dsm", ".png", "crypt.dsm", true, ".png"},
      {"\\\\attacker\\share\\evil.dsm", ".bat", "NoPlugin", false, ".jpeg"},
      {"C:evil.dsm", ".exe", "NoPlugin", false, ".jpeg"},
      {"../evil.dsm", ".JPEG", "NoPlugin", false, ".jpeg"},
  };
  for (const auto& c : cases) {
    KEBOptions o;
    PortableIniText ini(std::string("[options]\r\nUseDSMPlugin=1\r\nDSMPlugin=") + c.plugin + "\r\nimageFormat=" +
                        c.format + "\r\n");
    sessionsettings::ReadSettings(ini, o);
    EXPECT_STREQ(o.m_DSMPlugin, c.wantPlugin) << c.plugin;
    EXPECT_EQ(o.m_UseDSMPlugin, c.wantUse) << c.plugin;
    EXPECT_STREQ(o.m_imageFormat, c.wantFormat) << c.format;
  }
  // A path given on the command line stays when a file without a plug-in key is loaded.
  KEBOptions o;
  std::strcpy(o.m_DSMPlugin, "C:\\plugins\\mine.dsm");
  PortableIniText ini("[options]\r\nviewonly=1\r\n");
  // LoadOptions is given a file without a DSMPlugin key, so the full path set beforehand is never
  // checked and survives.
  o.LoadOptions(ini);
  EXPECT_STREQ(o.m_DSMPlugin, "C:\\plugins\\mine.dsm");
}

TEST_F(SessionSettingsTest, RestoringDefaultsKeepsTheServerAndTheCommandLine) {
  KEBOptions o;
  ChangeEverySetting(o);
  std::strcpy(o.m_host_options, "SRV");
  o.m_port = 5905;
  std::strcpy(o.m_CmdLine, "-viewonly SRV:5");
  std::strcpy(o.m_optionfile, "C:\\p\\options.keb");
  std::strcpy(o.m_password, "secret");
  o.m_logLevel = 5;
  sessionsettings::ResetToDefaults(o);

  // The expected record is a default one plus the fields that a reset must keep: server, password,
  // repeater and log level, and the folder value expected after the reset.
  KEBOptions defaults;
  std::strcpy(defaults.m_folder, "C:\\shots here");
  std::strcpy(defaults.m_host_options, "SRV");
  defaults.m_port = 5905;
  std::strcpy(defaults.m_password, "secret");
  std::strcpy(defaults.m_proxyhost, "REPEATER");
  defaults.m_proxyport = 5501;
  defaults.m_logLevel = 5;
  EXPECT_EQ(Changes(Picture(defaults), Picture(o)), "");
  // m_CmdLine and m_optionfile are checked on their own, besides the picture comparison above.
  EXPECT_STREQ(o.m_CmdLine, "-viewonly SRV:5");
  EXPECT_STREQ(o.m_optionfile, "C:\\p\\options.keb");
  // The values the dialog names.
  EXPECT_EQ(o.m_PreferredEncodings, std::vector<int>{10});
  EXPECT_EQ(o.m_compresslevel, 6);
  EXPECT_EQ(o.m_quality, 8);
  EXPECT_TRUE(o.m_compresslevelGiven && o.m_qualityGiven && o.m_shared && o.m_showtoolbar);
  EXPECT_TRUE(o.m_UseOnlyDefaultConfigFile);
  EXPECT_FALSE(o.m_viewonly || o.m_fullscreen || o.m_directx || o.m_autoDetect || o.m_UseDSMPlugin);
  EXPECT_STREQ(o.m_prefix, "brandwyn_");
  EXPECT_STREQ(o.m_imageFormat, ".jpeg");
}

TEST_F(SessionSettingsTest, CommandLineSwitchesWinOverALoadedFile) {
  KEBOptions o;
  std::strcpy(o.m_CmdLine,
              "-config conn.keb -viewonly -password -notoolbar -scale 150/100 -user me "
              "-encodings zrle hextile SERVER:1 -InfoMsg \"two words\" -position 1 2 3 4 -quality 3 "
              "-listen 5600 -proxy rep:1 -logfile log.txt -8bit");
  // The line contains -config, yet the flag must stay true and m_configFilename empty afterwards.
  g_configSpecified = true;
  const std::string line = o.m_CmdLine;
  sessionsettings::ApplyCommandLineSwitches(o);

  EXPECT_TRUE(o.m_viewonly);
  EXPECT_TRUE(o.m_showtoolbar);  // "-notoolbar" was the password
  EXPECT_EQ(o.m_scale_num, 3);
  EXPECT_EQ(o.m_scale_den, 2);
  // The encodings keep the order they were typed in: zrle gives 16, then hextile gives 5.
  EXPECT_EQ(o.m_PreferredEncodings, (std::vector<int>{16, 5}));
  EXPECT_STREQ(o.m_InfoMsg, "two words");
  EXPECT_EQ(o.m_quality, 3);
  EXPECT_EQ(o.m_listenPort, 5600);
  // A bare -8bit sets mode 1.
  EXPECT_EQ(o.m_Use8Bit, 1);
  // Not settings: left alone.
  EXPECT_STREQ(o.m_host_options, "");
  EXPECT_STREQ(o.m_user, "");
  EXPECT_STREQ(o.m_password, "");
  EXPECT_STREQ(o.m_configFilename, "");
  EXPECT_FALSE(o.m_UseProxy);
  EXPECT_FALSE(o.m_logToFile);
  EXPECT_EQ(o.m_x, 0);
  EXPECT_EQ(o.m_CmdLine, line);
  EXPECT_TRUE(g_configSpecified);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_TRUE(ui.quits.empty());
}

TEST_F(SessionSettingsTest, SwitchMessagesAndQuitsAreNotRepeated) {
  KEBOptions o;
  std::strcpy(o.m_CmdLine, "-scale 500 -quality abc -encoding nosuch -autoreconnect");
  // Bad values are dropped quietly: "-quality abc" leaves the default 8, and an unknown encoding
  // or a switch without its value raises neither a box nor a quit.
  sessionsettings::ApplyCommandLineSwitches(o);
  // Only the scale check speaks: its values may be new.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Invalid scale factor - resetting to normal scale");
  EXPECT_TRUE(ui.quits.empty());
  EXPECT_EQ(o.m_scale_num, 1);
  EXPECT_EQ(o.m_quality, 8);
}

TEST_F(SessionSettingsTest, WithoutSwitchesTheScaleIsChecked) {
  KEBOptions o;
  std::strcpy(o.m_CmdLine, "SERVER:1 -config x.keb");
  o.m_scale_num = 150;
  o.m_scale_den = 100;
  sessionsettings::ApplyCommandLineSwitches(o);
  // Even without a -scale switch a stored scale is checked; 150/100 is reduced to 3/2 with no
  // message.
  EXPECT_EQ(o.m_scale_num, 3);
  EXPECT_EQ(o.m_scale_den, 2);
  EXPECT_TRUE(ui.boxes.empty());

  o.m_scale_num = 500;
  o.m_scale_den = 100;
  o.m_Scaling = true;
  sessionsettings::ApplyCommandLineSwitches(o);
  // 500/100 is out of range: the scale goes back to 1/1, scaling is switched off and one warning
  // box is shown.
  EXPECT_EQ(o.m_scale_num, 1);
  EXPECT_EQ(o.m_scale_den, 1);
  EXPECT_FALSE(o.m_Scaling);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Invalid scale factor - resetting to normal scale");
  EXPECT_EQ(ui.boxes[0].title, "Argument error");
  EXPECT_EQ(ui.boxes[0].icon, MessageIcon::Warning);
}

TEST(SessionServerFields, HostTextsAndRepeaters) {
  const struct {
    const char* host;
    bool repeater;
    const char* repeaters;
    bool ok;
    const char* wantHost;
    int wantPort;
    const char* wantProxy;
    int wantProxyPort;
  } cases[] = {
      {"srv:1", false, "", true, "SRV", 5901, "", 0},
      {"srv::1", false, "", true, "SRV", 1, "", 0},
      {"srv", false, "", true, "SRV", 5900, "", 0},
      {"srv:5905", false, "", true, "SRV", 5905, "", 0},
      {"[fe80::a]:2", false, "", true, "FE80::A", 5902, "", 0},
      {"srv:abc", false, "", false, "", 0, "", 0},
      {"srv:1", false, "not a:repeater", true, "SRV", 5901, "", 0},  // hidden field, not used
      {"srv:1", true, "rep::5500", true, "SRV", 5901, "rep", 5500},
      {"srv:1", true, "rep:x", false, "", 0, "", 0},
      // An ID entry picks one of several repeaters by its number modulo their count.
      {"ID:12345679", true, "r1:1;r2::6000", true, "ID", 12345679, "r2", 6000},
      {"ID:12345678", true, "r1:1;r2::6000", true, "ID", 12345678, "r1", 5901},
      {"ID:12345678", true, "r1;r2;r3", true, "ID", 12345678, "r1", 5900},
      {"ID:12345679", false, "", false, "", 0, "", 0},  // no such port without a repeater
      {"ID:99999999999", true, "r1", false, "", 0, "", 0},
      {"host:1", true, "r1:1;r2:2", true, "HOST", 5901, "r1:1;r2:2", -1},  // not an ID: the whole text
  };
  // Hosts come back upper-cased. ":1" adds to 5900, "::1" is the literal port 1, a bare host gives
  // 5900, and ":5905" is taken as the port itself. For ID entries, 12345679 mod 2 = 1 picks r2,
  // 12345678 mod 2 = 0 picks r1 at 5900+1, and 12345678 mod 3 = 0 picks r1 at 5900.
  for (const auto& c : cases) {
    sessionsettings::ServerFields fields;
    fields.hostText = c.host;
    fields.useRepeater = c.repeater;
    fields.repeaterText = c.repeaters;
    sessionsettings::ServerAddress a;
    ASSERT_EQ(sessionsettings::ReadServerFields(fields, &a), c.ok) << c.host << " " << c.repeaters;
    if (!c.ok) continue;
    EXPECT_EQ(a.host, c.wantHost) << c.host;
    EXPECT_EQ(a.port, c.wantPort) << c.host;
    EXPECT_EQ(a.useProxy, c.repeater);
    // A wanted proxy port of -1 skips the proxy check for the case where the whole repeater text
    // is taken as it is.
    if (c.wantProxyPort >= 0) {
      EXPECT_EQ(a.proxyhost, c.wantProxy) << c.host;
      EXPECT_EQ(a.proxyport, c.wantProxyPort) << c.host;
    }
  }
}

// A password goes only to the server it came with: the same host and port, and behind a
// repeater the same repeater, which decides who answers.
TEST(SessionServerFields, SameServerIsHostPortAndRepeater) {
  using sessionsettings::ServerAddress;
  // The lambda's arguments are ordered differently from the ServerAddress fields, which take the
  // repeater flag last.
  const auto address = [](const char* host, int port, bool viaRepeater, const char* repeater, int repeaterPort) {
    return ServerAddress{host, port, repeater, repeaterPort, viaRepeater};
  };
  const ServerAddress file = address("srv.example", 5901, false, "rep", 5500);
  const ServerAddress viaRepeater = address("ID", 1234, true, "rep", 5500);
  const struct {
    ServerAddress a, b;
    bool same;
  } cases[] = {
      {file, address("SRV.EXAMPLE", 5901, false, "", 0), true},  // the repeater not in use
      {file, address("srv.example", 5902, false, "rep", 5500), false},
      {file, address("other", 5901, false, "rep", 5500), false},
      {file, address("srv.example", 5901, true, "rep", 5500), false},  // now through a repeater
      {viaRepeater, address("id", 1234, true, "REP", 5500), true},
      {viaRepeater, address("ID", 1234, true, "rep2", 5500), false},
      {viaRepeater, address("ID", 1234, true, "rep", 5501), false},
      {viaRepeater, address("ID", 1234, false, "rep", 5500), false},
      {address("", 0, false, "", 0), address("srv", 5900, false, "", 0), false},  // no server yet
  };
  // Each pair is checked both ways round, so SameServer must give the same answer whichever
  // address comes first. Hosts and repeaters match ignoring case, repeater fields count only when
  // a repeater is in use, and an empty host matches nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(sessionsettings::SameServer(c.a, c.b), c.same) << c.b.host << " " << c.b.proxyhost;
    EXPECT_EQ(sessionsettings::SameServer(c.b, c.a), c.same) << c.b.host << " " << c.b.proxyhost;
  }
}

}  // namespace
