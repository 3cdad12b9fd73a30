// GLOWREEL_PORT: the table of kinds it names and the parsing of a setting
// into the kinds it chose, each checked before anything is opened.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "port/access.h"
#include "port/setting.h"

namespace glowreel {

namespace {

// Until the table is told, there are no kinds and every setting is refused.
const char* NoDefault() { return "none"; }
const PortKindTable NoKinds = {nullptr, 0, nullptr, NoDefault};

const PortKind* FindKind(const char* name, size_t length) {
  for (size_t i = 0; i < Kinds->count; ++i)
    if (strlen(Kinds->kinds[i]->name) == length && strncmp(Kinds->kinds[i]->name, name, length) == 0)
      return Kinds->kinds[i];
  return nullptr;
}

// Says in one line why the setting is refused (reason is printf-style) and
// what it may hold.
__attribute__((format(printf, 2, 3))) void RejectSetting(const char* setting, const char* reason, ...) {
  const size_t length = strlen(setting);
  fprintf(stderr, "glowreel: GLOWREEL_PORT=%.*s%s is not a port setting (", QuotedLength(length), setting,
          QuotedTail(length));
  va_list arguments;
  va_start(arguments, reason);
  vfprintf(stderr, reason, arguments);
  va_end(arguments);
  fprintf(stderr, "); use");
  for (size_t i = 0; i < Kinds->count; ++i)
    fprintf(stderr, "%s %s", i == 0 ? "" : (i + 1 == Kinds->count ? " or" : ","), Kinds->kinds[i]->form);
  if (Kinds->devicePathKind) fprintf(stderr, " (a bare device path means %s)", Kinds->devicePathKind->name);
  fprintf(stderr, "; join up to %d different kinds with +\n", MaxOpenPorts);
}

}  // namespace

const PortKindTable* Kinds = &NoKinds;
PortChoice Choices[MaxOpenPorts];

void UsePortKinds(const PortKindTable* table) { Kinds = table ? table : &NoKinds; }

namespace {

// Whether text starts another kind after a '+': a name of lowercase letters
// (as every kind's is, known here or not) ending at ':', '+' or the end of
// the setting, or, where a bare device path means a kind, a path in /dev.
// Any other '+' belongs to the path before it, so that "gif:C++/a.gif" and
// "png:my+clips/a.png" name the files they say, while every setting that
// joined kinds before still does.
bool StartsKind(const char* text) {
  const char* name = text;
  while (*name >= 'a' && *name <= 'z') ++name;
  if (name > text && (*name == ':' || *name == '+' || *name == '\0')) return true;
  return Kinds->devicePathKind && strncmp(text, "/dev/", 5) == 0;
}

// The '+' that ends the kind starting at segment, or null.
const char* NextJoin(const char* segment) {
  for (const char* plus = strchr(segment, '+'); plus; plus = strchr(plus + 1, '+'))
    if (StartsKind(plus + 1)) return plus;
  return nullptr;
}

}  // namespace

int ParseSetting(const char* setting) {
  int count = 0;
  for (const char* segment = setting;;) {
    const char* end = NextJoin(segment);
    const size_t length = end ? static_cast<size_t>(end - segment) : strlen(segment);
    const char* colon = static_cast<const char*>(memchr(segment, ':', length));
    const PortKind* kind = nullptr;
    const char* value = nullptr;
    if (Kinds->devicePathKind && segment[0] == '/') {
      kind = Kinds->devicePathKind;
      value = segment;
    } else {
      kind = FindKind(segment, colon ? static_cast<size_t>(colon - segment) : length);
      value = colon ? colon + 1 : nullptr;
    }
    const size_t valueLength = value ? length - static_cast<size_t>(value - segment) : 0;
    const size_t nameLength = colon ? static_cast<size_t>(colon - segment) : length;
    bool repeated = false;
    for (int i = 0; i < count; ++i) repeated = repeated || Choices[i].kind == kind;
    if (!kind) {
      if (nameLength == 0)
        RejectSetting(setting, "an empty kind");
      else if (count > 0)
        // A path ending in "+name" reads as a second kind: say so.
        RejectSetting(setting, "no kind is called %.*s%s; a path may hold + but not + followed by letters and then :, + or its end",
                      QuotedLength(nameLength), segment, QuotedTail(nameLength));
      else
        RejectSetting(setting, "no kind is called %.*s%s", QuotedLength(nameLength), segment, QuotedTail(nameLength));
      return -1;
    }
    if (count == MaxOpenPorts) {
      RejectSetting(setting, "more than %d kinds", MaxOpenPorts);
      return -1;
    }
    if (repeated) {
      RejectSetting(setting, "%s is given twice", kind->name);
      return -1;
    }
    if (kind->argument == PortArgument::None && value) {
      RejectSetting(setting, "%s takes nothing after it", kind->name);
      return -1;
    }
    if (kind->argument == PortArgument::Required && valueLength == 0) {
      RejectSetting(setting, "%s needs %s", kind->name, kind->form);
      return -1;
    }
    if (valueLength > MaxArgumentLength) {
      RejectSetting(setting, "what follows %s: is %lu bytes long, at most %lu are taken", kind->name,
                    static_cast<unsigned long>(valueLength), static_cast<unsigned long>(MaxArgumentLength));
      return -1;
    }
    PortChoice& choice = Choices[count++];
    choice.kind = kind;
    choice.label = segment;
    choice.labelLength = length;
    snprintf(choice.argument, sizeof choice.argument, "%.*s", static_cast<int>(valueLength), value ? value : "");
    if (kind->check && !kind->check(choice.argument)) return -1;
    segment += length;
    if (*segment == '\0') return count;
    ++segment;  // past the '+'; an empty kind after it is rejected above
  }
}

}  // namespace glowreel
