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

// The conversions of a printf format, each as written from its '%' to its conversion
// character, flags, widths, precision and length modifier included: a precision or width
// a translation adds can cut a fingerprint short or push the rest of a prompt out of its
// buffer, so only the same conversions, written the same way, count as the same format.
// "%%" takes no argument and is left out. A '%' that starts no conversion this program
// writes (positional "%1$d" among them) makes the text unusable as a format (false).
// "%n" writes through its argument: no text of the program takes one, none may.
bool Conversions(const char* format, std::string* out) {
  out->clear();
  for (const char* p = std::strchr(format, '%'); p; p = std::strchr(p, '%')) {
    const char* const start = p++;
    if (*p == '%') {
      ++p;
      continue;
    }
    while (*p && std::strchr("-+ #0", *p)) ++p;
    if (*p == '*') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      if (*p == '*') ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    // Length modifiers of the C library and of the Windows runtime (I, I32, I64).
    static const char* const lengths[] = {"hh", "ll", "I64", "I32", "h", "l", "L", "j", "z", "t", "w", "I"};
    for (const char* l : lengths) {
      const std::size_t n = std::strlen(l);
      if (std::strncmp(p, l, n) == 0) {
        p += n;
        break;
      }
    }
    if (!*p || !std::strchr("diouxXeEfFgGaAcCsSp", *p)) return false;
    ++p;
    out->append(start, static_cast<std::size_t>(p - start));
    out->push_back('\0');
  }
  return true;
}

}  // namespace

bool SameFormatConversions(const char* a, const char* b) {
  std::string ca, cb;
  return Conversions(a, &ca) && Conversions(b, &cb) && ca == cb;
}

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
