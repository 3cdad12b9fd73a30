// What OUTDIR is on every system: the names of frames, the script's text,
// and the order of the steps that write, move and take away its files. The
// steps themselves are per system (outdir_posix.cpp, outdir_windows.cpp).
#include "glowreel-frames/outdir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "glowreel-frames/options.h"
#include "glowreel-frames/signals.h"

namespace frames {

std::string OutputDir::FrameName(int n) {
  char name[16];
  snprintf(name, sizeof name, "%06d.bmp", n);
  return name;
}

bool OutputDir::IsFrameName(const char* name) {
  for (int i = 0; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return strcmp(name + 6, ".bmp") == 0;
}

std::string OutputDir::AsideName(const std::string& name) { return "old-" + name; }

std::string OutputDir::ScriptText(long repeat, long delay, const std::vector<int>& lines) {
  std::string text = std::to_string(repeat) + "\n" + std::to_string(delay) + "\n";
  for (int n : lines) text += FrameName(n) + "\n";
  return text;
}

OutputDir::OutputDir(const std::string& path, bool force) : path_(path), force_(force) {
  if (Found()) Scan(force);  // else made by Prepare
}

void OutputDir::Scan(bool force) {
  bool script = false;
  oldFrames_.clear();
  for (const std::string& name : Names()) {
    if (IsFrameName(name.c_str())) oldFrames_.push_back(name);
    if (name == "ani.txt") script = true;
  }
  if ((script || !oldFrames_.empty()) && !force)
    throw Failure("OUTDIR " + path_ + " already holds frames; --force replaces them");
}

void OutputDir::Prepare() {
  std::lock_guard<std::mutex> hold(FilesLock());
  TakeOutdir();
  try {
    // A run that finished here since the first look counts as an earlier one.
    Scan(force_);
    MakeStaging();
  } catch (...) {
    Discard();
    throw;
  }
  OnStop([this] { Discard(); });
}

void OutputDir::WriteFrame(int n, const FrameFile& file) {
  const std::string name = FrameName(n);
  std::lock_guard<std::mutex> hold(FilesLock());
  written_ = std::max(written_, n + 1);
  WriteStaged(name, file.data(), file.size());
}

void OutputDir::WriteScript(long repeat, long delay, const std::vector<int>& lines, int count) {
  const std::string text = ScriptText(repeat, delay, lines);
  std::lock_guard<std::mutex> hold(FilesLock());
  WriteStaged("ani.txt", text.data(), text.size());
  // Every old file that a new one replaces is set aside before anything
  // new moves in, the old script first, so that nothing plays a mix of old
  // and new frames; a failure or a stop part-way puts them all back. A stop
  // waits until the new script is in place.
  if (SetAside("ani.txt")) aside_.push_back("ani.txt");
  for (const std::string& old : oldFrames_)
    if (std::stoi(old) < count && SetAside(old)) aside_.push_back(old);
  for (; moved_ < count; ++moved_) MoveIn(FrameName(moved_));
  MoveIn("ani.txt");
  // Only the player's stop is left to wait for: OUTDIR is let go with it.
  OnStop([this] { Release(); });
  for (const std::string& old : oldFrames_)
    if (std::stoi(old) >= count) RemoveFromOutdir(old);
  for (const std::string& old : aside_) RemoveStaged(AsideName(old));
  aside_.clear();
  RemoveStaging();
}

void OutputDir::Finish() {
  std::lock_guard<std::mutex> hold(FilesLock());
  OnStop(nullptr);
  Release();
}

void OutputDir::Abandon() {
  std::lock_guard<std::mutex> hold(FilesLock());
  OnStop(nullptr);
  Discard();
}

void OutputDir::Discard() {
  for (int n = 0; n < written_; ++n) RemoveStaged(FrameName(n));
  RemoveStaged("ani.txt");
  // What moved in replaced nothing: the old files it would have are aside.
  for (int n = 0; n < moved_; ++n) RemoveFromOutdir(FrameName(n));
  for (const std::string& old : aside_) PutBack(old);
  aside_.clear();
  RemoveStaging();
  Release();
  if (made_) RemoveOutdir();
}

}  // namespace frames
