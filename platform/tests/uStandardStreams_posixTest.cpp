#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/uStandardStreams.h"

namespace zam {
namespace {

constexpr const char* kStreamNames[] = {"stdin", "stdout", "stderr"};

bool IsClosedIn(int AClosed, int AStream) { return (AClosed & (1 << AStream)) != 0; }

// What is wrong with the standard streams of a process that had the streams in AClosed (bit
// n: descriptor n) closed and the others on the pipe whose inode is AKept, after
// ReopenClosedStandardStreams; empty when nothing is.
std::string CheckStreams(int AClosed, const struct stat& ANull, ino_t AKept) {
    std::string wrong;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        const std::string name = kStreamNames[stream];

        struct stat info {};

        if (fstat(stream, &info) != 0) {
            wrong += name + " is closed; ";
            continue;
        }
        if ((fcntl(stream, F_GETFD) & FD_CLOEXEC) != 0) {
            wrong += name + " is closed on exec; ";
        }
        if (!IsClosedIn(AClosed, stream)) {
            if (info.st_ino != AKept) {
                wrong += name + " was open and is no longer the same file; ";
            }
            continue;
        }
        if (!S_ISCHR(info.st_mode) || info.st_rdev != ANull.st_rdev) {
            wrong += name + " is not the null device; ";
            continue;
        }
        char byte = 'x';
        if (write(stream, &byte, 1) != 1) {
            wrong += name + " does not take a write; ";
        }
        if (read(stream, &byte, 1) != 0) {
            wrong += name + " does not read end of file; ";
        }
    }
    const int next = open("/dev/zero", O_RDONLY | O_CLOEXEC);
    if (next <= STDERR_FILENO) {
        wrong += "the next file opened got descriptor " + std::to_string(next) + "; ";
    }
    return wrong;
}

// Runs in a child: puts all three streams on one pipe, closes those in AClosed, reopens them
// and writes what is wrong to AReport.
[[noreturn]] void ReopenInChild(int AClosed, int AReport) {
    std::string wrong;

    struct stat null {};

    struct stat kept {};

    int pipeEnds[2] = {-1, -1};
    if (stat("/dev/null", &null) != 0 || pipe(pipeEnds) != 0 || fstat(pipeEnds[1], &kept) != 0) {
        wrong = "set-up failed: " + std::generic_category().message(errno);
    } else {
        for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
            dup2(pipeEnds[1], stream);
        }
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
            if (IsClosedIn(AClosed, stream)) {
                close(stream);
            }
        }
        ReopenClosedStandardStreams();
        wrong = CheckStreams(AClosed, null, kept.st_ino);
    }
    const auto written = write(AReport, wrong.data(), wrong.size());
    _exit(written == static_cast<ssize_t>(wrong.size()) ? 0 : 1);
}

// The parameter is the set of closed streams, bit n for descriptor n: every set, none included.
class TStandardStreamsTest : public ::testing::TestWithParam<int> {};

// Each closed stream is the null device again, readable and writable, inherited by programs
// started from here; an open one is left as it is, and no later file takes a stream's number.
TEST_P(TStandardStreamsTest, ClosedStreamsAreReopenedOnTheNullDevice) {
    const int closed = GetParam();
    int report[2] = {-1, -1};
    ASSERT_EQ(pipe(report), 0);
    // Above the streams whatever the test was started with, so that closing them spares it.
    const int reportEnd = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(reportEnd, 10);
    close(report[1]);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(report[0]);
        ReopenInChild(closed, reportEnd);
    }
    close(reportEnd);
    std::string wrong;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) {
        wrong.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not write its report";
    EXPECT_EQ(wrong, "");
}

std::string ClosedSetName(const ::testing::TestParamInfo<int>& AInfo) {
    std::string name;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (IsClosedIn(AInfo.param, stream)) {
            name += (name.empty() ? "" : "_") + std::string(kStreamNames[stream]);
        }
    }
    return name.empty() ? "none" : name;
}

INSTANTIATE_TEST_SUITE_P(EverySet, TStandardStreamsTest, ::testing::Range(0, 8), ClosedSetName);

}  // namespace
}  // namespace zam
