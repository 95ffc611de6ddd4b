/*
 * Turns one text rule into a FaultSet and folds it into a module's faults. parse splits the rule
 * at its first colon into a kind and comma-separated items, keeping at most one bare word and
 * unique key=value pairs. Keys reads the keys a kind asks for, with range checks, and then rejects
 * leftovers. ParseFaultRule fills a fresh FaultSet and copies it out only when every check passes.
 * MergeFaults overlays the fields a parsed set has set, judged against a default FaultSet or by an
 * empty optional, so fields a later rule leaves unset keep the earlier values.
 */
#include "sim/faults/fault_rule.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace vsim {

namespace {

struct Parsed {
    std::string kind;
    std::string word;                          // "start:fail": the bare word after the colon
    std::map<std::string, std::string> values; // key=value pairs
};

bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// Yields one more part than there are separators, empty parts included: "a,,b" gives a, an empty
// part and b; an empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        parts.push_back(s.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

bool parse(const std::string& rule, Parsed& out, std::string* error)
{
    // Only the first colon splits; any later colons stay inside the items.
    const std::size_t colon = rule.find(':');
    // With no colon, substr takes the whole rule as the kind and there are no items.
    out.kind = rule.substr(0, colon);
    if (out.kind.empty())
        return fail(error, "empty fault kind in \"" + rule + "\"");
    if (colon == std::string::npos)
        return true;
    for (const std::string& item : split(rule.substr(colon + 1), ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) {
            // A bare word is allowed once and only as the first item: "start:fail" passes, while
            // "start:fail,silent", "x:a=1,fail", an empty item from a trailing comma and "start:"
            // all fail.
            if (item.empty() || !out.word.empty() || !out.values.empty())
                return fail(error, "malformed fault \"" + rule + "\"");
            out.word = item;
            continue;
        }
        const std::string key = item.substr(0, eq);
        // A repeated key fails, as in "drop:after=1,after=2"; an empty value is kept and left for
        // the reader of that key to judge.
        if (key.empty() || out.values.count(key))
            return fail(error, "malformed fault \"" + rule + "\"");
        out.values[key] = item.substr(eq + 1);
    }
    return true;
}

// Reads the rule's keys: each must be known, the required ones present.
class Keys {
public:
    Keys(const Parsed& p, const std::string& rule, std::string* error) : p_(p), rule_(rule), error_(error) {}

    bool number(const std::string& key, bool required, std::uint64_t max, std::uint64_t& out)
    {
        // The key counts as known even when absent, so onlyKnown accepts it.
        known_.insert(key);
        const auto it = p_.values.find(key);
        // An absent optional key leaves `out` unchanged, so the default the caller set stays.
        if (it == p_.values.end())
            return !required || fail(error_, "fault \"" + rule_ + "\" needs " + key + "=");
        if (!ParseUnsignedText(it->second, max, out))
            return fail(error_, "bad value of " + key + " in fault \"" + rule_ + "\"");
        return true;
    }
    // Never fails; an absent key leaves `out` unchanged.
    bool text(const std::string& key, std::string& out)
    {
        known_.insert(key);
        const auto it = p_.values.find(key);
        if (it != p_.values.end())
            out = it->second;
        return true;
    }
    bool has(const std::string& key) const { return p_.values.count(key) != 0; }
    // Call last: rejects keys nobody asked for and a bare word where none belongs.
    bool onlyKnown(bool wordAllowed = false)
    {
        if (!p_.word.empty() && !wordAllowed)
            return fail(error_, "unexpected \"" + p_.word + "\" in fault \"" + rule_ + "\"");
        for (const auto& [key, value] : p_.values)
            if (!known_.count(key))
                return fail(error_, "unknown key " + key + " in fault \"" + rule_ + "\"");
        return true;
    }

private:
    const Parsed& p_;
    const std::string& rule_;
    std::string* error_;
    std::set<std::string> known_;
};

// No bound beyond the 64 bits themselves.
constexpr std::uint64_t ANY = ~std::uint64_t(0);
// The bound for values stored in an int field.
constexpr std::uint64_t INT_MAX_VALUE = 0x7FFFFFFF;

bool byteFault(bool flip, Keys& keys, const std::string& rule, FaultSet& f, std::string* error)
{
    // Defaults for the optional keys: mask 0x01, direction tx.
    std::uint64_t after = 0, mask = 0x01;
    std::string dir = "tx";
    // mask is read only for flip, so "drop:after=1,mask=2" fails as an unknown key.
    if (!keys.number("after", true, ANY, after) || !keys.text("dir", dir) ||
        (flip && !keys.number("mask", false, 0xFF, mask)) || !keys.onlyKnown())
        return false;
    if (dir != "tx" && dir != "rx")
        return fail(error, "dir must be tx or rx in fault \"" + rule + "\"");
    if (flip && mask == 0)
        return fail(error, "mask must not be 0 in fault \"" + rule + "\"");
    // tx selects the bytes going to the host, rx those coming from it.
    ByteFault& b = dir == "tx" ? f.wire.toHost : f.wire.fromHost;
    if (flip) {
        b.flipAfter = after;
        b.flipMask = static_cast<std::uint8_t>(mask);
    } else {
        b.dropAfter = after;
    }
    return true;
}

} // namespace

