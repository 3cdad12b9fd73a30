// --play: the pacing and dropping of frames on their way to the player.
#include "glowreel-frames/live.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" {
#include <libavdevice/version.h>
#include <libavutil/log.h>
}

#include "glowreel-frames/convert.h"
#include "glowreel-frames/decode.h"
#include "glowreel-frames/live_feed.h"
#include "glowreel-frames/signals.h"
#include "glowreel-frames/player.h"
#include "glowreel-frames/timing.h"

namespace frames {

namespace {

using Clock = std::chrono::steady_clock;

// A stop came while the player ran, or the player has gone: thrown out of
// the conversion to end the run.
struct Ended {};

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Frames to the player as they come. On the real clock each new picture
// goes out at its tick and repeats are not sent, since the module keeps
// its picture; a picture that would go out more than a period late is
// dropped. On the virtual clock every tick's line goes, as the script a
// conversion writes has them, and none is dropped.
//
// A stored file is decoded ahead, up to Ahead pictures at a time, which
// wait in a queue for their ticks. Decoding one picture a period, the
// decoder finds its caches cold each time and spends about half as much
// again; in bursts it finds them warm. A live source gives each picture
// when it comes, and it goes on at once.
class LiveSink : public FrameSink {
 public:
  LiveSink(PlayerFeed& feed, double period, bool virtualClock, bool ahead, std::string input)
      : feed_(feed),
        period_(period),
        virtual_(virtualClock),
        ahead_(ahead && !virtualClock),
        input_(std::move(input)) {}

  void Picture(const FrameFile& file) override {
    pending_ = file;
    fresh_ = true;
  }

  void Ticks(long ticks) override {
    if (reading_) {  // how long the source took to give the picture
      waited_ = Clock::now() - asked_;
      reading_ = false;
    }
    begun_ = true;
    stallSaid_ = false;
    if (virtual_)
      SendEvery(ticks);
    else
      SendOnTime();
    tick_ += ticks;
    // The source is read again from here: the time spent waiting for
    // pictures' ticks is not the source's.
    last_ = Clock::now();
    if (ticks == 0) {
      asked_ = last_;
      reading_ = true;
    }
  }

  bool AsDecoded() const override { return !virtual_; }

  // What is queued goes out, and the last picture stays its time before
  // the script ends.
  void End() override {
    if (virtual_) return;
    while (queued_ > 0) SendFirst();
    if (tick_ > 0) WaitUntil(Due(tick_));
  }

  // What FFmpeg asks while it waits for the input: whether to give up (a
  // stop), and a stalled source is said once a stall.
  static int Interrupted(void* self) {
    auto* sink = static_cast<LiveSink*>(self);
    if (StopWhilePlaying() != 0) return 1;
    if (sink->begun_ && !sink->stallSaid_ && SecondsSince(sink->last_) > std::max(1.0, 3 * sink->period_)) {
      sink->stallSaid_ = true;
      fprintf(stderr, "glowreel-frames: %s has sent no picture for a second; the last one stays lit\n",
              sink->input_.c_str());
    }
    return 0;
  }

  long sent() const { return sent_; }
  long dropped() const { return dropped_; }

 private:
  static constexpr int Ahead = 8;  // about a quarter of a second at 30 a second

  struct Queued {
    FrameFile file;
    long tick;
    Clock::duration waited;
  };

  Clock::time_point Due(long tick) const {
    return start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(tick) * period_));
  }

