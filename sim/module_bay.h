#pragma once
// Simulated modules plugged into the sockets of a port directory, as the
// tool's port scanner finds them: one symbolic link COM<n> per socket, pointing
// at the module's terminal. A module can be pulled (its link goes, then the
// module stops) and another plugged into the same or a new socket; the link is
// swapped in one step, so a scan never sees a half-made one.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_module.h"

namespace vsim {

// Points `link` at `target`, replacing what was there in one rename. False on failure.
bool PlugLink(const std::string& link, const std::string& target);

class ModuleBay {
public:
    // `dir` must exist; the bay owns the COM links it makes there.
    explicit ModuleBay(std::string dir);
    ~ModuleBay(); // every link removed, every module stopped
    ModuleBay(const ModuleBay&) = delete;
    ModuleBay& operator=(const ModuleBay&) = delete;

    const std::string& path() const { return dir_; }
    std::string linkPath(int number) const;

    // Starts `module` and links COM<number> to its terminal; a module plugged
    // there before is stopped once the link leads elsewhere. False with a message.
    bool plug(int number, std::shared_ptr<Module> module, std::string* error = nullptr);
    // Removes the link COM<number>, then stops its module (whoever still holds
    // the module can read its flash).
    void pull(int number);
    // Null when the socket is empty.
    std::shared_ptr<Module> module(int number) const;
    std::vector<int> numbers() const;

private:
    std::string dir_;
    std::map<int, std::shared_ptr<Module>> modules_;
};

} // namespace vsim
