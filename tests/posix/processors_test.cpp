#include "services/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace romsift::testing {
namespace {

/// What usable_processors() says in a child process that first lowers resource to limit bytes.
std::size_t processors_under(int resource, rlim_t limit) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    struct rlimit now {};
    ::getrlimit(resource, &now);
    const struct rlimit lowered = {limit, now.rlim_max};
    std::size_t count = 0;
    if (::setrlimit(resource, &lowered) == 0) count = usable_processors();
    const ssize_t put = ::write(pipe_ends[1], &count, sizeof count);
    ::_exit(put == sizeof count ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::size_t count = 0;
  const ssize_t got = ::read(pipe_ends[0], &count, sizeof count);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got == sizeof count ? count : 0;
}

TEST(UsableProcessors, OneUnderAnyLimitOfTheAddressSpaceOrData) {
  // A limit far above what a run needs still keeps the pass on one thread: the host keeps a
  // finished thread's stack mapped, and near the limit that memory would be the main flow's.
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    EXPECT_EQ(processors_under(resource, rlim_t{1} << 40), 1u) << resource;
  }
  struct rlimit as {};
  struct rlimit data {};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &as), 0);
  ASSERT_EQ(::getrlimit(RLIMIT_DATA, &data), 0);
  if (as.rlim_cur != RLIM_INFINITY || data.rlim_cur != RLIM_INFINITY) {
    EXPECT_EQ(usable_processors(), 1u);
    return;
  }
  // Without a limit: the processors of the affinity mask.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(usable_processors(), static_cast<std::size_t>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace romsift::testing