bool ParseFaultRule(const std::string& rule, FaultSet& fault, std::string* error)
{
    Parsed p;
    if (!parse(rule, p, error))
        return false;
    Keys keys(p, rule, error);
    // A fresh set, so `fault` keeps its contents when any check fails.
    FaultSet f;
    std::uint64_t a = 0, b = 0;
    const std::string& kind = p.kind;
    if (kind == "noise") {
        // The default of 3 is set before the optional read so that it survives an absent bytes=.
        b = 3;
        if (!keys.number("every", true, INT_MAX_VALUE, a) || !keys.number("bytes", false, 64, b) || !keys.onlyKnown())
            return false;
        if (a == 0 || b == 0)
            return fail(error, "every and bytes must be at least 1 in fault \"" + rule + "\"");
        f.wire.noiseEvery = int(a);
        f.wire.noiseBytes = int(b);
    } else if (kind == "drop" || kind == "flip") {
        if (!byteFault(kind == "flip", keys, rule, f, error))
            return false;
    } else if (kind == "stuck-bit") {
        // Offsets up to 0xFFFFFF; a stuck-bit rule adds one (offset, mask) pair.
        if (!keys.number("offset", true, 0xFFFFFF, a) || !keys.number("mask", true, 0xFF, b) || !keys.onlyKnown())
            return false;
        if (b == 0)
            return fail(error, "mask must not be 0 in fault \"" + rule + "\"");
        f.flash.stuckBits.emplace_back(std::uint32_t(a), std::uint8_t(b));
    } else if (kind == "program-error") {
        if (!keys.number("count", true, INT_MAX_VALUE, a) || !keys.onlyKnown())
            return false;
        f.flash.transientProgramFailures = int(a);
    } else if (kind == "fail-command") {
        if (!keys.number("n", true, INT_MAX_VALUE, a) || !keys.onlyKnown())
            return false;
        if (a == 0)
            return fail(error, "n counts from 1 in fault \"" + rule + "\"");
        f.programmer.failCommandNumber = int(a);
    } else if (kind == "start") {
        // The only kind that accepts a bare word, and it takes no keys.
        if (!keys.onlyKnown(true))
            return false;
        if (p.word == "fail")
            f.programmer.start = ProgrammerFaults::Start::Fail;
        else if (p.word == "silent")
            f.programmer.start = ProgrammerFaults::Start::Silent;
        else
            return fail(error, "fault \"" + rule + "\" must be start:fail or start:silent");
    } else if (kind == "h2p-silent") {
        if (!keys.number("value", false, 0xFF, a) || !keys.onlyKnown())
            return false;
        // value=0 names a real command, so presence is tested with has rather than by the value of
        // a.
        if (keys.has("value"))
            f.monitor.silentH2p.insert(std::uint8_t(a));
        else
            f.monitor.allH2pSilent = true;
    } else if (kind == "unplug") {
        // Presence is taken before the reads so the check below can require exactly one of the
        // two.
        const bool bytes = keys.has("after-bytes"), ms = keys.has("after-ms");
        if (!keys.number("after-bytes", false, ANY, a) || !keys.number("after-ms", false, INT_MAX_VALUE, b) ||
            !keys.onlyKnown())
            return false;
        if (bytes == ms)
            return fail(error, "fault \"" + rule + "\" needs exactly one of after-bytes= and after-ms=");
        if (bytes)
            f.wire.unplugAfterBytes = a;
        else
            f.wire.unplugAfterMs = int(b);
    } else if (kind == "late") {
        // Frame count defaults to 1; the delay is limited to 60000 ms.
        b = 1;
        if (!keys.number("ms", true, 60000, a) || !keys.number("count", false, INT_MAX_VALUE, b) || !keys.onlyKnown())
            return false;
        if (b == 0)
            return fail(error, "count must be at least 1 in fault \"" + rule + "\"");
        f.wire.lateMs = int(a);
        f.wire.lateFrames = int(b);
    } else if (kind == "slow-erase") {
        std::string factor;
        // Read as text so that fractional factors pass: "1.5" is accepted, "2x" and "0.5" are not.
        keys.text("factor", factor);
        if (!keys.onlyKnown())
            return false;
        char* end = nullptr;
        // An empty factor is caught before end is dereferenced, since strtod is not called then.
        const double v = factor.empty() ? 0 : std::strtod(factor.c_str(), &end);
        if (factor.empty() || *end || !(v >= 1.0 && v <= 1000.0))
            return fail(error, "fault \"" + rule + "\" needs factor= between 1 and 1000");
        f.flash.eraseSlowdown = v;
    } else {
        return fail(error, "unknown fault \"" + kind + "\"");
    }
    // Copied out only once every check has passed.
    fault = f;
    return true;
}

