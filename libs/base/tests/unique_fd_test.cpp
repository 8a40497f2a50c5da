/*
 * Moves a pipe's read end through three UniqueFd owners and checks it is closed once the last
 * owner leaves scope, while release hands the write end back open.
 */
#include "base/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int read_end = fds[0];
  {
    base::UniqueFd a(read_end);
    base::UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), read_end);
    base::UniqueFd c;
    c = std::move(b);
    EXPECT_EQ(c.get(), read_end);
  }
  // fcntl on a closed descriptor returns -1.
  EXPECT_EQ(::fcntl(read_end, F_GETFD), -1) << "closed when its owner went";
  base::UniqueFd w(fds[1]);
  const int raw = w.release();
  EXPECT_FALSE(w);
  EXPECT_NE(::fcntl(raw, F_GETFD), -1) << "release does not close";
  ::close(raw);
}

}  // namespace
