// The images' budget: a share of the machine's memory, capped, and the system's bitmap limit.
#include "stimuli/image_budget.h"

#include <algorithm>

ImageBudget MachineImageBudget() {
    return BudgetFor(plat::PhysicalMemoryBytes(), plat::ProcessMemoryLimitBytes(), plat::ImageBitmapLimit(),
                     plat::ProcessorCount());
}

// The budget starts at the cap and only goes down: 8 GiB of memory gives 2 GiB, so 512 MiB holds,
// while 1 GiB gives 256 MiB. A limit of 0 or less lets any count of bitmaps through, and a
// processor count of 0 gives 1 decoder.
ImageBudget BudgetFor(int64_t physicalBytes, int64_t processLimitBytes, int64_t bitmapLimit, int32_t processors) {
    ImageBudget budget;
    budget.bytes = kImageBudgetCap;
    if (physicalBytes > 0) budget.bytes = std::min(budget.bytes, physicalBytes / 4);
    if (processLimitBytes > 0) budget.bytes = std::min(budget.bytes, processLimitBytes / 4);
    budget.bitmaps = bitmapLimit > 0 ? bitmapLimit : INT64_MAX;
    budget.decoders = std::clamp(processors, 1, kMostImageDecoders);
    return budget;
}

bool StreamsImages(int64_t decodedBytes, int64_t images, const ImageBudget& budget) {
    return decodedBytes > budget.bytes || images > budget.bitmaps;
}

int32_t StreamSlots(int64_t largestBytes, const ImageBudget& budget) {
    // For a 512 MiB budget and 8 MiB images, 128/8 is 16, which is clamped to 8.
    int64_t slots = largestBytes > 0 ? budget.bytes / 4 / largestBytes : kMostStreamSlots;
    // Title, blank and fixation stay, beside the slots.
    if (budget.bitmaps < INT64_MAX) slots = std::min(slots, budget.bitmaps - 3);
    return static_cast<int32_t>(std::clamp<int64_t>(slots, 2, kMostStreamSlots));
}
