// screen — the emulated module drawn on the terminal in the GIF's colours.
// A terminal of at least 128 columns and 33 rows gets every dot, two rows
// to a cell with half blocks, unlit dots in their own dark colour so that
// the grid shows; a smaller one gets braille, 2 x 4 lit dots to a cell, 64
// columns and 16 rows; a terminal smaller still gets the top-left part that
// fits, and a note on stderr. A terminal that takes no escapes (TERM=dumb,
// no TERM) gets braille characters alone, each new picture below the last.
//
// What is on the terminal is kept here cell by cell, and each new picture
// writes only the cells that differ, moving the cursor and changing colours
// as little as it can; a picture like the one on show writes nothing. The
// whole picture is drawn only the first time, after a resize and after a
// stop (Ctrl-Z) — then below whatever the shell wrote meanwhile. Between
// pictures the cursor waits, hidden, at the start of the line below.
//
// It never writes to standard output, which keeps exactly the program's own
// lines. Without a terminal it cannot open.
#include <cstdio>
#include <cstring>

#include "emulator/dots.h"
#include "emulator/module.h"
#include "emulator/terminal.h"
#include "emulator/views.h"

namespace glowreel {

namespace {

enum class Layout { HalfBlocks, Braille, Plain };

constexpr int HalfBlockColumns = ModuleWidth;
constexpr int HalfBlockRows = ModuleHeight / 2;
constexpr int BrailleColumns = ModuleWidth / 2;
constexpr int BrailleRows = ModuleHeight / 4;
constexpr int MaxCellColumns = HalfBlockColumns;
constexpr int MaxCellRows = HalfBlockRows;

// Leaves the terminal as it was: default colours, cursor shown.
constexpr char Restore[] = "\x1b[0m\x1b[?25h";
constexpr char HideCursor[] = "\x1b[?25l";

// Colours by number: the terminal's default, then the GIF's background and
// unlit dot, then a lit dot at each brightness (the body shade of the GIF's
// dot).
constexpr int DefaultColour = 0;
constexpr int BackgroundColour = 1;
constexpr int UnlitColour = 2;
constexpr int FirstLitColour = 3;
constexpr int ColourCount = FirstLitColour + FullBrightness + 1;
constexpr int Unknown = -1;

// Each colour's SGR parameters after 38; or 48; ("2;r;g;b" or "5;n").
char ColourCodes[ColourCount][16];

// One cell: with half blocks the top and bottom dots' colours; in braille
// the dot pattern and the lit colour.
struct Cell {
  uint8_t first, second;
  bool operator==(const Cell& other) const { return first == other.first && second == other.second; }
};

Cell Shown[MaxCellRows][MaxCellColumns];   // what the terminal shows
Cell Wanted[MaxCellRows][MaxCellColumns];  // the picture to show

bool Drawing;
bool TrueColour;
bool Drawn;     // escapes went out, so the terminal is restored at close
bool OnScreen;  // Shown is on the terminal where the cursor model says
int EraseRows;  // before the next whole picture, clear this many rows up
Layout Shape;
int TerminalColumns, TerminalRows;
int Columns, Rows;  // the cells drawn, cut to the terminal
bool Cut;           // the terminal is too small for every dot
bool CutSaid;
bool CutToSay;      // became too small during the run: said at close
bool PlainShown;    // a plain picture went out (its cells are in Shown)
const char* NextLine;  // to the start of the next line: "\n" where the terminal adds the "\r"

// Where the cursor is, in cells from the picture's top-left corner
// (column Unknown after the terminal's last column), and the colours set.
int CursorRow, CursorColumn;
int Foreground, Background;

// One frame's bytes, written in a single call so that it does not flicker.
char Frame[256 * 1024];
size_t FrameLength;

void Append(const char* bytes, size_t length) {
  if (FrameLength + length > sizeof Frame) return;
  memcpy(Frame + FrameLength, bytes, length);
  FrameLength += length;
}

void Append(const char* text) { Append(text, strlen(text)); }

int SequenceLength(int count) { return count == 1 ? 3 : 3 + (count >= 100 ? 3 : count >= 10 ? 2 : 1); }

void AppendGlyph(int code) {
  if (code < 0x80) {
    const char c = static_cast<char>(code);
    Append(&c, 1);
    return;
  }
  const char glyph[3] = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (code & 0x3F))};
  Append(glyph, sizeof glyph);
}

