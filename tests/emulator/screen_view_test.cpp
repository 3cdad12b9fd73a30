// The screen port kind, run as a user would: the built program on a
// pseudo-terminal of a given size, sometimes under a small job-control
// shell, its output replayed on pyte's terminal model to see what it left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>

#include "support/emulator_support.h"
#include "emulator/dots.h"

using namespace testing_support;
using namespace emulated_support;

namespace {

struct Resize {
  size_t offset;  // terminal bytes written before it
  int columns, rows;
};

struct TerminalRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error, when it is not the terminal
  std::string tty;  // everything written to the terminal
  std::vector<Resize> resizes;
  bool termiosKept = false;
};

struct TerminalOptions {
  int columns = 0, rows = 0;  // 0: no terminal at all
  std::string port = "screen";
  const char* term = "xterm-256color";  // null: no TERM
  const char* colorterm = nullptr;
  bool rawOutput = false;  // the terminal's output processing off (stty -opost)
  // Runs the program as a job of a small shell that puts it in the
  // foreground, says "Stopped" when it stops and puts it back in front
  // with SIGCONT when "fg" is typed (or lets it go on behind with "bg"), as
  // an interactive shell does.
  bool jobControl = false;
  // Asked whenever the terminal has been quiet for a while after new output
  // (a picture is out and the program sleeps), with the count of such
  // pauses so far.
  std::function<void(int pause, const std::string& tty, int master, TerminalRun& run)> onPause;
};

// The job-control shell's side: the program as a job in its own process
// group in front on the terminal. Returns as the program ended.
[[noreturn]] void RunAsJob(const char* const* argv) {
  signal(SIGTTOU, SIG_IGN);  // the shell takes the terminal back from the background
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    tcsetpgrp(2, getpid());
    signal(SIGTTOU, SIG_DFL);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  setpgid(job, job);
  int status = 0;
  while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
    tcsetpgrp(2, getpgrp());
    const char stopped[] = "\r\n[1]+  Stopped\r\n$ ";
    if (write(2, stopped, sizeof stopped - 1) < 0) _exit(125);
    char line[64];
    if (read(0, line, sizeof line) <= 0) _exit(125);  // waits for "fg" or "bg"
    if (line[0] == 'f') tcsetpgrp(2, job);
    kill(-job, SIGCONT);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Runs the program on ani.txt in dir, in a session of its own. With a size,
// its controlling terminal (and standard input and error) is a pseudo-
// terminal of that size; otherwise it has no terminal at all.
TerminalRun RunOnTerminal(const std::string& dir, const TerminalOptions& options) {
  TerminalRun run;
  int master = -1, slave = -1;
  termios before{};
  if (options.columns > 0) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = static_cast<unsigned short>(options.rows);
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "openpty: " << strerror(errno);
      return run;
    }
    if (options.rawOutput) {
      termios modes{};
      tcgetattr(slave, &modes);
      modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      tcsetattr(slave, TCSANOW, &modes);
    }
    tcgetattr(master, &before);
  }
  const std::string outPath = dir + "/.out", errPath = dir + "/.err";
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (slave >= 0) {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 2);
      close(slave);
      close(master);
    } else {
      dup2(open("/dev/null", O_RDONLY), 0);
      dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    }
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.port.empty())
      unsetenv("GLOWREEL_PORT");
    else
      setenv("GLOWREEL_PORT", options.port.c_str(), 1);
    if (options.term)
      setenv("TERM", options.term, 1);
    else
      unsetenv("TERM");
    if (options.colorterm)
      setenv("COLORTERM", options.colorterm, 1);
    else
      unsetenv("COLORTERM");
    unsetenv("COLUMNS");
    unsetenv("LINES");
    const char* const argv[] = {GLOWREEL_BINARY, "ani.txt", nullptr};
    if (options.jobControl) RunAsJob(argv);
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  if (slave >= 0) {
    close(slave);
    char buffer[65536];
    int pauses = 0;
    size_t sizeAtPause = 0;
    for (int quiet = 0;;) {
      pollfd ready = {master, POLLIN, 0};
      const int polled = poll(&ready, 1, 200);
      if (polled == 0) {
        quiet += 200;
        // A pause after something new on the terminal, not a slow start.
        if (quiet == 200 && options.onPause && run.tty.size() > sizeAtPause) {
          sizeAtPause = run.tty.size();
          options.onPause(pauses++, run.tty, master, run);
        }
        if (quiet < 10000) continue;
        ADD_FAILURE() << "the terminal went quiet";
        kill(pid, SIGKILL);
        break;
      }
      quiet = 0;
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) break;  // EIO: the program and its terminal are gone
      run.tty.append(buffer, static_cast<size_t>(got));
    }
    termios after{};
    tcgetattr(master, &after);
    run.termiosKept = memcmp(&before, &after, sizeof before) == 0;
    close(master);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(outPath);
  run.err = slave >= 0 ? "" : ReadFile(errPath);
  return run;
}

