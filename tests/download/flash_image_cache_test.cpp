// The whole-flash images of a batch: the ports of one flash layout share one
// image, made once however many ask at the same moment, and its plans are
// made once too; another layout gets its own, and a failed build keeps nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "download/flash_image_cache.h"
#include "image/chip_info.h"
#include "image/flash_plan.h"
#include "image/lod_data.h"
#include "image/lod_packet.h"
#include "image/planned_image.h"

namespace {

// The chip's flash base, read once; every builder in this file puts its single packet there.
const unsigned int FlashBase = ChipInfo::FLASH_BASE_ADDRESS();

// A builder that counts its calls and writes one 64 KiB block at the flash's start.
FlashImageCache::Builder CountingBuilder(std::atomic<int>& builds)
{
    // The counter is captured by reference, so it must outlive every find that can run this
    // builder; each test keeps it on its own stack until the test ends.
    return [&builds](LodData& image) {
        ++builds;
        auto* packet = new LodPacket(FlashBase);
        // 0x10000 / 4 = 16384 words of 4 bytes fill the 64 KiB block; the first test expects that
        // block to give one program chunk and two 32 KiB verify checks.
        packet->data.fill(0x12345678u, 0x10000 / 4);
        image.addPacket(packet);
        image.mergeForFlash();
        // A return of 0 is what find treats as a successful build; the last test shows that a
        // nonzero return comes back from find unchanged.
        return 0;
    };
}

TEST(FlashImageCache, PortsOfOneLayoutShareOneImageAndItsPlansMadeOnce)
{
    FlashImageCache cache;
    std::atomic<int> builds{0};
    const FlashImageCache::Builder build = CountingBuilder(builds);
    // Eight threads ask for the same key at the same moment, so a second build can only be avoided
    // if concurrent finds wait for the first one.
    constexpr int Ports = 8;
    std::vector<std::shared_ptr<const PlannedImage>> images(Ports);
    std::vector<const FlashPlan*> plans(Ports);
    std::vector<const std::vector<FlashCheck>*> checks(Ports);
    std::vector<std::thread> workers;
    for (int port = 0; port < Ports; ++port)
        workers.emplace_back([&, port] {
            // An ASSERT inside the lambda returns only from the lambda, so a failed port leaves
            // its slots null and the comparisons below then fail.
            ASSERT_EQ(cache.find(QStringLiteral("download 4194304"), build, images[port]), 0);
            ASSERT_EQ(images[port]->programPlan(plans[port]), 0);
            // Addresses are kept rather than copies, so equal pointers show that one plan and one
            // check list were made and then shared.
            checks[port] = &images[port]->verifyChecks();
        });
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(builds.load(), 1);
    for (int port = 1; port < Ports; ++port) {
        EXPECT_EQ(images[port], images[0]);
        EXPECT_EQ(plans[port], plans[0]);
        EXPECT_EQ(checks[port], checks[0]);
    }
    ASSERT_NE(plans[0], nullptr);
    // The plan holds no checks because verification comes separately from verifyChecks.
    EXPECT_EQ(plans[0]->chunks.size(), 1u);
    EXPECT_TRUE(plans[0]->checks.empty()) << "a program is verified apart";
    EXPECT_EQ(checks[0]->size(), 2u) << "two 32 KiB pieces";
}

TEST(FlashImageCache, AnotherLayoutGetsAnImageOfItsOwn)
{
    FlashImageCache cache;
    std::atomic<int> builds{0};
    std::shared_ptr<const PlannedImage> small, large, smallAgain;
    // Three finds use two keys, and the third repeats the first key, so only two builds may run.
    ASSERT_EQ(cache.find(QStringLiteral("download 2097152"), CountingBuilder(builds), small), 0);
    ASSERT_EQ(cache.find(QStringLiteral("download 4194304"), CountingBuilder(builds), large), 0);
    ASSERT_EQ(cache.find(QStringLiteral("download 2097152"), CountingBuilder(builds), smallAgain), 0);
    EXPECT_EQ(builds.load(), 2);
    EXPECT_NE(small, large);
    EXPECT_EQ(small, smallAgain);
}

TEST(FlashImageCache, AFailedBuildKeepsNothingAndTheNextRequestBuildsAgain)
{
    FlashImageCache cache;
    int calls = 0;
    // The builder fails on its first call only; on the second call it adds one empty packet at the
    // flash base and succeeds.
    const FlashImageCache::Builder failsOnce = [&calls](LodData& image) {
        if (++calls == 1)
            return -1;
        image.addPacket(new LodPacket(FlashBase));
        return 0;
    };
    std::shared_ptr<const PlannedImage> image;
    EXPECT_EQ(cache.find(QStringLiteral("download 4194304"), failsOnce, image), -1);
    // The failed find passes on the builder's -1 and leaves the output empty, and no entry is
    // kept, so the next find with the same key calls the builder again.
    EXPECT_FALSE(image);
    EXPECT_EQ(cache.find(QStringLiteral("download 4194304"), failsOnce, image), 0);
    EXPECT_TRUE(image);
    EXPECT_EQ(calls, 2);
}

} // namespace
