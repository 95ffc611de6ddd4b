/*
 * Tests how PacketParser cuts fed bytes into frames. It must keep a frame that is split across
 * feed calls, drop noise and false starts, start again at a new start byte, undo escapes only in
 * escaped mode, and report how many raw bytes the current frame still needs. Each case sets the
 * mode first, then feeds its chunks, then drains hasPacket and takePacket. setMode also drops any
 * queued or partial frame. The Frame tests check escapePacket, HasEscapes and BuildFrame against
 * fixed examples.
 */
#include <gtest/gtest.h>

#include <vector>

#include "link/frame.h"
#include "link/packet_parser.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes repeated(const Bytes& pattern, std::size_t times)
{
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

const Bytes response5A = {0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5A, 0x25};
const Bytes eventCafe = {0xAD, 0x00, 0x06, 0xFF, 0x00, 0xFE, 0xCA, 0x00, 0x00, 0xCB};
const Bytes response11 = {0xAD, 0x00, 0x03, 0xFF, 0x80, 0x11, 0x6E};
const Bytes response5C = {0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5C, 0x23};

// Each entry in feeds is one feed call, so frames split across calls get tested. Frames are
// expected in order, and bytesNeeded is read after the last feed.
struct FeedCase {
    const char* name;
    int mode;
    std::vector<Bytes> feeds; // one feed() call each
    std::vector<Bytes> frames;
    int bytesNeeded; // afterwards
};

class PacketParserFeed : public testing::TestWithParam<FeedCase> {};

TEST_P(PacketParserFeed, DeliversTheFrames)
{
    const FeedCase& c = GetParam();
    PacketParser parser;
    parser.setMode(c.mode);
    for (const Bytes& feed : c.feeds)
        parser.feed(feed.data(), static_cast<int>(feed.size()));
    std::vector<Bytes> frames;
    while (parser.hasPacket())
        frames.push_back(parser.takePacket());
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(parser.bytesNeeded(), c.bytesNeeded);
}

// Each case's name field becomes its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketParserFeed,
    testing::Values(
        FeedCase{"WholeFrame", PARSER_MODE_PLAIN, {response5A}, {response5A}, 0},
        FeedCase{"SplitOverThreeCalls",
                 PARSER_MODE_PLAIN,
                 {{0xAD, 0x00}, {0x03, 0xFF, 0x80}, {0x5A, 0x25}},
                 {response5A},
                 0},
        FeedCase{"TwoFramesInOneCall", PARSER_MODE_PLAIN, {concat({eventCafe, response5A})}, {eventCafe, response5A}, 0},
        FeedCase{"NoiseBeforeAndBetweenCalls",
                 PARSER_MODE_PLAIN,
                 {concat({{0x00, 0x42}, eventCafe}), concat({{0x17}, response5A})},
                 {eventCafe, response5A},
                 0},
        // A frame that is not followed by a start byte in the same call was a false start.
        FeedCase{"FrameFollowedByNoiseIsDropped",
                 PARSER_MODE_PLAIN,
                 {concat({eventCafe, {0x77}, response5A})},
                 {response5A},
                 0},
        // The false start AD 00 04 swallows the real frame's first five bytes;
        // assembly resumes at the real start byte and takes the real length (3).
        FeedCase{"ResynchronisationReadsTheLengthAgain",
                 PARSER_MODE_PLAIN,
                 {concat({{0xAD, 0x00, 0x04}, response5A})},
                 {response5A},
                 0},
        FeedCase{"ResynchronisationKeepsAPartialFrame",
                 PARSER_MODE_PLAIN,
                 {{0xAD, 0x00, 0x02, 0xAD, 0x00, 0x03, 0xFF, 0x80}},
                 {},
                 2},
        // Every start byte of the run is a false start of an empty frame.
        FeedCase{"FrameAfterAMegabyteOfFalseStartsInOneCall",
                 PARSER_MODE_PLAIN,
                 {concat({repeated({0xAD, 0x00, 0x00, 0x00, 0x01}, 200000), response5A})},
                 {response5A},
                 0},
        FeedCase{"ZeroLengthFrame", PARSER_MODE_PLAIN, {{0xAD, 0x00, 0x00, 0x00}}, {{0xAD, 0x00, 0x00, 0x00}}, 0},
        FeedCase{"EscapedXon", PARSER_MODE_ESCAPED, {{0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5C, 0xEE, 0x6E}}, {response11}, 0},
        FeedCase{"EscapedEscapeByte",
                 PARSER_MODE_ESCAPED,
                 {{0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5C, 0xA3, 0x23}},
                 {response5C},
                 0},
        FeedCase{"EscapeAtTheEndOfACallAppliesToTheNext",
                 PARSER_MODE_ESCAPED,
                 {{0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5C}, {0xEE, 0x6E}},
                 {response11},
                 0},
        FeedCase{"PlainModeKeepsEscapes",
                 PARSER_MODE_PLAIN,
                 {{0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5C, 0xEE}},
                 {{0xAD, 0x00, 0x03, 0xFF, 0x80, 0x5C, 0xEE}},
                 0},
        FeedCase{"HostModeStartsWithBB",
                 PARSER_MODE_HOST,
                 {response5A, {0xBB, 0x00, 0x03, 0xFF, 0x80, 0x5A, 0x25}},
                 {{0xBB, 0x00, 0x03, 0xFF, 0x80, 0x5A, 0x25}},
                 0}),
    [](const testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

// What the serial device asks the port for, byte by byte through a frame.
TEST(PacketParser, BytesNeededCountsRawBytes)
{
    // The steps feed one escaped frame a little at a time. Noise needs nothing, and the start byte
    // asks for the two length bytes. A length of 7 asks for 7 bytes plus one more, which is 8, and
    // each later byte counts down. The exception is the escape byte 0x5C, which leaves the count
    // at 6 until its partner arrives.
    struct Step {
        Bytes feed;
        int needed;
    };
    const Step steps[] = {
        {{}, 0},           {{0x00}, 0},       {{0xAD}, 2},       {{0x00}, 1}, {{0x07}, 8},
        {{0xFF, 0x02}, 6}, {{0x5C}, 6},       // the escaped byte still has to come
        {{0xEE, 0x40, 0xA2, 0x01, 0x80}, 1}, {{0x9E}, 0},
    };
    PacketParser parser;
    parser.setMode(PARSER_MODE_ESCAPED);
    for (const Step& step : steps) {
        parser.feed(step.feed.data(), static_cast<int>(step.feed.size()));
        EXPECT_EQ(parser.bytesNeeded(), step.needed) << "after " << step.feed.size() << " more bytes";
    }
    EXPECT_TRUE(parser.hasPacket());
}

TEST(PacketParser, SetModeDropsQueuedAndPartialFrames)
{
    PacketParser parser;
    // This feeds a whole frame plus the start of another, so both a queued frame and a partial one
    // exist when setMode runs.
    const Bytes input = concat({response5A, {0xAD, 0x00}});
    parser.feed(input.data(), static_cast<int>(input.size()));
    ASSERT_TRUE(parser.hasPacket());
    parser.setMode(PARSER_MODE_PLAIN);
    EXPECT_FALSE(parser.hasPacket());
    EXPECT_EQ(parser.bytesNeeded(), 0);
}

TEST(Frame, EscapingExamples)
{
    struct Case {
        Bytes frame;
        Bytes wire;
    };
    // 0x11, 0x13 and 0x5C each become 0x5C followed by the byte XOR 0xFF. Every other byte passes
    // through unchanged.
    const Case cases[] = {
        {{0x11}, {0x5C, 0xEE}},
        {{0x13}, {0x5C, 0xEC}},
        {{0x5C}, {0x5C, 0xA3}},
        {{0xAD, 0x00, 0xFF, 0xEE, 0x12}, {0xAD, 0x00, 0xFF, 0xEE, 0x12}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapePacket(c.frame), c.wire);
}

// Long frames are scanned eight bytes at a time: a byte to escape at every
// position of such a word, among its near neighbours that stay as they are.
TEST(Frame, EscapingALongFrameChangesExactlyTheFlowControlAndEscapeBytes)
{
    // These are bytes close to the three special values or to their escaped forms. None of them
    // needs escaping.
    const Bytes neighbours = {0x10, 0x12, 0x14, 0x5B, 0x5D, 0x91, 0x93, 0xDC, 0xEE, 0xA3, 0x00, 0xFF};
    const Bytes special = {0x11, 0x13, 0x5C};
    Bytes frame;
    for (std::size_t i = 0; i < 600; ++i)
        frame.push_back(i % 29 == 0 ? special[i % 3] : neighbours[i % neighbours.size()]);
    frame.insert(frame.end(), 13, 0x42); // a tail shorter than a word, then one more at the very end
    frame.push_back(0x13);

    Bytes expected;
    // The expected wire bytes are built one byte at a time with the plain escape rule, as a
    // reference for the eight-byte scan.
    for (unsigned char b : frame) {
        if (b == 0x11 || b == 0x13 || b == 0x5C) {
            expected.push_back(0x5C);
            expected.push_back(static_cast<unsigned char>(b ^ 0xFF));
        } else {
            expected.push_back(b);
        }
    }
    EXPECT_EQ(escapePacket(frame), expected);
    // HasEscapes must find the special bytes and must find none among the neighbours.
    EXPECT_TRUE(HasEscapes(frame.data(), frame.size()));
    EXPECT_FALSE(HasEscapes(neighbours.data(), neighbours.size()));
}

TEST(Frame, OneByteReadOfAddressZero)
{
    const Bytes payload = {0x04, 0x00, 0x00, 0x00, 0x00, 0x80};
    // BuildFrame, given the start byte, the flow id and the payload, must produce the same 11
    // bytes as the one-byte read among the serial golden frames.
    EXPECT_EQ(BuildFrame(FRAME_START_SERIAL, FRAME_FLOW_ID_MEMORY, payload.data(), payload.size()),
              (Bytes{0xAD, 0x00, 0x07, 0xFF, 0x04, 0x00, 0x00, 0x00, 0x00, 0x80, 0x7B}));
}

} // namespace
