#include "sim/port_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vsim {

namespace {
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text + ": " + std::strerror(errno);
    return false;
}
} // namespace

PortDirectory::~PortDirectory()
{
    close();
}

bool PortDirectory::open(const std::string& dir, std::string* error)
{
    if (!dir.empty()) {
        if (::mkdir(dir.c_str(), 0755) == 0)
            made_ = true;
        else if (errno != EEXIST)
            return fail(error, "cannot create port directory " + dir);
        struct stat st{};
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
        const bool stale = S_ISLNK(st.st_mode) && ::stat(link.c_str(), &pointed) != 0;
        if (!stale) {
            errno = EEXIST;
            return fail(error, "cannot publish " + link);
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
    if (made_ && !path_.empty())
        ::rmdir(path_.c_str());
    made_ = false;
}

} // namespace vsim