void Type(int master, const std::string& keys) {
  if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "cannot type";
}

void ResizeTerminal(int master, TerminalRun& run, int columns, int rows) {
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (ioctl(master, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "cannot resize: " << strerror(errno);
  run.resizes.push_back({run.tty.size(), columns, rows});
}

// One cell of the terminal model's screen.
struct Cell {
  char32_t glyph = U' ';
  std::string foreground, background;  // "default" or rrggbb
};
struct Screen {
  std::vector<std::vector<Cell>> rows;
  bool cursorShown = false;
  int cursorRow = 0;
  bool coloursReset = false;
  int history = 0;  // lines scrolled off the top
};

// The screen pyte's model shows after the bytes (and the resizes among
// them), from a terminal that started columns x rows.
Screen Replay(const std::string& dir, const std::string& bytes, int columns, int rows,
              const std::vector<Resize>& resizes = {}) {
  const std::string path = dir + "/.tty";
  WriteFile(path, bytes);
  std::string command = "/usr/bin/python3 " TERMINAL_MODEL " " + path + " " + std::to_string(columns) + " " +
                        std::to_string(rows);
  for (const Resize& r : resizes)
    command += " " + std::to_string(r.offset) + ":" + std::to_string(r.columns) + ":" + std::to_string(r.rows);
  Screen screen;
  FILE* model = popen(command.c_str(), "r");
  if (!model) {
    ADD_FAILURE() << "cannot run " << command;
    return screen;
  }
  std::string text;
  char buffer[65536];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, model)) > 0;) text.append(buffer, got);
  if (pclose(model) != 0) ADD_FAILURE() << "the terminal model failed: " << command;
  std::istringstream lines(text);
  std::string line, word;
  for (int n = 0; std::getline(lines, line); ++n) {
    std::istringstream words(line);
    if (n == 0) {
      int column = 0;
      words >> word >> word >> screen.cursorRow >> column;
      screen.cursorShown = word == "shown";
    } else if (n == 1) {
      words >> word >> word;
      screen.coloursReset = word == "default";
    } else if (n == 2) {
      words >> word >> screen.history;
    } else {
      screen.rows.emplace_back();
      while (words >> word) {
        Cell cell;
        const size_t first = word.find(','), second = word.find(',', first + 1);
        cell.glyph = static_cast<char32_t>(std::stoul(word.substr(0, first)));
        cell.foreground = word.substr(first + 1, second - first - 1);
        cell.background = word.substr(second + 1);
        screen.rows.back().push_back(cell);
      }
    }
  }
  return screen;
}

// Whether a colour glows: VFD green, not the dark of the glass.
bool Glows(const std::string& colour) {
  return colour.size() == 6 && std::stoi(colour.substr(2, 2), nullptr, 16) > 100;
}

bool IsBraille(char32_t glyph) { return (glyph & ~0xFFu) == 0x2800; }

enum class Look { HalfBlocks, Braille, Plain };

// Whether a row is part of a picture: any cell in a colour of the module's
// glass (every cell of a coloured picture has one), or, plain, any braille.
bool PictureRow(const std::vector<Cell>& row, Look look) {
  for (const Cell& cell : row)
    if (look == Look::Plain ? IsBraille(cell.glyph) : cell.background != "default") return true;
  return false;
}

