#pragma once
// The whole-flash images of one batch's inputs, each made once: every port of
// a batch writes the same image into modules of the same flash layout, and the
// image and its plans take megabytes to make. Workers ask from their own
// threads; the first one for a layout makes the image, the others wait for it.

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class LodData;
class PlannedImage;

class FlashImageCache {
public:
    // Fills the image it is given (merged for flash): 0, or the run's error code.
    using Builder = std::function<int(LodData&)>;

    // The image made before under `key` (what decides its content: mode, flash
    // layout, switches), or made now by `build` and kept. A failed build keeps
    // nothing: its error is returned, and the next request tries again.
    int find(const QString& key, const Builder& build, std::shared_ptr<const PlannedImage>& image);
    // An image of one's own, without a cache.
    static int Make(const Builder& build, std::shared_ptr<const PlannedImage>& image);

private:
    std::mutex mutex_;
    std::map<QString, std::shared_ptr<const PlannedImage>> images_;
};
