// OUTDIR: the frame files and the script, written so that a failed or
// stopped run never leaves a script naming frames that are not all there,
// and two runs never write into one OUTDIR at once.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "glowreel-frames/dither.h"

namespace frames {

class OutputDir {
 public:
  // Looks at OUTDIR without changing anything: throws Failure when it is
  // not a directory, or already holds frames and force is not set.
  OutputDir(const std::string& path, bool force);
  ~OutputDir();
  // Creates OUTDIR if missing and takes it for this run: another run that
  // holds it, or one that finished in it since the first look, is refused.
  // The new frames and script wait in a hidden folder inside it until the
  // script is complete.
  void Prepare();
  // Writes frame number n (000000.bmp on).
  void WriteFrame(int n, const FrameFile& file);
  // Writes ani.txt, then moves the frames and the script into OUTDIR and
  // removes the frames of an earlier run numbered count and above. OUTDIR
  // stays held until Finish, so that no other run replaces the frames while
  // the player shows them.
  void WriteScript(long repeat, long delay, const std::vector<int>& lines, int count);
  // Lets go of OUTDIR once nothing more is done with it.
  void Finish();

  // After a failure: removes what this run added, and OUTDIR if this run
  // made it; an earlier run's frames and script stay as they were.
  void Abandon();

  static std::string FrameName(int n);

 private:
  // Hidden, so that neither counts as frames of an earlier run.
  static constexpr const char* LockName = ".glowreel-frames.lock";
  static constexpr const char* StagingName = ".glowreel-frames.new";
  static bool IsFrameName(const char* name);
  // What an old file that a new one replaces is called in the staging
  // folder until the new output is whole; not hidden, so that a killed
  // run's leftovers are cleared with the rest.
  static std::string AsideName(const std::string& name);
  // The script naming the frames: the repeat count, the delay, one name a line.
  static std::string ScriptText(long repeat, long delay, const std::vector<int>& lines);

  void Scan(bool force);
  void Discard();  // what Abandon and a stop do, with the files' lock held

  // The steps each system takes its own way (outdir_posix.cpp,
  // outdir_windows.cpp); those that can fail throw Failure naming OUTDIR or
  // the file. Found: OUTDIR is a directory, false when missing. Names: what
  // OUTDIR holds. TakeOutdir: creates OUTDIR if missing and takes the lock
  // file. MakeStaging: the staging folder, emptied of a killed run's files.
  // SetAside: moves OUTDIR's name, if there, to AsideName(name) in the
  // staging folder and says whether it was there; a directory is refused
  // (nothing may be left in the staging folder that RemoveStaged cannot
  // take). MoveIn: from the staging folder to OUTDIR, where nothing is
  // by that name any more.
  bool Found() const;
  std::vector<std::string> Names() const;
  void TakeOutdir();
  void MakeStaging();
  void WriteStaged(const std::string& name, const void* data, size_t size);
  bool SetAside(const std::string& name);
  void MoveIn(const std::string& name);
  // These clean up, and leave quietly what they cannot remove: the staging
  // folder and OUTDIR only once empty. PutBack undoes SetAside. Release
  // removes the lock file while it is still held.
  void PutBack(const std::string& name);
  void RemoveStaged(const std::string& name);
  void RemoveFromOutdir(const std::string& name);
  void RemoveStaging();
  void RemoveOutdir();
  void Release();

  std::string path_;
  bool force_;
  std::vector<std::string> oldFrames_;
  std::vector<std::string> aside_;  // old files set aside, put back on a failure
  bool made_ = false;
#ifdef _WIN32
  // OUTDIR as a full path, resolved once: a bare drive (D:) is its current
  // folder throughout.
  const std::string& Full() const;
  std::string Planted(const std::string& name) const;  // the refusal of a link at name
  bool Direct(const std::string& name) const;          // written straight into OUTDIR
  std::string Staged(const std::string& name) const;   // where name is written
  // The threads that write frames: one's loop, waiting for them (dropping
  // what waits when cancel is set), and ending them.
  struct Writers;
  void Write(Writers& writers);
  void Settle(bool cancel, bool raise);
  void EndWriters();
  Writers* writers_ = nullptr;  // once started
  mutable std::string full_;
  void* lock_ = nullptr;            // the lock file, open without sharing; gone when closed
  void* staging_ = nullptr;         // the staging folder, open without delete sharing while it is there
  std::set<std::string> taken_;     // the earlier run's frames, which new ones replace through the staging folder
  std::set<std::string> inOutdir_;  // the frames written there
#else
  int dir_ = -1, staging_ = -1, lock_ = -1;
#endif
  int written_ = 0;  // staged frames below this may exist
  int moved_ = 0;    // frames below this are in OUTDIR itself
};

}  // namespace frames
