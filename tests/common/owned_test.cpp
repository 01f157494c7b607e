// The owned descriptor and the scope guard: what each releases, when, and what it leaves alone.
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "owned.h"

namespace
{

bool is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

int open_null()
{
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_GE(fd, 0);
    return fd;
}

TEST(UniqueFd, ClosesItsDescriptorWhenItGoes)
{
    int fd = open_null();
    {
        unique_fd owner(fd);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), fd);
    }
    EXPECT_FALSE(is_open(fd));
    // Reads the errno left by fcntl inside is_open, so no other system call may come between the
    // two checks.
    EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, ReleasedDescriptorStaysOpen)
{
    int fd = open_null();
    {
        unique_fd owner(fd);
        EXPECT_EQ(owner.release(), fd);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(is_open(fd));
    // After release() the test itself has to close the descriptor.
    close(fd);
}

TEST(UniqueFd, FailedOpenOwnsNothing)
{
    unique_fd owner(open("/nonexistent/file", O_RDONLY));
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), -1);
}

TEST(UniqueFd, MoveHandsOverAndAssignmentClosesTheOldOne)
{
    int first = open_null();
    int second = open_null();
    unique_fd a(first);
    unique_fd b(second);
    // Two effects are checked: b closes the descriptor it held, and a gives up its own, so first
    // has a single owner.
    b = std::move(a);
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(first));
    EXPECT_EQ(b.get(), first);
    EXPECT_FALSE(a);

    unique_fd c(std::move(b));
    EXPECT_EQ(c.get(), first);
    EXPECT_FALSE(b);
    c.reset();
    EXPECT_FALSE(is_open(first));
}

TEST(UniqueFd, ResetToItsOwnDescriptorKeepsItOpen)
{
    int fd = open_null();
    unique_fd owner(fd);
    // Closing the old descriptor before storing the new one would leave owner holding a closed
    // number here.
    owner.reset(fd);
    EXPECT_TRUE(is_open(fd));
    EXPECT_EQ(owner.get(), fd);
}

// The guard's action runs once on each way out of its scope, never when dismissed.
int guarded(int way, int *runs)
{
    // The guard holds a copy of the pointer, so the count lands in the caller's variable, which
    // outlives this scope.
    scope_exit count([runs] { ++*runs; });
    if (way == 0) return 0;
    if (way == 1) {
        count.dismiss();
        return 1;
    }
    return 2;
}

TEST(ScopeExit, RunsOnEveryReturnUnlessDismissed)
{
    struct way_case {
        int way;
        int runs;
    };
    for (way_case c : {way_case{0, 1}, way_case{1, 0}, way_case{2, 1}}) {
        int runs = 0;
        EXPECT_EQ(guarded(c.way, &runs), c.way);
        // The guard was destroyed before guarded() returned, so runs is final here.
        EXPECT_EQ(runs, c.runs) << "way " << c.way;
    }
}

} // namespace