  Clock::duration Period() const {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_));
  }

  // Waits until t, looking at stops and the player at least once a period,
  // so that a stop is seen within one; most waits are one sleep.
  void WaitUntil(Clock::time_point t) {
    for (;;) {
      CheckRunning();
      const auto now = Clock::now();
      if (now >= t) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(t - now, Period()));
    }
  }

  void CheckRunning() {
    if (StopWhilePlaying() != 0 || feed_.Gone()) throw Ended{};
  }

  // Waits until the player has read every line, but not past until; false
  // when it had not by then.
  bool WaitTaken(Clock::time_point until) {
    for (;;) {
      if (feed_.Taken()) return true;
      CheckRunning();
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  void SendEvery(long ticks) {
    for (long i = 0; i < ticks; ++i) {
      if (fresh_) {
        WaitTaken(Clock::time_point::max());  // the slot must be free
        feed_.Picture(pending_);
        fresh_ = false;
      }
      if (!feed_.Line()) throw Ended{};
      ++sent_;
    }
  }

  void SendOnTime() {
    if (!fresh_) return;  // the same picture again: the module keeps it
    fresh_ = false;
    if (!started_) {
      // The clock starts once the player is there to show the first.
      WaitTaken(Clock::time_point::max());
      start_ = Clock::now();
      started_ = true;
    } else if (tick_ <= lastTick_) {
      return;  // a second picture within one tick: faster than the rate
    }
    lastTick_ = tick_;
    queue_[(first_ + queued_) % Ahead] = {pending_, tick_, waited_};
    ++queued_;
    // A full queue goes out at its ticks, and the next burst is decoded
    // after it; until then, what is due goes now.
    const bool full = queued_ == Ahead;
    while (queued_ > 0 && (!ahead_ || full || Clock::now() >= Due(queue_[first_].tick))) SendFirst();
  }

  void SendFirst() {
    const Queued& q = queue_[first_];
    first_ = (first_ + 1) % Ahead;
    --queued_;
    Send(q.file, q.tick, q.waited);
  }

  void Send(const FrameFile& file, long tick, Clock::duration waited) {
    const auto period = Period();
    const auto now = Clock::now();
    // Late because the source kept it back (a stream that stalled), not
    // because this side fell behind: its time goes on from here.
    if (now > Due(tick) + period && waited > period) start_ = now - (Due(tick) - start_);
    const auto due = Due(tick);
    if (now > due + period) {
      ++dropped_;
      return;
    }
    WaitUntil(due);
    // The player takes a line when it has shown the one before.
    if (!WaitTaken(due + period)) {
      ++dropped_;
      return;
    }
    feed_.Picture(file);
    if (!feed_.Line()) throw Ended{};
    ++sent_;
  }

  PlayerFeed& feed_;
  const double period_;
  const bool virtual_;
  const bool ahead_;  // decoded ahead into the queue
  const std::string input_;
  FrameFile pending_{};
  bool fresh_ = false;
  long tick_ = 0;       // the ticks shown so far
  long lastTick_ = -1;  // the tick of the last picture queued
  long sent_ = 0, dropped_ = 0;
  // Pictures decoded but not yet sent, oldest at first_.
  std::array<Queued, Ahead> queue_{};
  int first_ = 0, queued_ = 0;
  bool started_ = false;
  Clock::time_point start_;   // when tick 0 went out
  Clock::time_point asked_;   // when the next picture was asked for
  bool reading_ = false;      // and it has not come yet
  Clock::duration waited_{};  // how long the source took to give the last
  // For a stall: when the source was last read again, and whether that
  // was said.
  Clock::time_point last_;
  bool begun_ = false, stallSaid_ = false;
};

// The devices (screens, cameras, lavfi) are libavdevice's, which with what
// it pulls in (libavfilter, SDL, X, sound servers...) would more than treble
// the time every run of this program takes to start: it is loaded only
// when --format asks for a device.
void RegisterDevices() {
  const std::string major = std::to_string(LIBAVDEVICE_VERSION_MAJOR);
#ifdef _WIN32
  const std::string name = "avdevice-" + major + ".dll";
  const HMODULE library = LoadLibraryA(name.c_str());
  const auto address = library ? GetProcAddress(library, "avdevice_register_all") : nullptr;
  const std::string why = "not found beside glowreel-frames.exe";
#else
  const std::string name = "libavdevice.so." + major;
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* address = library ? dlsym(library, "avdevice_register_all") : nullptr;
  const char* error = address ? nullptr : dlerror();
  const std::string why = error ? error : "no avdevice_register_all";
#endif
  if (!address) throw Failure("cannot load " + name + " for --format's devices: " + why);
  reinterpret_cast<void (*)()>(address)();  // the library stays, for the run
}

bool OnVirtualClock() {
  const char* clock = getenv("GLOWREEL_CLOCK");
  return clock && strcmp(clock, "virtual") == 0;
}

}  // namespace

int PlayLive(const Options& o) {
  av_log_set_level(AV_LOG_QUIET);  // our own messages, one line each
  if (!o.format.empty()) RegisterDevices();
  const bool virtualClock = OnVirtualClock();

  // Everything that can be refused is refused before the player starts.
  // The sink, once there, answers FFmpeg's waits; before, a stop ends the
  // process at once.
  std::unique_ptr<PlayerFeed> feed;
  std::unique_ptr<LiveSink> sink;
  LiveSink* answering = nullptr;
  AVIOInterruptCB interrupt = {[](void* at) -> int {
                                 LiveSink* answer = *static_cast<LiveSink**>(at);
                                 return answer ? LiveSink::Interrupted(answer) : 0;
                               },
                               &answering};
  auto source = std::make_unique<Source>(o.inputs.front(), o, &interrupt);
  CheckCrop(o.crop, *source);
  const double rate = ChosenRate(o.fps, {{source->Rate(), source->Length()}});
  // On the virtual clock the script a conversion writes; on the real one
  // this program keeps the time and the player sends each line at once.
  const Timing timing = virtualClock ? TimingFor(rate) : Timing{0, 1 / rate};

  feed = std::make_unique<PlayerFeed>();
  sink = std::make_unique<LiveSink>(*feed, timing.period, virtualClock, source->Stored(), source->Path());
  answering = sink.get();
  std::string failure;
  try {
    if (!feed->Begin(o.repeat, timing.delay)) throw Ended{};
    for (long pass = 0; pass < o.repeat; ++pass) Convert(o, timing.period, std::move(source), *sink, &interrupt);
  } catch (const Ended&) {
    // The player says why it has gone; a stop is ended below.
  } catch (const Failure& e) {
    // A read cut short by a stop is the stop's, not a failure.
    if (StopWhilePlaying() == 0) failure = e.what();
  }
  answering = nullptr;
  const int status = feed->Finish();
  // Said after the player's summary, unless the player failed and said why.
  if (!virtualClock && (status == 0 || StopWhilePlaying() != 0 || sink->sent() + sink->dropped() > 0))
    fprintf(stderr, "glowreel-frames: %ld frames shown live, %ld dropped as late\n", sink->sent(), sink->dropped());
  if (StopWhilePlaying() != 0) EndBySignal(StopWhilePlaying());
  if (!failure.empty()) throw Failure(failure);
  if (status == 127) throw Failure("cannot run the player " + PlayerPath());
  return status;
}

}  // namespace frames