int GlyphLength(int code) { return code < 0x80 ? 1 : 3; }

// The nearest colour of the 256-colour palette's cube and grey ramp (the
// first 16 are left alone: every theme changes them).
int Nearest256(const Rgb& colour) {
  static const int Levels[6] = {0, 95, 135, 175, 215, 255};
  int best = 16, bestDistance = 1 << 30;
  auto consider = [&](int index, int r, int g, int b) {
    const int distance = (r - colour.r) * (r - colour.r) + (g - colour.g) * (g - colour.g) +
                         (b - colour.b) * (b - colour.b);
    if (distance < bestDistance) bestDistance = distance, best = index;
  };
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) consider(16 + 36 * r + 6 * g + b, Levels[r], Levels[g], Levels[b]);
  for (int i = 0; i < 24; ++i) consider(232 + i, 8 + 10 * i, 8 + 10 * i, 8 + 10 * i);
  return best;
}

void PrepareColours() {
  for (int colour = BackgroundColour; colour < ColourCount; ++colour) {
    // The GIF's palette: background, unlit dot, then three shades per
    // brightness of which the second is the dot's body.
    const int index = colour < FirstLitColour ? colour - 1 : 2 + 3 * (colour - FirstLitColour) + 1;
    const Rgb& rgb = DotPalette[index];
    if (TrueColour)
      snprintf(ColourCodes[colour], sizeof ColourCodes[colour], "2;%d;%d;%d", rgb.r, rgb.g, rgb.b);
    else
      snprintf(ColourCodes[colour], sizeof ColourCodes[colour], "5;%d", Nearest256(rgb));
  }
}

// The bytes to go from the colours set to the wanted ones; Unknown wanted
// means any will do.
int ColourChangeLength(int foreground, int background) {
  const bool front = foreground != Unknown && foreground != Foreground;
  const bool back = background != Unknown && background != Background;
  if (!front && !back) return 0;
  int length = 3;  // ESC [ ... m
  if (front) length += 3 + static_cast<int>(strlen(ColourCodes[foreground]));
  if (back) length += (front ? 1 : 0) + 3 + static_cast<int>(strlen(ColourCodes[background]));
  return length;
}

void SetColours(int foreground, int background) {
  const bool front = foreground != Unknown && foreground != Foreground;
  const bool back = background != Unknown && background != Background;
  if (!front && !back) return;
  Append("\x1b[");
  if (front) {
    Append("38;");
    Append(ColourCodes[foreground]);
    Foreground = foreground;
  }
  if (back) {
    Append(front ? ";48;" : "48;");
    Append(ColourCodes[background]);
    Background = background;
  }
  Append("m");
}

// How a cell is written: a glyph and the colours it needs.
struct Stroke {
  int glyph, foreground, background;
};

// The cheapest way to write cell with the colours set now.
Stroke ChooseStroke(const Cell& cell) {
  if (Shape == Layout::Braille) {
    if (cell.first == 0) return {' ', Unknown, BackgroundColour};
    return {0x2800 + cell.first, cell.second, BackgroundColour};
  }
  const int top = cell.first, bottom = cell.second;
  if (top == bottom) {
    const Stroke space = {' ', Unknown, top}, full = {0x2588, top, Unknown};
    return ColourChangeLength(full.foreground, full.background) + 3 <
                   ColourChangeLength(space.foreground, space.background) + 1
               ? full
               : space;
  }
  // Upper half block with the top dot in front, or lower half block with
  // the bottom dot in front: whichever keeps more of the colours set.
  const Stroke upper = {0x2580, top, bottom}, lower = {0x2584, bottom, top};
  return ColourChangeLength(lower.foreground, lower.background) <
                 ColourChangeLength(upper.foreground, upper.background)
             ? lower
             : upper;
}

int StrokeLength(const Stroke& stroke) {
  return ColourChangeLength(stroke.foreground, stroke.background) + GlyphLength(stroke.glyph);
}

void WriteCell(int row, int column) {
  const Stroke stroke = ChooseStroke(Wanted[row][column]);
  SetColours(stroke.foreground, stroke.background);
  AppendGlyph(stroke.glyph);
  Shown[row][column] = Wanted[row][column];
  CursorColumn = column + 1 < TerminalColumns ? column + 1 : Unknown;  // at the edge, a wrap is pending
}

