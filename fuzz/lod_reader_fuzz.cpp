// The LOD reader on arbitrary files: it returns true or false with a reason,
// and a loaded image survives cloning and preparation for flash.

#include <cstdlib>

#include "fuzz/quiet_messages.h"
#include "fuzz/scratch_file.h"
#include "image/lod_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ScratchFile file(data, size, ".lod");
    LodData image;
    QString error;
    if (!image.load(file.path(), &error)) {
        if (error.isEmpty())
            std::abort(); // every refusal says why
        return 0;
    }
    LodData* copy = image.clone();
    const unsigned int size_before = copy->dataSize();
    copy->mergeForFlash();
    if (copy->dataSize() > size_before)
        std::abort(); // merging only drops empty packets and joins runs
    delete copy;
    return 0;
}
