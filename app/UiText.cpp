#include "app/UiText.h"

#include <cstring>
#include <string>

#include "resources/StringIds.h"

namespace {

constexpr int kMainCount = kUiTextLast - kUiTextFirst + 1;
constexpr int kHandshakeCount = kHandshakeTextLast - kHandshakeTextFirst + 1;
std::string mainTexts[kMainCount];
std::string handshakeTexts[kHandshakeCount];

struct Builtin {
  int id;
  const char* text;
};
const Builtin builtins[] = {
#define KEB_STRING(id, text) {id, text},
#include "resources/StringTable.inc"
#undef KEB_STRING
};

std::string* Slot(int id) {
  if (id >= kUiTextFirst && id <= kUiTextLast) return &mainTexts[id - kUiTextFirst];
  if (id >= kHandshakeTextFirst && id <= kHandshakeTextLast) return &handshakeTexts[id - kHandshakeTextFirst];
  return nullptr;
}

// The arguments a printf format takes, one token per conversion: its '*' widths and
// precision, its length modifier and its conversion character. "%%" takes none; a '%'
// that starts no valid conversion gives a token of its own ('!' and what follows), so
// that it compares equal only to the same text.
std::string ArgumentTokens(const char* format) {
  std::string out;
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(p, '%')) {
    ++p;
    if (*p == '%') {
      ++p;
      continue;
    }
    std::string token;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    if (*p == '*') token += '*', ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') token += '*', ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // Length modifiers of the C library and of the Windows runtime (I, I32, I64).
    static const char* const lengths[] = {"hh", "ll", "I64", "I32", "h", "l", "L", "j", "z", "t", "w", "I"};
    for (const char* l : lengths) {
      const std::size_t n = std::strlen(l);
      if (std::strncmp(p, l, n) == 0) {
        token.append(l, n);
        p += n;
        break;
      }
    }
    if (*p && std::strchr("diouxXeEfFgGaAcCsSpn", *p)) {
      token += *p++;
    } else {
      token = "!" + token + (*p ? std::string(1, *p) : std::string());
      if (*p) ++p;
    }
    out += token;
    out += ';';
  }
  return out;
}

}  // namespace

bool SameFormatConversions(const char* a, const char* b) { return ArgumentTokens(a) == ArgumentTokens(b); }

const char* UiText(int id) {
  const std::string* s = Slot(id);
  return s ? s->c_str() : "";
}

void SetUiText(int id, const char* text) {
  if (std::string* s = Slot(id)) *s = text ? text : "";
}

void SetModuleUiText(int id, const char* text) {
  const char* builtin = BuiltinUiText(id);
  if (!builtin) {
    SetUiText(id, text);
    return;
  }
  SetUiText(id, text && *text && SameFormatConversions(text, builtin) ? text : builtin);
}

const char* BuiltinUiText(int id) {
  for (const auto& b : builtins)
    if (b.id == id) return b.text;
  return nullptr;
}

void LoadBuiltinUiTexts() {
  for (const auto& b : builtins)
    if (Slot(b.id) && b.id != 50147) SetUiText(b.id, b.text);
}
