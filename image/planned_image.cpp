/*
 * Each plan is built once behind its own once_flag; concurrent first callers wait for that one
 * build, and later callers read the cached result without locking.
 */
#include "image/planned_image.h"

#include "image/lod_data.h"

PlannedImage::PlannedImage(std::shared_ptr<const LodData> image) : image_(std::move(image)) {}

PlannedImage::~PlannedImage() = default;

int PlannedImage::programPlan(const FlashPlan*& plan) const
{
    std::call_once(programOnce_,
                   [this] { programError_ = BuildProgramPlan(*image_, programPlan_, PlanChecks::Without); });
    // A failed build stays cached: every later call gets the same error and a null plan.
    plan = programError_ == 0 ? &programPlan_ : nullptr;
    return programError_;
}

const std::vector<FlashCheck>& PlannedImage::verifyChecks() const
{
    std::call_once(verifyOnce_, [this] { verifyChecks_ = BuildVerifyPlan(*image_).checks; });
    return verifyChecks_;
}