// The dots of one picture, from its first row on the screen, and the
// columns it takes.
Picture PictureAt(const Screen& screen, size_t top, Look look, int* width) {
  Picture dots{};
  *width = 0;
  static const int Bits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  for (size_t r = top; r < screen.rows.size() && PictureRow(screen.rows[r], look); ++r) {
    const int y = static_cast<int>(r - top) * (look == Look::HalfBlocks ? 2 : 4);
    for (size_t x = 0; x < screen.rows[r].size(); ++x) {
      const Cell& cell = screen.rows[r][x];
      if (look != Look::Plain && cell.background == "default") continue;
      if (look == Look::Plain && cell.glyph == U' ') continue;
      *width = std::max(*width, static_cast<int>(x) + 1);
      if (look == Look::HalfBlocks && y + 1 < 64 && x < 128) {
        const bool front = Glows(cell.foreground), back = Glows(cell.background);
        switch (cell.glyph) {
          case U'\u2580': dots[y][x] = front, dots[y + 1][x] = back; break;
          case U'\u2584': dots[y][x] = back, dots[y + 1][x] = front; break;
          case U'\u2588': dots[y][x] = dots[y + 1][x] = front; break;
          case U' ': dots[y][x] = dots[y + 1][x] = back; break;
          default: ADD_FAILURE() << "glyph " << static_cast<unsigned>(cell.glyph) << " in half blocks";
        }
      } else if (look != Look::HalfBlocks && y + 3 < 64 && 2 * x + 1 < 128 && IsBraille(cell.glyph)) {
        const bool lit = look == Look::Plain || Glows(cell.foreground);
        for (int dy = 0; dy < 4; ++dy)
          for (int dx = 0; dx < 2; ++dx) dots[y + dy][2 * x + dx] = lit && (cell.glyph & Bits[dy][dx]);
      }
    }
  }
  return dots;
}

// The pictures on the screen: the first row of each block of picture rows.
std::vector<size_t> PictureTops(const Screen& screen, Look look, std::vector<size_t>* heights = nullptr) {
  std::vector<size_t> tops;
  for (size_t r = 0; r < screen.rows.size(); ++r) {
    if (!PictureRow(screen.rows[r], look)) continue;
    if (r == 0 || !PictureRow(screen.rows[r - 1], look)) {
      tops.push_back(r);
      if (heights) heights->push_back(0);
    }
    if (heights) ++heights->back();
  }
  return tops;
}

// The part of a picture that fits in columns x rows cells of a look.
Picture Cut(const Picture& picture, Look look, int columns, int rows) {
  const int w = look == Look::HalfBlocks ? 1 : 2, h = look == Look::HalfBlocks ? 2 : 4;
  return PictureOf([&](int x, int y) { return x < columns * w && y < rows * h && picture[y][x]; });
}

std::string Hex(const glowreel::Rgb& colour) {
  char text[8];
  snprintf(text, sizeof text, "%02x%02x%02x", colour.r, colour.g, colour.b);
  return text;
}

class ScreenPort : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = MakeTempDir();
    for (unsigned i = 0; i < 3; ++i) {
      pictures.push_back(RandomPicture(200 + i));
      WriteFile(dir + "/" + std::to_string(i) + ".bmp", FrameFile(pictures.back()));
    }
    Script(20);
  }
  void Script(int delay, const std::string& frames = "0.bmp\n1.bmp\n2.bmp\n") {
    WriteFile(dir + "/ani.txt", "1\n" + std::to_string(delay) + "\n" + frames);
  }
  std::string dir;
  std::vector<Picture> pictures;
};

const char Summary3[] = "Repeat:1\nTime [0-9]+\nTotal frames shown 3, discarded frames 0";

