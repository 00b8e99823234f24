// The process's figures from Linux's /proc/self.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "testing/uStressSupport.h"

namespace zam {
namespace {

// The first line of AFile, or an empty string where it cannot be read.
std::string FirstLine(const std::filesystem::path& AFile) {
    std::ifstream file(AFile);
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace

int ProcessThreadCount() {
    std::error_code error;
    const std::string programName = FirstLine("/proc/self/comm");
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error || programName.empty()) {
        return -1;
    }
    int threads = 0;
    for (const std::filesystem::directory_entry& task : tasks) {
        // A thread that ends meanwhile has no name left to read and is not counted.
        threads += FirstLine(task.path() / "comm") == programName ? 1 : 0;
    }
    return threads;
}

TProcessFigures ProcessFigures() {
    TProcessFigures figures;
    const auto entries = [](const char* ADirectory, const auto& ACount) {
        std::error_code error;
        std::filesystem::directory_iterator entry(ADirectory, error);
        int count = 0;
        for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            count += ACount(entry->path()) ? 1 : 0;
        }
        return error ? -1 : count;
    };
    const auto any = [](const std::filesystem::path&) { return true; };
    figures.Threads = entries("/proc/self/task", any);
    figures.PoolThreads = entries("/proc/self/task", [](const std::filesystem::path& ATask) {
        return FirstLine(ATask / "comm") == "Thread (pooled)";
    });
    // The iterator's own descriptor is open while it counts; it is not one of the process's.
    const int files = entries("/proc/self/fd", any);
    figures.OpenFiles = files < 0 ? -1 : files - 1;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // "VmRSS:     31964 kB"
        if (line.rfind("VmRSS:", 0) == 0) {
            figures.ResidentMiB = std::stod(line.substr(6)) / 1024.0;
        }
    }
    return figures;
}

}  // namespace zam
