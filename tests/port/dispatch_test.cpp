// Dispatch: a kind's failed writes are counted and reported once, at the
// end of the run, and the run does not end as a success.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

using namespace testing_support;

namespace {

class PortFailures : public TwoFramesInAFolder {};

// Once the trace has failed, every later write is counted as failed too.
TEST_F(PortFailures, AFailedTraceCountsEveryWriteAfterIt) {
  WriteFile(dir + "/ani.txt", "1\n0\na.bmp\nb.bmp\n");
  const size_t writes = InitSequence().size() + 2 * Upload(PageImageOf(a)).size();
  const ProgramRun run = RunToEnd(dir, "trace:/dev/full", {"ani.txt"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "glowreel: " + std::to_string(writes) + " of " + std::to_string(writes) +
                         " writes to trace:/dev/full failed: No space left on device\n");
}

}  // namespace
