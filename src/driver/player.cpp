// The program's only control flow.
#include "driver/player.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/display.h"
#include "driver/port_kinds.h"
#include "driver/script.h"
#include "frame/frame.h"
#include "os/files.h"
#include "os/stop.h"
#include "port/access.h"
#include "port/port.h"

namespace glowreel {

namespace {

// 64-bit, so that a show left running for months cannot overflow them; the
// summary reads the same for every count a 32-bit counter could hold.
int64_t shown;
int64_t discarded;
char LineBuffer[4096 + 1];
char FolderBuffer[4096];
bool OutputFailed;
bool NotedNoFrame;

// Display care, from the environment: the brightness level and what the
// display shows once the run is over. Read before the port opens, so that
// a setting no run may use touches nothing.
int Brightness;
bool BlankAtEnd;

// Settings are quoted in messages up to this length; they may be huge.
constexpr int MaxQuoted = 200;

// Says in one line that name=value is refused, and what it may hold.
void RefuseSetting(const char* name, const char* value, const char* what) {
  const size_t length = strlen(value);
  fprintf(stderr, "glowreel: %s=%.*s%s %s\n", name, static_cast<int>(length > MaxQuoted ? MaxQuoted : length),
          value, length > MaxQuoted ? "..." : "", what);
}

// A level 0..15 in decimal; unset or empty gives the fallback.
bool ReadLevelSetting(const char* name, int fallback, int* level) {
  const char* text = getenv(name);
  *level = fallback;
  if (!text || !*text) return true;
  int value = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9' && c - text < 2; ++c) value = 10 * value + (*c - '0');
  if (*c == '\0' && value <= BrightestLevel) {
    *level = value;
    return true;
  }
  RefuseSetting(name, text, "is not a brightness; use 0 (the dimmest) to 15 (full), or leave it unset");
  return false;
}

constexpr int64_t DayLength = 24 * 60 * 60 * 1000;  // milliseconds

// The night: its hours as milliseconds of the day (it may span midnight)
// and its level; the level the display has now.
bool HaveNight;
int64_t NightFrom, NightUntil;
int NightBrightness;
int LevelShown;

// H:MM or HH:MM, as milliseconds of the day; the text after it in *rest.
bool ReadClockTime(const char* text, int64_t* milliseconds, const char** rest) {
  int hours = 0, digits = 0;
  for (; *text >= '0' && *text <= '9' && digits < 2; ++text, ++digits) hours = 10 * hours + (*text - '0');
  if (digits == 0 || hours > 23 || *text++ != ':') return false;
  if (!(text[0] >= '0' && text[0] <= '5' && text[1] >= '0' && text[1] <= '9')) return false;
  *milliseconds = (hours * 60 + (text[0] - '0') * 10 + (text[1] - '0')) * int64_t{60000};
  *rest = text + 2;
  return true;
}

// GLOWREEL_NIGHT=HH:MM-HH:MM with GLOWREEL_NIGHT_BRIGHTNESS, both or neither.
bool ReadNightSettings() {
  const char* hours = getenv("GLOWREEL_NIGHT");
  const char* level = getenv("GLOWREEL_NIGHT_BRIGHTNESS");
  HaveNight = hours && *hours;
  if (!ReadLevelSetting("GLOWREEL_NIGHT_BRIGHTNESS", BrightestLevel, &NightBrightness)) return false;
  const char* rest = hours;
  if (HaveNight && !(ReadClockTime(hours, &NightFrom, &rest) && *rest++ == '-' &&
                     ReadClockTime(rest, &NightUntil, &rest) && *rest == '\0' && NightFrom != NightUntil)) {
    RefuseSetting("GLOWREEL_NIGHT", hours,
                  "is not a night; give its hours as HH:MM-HH:MM in local time, e.g. 22:00-07:00, or leave it unset");
    return false;
  }
  if (HaveNight && !(level && *level)) {
    RefuseSetting("GLOWREEL_NIGHT", hours, "has no GLOWREEL_NIGHT_BRIGHTNESS; set the night's level (0 to 15) too");
    return false;
  }
  if (!HaveNight && level && *level) {
    RefuseSetting("GLOWREEL_NIGHT_BRIGHTNESS", level, "has no GLOWREEL_NIGHT; set the night's hours (HH:MM-HH:MM) too");
    return false;
  }
  return true;
}

bool InTheNight(int64_t milliseconds) {
  return NightFrom < NightUntil ? milliseconds >= NightFrom && milliseconds < NightUntil
                                : milliseconds >= NightFrom || milliseconds < NightUntil;
}

// The level for this time of day; the day's when the clock has no day.
int LevelForNow() {
  int64_t now = 0;
  if (!HaveNight || !QueryTimeOfDay(&now)) return Brightness;
  return InTheNight(now) ? NightBrightness : Brightness;
}

// Before a frame: the level for the hour, if it changed. One clock read
// when a night is set, nothing otherwise.
void FollowTheNight() {
  if (!HaveNight) return;
  const int level = LevelForNow();
  if (level == LevelShown) return;
  SetBrightness(level);
  LevelShown = level;
}

// The delay after a frame, cut where the night begins or ends, so that a
// picture held for hours changes level on time.
void SleepThroughTheNight(uint32_t milliseconds) {
  int64_t now = 0;
  while (HaveNight && !StopRequested() && QueryTimeOfDay(&now)) {
    int64_t until = (InTheNight(now) ? NightUntil : NightFrom) - now;
    if (until <= 0) until += DayLength;
    if (until >= milliseconds) break;
    Sleep(static_cast<uint32_t>(until));
    milliseconds -= static_cast<uint32_t>(until);
    FollowTheNight();
  }
  Sleep(milliseconds);
}

// GLOWREEL_BRIGHTNESS, the night and GLOWREEL_END; false after saying why.
bool ReadCareSettings() {
  if (!ReadLevelSetting("GLOWREEL_BRIGHTNESS", BrightestLevel, &Brightness) || !ReadNightSettings()) return false;
  const char* end = getenv("GLOWREEL_END");
  BlankAtEnd = end && strcmp(end, "blank") == 0;
  if (!end || !*end || BlankAtEnd || strcmp(end, "keep") == 0) return true;
  RefuseSetting("GLOWREEL_END", end,
                "is not an end; use keep (the last picture stays lit) or blank, or leave it unset");
  return false;
}

// Flushes stdout and reports the first failure once; playback goes on, since
// the display is what the user is watching.
void FlushOutput() {
  if (fflush(stdout) == 0 && !ferror(stdout)) return;
  const int cause = errno;
  if (!OutputFailed) fprintf(stderr, "glowreel: cannot write standard output: %s\n", strerror(cause));
  OutputFailed = true;
}

// Plays the frame list once; returns how many frame lines it had. A stop
// request ends it after the frame under way. A whole pass that shows none of
// its frames is most often a run from the wrong folder: said once.
int64_t PlayPass(const char* scriptName) {
  RewindScript();
  int32_t ignored = 0;
  int32_t delay = 0;
  ReadNumberLine(&ignored);  // line 1 again; only the first read counts
  ReadNumberLine(&delay);    // re-read on every pass; 0 when missing
  // A negative delay means none: the sleep takes an unsigned count.
  const uint32_t sleepFor = delay < 0 ? 0 : static_cast<uint32_t>(delay);
  const size_t capacity = MaxPathLength + 1 < sizeof LineBuffer ? MaxPathLength + 1 : sizeof LineBuffer;
  bool usable = false;
  int64_t lines = 0;
  const int64_t shownBefore = shown;
  while (!StopRequested() && ReadNameLine(LineBuffer, capacity, &usable)) {
    ++lines;
    // The test open only shows that the line names a readable regular file;
    // it stays open through the upload and the delay.
    FILE* test = usable ? OpenRegularFile(LineBuffer, "r") : nullptr;
    if (test) FollowTheNight();
    if (test && ShowFrameFile(LineBuffer)) {
      ++shown;
      SleepThroughTheNight(sleepFor);
    } else {
      ++discarded;
    }
    if (test) fclose(test);
  }
  if (lines > 0 && shown == shownBefore && !StopRequested() && !NotedNoFrame) {
    NotedNoFrame = true;
    fprintf(stderr, "glowreel: no frame of %s could be opened; frame names are taken from the current folder, %s\n",
            scriptName, CurrentFolder(FolderBuffer, sizeof FolderBuffer));
  }
  return lines;
}

}  // namespace

int RunPlayer(int argc, char** argv) {
  PrepareStandardStreams();
  CatchStopRequests();
  const bool haveScript = argc >= 2;
  UsePortKinds(&PortKindsOfThisBuild);
  const PortStatus port = ReadCareSettings() ? InitializeWinIo(haveScript ? argv[1] : nullptr) : PortStatus::Refused;
  if (port != PortStatus::Open) {
    if (!haveScript) {
      printf("Syntax: glowreel <anifile> Example: glowreel ani.txt\n");
      FlushOutput();
    }
    EndIfStopped();
    return port == PortStatus::Refused ? 2 : 1;
  }
  ComputeLineLevels();
  int64_t frequency = 0;
  if (!QueryPerformanceFrequency(&frequency)) frequency = 0;
  int64_t start = 0;
  QueryPerformanceCounter(&start);
  LevelShown = LevelForNow();
  InitDisplay(LevelShown);
  SendModeCommand(1, 1, 0, 1, 0, 0, 0, 0);
  shown = discarded = 0;
  NotedNoFrame = false;

  if (!haveScript) {
    printf("Syntax: glowreel <anifile> Example: glowreel ani.txt\n");
    FlushOutput();
    const bool closed = ShutdownWinIo();
    EndIfStopped();
    return closed && !OutputFailed ? 2 : 1;
  }

  bool scriptFailed = false;
  if (!OpenScript(argv[1])) {
    // Played as an empty script, as before, but not reported as a success.
    fprintf(stderr, "glowreel: cannot open script %s: %s\n", argv[1],
            errno != 0 ? strerror(errno) : "not a regular file");
    scriptFailed = true;
  }
  int32_t repeat = 0;
  if (!ReadNumberLine(&repeat)) repeat = 0;
  printf("Repeat:%" PRId32 "\n", repeat);
  FlushOutput();
  // A list without a single frame line would show nothing however often it
  // were played: its first pass is all there is to it.
  for (int32_t pass = 0; pass < repeat && ScriptError() == 0 && !StopRequested(); ++pass)
    if (PlayPass(argv[1]) == 0) break;
  // After the last pass, or after the frame a stop request let finish: the
  // tube is spared a picture that would stay lit until the next run.
  if (BlankAtEnd) BlankDisplay();
  if (ScriptError() != 0) {
    fprintf(stderr, "glowreel: cannot read script %s: %s\n", argv[1], strerror(ScriptError()));
    scriptFailed = true;
  }
  CloseScript();

  int64_t end = start;
  QueryPerformanceCounter(&end);
  const int64_t elapsed = MicrosecondsForTicks(end - start, frequency);
  printf("Time %" PRId64 "\nTotal frames shown %" PRId64 ", discarded frames %" PRId64, elapsed, shown,
         discarded);
  FlushOutput();
  const bool closed = ShutdownWinIo();
  // Everything is closed and the summary printed, as after a normal end:
  // now end as the stop request would have.
  EndIfStopped();
  return closed && !OutputFailed && !scriptFailed ? 0 : 1;
}

}  // namespace glowreel
