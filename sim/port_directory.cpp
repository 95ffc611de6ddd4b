/*
 * Owns the directory where COM<n> links are published. open picks or creates it and remembers
 * whether it made it, publish adds links but refuses names that still lead somewhere, and close
 * removes only the recorded links and a directory it made itself. When a name is taken, /proc is
 * scanned for the process holding the terminal.
 */
#include "sim/port_directory.h"

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vsim {

namespace {
// Reads errno, so it must be called straight after the failing system call.
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text + ": " + std::strerror(errno);
    return false;
}

std::string CommandOf(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string command;
    // cmdline holds NUL-separated arguments; reading to the first NUL gives the first, or empty if
    // the process is gone.
    std::getline(in, command, '\0');
    return command;
}

// Who holds the terminal that a published name leads to: the other
// simulator, found by its open descriptors.
std::string InUseBy(const std::string& link)
{
    char resolved[PATH_MAX];
    // realpath fails when the link leads nowhere; the entry is then simply reported as taken.
    if (!::realpath(link.c_str(), resolved))
        return "the name is taken";
    const std::string target = resolved;
    DIR* proc = ::opendir("/proc");
    std::string holder;
    while (proc && holder.empty()) {
        const dirent* entry = ::readdir(proc);
        if (!entry)
            break;
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid()))
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        // Descriptor directories that cannot be opened, such as those of other users, are passed
        // over, which can leave holder empty.
        DIR* dir = ::opendir(fds.c_str());
        while (dir && holder.empty()) {
            const dirent* fd = ::readdir(dir);
            if (!fd)
                break;
            char buffer[PATH_MAX];
            // readlink writes no terminating NUL, so the string is built from its length n.
            const ssize_t n = ::readlink((fds + "/" + fd->d_name).c_str(), buffer, sizeof buffer - 1);
            if (n > 0 && std::string(buffer, std::size_t(n)) == target)
                holder = pid;
        }
        if (dir)
            ::closedir(dir);
    }
    if (proc)
        ::closedir(proc);
    if (holder.empty())
        return "it leads to " + target + ", which another process serves";
    return "it leads to " + target + ", served by process " + holder + " (" + CommandOf(holder) + ")";
}
} // namespace

PortDirectory::~PortDirectory()
{
    close();
}

bool PortDirectory::open(const std::string& dir, std::string* error)
{
    if (!dir.empty()) {
        // made_ is set only when this call creates the directory, so close never removes one that
        // already existed.
        if (::mkdir(dir.c_str(), 0755) == 0)
            made_ = true;
        else if (errno != EEXIST)
            return fail(error, "cannot create port directory " + dir);
        struct stat st{};
        // EEXIST also covers a file of that name, hence the directory check.
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(error, "port directory " + dir + " is not a directory");
        path_ = dir;
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime ? runtime : "/tmp";
    std::string pattern = base + "/vossel-sim-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return fail(error, "cannot create a port directory under " + base);
    path_ = pattern;
    made_ = true;
    return true;
}

bool PortDirectory::publish(int number, const std::string& target, std::string* error)
{
    const std::string link = path_ + "/COM" + std::to_string(number);
    struct stat st{};
    if (::lstat(link.c_str(), &st) == 0) {
        struct stat pointed{};
        // lstat looks at the name itself; following it with stat fails only for a link whose
        // target is gone, the one case that is replaced.
        const bool stale = S_ISLNK(st.st_mode) && ::stat(link.c_str(), &pointed) != 0;
        if (!stale) {
            if (error)
                *error = "cannot publish " + link + ": " + InUseBy(link) +
                         "; stop that simulator or give another --port-dir";
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return fail(error, "cannot publish " + link);
    links_.push_back(link);
    return true;
}

void PortDirectory::close()
{
    for (const std::string& link : links_)
        ::unlink(link.c_str());
    links_.clear();
    // rmdir removes only an empty directory; clearing made_ keeps a second close, as from the
    // destructor, from trying again.
    if (made_ && !path_.empty())
        ::rmdir(path_.c_str());
    made_ = false;
}

} // namespace vsim
