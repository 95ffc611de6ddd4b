/*
 * Keeps one PlannedImage per key behind a single mutex, so a build runs under the lock and callers
 * for any key wait for it. Make builds into a fresh LodData and wraps it only on success.
 */
#include "download/flash_image_cache.h"

#include "image/lod_data.h"
#include "image/planned_image.h"

int FlashImageCache::find(const QString& key, const Builder& build, std::shared_ptr<const PlannedImage>& image)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto made = images_.find(key); made != images_.end()) {
        image = made->second;
        return 0;
    }
    const int r = Make(build, image);
    // Any non-negative result counts as success and is cached, not only 0.
    if (r >= 0)
        images_.emplace(key, image);
    return r;
}

int FlashImageCache::Make(const Builder& build, std::shared_ptr<const PlannedImage>& image)
{
    auto lod = std::make_shared<LodData>();
    const int r = build(*lod);
    if (r < 0)
        return r;
    image = std::make_shared<const PlannedImage>(std::move(lod));
    return r;
}