// ESC [ n final into text (n left out when it is 1), after what is there.
void FormatSequence(char* text, size_t size, int count, char final) {
  const size_t used = strlen(text);
  if (count == 1)
    snprintf(text + used, size - used, "\x1b[%c", final);
  else
    snprintf(text + used, size - used, "\x1b[%d%c", count, final);
}

// Cursor moves, the shortest of the usual ways. Rows below the picture are
// never reached but the one the cursor waits on, so nothing scrolls.
void MoveTo(int row, int column) {
  char best[48];
  size_t bestLength = sizeof best;
  auto consider = [&](const char* bytes) {
    const size_t length = strlen(bytes);
    if (length < bestLength) {
      memcpy(best, bytes, length + 1);
      bestLength = length;
    }
  };
  char vertical[16] = "";
  if (row < CursorRow) FormatSequence(vertical, sizeof vertical, CursorRow - row, 'A');
  if (row > CursorRow) FormatSequence(vertical, sizeof vertical, row - CursorRow, 'B');
  char text[48];
  if (CursorColumn == column) consider(vertical);
  if (column == 0) {
    snprintf(text, sizeof text, "%s\r", vertical);
    consider(text);
  }
  if (row > CursorRow && row - CursorRow <= 3) {
    // To the start of the lines below, then across.
    text[0] = '\0';
    for (int i = 0; i < row - CursorRow; ++i) strcat(text, NextLine);
    if (column > 0) FormatSequence(text, sizeof text, column, 'C');
    consider(text);
  }
  if (CursorColumn != Unknown && column != CursorColumn) {
    snprintf(text, sizeof text, "%s", vertical);
    if (column > CursorColumn)
      FormatSequence(text, sizeof text, column - CursorColumn, 'C');
    else
      FormatSequence(text, sizeof text, CursorColumn - column, 'D');
    consider(text);
  }
  snprintf(text, sizeof text, "%s", vertical);
  FormatSequence(text, sizeof text, column + 1, 'G');
  consider(text);
  Append(best, bestLength);
  CursorRow = row;
  CursorColumn = column;
}

// Writes every cell that differs from the terminal's, then parks the cursor.
void DrawChanges() {
  for (int row = 0; row < Rows; ++row) {
    for (int column = 0; column < Columns; ++column) {
      if (OnScreen && Wanted[row][column] == Shown[row][column]) continue;
      // A short gap on the same row may cost less written over than jumped.
      if (CursorRow == row && CursorColumn != Unknown && CursorColumn < column && column - CursorColumn <= 4) {
        const int jump = SequenceLength(column - CursorColumn);
        const int savedForeground = Foreground, savedBackground = Background;
        int rewrite = 0;
        for (int x = CursorColumn; x < column; ++x) {
          const Stroke stroke = ChooseStroke(Wanted[row][x]);
          rewrite += StrokeLength(stroke);
          if (stroke.foreground != Unknown) Foreground = stroke.foreground;
          if (stroke.background != Unknown) Background = stroke.background;
        }
        Foreground = savedForeground;
        Background = savedBackground;
        if (rewrite <= jump)
          for (int x = CursorColumn; x < column; ++x) WriteCell(row, x);
      }
      if (CursorRow != row || CursorColumn != column) MoveTo(row, column);
      WriteCell(row, column);
    }
  }
  if (CursorRow != Rows || CursorColumn != 0) {
    // Anything else written while the cursor waits (a message, a key's
    // echo) comes out in the terminal's own colours.
    if (Foreground != DefaultColour || Background != DefaultColour) {
      Append("\x1b[m");
      Foreground = Background = DefaultColour;
    }
    MoveTo(Rows, 0);
  }
  OnScreen = true;
}

