#pragma once
// The children of this process, as /proc tells them: what a test (or the
// test host) checks a program the plug-in started has left behind.
#include <fstream>
#include <set>
#include <string>

#include <dirent.h>

namespace testsupport
{
// The children of this process (any thread's), running or not yet reaped.
inline std::set<int> childrenOfThisProcess()
{
    std::set<int> children;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (const auto* task = ::readdir(tasks))
        {
            if (task->d_name[0] == '.')
                continue;
            std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
            for (int pid = 0; list >> pid;)
                children.insert(pid);
        }
        ::closedir(tasks);
    }
    return children;
}

// "name (state)" of a process as /proc tells it, a zombie's "Z" included.
inline std::string processState(int pid)
{
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        return "gone";
    return stat.substr(open + 1, close - open - 1) + " (" + stat.substr(close + 2, 1) + ")";
}
} // namespace testsupport