TEST_F(ScreenPort, LeavesTheLastPictureInPlaceAndTheTerminalClean) {
  const glowreel::Rgb* palette = glowreel::DotPalette;
  struct Case {
    const char* name;
    int columns, rows;
    const char* term;
    const char* colorterm;
    Look look;
    int pictureColumns, pictureRows;
    bool rawOutput = false;
  } cases[] = {
      {"roomy", 140, 40, "xterm-256color", nullptr, Look::HalfBlocks, 128, 32},
      {"just roomy", 128, 33, "xterm-256color", nullptr, Look::HalfBlocks, 128, 32},
      {"24-bit colour", 140, 40, "xterm-256color", "truecolor", Look::HalfBlocks, 128, 32},
      {"line feeds as they are", 140, 40, "xterm-256color", nullptr, Look::HalfBlocks, 128, 32, true},
      {"narrow", 80, 24, "xterm-256color", nullptr, Look::Braille, 64, 16},
      {"low", 140, 24, "xterm-256color", "truecolor", Look::Braille, 64, 16},
      {"40 columns", 40, 24, "xterm-256color", nullptr, Look::Braille, 40, 16},
      {"12 rows", 80, 12, "xterm-256color", nullptr, Look::Braille, 64, 11},
      {"dumb", 140, 40, "dumb", nullptr, Look::Plain, 64, 16},
      {"no TERM", 40, 24, nullptr, nullptr, Look::Plain, 40, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalOptions options;
    options.columns = c.columns, options.rows = c.rows, options.term = c.term, options.colorterm = c.colorterm;
    options.rawOutput = c.rawOutput;
    const TerminalRun run = RunOnTerminal(dir, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(Summary3))) << run.out;
    const Screen screen = Replay(dir, run.tty, c.columns, c.rows);
    std::vector<size_t> heights;
    const std::vector<size_t> tops = PictureTops(screen, c.look, &heights);
    ASSERT_FALSE(tops.empty());
    int width = 0;
    EXPECT_TRUE(PictureAt(screen, tops.back(), c.look, &width) ==
                Cut(pictures.back(), c.look, c.pictureColumns, c.pictureRows));
    EXPECT_EQ(heights.back(), static_cast<size_t>(c.pictureRows));
    EXPECT_LE(width, c.pictureColumns);
    EXPECT_TRUE(run.termiosKept);
    // A cut picture is said once, on stderr (here the terminal itself).
    const bool cut = c.pictureColumns < (c.look == Look::HalfBlocks ? 128 : 64) || c.pictureRows < 16;
    const std::string note = "too small for the whole display";
    const size_t said = run.tty.find(note);
    EXPECT_EQ(said != std::string::npos, cut);
    if (cut) {
      EXPECT_EQ(run.tty.find(note, said + 1), std::string::npos);
    }
    if (c.look == Look::Plain) {
      // Characters alone, each picture below the last.
      EXPECT_EQ(run.tty.find('\x1b'), std::string::npos);
      continue;
    }
    // Three pictures drawn over one another, nothing scrolled (but by the
    // note above them).
    EXPECT_EQ(tops.size(), 1u);
    if (!cut) {
      EXPECT_EQ(screen.history, 0);
    }
    EXPECT_EQ(screen.cursorRow, static_cast<int>(tops.back() + heights.back()));
    EXPECT_TRUE(screen.cursorShown);
    EXPECT_TRUE(screen.coloursReset);
    // The GIF's colours: its unlit dot and background are not the terminal's
    // default, and are told apart from each other.
    if (c.colorterm) {
      const Cell& corner = screen.rows[tops.back()][0];
      const std::string lit = Hex(palette[2 + 3 * 15 + 1]);
      const std::string unlit = Hex(palette[1]);
      if (c.look == Look::HalfBlocks) {
        EXPECT_TRUE(corner.background == lit || corner.background == unlit) << corner.background;
        if (corner.glyph != U' ') {
          EXPECT_TRUE(corner.foreground == lit || corner.foreground == unlit);
        }
      } else {
        EXPECT_EQ(corner.background, Hex(palette[0]));
        if (corner.glyph != U' ') {
          EXPECT_EQ(corner.foreground, lit);
        }
      }
    }
  }
}

