// Writing standard output to each kind of stream it may be: a pipe takes a
// write that must not wait, a regular file and a terminal do not and are
// written after a readiness report. Whatever the stream, every byte arrives,
// in order, also when a write is larger than what the stream takes at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "support/temp_files.h"

namespace orvane::platform {
namespace {

using orvane::testing::TempDir;

// Everything |fd| gives until it ends (a pipe's writers are gone, or a
// terminal's other side closed), or until |size| bytes arrived.
std::string ReadUpTo(int fd, size_t size) {
  std::string got;
  char buf[65536];
  while (got.size() < size) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// Runs WriteStdout(|data|) twice in a child whose standard output is |out|;
// the child's exit status is 0 when both writes succeeded.
int WriteTwiceInChild(int out, const std::string& data) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, STDOUT_FILENO);
    const bool ok = WriteStdout(data).has_value() && WriteStdout(data).has_value();
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WriteStdout, EveryKindOfStreamGetsEveryByte) {
  // Larger than a pipe holds, so the write waits for the reader at least
  // once; no line feed, which a terminal would turn into two bytes.
  std::string data(300 * 1024, 'x');
  for (size_t i = 0; i < data.size(); i += 997) data[i] = static_cast<char>('a' + i % 26);
  const std::string expected = data + data;

  const struct {
    const char* name;
    // Gives the stream to write to, and reads what arrived once the writer
    // is done (or while it writes, on a thread of its own).
    std::function<std::string(const std::function<int(int)>& write)> run;
  } cases[] = {
      {"pipe",
       [&](const std::function<int(int)>& write) {
         int fds[2];
         EXPECT_EQ(pipe(fds), 0);
         std::string got;
         std::thread reader([&] { got = ReadUpTo(fds[0], expected.size() + 1); });
         EXPECT_EQ(write(fds[1]), 0);
         close(fds[1]);
         reader.join();
         close(fds[0]);
         return got;
       }},
      {"regular file",
       [&](const std::function<int(int)>& write) {
         TempDir dir;
         const std::string path = dir.path() + "/out";
         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         EXPECT_GE(fd, 0);
         EXPECT_EQ(write(fd), 0);
         close(fd);
         const int in = open(path.c_str(), O_RDONLY);
         std::string got = ReadUpTo(in, expected.size() + 1);
         close(in);
         return got;
       }},
      {"terminal",
       [&](const std::function<int(int)>& write) {
         int controller = -1, terminal = -1;
         EXPECT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
         termios raw{};
         tcgetattr(terminal, &raw);
         cfmakeraw(&raw);
         tcsetattr(terminal, TCSANOW, &raw);
         std::string got;
         std::thread reader([&] { got = ReadUpTo(controller, expected.size()); });
         EXPECT_EQ(write(terminal), 0);
         reader.join();
         close(terminal);
         close(controller);
         return got;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = c.run([&](int fd) { return WriteTwiceInChild(fd, data); });
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the bytes differ";
  }
}

}  // namespace
}  // namespace orvane::platform
