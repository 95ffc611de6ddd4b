#pragma once
// The directory in which vossel-sim publishes its ports: one symbolic link COM<n>
// per module, pointing at the module's terminal.

#include <string>
#include <vector>

namespace vsim {

class PortDirectory {
public:
    ~PortDirectory(); // removes the links, and the directory when it made it

    // Uses `dir` (made when missing), or a fresh directory under $XDG_RUNTIME_DIR
    // (or /tmp) when empty. False with a message on failure.
    bool open(const std::string& dir, std::string* error);
    // Links COM<number> to `target`. A stale link (pointing nowhere) is replaced;
    // anything else of that name is left alone and fails.
    bool publish(int number, const std::string& target, std::string* error);
    void close();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
    std::vector<std::string> links_;
};

} // namespace vsim
