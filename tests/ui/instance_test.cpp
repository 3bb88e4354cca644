// One running copy: the guard's name lives exactly as long as its holder, and
// a second program started meanwhile ends at once without a window.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"
#include "ui/singleinstance.h"

namespace {

using ui::SingleInstanceGuard;

TEST(SingleInstance, TheNameIsHeldUntilItsHolderGoes) {
    const std::string name = "salvik test guard " + std::to_string(::getpid());
    std::optional<SingleInstanceGuard> first(std::in_place, name);
    EXPECT_EQ(first->Result(), SingleInstanceGuard::Outcome::First);
    {
        SingleInstanceGuard second(name);
        EXPECT_EQ(second.Result(), SingleInstanceGuard::Outcome::AlreadyExists);
    }
    first.reset();
    SingleInstanceGuard again(name);
    EXPECT_EQ(again.Result(), SingleInstanceGuard::Outcome::First);
    // A name too long for the socket cannot be made; the start goes on.
    SingleInstanceGuard tooLong(std::string(200, 'x'));
    EXPECT_EQ(tooLong.Result(), SingleInstanceGuard::Outcome::Failed);
}

TEST(SingleInstance, AKilledHolderLeavesNoNameBehind) {
    const std::string name = "salvik test killed " + std::to_string(::getpid());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SingleInstanceGuard guard(name);
        const char c = guard.Result() == SingleInstanceGuard::Outcome::First ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    EXPECT_EQ(SingleInstanceGuard(name).Result(), SingleInstanceGuard::Outcome::AlreadyExists);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(SingleInstanceGuard(name).Result(), SingleInstanceGuard::Outcome::First);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(SingleInstance, ASecondProgramEndsAtOnce) {
    // This process holds the program's own name (or another copy already does).
    SingleInstanceGuard held;
    ASSERT_NE(held.Result(), SingleInstanceGuard::Outcome::Failed);
    const auto start = std::chrono::steady_clock::now();
    std::string out, err;
    const int status = testing_support::RunProgram({SALVIK_PROGRAM, "-platform", "offscreen"}, &out, &err);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(err.empty()) << err;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

}  // namespace
