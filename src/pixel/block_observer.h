#ifndef MORVANE_PIXEL_BLOCK_OBSERVER_H
#define MORVANE_PIXEL_BLOCK_OBSERVER_H

#include "common/types.h"

namespace morvane {

// Told each block row once its blocks are decided, for tools that explain a
// result. The library's exported entry point never passes one.
class BlockRowObserver {
public:
    virtual void onBlockRow(int32_t blockRow, const BlockStats* row, int32_t blockColumns) = 0;

protected:
    ~BlockRowObserver() = default;
};

}  // namespace morvane

#endif
