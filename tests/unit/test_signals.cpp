// The signal handlers of the terminal backend: the device is put back
// before an ending signal has its outcome, and the handlers found are the
// ones in place again afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <vector>

#include "platform/signals.h"

namespace {

// What happened, in order: the signals the device was put back for, then
// the signals the handler found before ours saw.
std::vector<int> events;

void put_back(int sig) { events.push_back(sig); }
void found_handler(int sig) { events.push_back(100 + sig); }

using Handler = void (*)(int);

Handler handler_of(int sig) {
  struct sigaction now {};
  sigaction(sig, nullptr, &now);
  return now.sa_handler;
}

void set_handler(int sig, Handler handler) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  sigaction(sig, &action, nullptr);
}

class SignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { events.clear(); }
  void TearDown() override {
    platform::release_signals();
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGTSTP, SIGWINCH, SIGCONT}) set_handler(sig, SIG_DFL);
  }
};

// An ending signal puts the device back first, then reaches the handler
// found, which stays in place; a signal found ignored stays ignored.
TEST_F(SignalsTest, AnEndingSignalPutsBackThenHasTheOutcomeItFound) {
  set_handler(SIGTERM, found_handler);
  set_handler(SIGHUP, SIG_IGN);
  platform::catch_signals(put_back);
  EXPECT_NE(handler_of(SIGTERM), found_handler);
  EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
  EXPECT_NE(handler_of(SIGINT), SIG_DFL);

  raise(SIGTERM);
  EXPECT_EQ(events, (std::vector<int>{SIGTERM, 100 + SIGTERM}));
  EXPECT_EQ(handler_of(SIGTERM), found_handler);
  raise(SIGHUP);  // ignored, as it was found
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(SignalsTest, ReleasePutsBackEveryHandlerFound) {
  set_handler(SIGINT, found_handler);
  set_handler(SIGWINCH, SIG_IGN);
  platform::catch_signals(put_back);
  platform::catch_signals(put_back);  // a second catch keeps the first one's found handlers
  platform::release_signals();
  EXPECT_EQ(handler_of(SIGINT), found_handler);
  EXPECT_EQ(handler_of(SIGWINCH), SIG_IGN);
  EXPECT_EQ(handler_of(SIGTERM), SIG_DFL);
  EXPECT_EQ(handler_of(SIGTSTP), SIG_DFL);
  EXPECT_TRUE(events.empty());
}

// A resize and a continue are noted, wake the key reader's pipe, and are
// taken once.
TEST_F(SignalsTest, ResizeAndContinueAreNotedAndTakenOnce) {
  platform::catch_signals(put_back);
  ASSERT_GE(platform::signal_wake_fd(), 0);
  EXPECT_FALSE(platform::signal_events_pending());
  raise(SIGWINCH);
  EXPECT_TRUE(platform::signal_events_pending());
  char byte;
  EXPECT_EQ(read(platform::signal_wake_fd(), &byte, 1), 1);
  raise(SIGCONT);
  platform::SignalEvents events_now = platform::take_signal_events();
  EXPECT_TRUE(events_now.resized);
  EXPECT_TRUE(events_now.continued);
  EXPECT_FALSE(platform::signal_events_pending());
  EXPECT_EQ(read(platform::signal_wake_fd(), &byte, 1), -1);  // emptied
  platform::SignalEvents again = platform::take_signal_events();
  EXPECT_FALSE(again.resized || again.continued);
}

}  // namespace
