/*
 * Keeps a map from socket number to running module and mirrors it as COM<n> symbolic links in one
 * directory. plug starts a module, swaps its link in through PlugLink and only then stops any
 * module it displaced, while pull removes the link before stopping. The map holds shared pointers,
 * so a caller may keep a module after it is pulled.
 */
#include "sim/module_bay.h"

#include <cstdio>
#include <unistd.h>

namespace vsim {

bool PlugLink(const std::string& link, const std::string& target)
{
    // Made under a hidden name first: port listings skip names that begin with a dot.
    const std::size_t slash = link.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    // For link /d/COM3, base is 3 and fresh is /d/.COM3.new; the rename then replaces COM3 in one
    // step.
    const std::string fresh = link.substr(0, base) + "." + link.substr(base) + ".new";
    ::unlink(fresh.c_str());
    return ::symlink(target.c_str(), fresh.c_str()) == 0 && ::rename(fresh.c_str(), link.c_str()) == 0;
}

ModuleBay::ModuleBay(std::string dir) : dir_(std::move(dir)) {}

ModuleBay::~ModuleBay()
{
    // Iterates a copy of the keys, since pull erases from modules_.
    for (const int number : numbers())
        pull(number);
}

std::string ModuleBay::linkPath(int number) const
{
    return dir_ + "/COM" + std::to_string(number);
}

bool ModuleBay::plug(int number, std::shared_ptr<Module> module, std::string* error)
{
    if (!module->start(error))
        return false;
    if (!PlugLink(linkPath(number), module->portPath())) {
        if (error)
            *error = "cannot link " + linkPath(number) + " to " + module->portPath();
        module->stop();
        return false;
    }
    std::shared_ptr<Module>& socket = modules_[number];
    // The slot was just created empty by operator[] when nothing was plugged there before.
    if (socket)
        socket->stop();
    socket = std::move(module);
    return true;
}

void ModuleBay::pull(int number)
{
    const auto it = modules_.find(number);
    if (it == modules_.end())
        return;
    ::unlink(linkPath(number).c_str());
    it->second->stop();
    modules_.erase(it);
}

std::shared_ptr<Module> ModuleBay::module(int number) const
{
    const auto it = modules_.find(number);
    return it == modules_.end() ? nullptr : it->second;
}

std::vector<int> ModuleBay::numbers() const
{
    std::vector<int> numbers;
    for (const auto& [number, module] : modules_)
        numbers.push_back(number);
    return numbers;
}

} // namespace vsim