// GLOWREEL_BRIGHTNESS dims the lit dots on the terminal as in the GIF and
// the PNG: the body shade of the level's palette entries.
TEST_F(ScreenPort, ShowsTheBrightnessLevel) {
  const glowreel::Rgb* palette = glowreel::DotPalette;
  for (int level : {2, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    setenv("GLOWREEL_BRIGHTNESS", std::to_string(level).c_str(), 1);
    TerminalOptions options;
    options.columns = 140, options.rows = 40, options.colorterm = "truecolor";
    const TerminalRun run = RunOnTerminal(dir, options);
    unsetenv("GLOWREEL_BRIGHTNESS");
    EXPECT_EQ(run.status, 0);
    const Screen screen = Replay(dir, run.tty, options.columns, options.rows);
    const std::string dim = Hex(palette[2 + 3 * level + 1]), full = Hex(palette[2 + 3 * 15 + 1]);
    int dimCells = 0, fullCells = 0;
    for (const auto& row : screen.rows)
      for (const Cell& cell : row) {
        dimCells += cell.foreground == dim || cell.background == dim;
        fullCells += cell.foreground == full || cell.background == full;
      }
    EXPECT_GT(dimCells, 100);
    EXPECT_EQ(fullCells, 0);
  }
}

TEST_F(ScreenPort, WritesOnlyTheCellsThatChange) {
  // One dot off in the last picture.
  Picture nearly = pictures[0];
  nearly[37][77] = !nearly[37][77];
  WriteFile(dir + "/nearly.bmp", FrameFile(nearly));
  TerminalOptions options;
  options.columns = 140, options.rows = 40;
  Script(20, "0.bmp\n");
  const TerminalRun once = RunOnTerminal(dir, options);
  Script(20, "0.bmp\n0.bmp\n0.bmp\n");
  const TerminalRun thrice = RunOnTerminal(dir, options);
  Script(20, "0.bmp\nnearly.bmp\n");
  const TerminalRun changed = RunOnTerminal(dir, options);
  // The same picture again writes nothing at all.
  EXPECT_EQ(thrice.tty, once.tty);
  // One dot: a move, a colour and a glyph, then back to the line below.
  EXPECT_GT(changed.tty.size(), once.tty.size());
  EXPECT_LE(changed.tty.size(), once.tty.size() + 48);
  const Screen screen = Replay(dir, changed.tty, 140, 40);
  int width = 0;
  EXPECT_TRUE(PictureAt(screen, 0, Look::HalfBlocks, &width) == nearly);
}

TEST_F(ScreenPort, StopsWithTheTerminalRestoredAndDrawsAfreshBelowTheShell) {
  Script(600);
  Screen whileStopped;
  TerminalOptions options;
  options.columns = 140, options.rows = 80, options.jobControl = true;
  options.onPause = [&](int pause, const std::string& tty, int master, TerminalRun&) {
    if (pause == 0) Type(master, "\x1a");  // Ctrl-Z, once the first picture is out
    if (pause == 1) {
      whileStopped = Replay(dir, tty, 140, 80);
      Type(master, "fg\r");
    }
  };
  const TerminalRun run = RunOnTerminal(dir, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(Summary3))) << run.out;
  // Stopped: the cursor shown and the colours reset for the shell.
  EXPECT_TRUE(whileStopped.cursorShown);
  EXPECT_TRUE(whileStopped.coloursReset);
  // Going on: the first picture and the shell's lines as they were, the
  // picture drawn whole again below them.
  const Screen screen = Replay(dir, run.tty, 140, 80);
  const std::vector<size_t> tops = PictureTops(screen, Look::HalfBlocks);
  ASSERT_EQ(tops.size(), 2u);
  int width = 0;
  EXPECT_TRUE(PictureAt(screen, tops[0], Look::HalfBlocks, &width) == pictures[0]);
  EXPECT_TRUE(PictureAt(screen, tops[1], Look::HalfBlocks, &width) == pictures.back());
  std::string between;
  for (size_t r = tops[0] + 32; r < tops[1]; ++r)
    for (const Cell& cell : screen.rows[r])
      if (cell.glyph < 0x80) between += static_cast<char>(cell.glyph);
  EXPECT_NE(between.find("Stopped"), std::string::npos) << between;
  EXPECT_NE(between.find("$ fg"), std::string::npos) << between;
  EXPECT_TRUE(screen.cursorShown);
  EXPECT_TRUE(screen.coloursReset);
  EXPECT_EQ(screen.history, 0);
}

TEST_F(ScreenPort, InTheBackgroundDrawsNothing) {
  Script(600);
  std::string stopped;
  TerminalOptions options;
  options.columns = 140, options.rows = 80, options.jobControl = true;
  options.onPause = [&](int pause, const std::string& tty, int master, TerminalRun&) {
    if (pause == 0) Type(master, "\x1a");
    if (pause == 1) {
      stopped = tty;
      Type(master, "bg\r");
    }
  };
  const TerminalRun run = RunOnTerminal(dir, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(Summary3))) << run.out;
  // After the shell's lines, only its echo of what was typed.
  EXPECT_EQ(run.tty, stopped + "bg\r\n");
}

