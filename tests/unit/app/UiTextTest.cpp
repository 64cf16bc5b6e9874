// The texts of the string table as the program reads them: every text the code can ask
// for lies in a range that is loaded and comes back whole; ids outside have none.
#include <gtest/gtest.h>

#include <string>

#include "app/UiText.h"

namespace {

// A text added to the table beyond the loaded ranges would be asked for and found empty;
// a text cut to a buffer's size would be shown cut.
TEST(UiText, EveryTextOfTheTableFromTheFirstLoadedIdIsLoadedWhole) {
  LoadBuiltinUiTexts();
  int checked = 0;
  for (int id = kUiTextFirst; id <= 0xFFFF; id++) {
    const char* builtin = BuiltinUiText(id);
    if (!builtin) continue;
    SCOPED_TRACE(id);
    EXPECT_TRUE((id >= kUiTextFirst && id <= kUiTextLast) || (id >= kHandshakeTextFirst && id <= kHandshakeTextLast));
    EXPECT_STREQ(UiText(id), builtin);
    checked++;
  }
  EXPECT_GT(checked, 0);
}

TEST(UiText, AStoredTextIsReadBackWholeAndIdsOutsideTheRangesHaveNone) {
  const std::string long_text(3000, 'x');
  SetUiText(kUiTextLast, long_text.c_str());
  EXPECT_EQ(UiText(kUiTextLast), long_text);
  SetUiText(kHandshakeTextFirst, "first of the handshake");
  EXPECT_STREQ(UiText(kHandshakeTextFirst), "first of the handshake");
  for (int id : {kUiTextFirst - 1, kUiTextLast + 1, kHandshakeTextFirst - 1, kHandshakeTextLast + 1}) {
    SetUiText(id, "kept nowhere");
    EXPECT_STREQ(UiText(id), "") << id;
  }
  SetUiText(kUiTextLast, BuiltinUiText(kUiTextLast));
  SetUiText(kHandshakeTextFirst, BuiltinUiText(kHandshakeTextFirst));
}

// Two texts as printf formats: the same arguments or not.
TEST(UiText, FormatsCompareByTheArgumentsTheyTake) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Fingerprint: %s", "Empreinte : %s", true},
      {"no conversion", "aucune", true},
      {"%u vs %u", "%u / %u", true},
      {"%5u vs %-u", "%5u / %-u", true},   // written the same way
      {"%u vs %u", "%5u / %-u", false},    // a width can push the rest out of the buffer
      {"%s", "%.4s", false},               // a precision can cut a fingerprint short
      {"%s", "%-400s", false},
      {"100%% %d", "%d (100 %%)", true},   // "%%" takes none
      {"%s", "", false},                   // a prompt without its fingerprint
      {"%d", "%s", false},                 // an int read as a string pointer
      {"%u vs %u", "%u", false},
      {"%s", "%s %s", false},              // a second argument nobody passes
      {"%d", "%*d", false},                // '*' takes an int of its own
      {"%d", "%ld", false},
      {"%d", "%I64d", false},
      {"%s", "%n", false},
      {"%n", "%n", false},                 // never a format, whatever the built-in text
      {"%1$d", "%1$d", false},             // positional conversions are never used
      {"%d %s", "%s %d", false},           // the order counts
      {"plain", "100% sure", false},       // "% s" would read an argument
      {"plain", "ends in %", false},
      {"%d", "%1$d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(SameFormatConversions(c.a, c.b), c.same);
    EXPECT_EQ(SameFormatConversions(c.b, c.a), c.same);
  }
}

// A language module made for another version: what it lacks, what it holds empty and
// what it holds as another format is shown with the built-in text; a text it translates
// faithfully is shown as the module has it.
TEST(UiText, AModuleTextStandsOnlyWhereItIsThereAndTakesTheSameArguments) {
  const int fingerprint = 50458, reason = 50460, plain = 50024;
  ASSERT_NE(BuiltinUiText(fingerprint), nullptr);
  ASSERT_NE(BuiltinUiText(reason), nullptr);
  ASSERT_NE(BuiltinUiText(plain), nullptr);
  const struct {
    int id;
    const char* module;
    const char* shown;  // nullptr: the built-in text
  } cases[] = {
      {fingerprint, nullptr, nullptr},
      {fingerprint, "", nullptr},
      {fingerprint, "Empreinte : %d", nullptr},
      {fingerprint, "Empreinte : %s %s", nullptr},
      {fingerprint, "Empreinte : %s", "Empreinte : %s"},
      {reason, "Voulez-vous continuer ?", nullptr},
      {plain, nullptr, nullptr},
      {plain, "Info (module)", "Info (module)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + (c.module ? c.module : "(missing)"));
    SetUiText(c.id, "left over");
    SetModuleUiText(c.id, c.module);
    EXPECT_STREQ(UiText(c.id), c.shown ? c.shown : BuiltinUiText(c.id));
  }
  // An id of the ranges that the program has no text for keeps what the module gives.
  int unknown = kHandshakeTextLast;
  while (BuiltinUiText(unknown)) unknown--;
  SetModuleUiText(unknown, "only in the module");
  EXPECT_STREQ(UiText(unknown), "only in the module");
  SetModuleUiText(unknown, nullptr);
  EXPECT_STREQ(UiText(unknown), "");
  LoadBuiltinUiTexts();
}

}  // namespace
