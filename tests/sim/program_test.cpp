// The vossel-sim program: its option errors, its published ports, and its flash files.

#include "raw_host.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>

#include "factory/calib_area.h"
#include "link/fcs.h"
#include "link/memory_access.h"
#include "link/target_connection_factory.h"
#include "link/target_error.h"
#include "sim/chip/chip_registers.h"
#include "sim/chip/flash_layout.h"
#include "tests/support/tcp_peer.h"

namespace vsim_test {
namespace {

namespace fs = std::filesystem;

// Runs the simulator program as a child process and checks its command-line errors, the ports it
// announces and publishes, and the flash and factory data it keeps. RunToEnd runs it through the
// shell to completion with stderr merged into stdout, which suits option errors that end the
// program at once. Simulator forks and execs it with only stdout on a pipe, reads the announced
// lines up to "ready", and ends it with SIGINT. ProgramRunTest gives each test a fresh temporary
// folder for port directories and flash files and removes it afterwards. The published ports are
// then driven through RawHost or a TargetConnection.
struct Outcome {
    // The status from WEXITSTATUS, or -1 when the child did not exit normally.
    int exitCode;
    std::string output;
};

// Arguments are pasted into a shell command unquoted, so shell quoting inside them applies. For
// example, 'A B' reaches the program as one argument.
Outcome RunToEnd(const std::string& arguments)
{
    const std::string command = std::string(VOSSEL_SIM_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    // Reads until end of file, which arrives once the program has ended and closed its output.
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct OptionCase {
    const char* name;
    const char* arguments;
    // A substring that must appear somewhere in the output, not the whole message.
    const char* message;
};

class ProgramOptionTest : public ::testing::TestWithParam<OptionCase> {};

// Every option error must end with exit code 2.
TEST_P(ProgramOptionTest, BadOptionsFailWithAClearMessage)
{
    const Outcome o = RunToEnd(GetParam().arguments);
    EXPECT_EQ(o.exitCode, 2) << o.output;
    EXPECT_NE(o.output.find(GetParam().message), std::string::npos) << o.output;
}

// Some limits are checked with worked values. TcpPortsPastTheLast needs ports 65534, 65535 and
// 65536 for three modules, so module 3 has none. StationNameOfThirteenBytes uses a 13-byte name.
// MbsnOfSixtyFourBytes passes 64 characters, and SixteenStations lists 16 empty stations.
// SharedFlashFileForManyPorts gives two ports one file name without the %n that the run tests
// below replace with the module number.
INSTANTIATE_TEST_SUITE_P(
    Errors, ProgramOptionTest,
    ::testing::Values(OptionCase{"NoPorts", "", "--ports is required"},
                      OptionCase{"ZeroPorts", "--ports 0", "--ports takes"},
                      OptionCase{"PortsWithoutValue", "--ports", "Missing value after '--ports'"},
                      OptionCase{"UnknownChip", "--ports 1 --chip 8810", "--chip takes"},
                      OptionCase{"FlashSizeNotAPowerOfTwo", "--ports 1 --flash-size 3000000", "--flash-size takes"},
                      OptionCase{"UnknownLayout", "--ports 1 --layout 3", "--layout takes"},
                      OptionCase{"UnknownTiming", "--ports 1 --timing slow", "--timing takes"},
                      OptionCase{"ZeroBaud", "--ports 1 --baud 0", "--baud takes"},
                      OptionCase{"FlashModelWithSpace", "--ports 1 --flash-model 'A B'", "--flash-model takes"},
                      OptionCase{"UnknownFault", "--ports 1 --fault bogus", "unknown fault \"bogus\""},
                      OptionCase{"FaultForMissingModule", "--ports 1 --fault 2:start:fail", "there are only 1 ports"},
                      OptionCase{"SharedFlashFileForManyPorts", "--ports 2 --flash-file flash.bin", "needs %n"},
                      OptionCase{"UnknownOption", "--ports 1 --frobnicate", "unknown option --frobnicate"},
                      OptionCase{"StrayArgument", "--ports 1 extra", "unexpected argument \"extra\""},
                      OptionCase{"UnknownCalibVersion", "--ports 1 --calib 2.9", "--calib takes"},
                      OptionCase{"CalibFlagOverThirtyTwoBits", "--ports 1 --calib-flag 0x100000000", "--calib-flag takes"},
                      OptionCase{"DamagedWithoutCalibration", "--ports 1 --calib none --calib-damaged",
                                 "a damaged calibration needs a calibration version"},
                      OptionCase{"UnknownFactoryKind", "--ports 1 --factory full", "--factory takes"},
                      OptionCase{"StationWithoutFlags", "--ports 1 --factory stations=SMT", "station \"SMT\" is not"},
                      OptionCase{"StationFlagNotABit", "--ports 1 --factory stations=SMT:1:2", "station \"SMT:1:2\""},
                      OptionCase{"StationNameOfThirteenBytes", "--ports 1 --factory stations=ANTENNA_CHECK:1:1",
                                 "longer than 12 bytes"},
                      OptionCase{"SixteenStations",
                                 "--ports 1 --factory stations=:0:0,:0:0,:0:0,:0:0,:0:0,:0:0,:0:0,:0:0,:0:0,:0:0,"
                                 ":0:0,:0:0,:0:0,:0:0,:0:0,:0:0",
                                 "at most 15 stations"},
                      OptionCase{"ImeiOfFourteenDigits", "--ports 1 --imei 49015420323751", "an IMEI is 15 digits"},
                      OptionCase{"MbsnOfSixtyFourBytes",
                                 "--ports 1 --mbsn 0123456789012345678901234567890123456789012345678901234567890123",
                                 "at most 63 bytes"},
                      OptionCase{"SerialNumberInABlankBlock", "--ports 1 --psn P1 --factory blank",
                                 "a blank factory block holds no"},
                      OptionCase{"TcpPortZero", "--ports 1 --tcp 0", "--tcp takes"},
                      OptionCase{"TcpPortsPastTheLast", "--ports 3 --tcp 65534", "no port number for module 3"},
                      OptionCase{"TcpWithPortDirectory", "--ports 1 --tcp 5000 --port-dir /tmp/x", "--port-dir has no use"},
                      OptionCase{"UsbIdZero", "--ports 1 --usb --usb-id 0", "--usb-id takes"},
                      OptionCase{"UsbDelayNotANumber", "--ports 1 --usb --usb-reappear-ms soon", "--usb-reappear-ms takes"},
                      OptionCase{"UsbDetailsWithoutUsb", "--ports 1 --usb-hub", "need --usb"},
                      OptionCase{"UsbAndTcp", "--ports 1 --usb --tcp 5000", "exclude each other"},
                      OptionCase{"FlashFileInAFolderThatDoesNotExist",
                                 "--ports 1 --flash-file /nonexistent-vossel-folder/flash-%n.bin",
                                 "the folder /nonexistent-vossel-folder does not exist"},
                      OptionCase{"UsbForTheRevisionTheToolRefusesOnUsb", "--ports 1 --usb --chip 8955U01",
                                 "the production tool refuses USB for this chip revision"}),
    [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// A running vossel-sim with its standard output on a pipe.
class Simulator {
public:
    // The arguments are taken by value so that their data() pointers stay writable and alive until
    // execv. In the child, the pipe's write end becomes stdout, and _exit(127) ends it if execv
    // returns. The parent closes its own copy of the write end, so a read sees end of file once
    // the child exits.
    explicit Simulator(std::vector<std::string> arguments)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            // execv takes char*, hence the const_cast on the path used as argv[0].
            std::vector<char*> argv{const_cast<char*>(VOSSEL_SIM_PATH)};
            for (std::string& a : arguments)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(VOSSEL_SIM_PATH, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
    }
    // Stops the child only if stop() has not already reaped it.
    ~Simulator()
    {
        if (pid_ > 0)
            stop();
        if (out_)
            std::fclose(out_);
    }
    // The lines up to and including "ready".
    std::vector<std::string> untilReady()
    {
        // Ends early at end of file when the program quits without "ready". Tests use the line
        // count to notice this.
        std::vector<std::string> lines;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out_)) {
            std::string line(buffer);
            // Strips the trailing newline. A line holding only newlines yields npos + 1, which is
            // 0, so it becomes empty.
            line.erase(line.find_last_not_of('\n') + 1);
            lines.push_back(line);
            if (line == "ready")
                break;
        }
        return lines;
    }
    // Sends SIGINT and waits for the child. Resetting pid_ keeps the destructor from signalling
    // again. Returns the exit code, or -1 if the child ended by a signal.
    int stop()
    {
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

class ProgramRunTest : public ::testing::Test {
protected:
    // mkdtemp fills in the XXXXXX of the pattern in place, which is why it gets the writable
    // pattern.data(). If it fails, the assertion ends the test with dir_ still empty, and TearDown
    // then removes nothing.
    void SetUp() override
    {
        // A fresh folder of our own: no other run or user can have made it first.
        std::string pattern = (fs::temp_directory_path() / "vossel-sim-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    fs::path dir_;
};

// Runs two modules with a fault on module 2 and a 64 KiB flash per module, then checks what is
// left after a clean stop. It then restarts with the same arguments to show that the saved flash
// is loaded again.
TEST_F(ProgramRunTest, PublishesPortsServesThemAndKeepsFlashFiles)
{
    const fs::path ports = dir_ / "ports";
    const std::string pattern = (dir_ / "flash-%n.bin").string();
    const std::vector<std::string> arguments = {"--ports",      "2",     "--port-dir", ports.string(),
                                                "--timing",     "fast",  "--flash-size", "65536",
                                                "--flash-file", pattern, "--fault",    "2:h2p-silent"};
    {
        // The block ends this simulator's life before the files it leaves are checked.
        Simulator sim(arguments);
        const std::vector<std::string> lines = sim.untilReady();
        // Four lines are expected: port-dir, port COM1, port COM2 and ready.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "port-dir " + ports.string());
        // COM1 is a symlink, and the announced line names the device it leads to.
        EXPECT_EQ(lines[1], "port COM1 " + fs::read_symlink(ports / "COM1").string());
        // rfind with position 0 is a prefix test on the COM2 line.
        EXPECT_EQ(lines[2].rfind("port COM2 /dev/", 0), 0u) << lines[2];
        RawHost host((ports / "COM1").string());
        EXPECT_EQ(host.read32(vsim::CHIP_ID_REG), 0x88090001u);
        EXPECT_EQ(sim.stop(), 0);
    }
    // The port symlink is gone after exit, while both flash files, one per %n value, remain.
    EXPECT_FALSE(fs::exists(ports / "COM1"));
    const fs::path saved = dir_ / "flash-1.bin";
    ASSERT_TRUE(fs::exists(saved));
    // The saved file is exactly the --flash-size value of 65536 bytes.
    EXPECT_EQ(fs::file_size(saved), 65536u);
    EXPECT_TRUE(fs::exists(dir_ / "flash-2.bin"));

    // A saved flash is loaded at the next start.
    {
        // Opened for both input and output so the file is not truncated. The block closes it,
        // flushing the bytes, before the restart.
        std::fstream f(saved, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x100);
        f.write("\x78\x56\x34\x12", 4);
    }
    Simulator sim(arguments);
    ASSERT_EQ(sim.untilReady().size(), 4u);
    RawHost host((ports / "COM1").string());
    // The little-endian bytes written at file offset 0x100 read back at 0x88000100 as 0x12345678.
    EXPECT_EQ(host.read32(0x88000100), 0x12345678u);
}

// A second simulator on a port directory in use names the directory's entry
// and who serves it, and leaves the first one's ports alone.
TEST_F(ProgramRunTest, ASecondSimulatorOnAPortDirectoryInUseSaysWhoHoldsIt)
{
    const fs::path ports = dir_ / "ports";
    // Kept running for the whole test, so its COM1 symlink holds the directory.
    Simulator first({"--ports", "1", "--port-dir", ports.string(), "--timing", "fast"});
    // Three lines are expected: port-dir, port COM1 and ready.
    ASSERT_EQ(first.untilReady().size(), 3u);

    const Outcome second = RunToEnd("--ports 1 --timing fast --port-dir " + ports.string());

    EXPECT_NE(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("cannot publish " + (ports / "COM1").string() + ": it leads to /dev/pts/"),
              std::string::npos)
        << second.output;
    EXPECT_NE(second.output.find("stop that simulator or give another --port-dir"), std::string::npos) << second.output;
    // The first simulator's symlink survives the second one's failure.
    EXPECT_TRUE(fs::is_symlink(ports / "COM1"));
}

TEST_F(ProgramRunTest, FlashFileOfTheWrongSizeIsRefusedAndKept)
{
    const fs::path file = dir_ / "flash-1.bin";
    // Writes a 9-byte file in place of the flash image the run would expect.
    std::ofstream(file) << "too short";
    const Outcome o = RunToEnd("--ports 1 --timing fast --port-dir " + (dir_ / "ports").string() +
                               " --flash-file " + (dir_ / "flash-%n.bin").string());
    // A bad flash file ends the run with exit code 1, not the 2 used for option errors.
    EXPECT_EQ(o.exitCode, 1) << o.output;
    EXPECT_NE(o.output.find("cannot load flash file"), std::string::npos) << o.output;
    // The file keeps its 9 bytes and is not overwritten.
    EXPECT_EQ(fs::file_size(file), 9u);
    EXPECT_FALSE(fs::exists(dir_ / "ports" / "COM1"));
}

TEST_F(ProgramRunTest, ProvisionsTheCalibrationAndTheFactoryBlock)
{
    const fs::path ports = dir_ / "ports";
    Simulator sim({"--ports", "1", "--port-dir", ports.string(), "--timing", "fast", "--calib", "2.8", "--calib-flag",
                   "0x7FFFFFFF", "--calib-damaged", "--factory", "stations=SMT:1:1,:0:0,FINAL:1:0", "--imei",
                   "490154203237518", "--mbsn", "MB-7", "--psn", "PSN-7"});
    ASSERT_EQ(sim.untilReady().size(), 3u);
    RawHost host((ports / "COM1").string());
    // The layout for a 4 MiB flash, the size this test assumes when --flash-size is not given.
    const vsim::FlashLayout layout = vsim::FlashLayout::forFlashSize(4 * 1024 * 1024);

    auto rf = host.readBlock(0x88000000 + layout.calibRfBase, calib_area::RF_END);
    ASSERT_TRUE(rf);
    EXPECT_EQ(LoadLe32(rf->data()), 0xCA1B0208u);
    EXPECT_EQ(LoadLe32(rf->data() + calib_area::RF_FLAG), 0x7FFFFFFFu);
    // --calib-damaged leaves a stored FCS that differs from the FCS computed over the covered RF
    // bytes.
    EXPECT_NE(calib_area::storedFcs(LoadLe32(rf->data() + calib_area::RF_FCS)),
              FCSCalculate(rf->data(), int(calib_area::RF_COVERED_SIZE)));

    const auto block = host.readBlock(0x88000000 + layout.factoryBase, 1024);
    ASSERT_TRUE(block);
    const auto text = [&](std::size_t offset, std::size_t size) {
        return std::string(reinterpret_cast<const char*>(block->data()) + offset, size);
    };
    EXPECT_EQ(LoadLe32(block->data()), 0xFAC00200u);
    EXPECT_EQ(Bytes(block->begin() + 4, block->begin() + 13),
              (Bytes{0x43, 0x09, 0x51, 0x24, 0x30, 0x32, 0x57, 0x81, 0xF0}));
    EXPECT_EQ(text(40, 5), std::string("MB-7\0", 5));
    EXPECT_EQ(text(104, 6), std::string("PSN-7\0", 6));
    // Three 12-byte name slots at offsets 252..287. The middle ":0:0" station leaves its slot all
    // zero.
    Bytes names(36, 0); // SMT, a free index, FINAL
    std::copy_n("SMT", 3, names.begin());
    std::copy_n("FINAL", 5, names.begin() + 24);
    EXPECT_EQ(Bytes(block->begin() + 252, block->begin() + 288), names);
    EXPECT_EQ(Bytes(block->begin() + 432, block->begin() + 436), (Bytes{0x05, 0x00, 0x01, 0x00}));

    // The running firmware reports the same calibration layout.
    const auto word = [&](std::uint32_t address) { return host.read32(address).value_or(0); };
    const std::uint32_t map = word(vsim::MAP_TABLE_POINTER);
    // The word at map + 0x90 points 4 bytes before the calibration header, and the word at map +
    // 0x94 points straight at it.
    EXPECT_EQ(word(word(map + 0x90) + 4), 0xCA1B0208u);
    EXPECT_EQ(word(word(map + 0x94)), 0xCA1B0208u);
}

TEST_F(ProgramRunTest, ServesUsbModulesOnABusSocketInThePortDirectory)
{
    const fs::path ports = dir_ / "ports";
    // In USB mode the expected lines are compared in full. The modules are announced by bus name,
    // and no COM symlink is made.
    Simulator sim({"--ports", "2", "--usb", "--usb-hub", "--timing", "fast", "--port-dir", ports.string()});
    const std::vector<std::string> lines = sim.untilReady();
    const std::vector<std::string> expected = {"port-dir " + ports.string(), "usb-bus " + (ports / "usb.sock").string(),
                                               "port USB-1-1.1", "port USB-1-1.2", "ready"};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(fs::is_socket(ports / "usb.sock"));
    EXPECT_FALSE(fs::exists(ports / "COM1"));
    EXPECT_EQ(sim.stop(), 0);
    // The bus socket is removed at exit.
    EXPECT_FALSE(fs::exists(ports / "usb.sock"));
}

TEST_F(ProgramRunTest, FreshPortDirectoryIsRemovedAtExit)
{
    // Without --port-dir the program makes its own directory and names it on the first line.
    Simulator sim({"--ports", "1", "--timing", "fast"});
    const std::vector<std::string> lines = sim.untilReady();
    ASSERT_EQ(lines.size(), 3u);
    const fs::path ports = lines[0].substr(std::string("port-dir ").size());
    EXPECT_TRUE(fs::is_symlink(ports / "COM1"));
    EXPECT_EQ(sim.stop(), 0);
    // The whole directory is gone after a clean stop.
    EXPECT_FALSE(fs::exists(ports));
}

TEST_F(ProgramRunTest, ServesModulesAsDebugHostServersOnConsecutiveLoopbackPorts)
{
    // A port free a moment ago, or the one after it, may be taken by now: then the
    // simulator ends without "ready" and another pair is tried.
    unsigned short first = 0;
    std::unique_ptr<Simulator> sim;
    std::vector<std::string> lines;
    // Retries with a fresh base port up to 20 times until the last line read is "ready".
    for (int attempt = 0; attempt < 20 && (lines.empty() || lines.back() != "ready"); ++attempt) {
        first = vtest::UnusedTcpPort();
        // Skips 0, which UnusedTcpPort returns when no port is found, and 65535, which leaves no
        // port after it for module 2.
        if (first == 0 || first == 65535)
            continue;
        // Reassigning the pointer destroys any earlier Simulator, and its destructor stops that
        // child.
        sim = std::make_unique<Simulator>(std::vector<std::string>{"--ports", "2", "--timing", "fast", "--tcp",
                                                                   std::to_string(first)});
        lines = sim->untilReady();
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "port 127.0.0.1:" + std::to_string(first));
    EXPECT_EQ(lines[1], "port 127.0.0.1:" + std::to_string(first + 1));
    for (const std::string& line : {lines[0], lines[1]}) {
        const std::unique_ptr<TargetConnection> connection(
            CreateTargetConnection(QString::fromStdString(line.substr(std::string("port ").size()))));
        ASSERT_NE(connection, nullptr) << line;
        unsigned int id = 0;
        EXPECT_EQ(connection->read32(vsim::CHIP_ID_REG, id, 2000), TARGET_OK);
        EXPECT_EQ(id, 0x88090001u);
    }
    EXPECT_EQ(sim->stop(), 0);
}

} // namespace
} // namespace vsim_test