// Starts a whole picture where the cursor is: clears what a resize left of
// the old one, makes room below (the only time the view may scroll) and goes
// back to the top.
void StartAfresh() {
  char text[32] = "";
  Append("\x1b[0m");
  Append(HideCursor);  // no cursor blinking over the dots (a stop showed it)
  Append("\r");
  if (EraseRows > 0) {
    FormatSequence(text, sizeof text, EraseRows, 'A');
    strcat(text, "\x1b[J");
    Append(text);
  }
  EraseRows = 0;
  for (int i = 0; i < Rows; ++i) Append("\n");
  if (Rows > 0) {
    text[0] = '\0';
    FormatSequence(text, sizeof text, Rows, 'A');
    Append(text);
  }
  Append("\r");
  CursorRow = CursorColumn = 0;
  Foreground = Background = DefaultColour;
  Drawn = true;
}

// A plain terminal: the picture's rows of braille, without blanks at their
// ends, and a blank line after it.
void DrawPlain() {
  if (PlainShown && memcmp(Shown, Wanted, sizeof Shown) == 0) return;
  for (int row = 0; row < Rows; ++row) {
    int end = Columns;
    while (end > 0 && Wanted[row][end - 1].first == 0) --end;
    for (int column = 0; column < end; ++column) {
      const int pattern = Wanted[row][column].first;
      AppendGlyph(pattern == 0 ? ' ' : 0x2800 + pattern);
    }
    Append(NextLine);
  }
  Append(NextLine);
  memcpy(Shown, Wanted, sizeof Shown);
  PlainShown = true;
}

void FillWanted(const ModulePicture& picture) {
  int level = picture.brightness;
  if (level < 0) level = 0;
  if (level > FullBrightness) level = FullBrightness;
  const uint8_t lit = static_cast<uint8_t>(FirstLitColour + level);
  if (Shape == Layout::HalfBlocks) {
    for (int row = 0; row < Rows; ++row)
      for (int x = 0; x < Columns; ++x)
        Wanted[row][x] = {DotAt(picture.memory, x, 2 * row) ? lit : static_cast<uint8_t>(UnlitColour),
                          DotAt(picture.memory, x, 2 * row + 1) ? lit : static_cast<uint8_t>(UnlitColour)};
    return;
  }
  // Braille dot bits by position in the 2 x 4 cell.
  static const int Bits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  for (int row = 0; row < Rows; ++row)
    for (int column = 0; column < Columns; ++column) {
      int pattern = 0;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          if (DotAt(picture.memory, 2 * column + dx, 4 * row + dy)) pattern |= Bits[dy][dx];
      Wanted[row][column] = {static_cast<uint8_t>(pattern), lit};
    }
}

// The cells needed for every dot, and the most that fit the terminal. A
// size the terminal cannot tell counts as big enough.
void ChooseLayout(int columns, int rows) {
  TerminalColumns = columns > 0 ? columns : 80;
  TerminalRows = rows > 0 ? rows : 1 << 16;
  int wantColumns = BrailleColumns, wantRows = BrailleRows;
  if (Shape != Layout::Plain) {
    const bool roomy = TerminalColumns >= HalfBlockColumns && TerminalRows > HalfBlockRows;
    Shape = roomy ? Layout::HalfBlocks : Layout::Braille;
    if (roomy) wantColumns = HalfBlockColumns, wantRows = HalfBlockRows;
  }
  // One row stays free below the picture for the cursor; a plain terminal
  // scrolls anyway.
  const int roomRows = Shape == Layout::Plain ? wantRows : TerminalRows - 1;
  Columns = wantColumns < TerminalColumns ? wantColumns : TerminalColumns;
  Rows = wantRows < roomRows ? wantRows : (roomRows > 0 ? roomRows : 0);
  Cut = Columns < wantColumns || Rows < wantRows;
}

void SayCut() {
  if (!Cut || CutSaid) return;
  fprintf(stderr,
          "glowreel: screen: the terminal is too small for the whole display, which needs %d columns and %d "
          "rows; only the part that fits (%d x %d characters) is drawn\n",
          BrailleColumns, BrailleRows + (Shape == Layout::Plain ? 0 : 1), Columns, Rows);
  CutSaid = true;
}

