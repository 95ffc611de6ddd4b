#pragma once
// An image merged for flash, with the plans that program and verify it. Each
// plan is made once, on first use, from any thread; the runs that write the
// same image (every port of a batch) share one PlannedImage, since a plan
// reads the whole image, megabytes, and 64 ports need not do that 64 times.

#include <memory>
#include <mutex>
#include <vector>

#include "image/flash_plan.h"
#include "vossel_export.h"

class LodData;

class VOSSEL_EXPORT PlannedImage {
public:
    explicit PlannedImage(std::shared_ptr<const LodData> image);
    ~PlannedImage();
    PlannedImage(const PlannedImage&) = delete;
    PlannedImage& operator=(const PlannedImage&) = delete;

    const LodData& image() const { return *image_; }
    // The erase-and-program chunks without check list (a program is verified
    // apart): 0, or why the image cannot be programmed (BuildProgramPlan).
    [[nodiscard]] int programPlan(const FlashPlan*& plan) const;
    // The FCS checks that verify the whole image.
    const std::vector<FlashCheck>& verifyChecks() const;

private:
    std::shared_ptr<const LodData> image_;
    mutable std::once_flag programOnce_;
    mutable int programError_ = 0;
    mutable FlashPlan programPlan_;
    mutable std::once_flag verifyOnce_;
    mutable std::vector<FlashCheck> verifyChecks_;
};