TEST_F(ScreenPort, ResizesLayOutAgainWithoutScrolling) {
  struct Case {
    const char* name;
    int columns, rows, newColumns, newRows;
    Look look;
  } cases[] = {
      {"narrower", 140, 40, 100, 40, Look::Braille},
      {"wider", 80, 24, 140, 40, Look::HalfBlocks},
      {"lower", 140, 40, 140, 20, Look::Braille},
      {"tiny", 140, 40, 30, 8, Look::Braille},
  };
  Script(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalOptions options;
    options.columns = c.columns, options.rows = c.rows;
    options.onPause = [&](int pause, const std::string&, int master, TerminalRun& run) {
      if (pause == 0) ResizeTerminal(master, run, c.newColumns, c.newRows);
    };
    const TerminalRun run = RunOnTerminal(dir, options);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.resizes.size(), 1u);
    // Up to the note that the terminal became too small, said at the end.
    const std::string shown = run.tty.substr(0, run.tty.find("glowreel: screen:"));
    const Screen screen = Replay(dir, shown, c.columns, c.rows, run.resizes);
    EXPECT_EQ(screen.history, 0);
    std::vector<size_t> heights;
    const std::vector<size_t> tops = PictureTops(screen, c.look, &heights);
    ASSERT_EQ(tops.size(), 1u);
    const int columns = std::min(c.newColumns, c.look == Look::HalfBlocks ? 128 : 64);
    const int rows = std::min(c.newRows - 1, c.look == Look::HalfBlocks ? 32 : 16);
    int width = 0;
    EXPECT_TRUE(PictureAt(screen, tops[0], c.look, &width) == Cut(pictures.back(), c.look, columns, rows));
    EXPECT_EQ(heights[0], static_cast<size_t>(rows));
    EXPECT_TRUE(screen.cursorShown);
  }
}

TEST_F(ScreenPort, CtrlCLeavesTheTerminalClean) {
  Script(5000);
  TerminalOptions options;
  options.columns = 140, options.rows = 40;
  options.onPause = [](int pause, const std::string&, int master, TerminalRun&) {
    if (pause == 0) Type(master, "\x03");  // once the first picture is out
  };
  const TerminalRun run = RunOnTerminal(dir, options);
  EXPECT_EQ(run.status, 128 + SIGINT);
  const Screen screen = Replay(dir, run.tty, 140, 40);
  int width = 0;
  EXPECT_TRUE(PictureAt(screen, 0, Look::HalfBlocks, &width) == pictures.front());
  EXPECT_TRUE(screen.cursorShown);
  EXPECT_TRUE(screen.coloursReset);
}

TEST_F(ScreenPort, ARunThatShowsNoFrameDrawsNothing) {
  WriteFile(dir + "/ani.txt", "1\n0\nmissing.bmp\n");
  TerminalOptions options;
  options.columns = 140, options.rows = 40;
  const TerminalRun run = RunOnTerminal(dir, options);
  EXPECT_EQ(run.status, 0);
  // Only the note on standard error, which is the terminal too.
  EXPECT_TRUE(std::regex_match(run.tty, std::regex("glowreel: no frame of ani.txt could be opened; frame names are "
                                                   "taken from the current folder, [^\x1b]*\r\n")))
      << run.tty;
}

TEST_F(ScreenPort, WithoutATerminal) {
  const bool havePort = access("/dev/parport0", F_OK) == 0;
  struct Case {
    std::string port;
    int status;
    std::string out, err;
  } cases[] = {
      {"screen", 1, "",
       "glowreel: screen: no terminal to draw on (standard error is not one and there is no controlling terminal); "
       "choose another port with GLOWREEL_PORT, e.g. gif:FILE or none\n"},
      {"", 0, Summary3,
       havePort ? "" : "glowreel: no parallel port found at /dev/parport0 and no terminal to emulate the display on, "
                       "so nothing is shown; choose a port with GLOWREEL_PORT, e.g. ppdev:/dev/parport1, gif:FILE "
                       "or none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("GLOWREEL_PORT=" + c.port);
    TerminalOptions options;
    options.port = c.port;
    const TerminalRun run = RunOnTerminal(dir, options);
    if (c.port.empty() && havePort) {
      // Here the default is the real port: played on it or refused, never
      // emulated in its place.
      printf("note: /dev/parport0 exists here, so the default port was checked to be the real one\n");
      EXPECT_EQ(run.err.find("emulate"), std::string::npos) << run.err;
      if (run.status == 0)
        EXPECT_TRUE(std::regex_match(run.out, std::regex(Summary3))) << run.out;
      else
        EXPECT_EQ(run.err.rfind("glowreel: cannot open parallel port /dev/parport0", 0), 0u) << run.err;
      continue;
    }
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(std::regex_match(run.out, std::regex(c.out))) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
