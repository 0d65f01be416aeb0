#pragma once
// The test binary started again as a program the plug-in launches:
// "--report-process FILE ARGS..." writes what the process was given (its
// arguments, its session, the signals it blocks and ignores, every open
// descriptor and what it refers to) into
// FILE and exits, before anything else opens a descriptor. A test reads it
// back with ProcessReport::read.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

#include "support/child_processes.h"

namespace testsupport
{
inline bool isProcessReportInvocation(int argc, char** argv)
{
    return argc >= 3 && std::strcmp(argv[1], "--report-process") == 0;
}

inline int reportProcess(int argc, char** argv)
{
    std::ostringstream out;
    out << "pid " << ::getpid() << "\nsid " << ::getsid(0) << "\n";
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0)
                out << (line[3] == 'B' ? "blocked " : "ignored ") << line.substr(line.find_first_not_of(" \t", 7)) << "\n";
    }
    if (DIR* dir = ::opendir("/proc/self/fd"))
    {
        const int listing = ::dirfd(dir);
        while (const auto* entry = ::readdir(dir))
        {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == listing)
                continue;
            char target[4096];
            const auto n = ::readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof(target));
            out << "fd " << entry->d_name << " " << std::string(target, n > 0 ? (size_t) n : 0) << "\n";
        }
        ::closedir(dir);
    }
    for (int i = 3; i < argc; ++i)
        out << "arg " << argv[i] << "\n";

    // Written beside and moved into place, so a reader never sees half of it.
    const std::string file = argv[2];
    std::ofstream(file + ".tmp") << out.str();
    return std::rename((file + ".tmp").c_str(), file.c_str()) == 0 ? 0 : 1;
}

struct ProcessReport
{
    int pid = 0, sid = 0;
    unsigned long long blocked = 0, ignored = 0; // signal n is bit n - 1
    std::map<int, std::string> descriptors; // number: what it refers to
    std::vector<std::string> arguments;

    static std::optional<ProcessReport> read(const juce::File& file)
    {
        std::ifstream in(file.getFullPathName().toStdString());
        if (!in)
            return std::nullopt;
        ProcessReport report;
        std::string key;
        while (in >> key)
        {
            in.get();
            std::string rest;
            std::getline(in, rest);
            if (key == "pid")
                report.pid = std::atoi(rest.c_str());
            else if (key == "sid")
                report.sid = std::atoi(rest.c_str());
            else if (key == "blocked" || key == "ignored")
                (key == "blocked" ? report.blocked : report.ignored) = std::strtoull(rest.c_str(), nullptr, 16);
            else if (key == "fd")
            {
                const auto space = rest.find(' ');
                report.descriptors[std::atoi(rest.substr(0, space).c_str())] =
                    space == std::string::npos ? "" : rest.substr(space + 1);
            }
            else if (key == "arg")
                report.arguments.push_back(rest);
        }
        return report;
    }
};

} // namespace testsupport
