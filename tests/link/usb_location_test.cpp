// USB port names: both forms, the parser's tolerance, and location matching.

#include <gtest/gtest.h>

#include "link/usb_location.h"

namespace {

// Builds a location from a bus, a port path and an id and leaves the name at its default. The
// default id 0 matches a device of any id, as the matching test shows.
UsbLocation At(std::uint8_t bus, std::vector<std::uint8_t> ports, unsigned int id = 0)
{
    UsbLocation l;
    l.bus = bus;
    l.ports = std::move(ports);
    l.id = id;
    return l;
}

// One parser case: the input name, whether the location should come out valid, and the bus, ports,
// configuration and interface expected. Rejected names expect empty ports and the outputs 1 and 0.
struct NameCase {
    const char* title;
    const char* name;
    bool valid;
    std::uint8_t bus;
    std::vector<std::uint8_t> ports;
    int configuration;
    int interfaceNumber;
};

class UsbPortNameParsing : public testing::TestWithParam<NameCase> {};

TEST_P(UsbPortNameParsing, GivesTheLocationConfigurationAndInterface)
{
    const NameCase& c = GetParam();
    // Starts from a filled location with a stale name and id, so each case proves that the parser
    // resets both whatever the input is.
    UsbLocation location = At(3, {9}, 0x1234);
    location.name = "stale";
    // -1 is no value the parser gives, so each case proves that it writes both outputs, even for
    // names it rejects.
    int configuration = -1;
    int interfaceNumber = -1;
    ParseUsbPortName(QString::fromLatin1(c.name), location, &configuration, &interfaceNumber);
    EXPECT_EQ(location.isValid(), c.valid);
    EXPECT_TRUE(location.name.isEmpty());
    EXPECT_EQ(location.id, 0u);
    EXPECT_EQ(configuration, c.configuration);
    EXPECT_EQ(interfaceNumber, c.interfaceNumber);
    if (c.valid) {
        EXPECT_EQ(location.bus, c.bus);
        EXPECT_EQ(location.ports, c.ports);
    } else {
        EXPECT_TRUE(location.ports.empty());
    }
}

// Each case is named by its title. "USB-2-260" gives port 4 because 260 = 256 + 4 and a port keeps
// only its low byte. "USB-1-2:1" is rejected because the long form needs both a configuration and
// an interface.
INSTANTIATE_TEST_SUITE_P(
    Names, UsbPortNameParsing,
    testing::Values(NameCase{"ShortForm", "USB-1-2.3", true, 1, {2, 3}, 1, 0},
                    NameCase{"LongForm", "USB-1-2.3:2.1", true, 1, {2, 3}, 2, 1},
                    NameCase{"PrefixWithX", "USBX-1-2", true, 1, {2}, 1, 0},
                    NameCase{"TrailingDashGivesPortZero", "USB-1-", true, 1, {0}, 1, 0},
                    NameCase{"PortsKeepTheirLowByte", "USB-2-260", true, 2, {4}, 1, 0},
                    NameCase{"NonNumberPieceGivesZero", "USB-1-a.5", true, 1, {0, 5}, 1, 0},
                    NameCase{"BusWithoutPorts", "USB-1", false, 0, {}, 1, 0},
                    NameCase{"LongFormTooShort", "USB-1-2:1", false, 0, {}, 1, 0},
                    NameCase{"LowerCasePrefix", "usb-1-2", false, 0, {}, 1, 0},
                    NameCase{"SerialPortName", "COM3", false, 0, {}, 1, 0},
                    NameCase{"Empty", "", false, 0, {}, 1, 0}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.title); });

TEST(UsbPortNameFormat, UsesTheLongFormOnlyForAnotherConfigurationOrInterface)
{
    const UsbLocation l = At(1, {2, 3});
    EXPECT_EQ(FormatUsbPortName(l), "USB-1-2.3");
    EXPECT_EQ(FormatUsbPortName(l, 2, 1), "USB-1-2.3:2.1");
    // Configuration 1 is the default, but interface 1 is not the default 0, so the long form is
    // still used.
    EXPECT_EQ(FormatUsbPortName(l, 1, 1), "USB-1-2.3:1.1");
    EXPECT_EQ(FormatUsbPortName(At(2, {4})), "USB-2-4");
}

TEST(UsbPortNameFormat, ParsesBackToTheSameLocation)
{
    // The default pair (1, 0) takes the short form and the other two pairs take the long one, so
    // both forms have to round-trip.
    for (const auto& [configuration, interfaceNumber] : {std::pair{1, 0}, std::pair{2, 1}, std::pair{1, 3}}) {
        const UsbLocation original = At(7, {1, 4, 2});
        UsbLocation parsed;
        // Both start at 0, so the short form can pass only if the parser itself writes the default
        // configuration 1.
        int c = 0, i = 0;
        ParseUsbPortName(FormatUsbPortName(original, configuration, interfaceNumber), parsed, &c, &i);
        EXPECT_TRUE(parsed.matches(original));
        EXPECT_EQ(parsed.ports, original.ports);
        EXPECT_EQ(c, configuration);
        EXPECT_EQ(i, interfaceNumber);
    }
}

TEST(UsbLocationMatching, NeedsAValidFirstLocationTheSamePlaceAndCompatibleIds)
{
    const UsbLocation device = At(1, {2, 3}, 0x1E040904);
    EXPECT_TRUE(At(1, {2, 3}).matches(device));             // any id
    EXPECT_TRUE(At(1, {2, 3}, 0x1E040904).matches(device)); // same id
    EXPECT_FALSE(At(1, {2, 3}, 0x1E040900).matches(device));
    EXPECT_FALSE(At(1, {2}).matches(device));
    EXPECT_FALSE(At(2, {2, 3}).matches(device));
    // Two default locations are both invalid, and a match needs a valid first location.
    EXPECT_FALSE(UsbLocation().matches(UsbLocation()));     // no location matches nothing
    UsbLocation named = device;
    named.name = "1-2.3";
    EXPECT_TRUE(At(1, {2, 3}).matches(named)); // the name takes no part
}

} // namespace