// After a resize: a new layout, and the old picture cleared before the next
// one is drawn where it was. A terminal that rewraps lines on narrowing
// makes each old row several, so those are cleared as well; nothing below
// the cursor's line is touched, so nothing scrolls.
void Relayout() {
  int columns = 0, rows = 0;
  GetTerminalSize(&columns, &rows);
  if ((columns > 0 ? columns : 80) == TerminalColumns && (rows > 0 ? rows : 1 << 16) == TerminalRows) return;
  const int oldColumns = Columns, oldRows = Rows, oldTerminalColumns = TerminalColumns;
  ChooseLayout(columns, rows);
  if (Cut && !CutSaid) CutToSay = true;
  if (Shape == Layout::Plain) {
    PlainShown = false;  // drawn again, cut anew
    return;
  }
  // The rows to clear, and how wide they were: the picture on show, or what
  // an earlier resize already asked to clear.
  int clear = 0, width = 0;
  if (OnScreen)
    clear = oldRows, width = oldColumns;
  else if (EraseRows > 0)
    clear = EraseRows, width = oldTerminalColumns;
  else
    return;
  const int wraps = width > TerminalColumns ? (width + TerminalColumns - 1) / TerminalColumns : 1;
  EraseRows = clear * wraps > Rows ? clear * wraps : Rows;
  OnScreen = false;
}

void ShowScreen(const ModulePicture& picture, int64_t) {
  if (!Drawing) return;
  const unsigned events = BeginTerminalFrame();
  // After a stop the shell has written below the picture: start afresh
  // there, leaving the old picture and the shell's lines alone.
  if (events & TerminalResumed) {
    OnScreen = PlainShown = false;
    EraseRows = 0;
    NextLine = TerminalReturnsOnNewline() ? "\n" : "\r\n";  // the shell may have changed it
  }
  if (events & TerminalResized) Relayout();
  if (!TerminalInForeground()) {
    // In the background the shell owns the terminal; back in front, the
    // picture starts afresh below whatever it wrote.
    OnScreen = false;
    EraseRows = 0;
    EndTerminalFrame();
    return;
  }
  FillWanted(picture);
  FrameLength = 0;
  if (Shape == Layout::Plain) {
    DrawPlain();
  } else {
    if (!OnScreen) StartAfresh();
    DrawChanges();
  }
  WriteTerminal(Frame, FrameLength);
  EndTerminalFrame();
}

const ModuleView ScreenView = {ShowScreen};

PortOpened OpenScreen(const char*) {
  Drawn = OnScreen = PlainShown = false;
  Cut = CutSaid = CutToSay = false;
  EraseRows = 0;
  if (!OpenTerminal()) {
    fprintf(stderr,
            "glowreel: screen: no terminal to draw on (standard error is not one and there is no controlling "
            "terminal); choose another port with GLOWREEL_PORT, e.g. gif:FILE or none\n");
    return PortOpened::Failed;
  }
  Drawing = true;
  int columns = 0, rows = 0;
  GetTerminalSize(&columns, &rows);
  Shape = TerminalIsPlain() ? Layout::Plain : Layout::HalfBlocks;
  ChooseLayout(columns, rows);
  TrueColour = TerminalHasTrueColour();
  PrepareColours();
  NextLine = TerminalReturnsOnNewline() ? "\n" : "\r\n";
  SayCut();
  const size_t restoreLength = Shape == Layout::Plain ? 0 : sizeof Restore - 1;
  GuardTerminal(Restore, restoreLength);
  WatchTerminal(Restore, restoreLength);
  JoinModule(&ScreenView);
  return PortOpened::Yes;
}

int ScreenData(uint8_t value) { return FeedData(&ScreenView, value); }
int ScreenControl(uint8_t value) { return FeedControl(&ScreenView, value); }
void ScreenSleep(uint32_t) { FeedSleep(&ScreenView); }

int CloseScreen() {
  FinishModule();
  if (Drawing) {
    UnwatchTerminal();
    // Only what was changed is put back; the last picture stays in view,
    // as it does on the module. In the background the stop already did.
    if (Drawn && TerminalInForeground()) WriteTerminal(Restore, sizeof Restore - 1);
    CloseTerminal();
    if (CutToSay) SayCut();
  }
  Drawing = false;
  LeaveModule(&ScreenView);
  return 0;
}

}  // namespace

const PortKind ScreenPort = {
    .name = "screen",
    .argument = PortArgument::None,
    .form = "screen",
    .open = OpenScreen,
    .writeData = ScreenData,
    .writeControl = ScreenControl,
    .sleep = ScreenSleep,
    .close = CloseScreen,
    .traits = PortLiveEmulation,
};

}  // namespace glowreel