namespace {
// Replaces `into` only when `added` holds a value; an empty optional never clears an earlier one.
template <typename T>
void replaceIfSet(std::optional<T>& into, const std::optional<T>& added)
{
    if (added)
        into = added;
}

void mergeByteFault(ByteFault& into, const ByteFault& added)
{
    replaceIfSet(into.dropAfter, added.dropAfter);
    // The mask moves only together with flipAfter, so a drop rule's default mask never overwrites
    // an earlier flip mask.
    if (added.flipAfter) {
        into.flipAfter = added.flipAfter;
        into.flipMask = added.flipMask;
    }
}
} // namespace

void MergeFaults(FaultSet& faults, const FaultSet& added)
{
    // For plain fields a value equal to this default counts as not set, so a later rule giving the
    // default value leaves the earlier one in place.
    const FaultSet none;
    WireFaults& w = faults.wire;
    // A non-zero noiseEvery marks the noise fault as set, and its byte count comes along with it.
    if (added.wire.noiseEvery) {
        w.noiseEvery = added.wire.noiseEvery;
        w.noiseBytes = added.wire.noiseBytes;
    }
    mergeByteFault(w.toHost, added.wire.toHost);
    mergeByteFault(w.fromHost, added.wire.fromHost);
    replaceIfSet(w.unplugAfterBytes, added.wire.unplugAfterBytes);
    replaceIfSet(w.unplugAfterMs, added.wire.unplugAfterMs);
    // A set lateMs brings its frame count along.
    if (added.wire.lateMs) {
        w.lateMs = added.wire.lateMs;
        w.lateFrames = added.wire.lateFrames;
    }

    // ORed, so once all H2P commands are silent a later rule cannot turn that off.
    faults.monitor.allH2pSilent |= added.monitor.allH2pSilent;
    faults.monitor.silentH2p.insert(added.monitor.silentH2p.begin(), added.monitor.silentH2p.end());

    FlashFaults& fl = faults.flash;
    // Appended, so stuck bits from every rule remain, duplicates included.
    fl.stuckBits.insert(fl.stuckBits.end(), added.flash.stuckBits.begin(), added.flash.stuckBits.end());
    if (added.flash.transientProgramFailures != none.flash.transientProgramFailures)
        fl.transientProgramFailures = added.flash.transientProgramFailures;
    if (added.flash.eraseSlowdown != none.flash.eraseSlowdown)
        fl.eraseSlowdown = added.flash.eraseSlowdown;

    if (added.programmer.failCommandNumber != none.programmer.failCommandNumber)
        faults.programmer.failCommandNumber = added.programmer.failCommandNumber;
    if (added.programmer.start != none.programmer.start)
        faults.programmer.start = added.programmer.start;
}

bool AddFaultRule(const std::string& rule, FaultSet& faults, std::string* error)
{
    FaultSet added;
    // Parsed into a separate set so `faults` stays unchanged when the rule is rejected.
    if (!ParseFaultRule(rule, added, error))
        return false;
    MergeFaults(faults, added);
    return true;
}

bool ParseUnsignedText(const std::string& text, std::uint64_t max, std::uint64_t& out)
{
    // Rejects a leading sign or blank that strtoull would otherwise accept.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // Cleared so that a range error seen below comes from this call.
    errno = 0;
    char* end = nullptr;
    // A "0x" prefix selects base 16 ("0x1F" is 31); otherwise the base is 10, so "010" is 10 and
    // "0X1F" stops at X and is rejected.
    const unsigned long long v = std::strtoull(text.c_str(), &end, text.rfind("0x", 0) == 0 ? 16 : 10);
    if (errno || *end || v > max)
        return false;
    out = v;
    return true;
}

} // namespace vsim
